#include "move_check.h"

#include <utility>

namespace drag {

MoveCheck::MoveCheck(std::function<QPoint()> position, std::function<void(QPoint)> move, QObject *parent)
    : QObject(parent)
    , position(std::move(position))
    , move(std::move(move))
{
    timer.setSingleShot(true);
    timer.setInterval(CHECK_MS);
    connect(&timer, &QTimer::timeout, this, &MoveCheck::check);
}

void MoveCheck::move_to(QPoint at)
{
    target = at;
    move(at);
    timer.start();
}

void MoveCheck::cancel()
{
    timer.stop();
    target.reset();
}

void MoveCheck::check()
{
    // Asked again once only: a window manager that refuses the move for good
    // must not be asked forever.
    if (target && position() != *target)
        move(*target);
    target.reset();
}

} // namespace drag
