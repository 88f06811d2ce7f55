#pragma once

#include <QObject>
#include <QTimer>

class QScreen;

namespace desktop {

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

} // namespace desktop
