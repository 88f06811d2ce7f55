// Platforms, or X11 builds without XInput 2, that tell no button's release
// while the window manager holds the pointer.

#include "window_manager_move.h"

namespace drag {

std::unique_ptr<ButtonReleaseWatch> watch_left_button_release(std::function<void()>)
{
    return nullptr;
}

} // namespace drag
