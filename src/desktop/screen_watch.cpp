#include "screen_watch.h"

#include "screen_fit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSize>

ScreenWatch::ScreenWatch(QObject *parent)
    : QObject(parent)
{
    burst.setSingleShot(true);
    burst.setInterval(0);
    connect(&burst, &QTimer::timeout, this, &ScreenWatch::changed);
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *added) {
        watch(added);
        changed_now();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &ScreenWatch::changed_now);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &ScreenWatch::changed_now);
}

void ScreenWatch::changed_now()
{
    burst.start();
}

void ScreenWatch::watch(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenWatch::changed_now);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenWatch::changed_now);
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
    QSize largest = ceiling.boundedTo(
        QSize(screen_fit::whole_length(area.width(), ratio), screen_fit::whole_length(area.height(), ratio)));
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
    return {screen_fit::logical_start_inside(frame.x(), frame.width(), area.x(), area.width(), origin.x(), ratio),
            screen_fit::logical_start_inside(frame.y(), frame.height(), area.y(), area.height(), origin.y(), ratio)};
}

QPoint place_inside(const QRect &frame, const QRect &area)
{
    return {screen_fit::start_inside(frame.x(), frame.width(), area.x(), area.x() + area.width()),
            screen_fit::start_inside(frame.y(), frame.height(), area.y(), area.y() + area.height())};
}
