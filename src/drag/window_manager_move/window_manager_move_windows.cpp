// The window manager moves the window on Windows: Qt starts the system's own
// move loop, which begins where the cursor is when it runs and keeps the
// offset between the window and the cursor from then on. The window has
// followed the pointer that far in logical pixels, which at 125 % and 150 %
// can land a pixel off; so it is first put, in the screen's own pixels,
// where the press's offset puts it.

#include "window_manager_move.h"

#include "device_pixels.h"

#include <QPointF>
#include <QWindow>

#include <windows.h>

namespace drag {

namespace {

// The press of the drag under way: one window, on the GUI thread.
struct Press {
    HWND window = nullptr;
    POINT cursor{};
    POINT window_at{};
};
Press press;

} // namespace

void drag_pressed(QWindow *window)
{
    press = {};
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    RECT rect{};
    if (GetCursorPos(&press.cursor) && GetWindowRect(hwnd, &rect)) {
        press.window = hwnd;
        press.window_at = {rect.left, rect.top};
    }
}

bool request_window_manager_move(QWindow *window, const QPointF &)
{
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    POINT cursor{};
    if (press.window == hwnd && GetCursorPos(&cursor))
        desktop::move_in_device_pixels(window, QPoint(press.window_at.x + (cursor.x - press.cursor.x),
                                                      press.window_at.y + (cursor.y - press.cursor.y)));
    press = {};
    return window->startSystemMove();
}

bool cancel_window_manager_move(QWindow *)
{
    // The system's move loop ends by itself when the button is up, and Qt
    // passes its release on afterwards: moving the window by the pointer's
    // travel in logical pixels would undo the loop's exact place.
    return false;
}

bool left_button_held()
{
    // The primary button is the right one for a left-handed mouse setup.
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(primary) & 0x8000) != 0;
}

bool window_manager_places_windows(QWindow *)
{
    return false;
}

std::optional<QPoint> window_position(QWindow *)
{
    // The system's move loop sends the window its moves, which Qt reports.
    return std::nullopt;
}

} // namespace drag
