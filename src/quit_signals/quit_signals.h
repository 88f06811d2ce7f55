#pragma once

#include <functional>

// The signals with which a desktop session that ends, a service manager or
// a terminal asks a program to end (SIGTERM, SIGHUP, SIGINT), where the
// platform has them. Each reaches `quit` on the GUI thread through the
// event loop, so the program ends as a user's close would end it; the
// signal handler itself only writes a byte to a pipe.
namespace quit_signals {

// Once, with the GUI application existing. A signal that comes before the
// event loop runs is answered when it does.
void install(std::function<void()> quit);

} // namespace quit_signals
