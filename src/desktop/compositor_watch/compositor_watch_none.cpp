#include "compositor_watch.h"

namespace desktop {

// A build without X11 runs on Wayland, whose compositors always composite.
std::unique_ptr<CompositorWatch> create_platform_compositor_watch()
{
    return create_steady_compositor_watch(true);
}

} // namespace desktop
