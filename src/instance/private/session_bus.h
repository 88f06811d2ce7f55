#pragma once

// The session bus as a start finds it, asked on a socket of its own within
// a limit. libdbus, and so QtDBus and Qt's own use of the bus, connects
// without one: a bus whose daemon is stopped holds every connection for as
// long as it stays stopped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace instance {

// The unix socket a D-Bus address names. Addresses are
// `transport:key=value,...`, several of them separated by ';', the values
// %-escaped; a client connects to `unix:path=` or `unix:abstract=`.
struct BusSocket {
    std::string name; // the path, or the abstract name without its NUL
    bool abstract = false;

    bool operator==(const BusSocket &) const = default;
};

// The first unix socket `address` names; nullopt when it names none (only
// tcp or launchd transports, listening forms such as `unix:tmpdir=`, or
// text that is no address).
std::optional<BusSocket> bus_socket(std::string_view address);

class SessionBus {
  public:
    enum class State {
        Absent,  // no session bus: none named, or nothing listens there
        Answers, // its daemon answered
        Silent,  // something listens, and did not answer within the limit
    };

    // Asks the bus of DBUS_SESSION_BUS_ADDRESS (or, without it, of
    // $XDG_RUNTIME_DIR/bus, where libdbus looks then). A silent bus is taken
    // out of this process's environment, so that nothing in the process
    // waits on it; address() keeps it for later. Call before other threads
    // run: it changes the environment. An address whose socket cannot be
    // told counts as answering: the check holds nothing up that it can't
    // see.
    static std::unique_ptr<SessionBus> check(std::chrono::milliseconds limit);

    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    State state() const { return state_; }
    const std::string &address() const { return address_; }

    // For a silent bus: calls `answered` once, on a thread of its own, when
    // the bus answers after all. Watching ends with this object.
    void watch(std::function<void()> answered);

  private:
    SessionBus() = default;
    void stop_watching();

    State state_ = State::Absent;
    std::string address_;
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace instance
