/*
 * Paints one translucent rounded rectangle over the widget's whole area, handed to paint_in_bands
 * as a callback.
 */
#include "rounded_widget.h"

#include "raster_bands.h"

#include <QPainter>

RoundedWidget::RoundedWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundedWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen would add an outline; the fill alone makes the shape.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 30, 180));
    paint_in_bands(painter, rect(),
                   [this, &painter] { painter.drawRoundedRect(rect(), CORNER_RADIUS, CORNER_RADIUS); });
}
