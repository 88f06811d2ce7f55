/*
 * Turns SIGTERM, SIGHUP and SIGINT into a callback run by the Qt event loop. A handler may do only
 * async-signal-safe work, so it writes to a pipe; a notifier on the read end empties the pipe and
 * runs the callback. Pipe and notifier are made before the handlers go in, so no signal finds the
 * descriptor unset.
 */
#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quit_signals {
namespace {

// Set before the handlers are installed, read only by them.
int signal_pipe = -1;

extern "C" void on_quit_signal(int)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a byte that will be read.
    [[maybe_unused]] const ssize_t written = write(signal_pipe, &byte, 1);
    errno = saved;
}

bool make_pipe(int ends[2])
{
    if (pipe(ends) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}

} // namespace

void install(std::function<void()> quit)
{
    int ends[2];
    if (signal_pipe >= 0 || !make_pipe(ends))
        return;
    signal_pipe = ends[1];
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [read_end = ends[0], quit = std::move(quit)] {
        char bytes[64];
        // Non-blocking reads end this loop once the pipe is empty; signals that piled up give one
        // quit.
        while (read(read_end, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal_number, &action, nullptr);
}

} // namespace quit_signals
