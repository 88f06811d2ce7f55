/*
 * Funnels Qt's screen signals into one zero-interval timer, whose timeout emits changed() from the
 * event loop, not from inside the signal.
 */
#include "screen_watch.h"

#include <QGuiApplication>
#include <QScreen>

namespace desktop {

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
    // Restarts a timer already pending: three signals before the event loop runs again give one
    // changed().
    burst.start();
}

void ScreenWatch::watch(QScreen *screen)
{
    // Never disconnected by hand: Qt drops both connections when the screen is destroyed.
    connect(screen, &QScreen::geometryChanged, this, &ScreenWatch::changed_now);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenWatch::changed_now);
}

} // namespace desktop
