#pragma once

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

class QPointF;
class QWindow;

// Handing a drag under way to the window manager (X11, Windows) and seeing
// its end. One file a platform; CMake picks it.
namespace drag {

// The left button went down on `window`: where the window and the pointer
// are, in the screen's own pixels, for a hand-over below that keeps their
// offset exactly (at 125 % or 150 % the program's logical moves can't).
void drag_pressed(QWindow *window);

// Hands a drag under way to the window manager, the pointer being at
// `pointer` (global) with the window already moved to follow it. Returns
// whether the manager took it: then it moves the window until the button is
// released, and the program sees neither its moves nor, mostly, the release.
// False where no manager takes such requests (on X11, one that does not list
// _NET_WM_MOVERESIZE, or none at all); the program then goes on moving the
// window itself.
bool request_window_manager_move(QWindow *window, const QPointF &pointer);

// A release reached the window after the move asked for above. On X11 it came
// before the manager took the pointer: the move is called off (the manager
// would otherwise move the window with no button held) and true says that
// the window is still where the program left it. On Windows the system's
// move loop sees the button up itself and has placed the window: false.
bool cancel_window_manager_move(QWindow *window);

// Whether the left button is held, asked of the windowing system: where no
// release watch (below) is to be had, the only way to learn that a drag the
// window manager took has ended.
bool left_button_held();

// Whether the window manager is known to place the program's window itself,
// answering each move or resize the program asks for with a place of its
// own: wlroots' X11 window manager, under which sway centres every floating
// X11 window.
bool window_manager_places_windows(QWindow *window);

// Told by the windowing system when the left button goes up, while the
// window manager holds the pointer and no release reaches the window.
class ButtonReleaseWatch {
  public:
    virtual ~ButtonReleaseWatch() = default;
};

// Calls `released` once, from the event loop, when the left button is up
// (at once if it is up already), until the watch is destroyed. Null where
// the windowing system tells no such thing: on X11 without XInput 2.1,
// whose raw button events reach every client that asks even during another
// client's grab; on the other platforms.
std::unique_ptr<ButtonReleaseWatch> watch_left_button_release(std::function<void()> released);

// Where the window really is now (its top-left corner, global), asked of the
// windowing system; none where its own reports keep Qt up to date during a
// window manager's move (Windows) or where it cannot be asked. openbox, for
// one, reports only the first steps of its move and the end.
std::optional<QPoint> window_position(QWindow *window);

} // namespace drag
