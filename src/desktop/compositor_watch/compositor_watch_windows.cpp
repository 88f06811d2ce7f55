#include "compositor_watch.h"

namespace desktop {

// Windows (since 8) always composites.
std::unique_ptr<CompositorWatch> create_platform_compositor_watch()
{
    return create_steady_compositor_watch(true);
}

} // namespace desktop
