#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <optional>

namespace drag {

// Moves the window where the program puts it (onto the screen, back after
// the panel), and asks once more if the windowing system put it back: under
// load a window manager has been seen to undo a move it had already done,
// leaving the panel partly off the screen.
class MoveCheck final : public QObject {
    Q_OBJECT

  public:
    // How long the windowing system has to settle the move before the
    // window's place is looked at.
    static constexpr int CHECK_MS = 300;

    // `position` is where the windowing system last reported the window;
    // `move` asks it to move the window.
    MoveCheck(std::function<QPoint()> position, std::function<void(QPoint)> move, QObject *parent = nullptr);

    void move_to(QPoint target);
    // Another move (the user's drag) takes over: no second request.
    void cancel();
    // A request's check is still to come.
    bool pending() const { return timer.isActive(); }

  private:
    Q_DISABLE_COPY_MOVE(MoveCheck)

    void check();

    const std::function<QPoint()> position;
    const std::function<void(QPoint)> move;
    QTimer timer;
    std::optional<QPoint> target;
};

} // namespace drag
