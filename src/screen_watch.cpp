/*
 * Gathers screen additions, removals, primary switches and geometry changes into one deferred
 * changed() through a zero-interval timer, and finds the screen a rectangle overlaps most.
 */
#include "screen_watch.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

ScreenWatch::ScreenWatch(QObject *parent)
    : QObject(parent)
{
    burst.setSingleShot(true);
    burst.setInterval(0);
    connect(&burst, &QTimer::timeout, this, &ScreenWatch::changed);
    // screenAdded reports only later screens, so those already present are watched here.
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
    // Restarting a pending single-shot timer adds no second timeout: three signals handled before
    // it fires give one changed().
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
        // Strictly greater, so a tie keeps the earlier screen and zero overlap everywhere leaves
        // the fallback.
        if (pixels > best_overlap) {
            best = candidate;
            best_overlap = pixels;
        }
    }
    return best ? best : fallback;
}
