#include "compositor_watch.h"

// Windows (since 8) and the other desktops built without X11 always composite.
std::unique_ptr<CompositorWatch> create_platform_compositor_watch()
{
    return create_steady_compositor_watch(true);
}
