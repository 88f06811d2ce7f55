/*
 * Stores the compositing state and signals its changes, and supplies a watch that keeps its first
 * answer.
 */
#include "compositor_watch.h"

namespace desktop {

namespace {

class SteadyCompositorWatch final : public CompositorWatch {
  public:
    explicit SteadyCompositorWatch(bool compositing)
        : CompositorWatch(compositing)
    {
    }
};

} // namespace

void CompositorWatch::set_compositing(bool now)
{
    if (now == compositing)
        return;
    // Stored before the signal, so a slot calling is_compositing() reads the new state.
    compositing = now;
    emit compositing_changed(now);
}

std::unique_ptr<CompositorWatch> create_steady_compositor_watch(bool compositing)
{
    return std::make_unique<SteadyCompositorWatch>(compositing);
}

} // namespace desktop
