// Builds without X11 or Windows: the program moves its window itself.

#include "window_manager_move.h"

#include <QGuiApplication>
#include <QPointF>

namespace drag {

void drag_pressed(QWindow *) {}

bool request_window_manager_move(QWindow *, const QPointF &)
{
    return false;
}

bool cancel_window_manager_move(QWindow *)
{
    return true;
}

bool left_button_held()
{
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

bool window_manager_places_windows(QWindow *)
{
    return false;
}

std::optional<QPoint> window_position(QWindow *)
{
    return std::nullopt;
}

} // namespace drag
