// The window manager moves the window on Windows: Qt starts the system's own
// move loop, which begins where the cursor is when it runs. The window has
// already followed the pointer that far, so the offset between them holds.

#include "window_manager_move.h"

#include <QPointF>
#include <QWindow>

#include <windows.h>

namespace desktop {

bool request_window_manager_move(QWindow *window, const QPointF &)
{
    return window->startSystemMove();
}

void cancel_window_manager_move(QWindow *)
{
    // The system's move loop ends by itself when the button is up.
}

bool left_button_held()
{
    // The primary button is the right one for a left-handed mouse setup.
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(primary) & 0x8000) != 0;
}

std::optional<QPoint> window_position(QWindow *)
{
    // The system's move loop sends the window its moves, which Qt reports.
    return std::nullopt;
}

} // namespace desktop
