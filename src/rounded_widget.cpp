#include "rounded_widget.h"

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
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 30, 180));
    painter.drawRoundedRect(rect(), 15, 15);
}
