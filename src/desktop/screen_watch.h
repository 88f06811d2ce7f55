#pragma once

#include <QObject>
#include <QTimer>

class QPoint;
class QRect;
class QScreen;
class QSize;

// Screens come, go, shrink (a taskbar appears) and change scale while the
// program runs. Reports each burst of such changes once, after Qt has moved
// the windows to the screens they now belong to.
class ScreenWatch final : public QObject {
    Q_OBJECT

  public:
    explicit ScreenWatch(QObject *parent = nullptr);

    // Something about the screens may have changed (the window moved to
    // another one, say): reported with the rest.
    void changed_now();

  signals:
    void changed();

  private:
    Q_DISABLE_COPY_MOVE(ScreenWatch)

    void watch(QScreen *screen);

    QTimer burst;
};

// The screen that holds most of `frame`; `fallback` when none holds any of it
// (its screen went away, and Qt has moved the window to `fallback`).
const QScreen *screen_holding(const QRect &frame, const QScreen *fallback);

// The largest window, at most `ceiling`, that fits the available area of
// `screen` in the pixels the screen really shows; `ceiling` without a screen.
QSize largest_size_on(const QScreen *screen, const QSize &ceiling);

// The least move of `frame`'s top-left corner that puts it inside the
// available area of `screen`; the corner itself when it is inside already or
// there is no screen.
QPoint place_inside(const QRect &frame, const QScreen *screen);

// The same in the screen's own pixels, for a window whose `frame` and the
// `area` it belongs in are known in them.
QPoint place_inside(const QRect &frame, const QRect &area);
