#include "raster_bands.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRect>

#include <cmath>

namespace {

// The engine counts the runs of a band's rows, not the rows: an antialiased
// corner at 150 % gives some rows several, so a band of 12 pixel rows is
// what the engine keeps on the painting thread at every scale from 1 to 3.
constexpr int MOST_BAND_PIXELS = 12;

// Each band rasterizes the whole outline again: past this many, painting in
// bands costs more than the pool's wait, and the painting goes whole. The
// closed card and its shadow stay within it up to twice the size.
constexpr int MOST_BANDS = 32;

} // namespace

void paint_in_bands(QPainter &painter, const QRect &area, const std::function<void()> &paint)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // The tallest band whose height is a whole number of pixels, so that
    // one band ends on the pixel row where the next begins.
    int rows = int(MOST_BAND_PIXELS / ratio);
    while (rows > 0 && std::abs(rows * ratio - std::round(rows * ratio)) > 1e-9)
        --rows;
    if (rows == 0 || area.height() <= rows || (area.height() + 2) / rows >= MOST_BANDS) {
        paint();
        return;
    }
    painter.save();
    // A row more on each side: at a fraction of a pixel the area's edge rows
    // are partly covered.
    for (int top = area.top() - 1; top <= area.bottom() + 1; top += rows) {
        painter.setClipRect(QRect(area.left() - 1, top, area.width() + 2, rows));
        paint();
    }
    painter.restore();
}
