/*
 * Takes the callback and discards it, so `lost` never runs.
 */
#include "window_loss.h"

namespace desktop {

void when_destroyed_by_others(QWindow *, QObject *, std::function<void()>) {}

} // namespace desktop
