// Windows ends a GUI program through its windows (WM_CLOSE, the session's
// end), which the card and the instance window receive: no signals here.

#include "quit_signals.h"

namespace quit_signals {

void install(std::function<void()>) {}

} // namespace quit_signals
