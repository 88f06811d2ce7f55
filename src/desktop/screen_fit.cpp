#include "screen_fit.h"

#include "pixel_scale.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace desktop::screen_fit {

int native_start(int start, int origin, double ratio)
{
    return pixel_scale::to_pixels(start, origin, ratio);
}

int logical_start(int native, int origin, double ratio)
{
    return pixel_scale::to_logical(native, origin, ratio);
}

int native_length(int length, double ratio)
{
    return static_cast<int>(std::lround(length * ratio));
}

int whole_length(int length, double ratio)
{
    const double pixels = length * ratio;
    return pixels == std::floor(pixels) ? length : length - 1;
}

int start_inside(int start, int length, int area_start, int area_end)
{
    return std::max(area_start, std::min(start, area_end - length));
}

int logical_start_inside(int start, int length, int area_start, int area_length, int origin, double ratio)
{
    int inside = std::max(area_start, std::min(start, area_start + area_length - length));
    // The pixels the area really has end no later than its scaled far edge
    // rounded down.
    const int area_end = origin + static_cast<int>(std::floor((area_start + area_length - origin) * ratio));
    const int pixels = native_length(length, ratio);
    while (inside > area_start && native_start(inside, origin, ratio) + pixels > area_end)
        --inside;
    return inside;
}

int tightened_spacing(int excess, int gaps, int spacing, int tightest)
{
    if (excess <= 0)
        return spacing;
    gaps = std::max(1, gaps);
    return std::max(tightest, spacing - (excess + gaps - 1) / gaps);
}

const QScreen *screen_holding(const QRect &frame, const QScreen *fallback)
{
    const QScreen *best = nullptr;
    qint64 best_overlap = 0;
    for (const QScreen *candidate : QGuiApplication::screens()) {
        const QRect overlap = candidate->geometry().intersected(frame);
        const qint64 pixels = qint64(overlap.width()) * overlap.height();
        if (pixels > best_overlap) {
            best = candidate;
            best_overlap = pixels;
        }
    }
    return best ? best : fallback;
}

QSize largest_size_on(const QScreen *screen, const QSize &ceiling)
{
    if (!screen || screen->availableGeometry().isEmpty())
        return ceiling;
    const qreal ratio = screen->devicePixelRatio();
    const QSize area = screen->availableGeometry().size();
    QSize largest = ceiling.boundedTo(QSize(whole_length(area.width(), ratio), whole_length(area.height(), ratio)));
    // A window that covers a whole screen counts as a full-screen one: the
    // taskbar steps aside for it, and wine marks it full-screen. A pixel
    // less keeps the card an ordinary window on a screen without panels.
    if (screen->availableGeometry() == screen->geometry() && largest.height() == area.height())
        largest.rheight() -= 1;
    return largest;
}

QPoint place_inside(const QRect &frame, const QScreen *screen)
{
    if (!screen || screen->availableGeometry().isEmpty())
        return frame.topLeft();
    const QRect area = screen->availableGeometry();
    const QPoint origin = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    // The window is no larger than the area, except on a screen smaller than
    // its margins; then its top-left corner is what stays visible.
    return {logical_start_inside(frame.x(), frame.width(), area.x(), area.width(), origin.x(), ratio),
            logical_start_inside(frame.y(), frame.height(), area.y(), area.height(), origin.y(), ratio)};
}

QPoint place_inside(const QRect &frame, const QRect &area)
{
    return {start_inside(frame.x(), frame.width(), area.x(), area.x() + area.width()),
            start_inside(frame.y(), frame.height(), area.y(), area.y() + area.height())};
}

} // namespace desktop::screen_fit
