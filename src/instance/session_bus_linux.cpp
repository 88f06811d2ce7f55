// The session bus asked on a bare socket: the first line of D-Bus's
// authentication, which the daemon answers from its main loop, so that a
// stopped daemon shows as silence instead of a connection that never ends.

#include "session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace instance {
namespace {

// What stands in for a silent bus in the environment: libdbus refuses an
// address of a transport it does not know at once.
constexpr char no_bus_address[] = "disabled:";

// Returns -1 for anything that is no hex digit, so unescape can tell a malformed escape from the
// digit 0.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns each %XX back into its byte and copies the rest. A truncated or non-hex escape spoils the
// whole value: nullopt, never a partly decoded name.
std::optional<std::string> unescape(std::string_view value)
{
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        // Both digits must lie inside the value: in "%2" i + 2 is 2, equal to the size, so it is
        // refused before value[i + 2] is read.
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = hex_digit(value[i + 1]);
        const int low = hex_digit(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%2f" this is 2 * 16 + 15 = 47, the slash.
        text += static_cast<char>(high * 16 + low);
        // Passes the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return text;
}

// A path as an address value: the bytes D-Bus lets stand as they are, the
// others %-escaped.
std::string escape(std::string_view value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : value) {
        // Unsigned, because isalnum is undefined for negative values and the shift below must give
        // an index from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-_/.\\*", c)) {
            text += c;
        } else {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

// What check() makes of each: Refused leaves the bus absent, Busy makes it silent without a probe,
// Unusable (no address or socket to try with) counts as answering. Only Opened hands a descriptor
// to the caller, who then closes it.
enum class Connect { Opened, Refused, Busy, Unusable };

// Connects to the bus and sends the first line of the EXTERNAL mechanism,
// which a running daemon answers at once. Non-blocking throughout: a unix
// socket's connect waits when the daemon has stopped accepting.
Connect open_probe(const BusSocket &bus, int *fd_out)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves a byte for a path's closing NUL and, for an abstract name, another for its leading
    // one: of Linux's 108 bytes, 107 remain for a path and 106 for an abstract name.
    const std::size_t room = sizeof address.sun_path - (bus.abstract ? 1 : 0) - 1;
    if (bus.name.empty() || bus.name.size() > room)
        return Connect::Unusable;
    std::memcpy(address.sun_path + (bus.abstract ? 1 : 0), bus.name.data(), bus.name.size());
    // The exact length matters for an abstract name: it has no terminator, so counting the zeros
    // after it would name a different socket.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (bus.abstract ? 1 : 0) + bus.name.size());

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Connect::Unusable;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        // Kept before close(), which may overwrite errno. On a non-blocking unix socket EAGAIN
        // means the listener's queue is full: somebody listens but does not accept.
        const int error = errno;
        close(fd);
        return error == EAGAIN || error == EINPROGRESS ? Connect::Busy : Connect::Refused;
    }
    const std::string uid = std::to_string(getuid());
    // The explicit length keeps the leading NUL, at which a plain C string would end: 1 byte for
    // it and 14 for the text.
    std::string line("\0AUTH EXTERNAL ", 15);
    static constexpr char digits[] = "0123456789abcdef";
    // The uid goes out as the hex of its decimal digits' ASCII codes: 1000 becomes 31303030.
    for (const char c : uid) {
        line += digits[static_cast<unsigned char>(c) >> 4];
        line += digits[static_cast<unsigned char>(c) & 15];
    }
    line += "\r\n";
    // MSG_NOSIGNAL turns a peer that has already hung up into an error return instead of a SIGPIPE
    // that would end the process.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return Connect::Refused;
    }
    *fd_out = fd;
    return Connect::Opened;
}

// None covers a timeout, a failed poll and a stop request alike; Closed covers end of stream and
// receive errors.
enum class Answer { Answered, Closed, None };

// What came on the probe within `timeout_ms` (-1: until it comes or `stop`
// is readable).
Answer wait_answer(int fd, int timeout_ms, int stop = -1)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (true) {
        const int ready = poll(fds, stop >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // Stop is looked at before the probe, so it wins when both are ready.
        if (ready <= 0 || (stop >= 0 && fds[1].revents))
            return Answer::None;
        char buffer[256];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The content is not examined: any bytes, even a rejection, show that the daemon's main
        // loop runs.
        return got > 0 ? Answer::Answered : Answer::Closed;
    }
}

