#pragma once

#include <functional>

class QObject;
class QWindow;

namespace desktop {

// Calls `lost`, queued on `context`'s thread, when another client destroys
// `window`'s native window (an X client's XDestroyWindow, as `xdotool
// windowclose` sends): Qt goes on as if the window were still there, and
// the card would be gone from the screen for good while the program kept
// its hotkey and its claim on the session. Nothing where no other client
// can do that.
void when_destroyed_by_others(QWindow *window, QObject *context, std::function<void()> lost);

} // namespace desktop