// True when `stop` became readable within `timeout_ms`.
bool told_to_stop(int stop, int timeout_ms)
{
    // Serves the watch as a pause that a stop request cuts short. The eventfd is not read, so it
    // stays readable for later calls.
    pollfd fd{stop, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&fd, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

std::optional<BusSocket> bus_socket(std::string_view address)
{
    while (!address.empty()) {
        const std::size_t end = address.find(';');
        const std::string_view entry = address.substr(0, end);
        // Moved on before the entry is judged, so that each `continue` below still makes progress.
        // "tcp:host=a;unix:path=/b,guid=c" skips the first entry and yields the path /b.
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos || entry.substr(0, colon) != "unix")
            continue;
        std::string_view keys = entry.substr(colon + 1);
        std::optional<BusSocket> found;
        while (!keys.empty()) {
            const std::size_t comma = keys.find(',');
            const std::string_view pair = keys.substr(0, comma);
            keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view key = pair.substr(0, equals);
            if (key != "path" && key != "abstract")
                continue;
            std::optional<std::string> value = unescape(pair.substr(equals + 1));
            // An empty or malformed value is passed over, and a later pair or entry may still
            // supply the socket.
            if (value && !value->empty() && !found)
                found = BusSocket{std::move(*value), key == "abstract"};
        }
        if (found)
            return found;
    }
    return std::nullopt;
}

// The watching thread alone uses `probe` while it runs; check() sets it before the thread starts,
// and stop_watching() closes it after the join. It is -1 when no connection is open.
struct SessionBus::Watch {
    BusSocket socket;
    int probe = -1;
    int stop = -1;
    std::thread thread;
};

// The state starts as Absent, so the returns that leave it alone report no bus.
std::unique_ptr<SessionBus> SessionBus::check(std::chrono::milliseconds limit)
{
    std::unique_ptr<SessionBus> bus(new SessionBus);
    const char *named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) {
        bus->address_ = named;
    } else if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            bus->address_ = "unix:path=" + escape(path);
    }
    if (bus->address_.empty())
        return bus;
    const std::optional<BusSocket> socket = bus_socket(bus->address_);
    if (!socket) {
        bus->state_ = State::Answers;
        return bus;
    }
    int fd = -1;
    switch (open_probe(*socket, &fd)) {
    case Connect::Refused:
        return bus;
    case Connect::Unusable:
        bus->state_ = State::Answers;
        return bus;
    // No connection came about, so fd stays -1 and the watch begins by trying to connect again.
    case Connect::Busy:
        break;
    case Connect::Opened:
        switch (wait_answer(fd, static_cast<int>(limit.count()))) {
        case Answer::Answered:
            close(fd);
            bus->state_ = State::Answers;
            return bus;
        case Answer::Closed:
            close(fd);
            return bus;
        // The descriptor stays open: the greeting is already sent, and a daemon that resumes will
        // answer it there.
        case Answer::None:
            break;
        }
        break;
    }
    bus->state_ = State::Silent;
    bus->watch_ = std::make_unique<Watch>();
    bus->watch_->socket = *socket;
    bus->watch_->probe = fd;
    setenv("DBUS_SESSION_BUS_ADDRESS", no_bus_address, 1);
    return bus;
}

SessionBus::~SessionBus()
{
    stop_watching();
}

void SessionBus::watch(std::function<void()> answered)
{
    // Nothing to do unless check() found the bus silent. A finished thread stays joinable until
    // joined, so a second call starts no second watch.
    if (!watch_ || watch_->thread.joinable())
        return;
    watch_->stop = eventfd(0, EFD_CLOEXEC);
    if (watch_->stop < 0)
        return;
    // The thread works on the Watch alone, which outlives it because stop_watching() joins before
    // releasing it.
    Watch *watch = watch_.get();
    watch->thread = std::thread([watch, answered = std::move(answered)] {
        while (true) {
            if (watch->probe < 0) {
                // The daemon went away or stopped accepting: look again in
                // a second, unless told to stop.
                if (told_to_stop(watch->stop, 1000))
                    return;
                if (open_probe(watch->socket, &watch->probe) != Connect::Opened)
                    watch->probe = -1;
                continue;
            }
            const Answer answer = wait_answer(watch->probe, -1, watch->stop);
            if (answer == Answer::Answered) {
                // Runs on the watching thread, so it must not destroy the SessionBus itself: that
                // would join the thread from within.
                answered();
                return;
            }
            if (answer == Answer::None)
                return; // told to stop
            close(watch->probe);
            watch->probe = -1;
        }
    });
}

void SessionBus::stop_watching()
{
    if (!watch_)
        return;
    // Signal, join, then close: closing earlier would pull the descriptors from under the thread's
    // poll, and destroying a joinable std::thread ends the process.
    if (watch_->thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(watch_->stop, &one, sizeof one);
        watch_->thread.join();
    }
    if (watch_->probe >= 0)
        close(watch_->probe);
    if (watch_->stop >= 0)
        close(watch_->stop);
    watch_.reset();
}

} // namespace instance
