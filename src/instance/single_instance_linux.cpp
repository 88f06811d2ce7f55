// One instance per Linux session. Where there is an X display, a selection
// on it decides, claimed before the GUI application exists; the session
// bus then carries only the program's application interface, which comes
// up after the first frame. Without an X display (a Wayland session
// without XWayland) the bus name decides. A session bus that does not
// answer within half a second counts as absent, and the interface comes up
// once it answers.

#include "single_instance.h"

#include "application_identity.h"
#include "bus_claim.h"
#include "display_claim.h"
#include "session_bus.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace instance {
namespace {

using namespace std::chrono_literals;

constexpr auto bus_limit = 500ms;
// The interface comes up this long after the window was shown, out of the
// way of its first frame.
constexpr int interface_delay_ms = 100;

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The display Qt's X11 platform will use: its -display option, else DISPLAY.
std::string display_name(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0)
            return argv[i + 1];
    }
    return environment("DISPLAY");
}

// Sessions that share a display but not a bus (as the benchmark runs them)
// keep apart: the instance's name carries the bus address's hash.
std::string instance_key(const std::string &bus_address)
{
    if (bus_address.empty())
        return {};
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bus_address)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[18];
    std::snprintf(text, sizeof text, "_%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A running program that does not answer keeps the card from a second
// start, which then ends as usual; standard error says why nothing showed.
void report_hung_owner(unsigned pid)
{
    char owner[32] = "another process";
    if (pid)
        std::snprintf(owner, sizeof owner, "process %u", pid);
    std::fprintf(stderr, "%s: %s is running already (%s) and did not answer within %lld ms\n", identity::executable,
                 identity::display_name, owner, static_cast<long long>(bus_limit.count()));
}

class LinuxInstance final : public SingleInstance {
  public:
    LinuxInstance(std::unique_ptr<DisplayClaim> display, std::unique_ptr<SessionBus> session_bus,
                  std::unique_ptr<BusClaim> bus)
        : display_(std::move(display))
        , session_bus_(std::move(session_bus))
        , bus_(std::move(bus))
    {
    }

    ~LinuxInstance() override
    {
        // The watch's thread posts here; it ends first.
        session_bus_.reset();
    }

    void serve(Requests requests) override
    {
        requests_ = std::move(requests);
        if (display_)
            display_->serve(requests_.activate);
        if (bus_) {
            bus_->serve(requests_);
            return;
        }
        if (!session_bus_)
            return;
        if (session_bus_->state() == SessionBus::State::Answers) {
            QTimer::singleShot(interface_delay_ms, &context_, [this] { bring_up_interface(); });
        } else if (session_bus_->state() == SessionBus::State::Silent) {
            session_bus_->watch([this] {
                QMetaObject::invokeMethod(
                    &context_, [this] { bring_up_interface(); }, Qt::QueuedConnection);
            });
        }
    }

    void hand_over() override
    {
        handed_over_ = true;
        if (display_)
            display_->hand_over();
        if (bus_)
            bus_->hand_over();
    }

  private:
    void bring_up_interface()
    {
        if (handed_over_ || bus_)
            return;
        bus_ = BusClaim::connect(session_bus_->address());
        if (!bus_)
            return;
        bus_->serve(requests_);
        bus_->queue_for_name();
    }

    QObject context_;
    std::unique_ptr<DisplayClaim> display_;
    std::unique_ptr<SessionBus> session_bus_;
    std::unique_ptr<BusClaim> bus_;
    Requests requests_;
    bool handed_over_ = false;
};

} // namespace

struct Claim::State {
    std::unique_ptr<DisplayClaim> display;
    std::unique_ptr<SessionBus> session_bus;
    std::string activation_token;
    std::string startup_id;
};

Claim::Claim(int argc, char *argv[])
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    // Read now: Qt takes the startup id out of the environment.
    s.activation_token = environment("XDG_ACTIVATION_TOKEN");
    s.startup_id = environment("DESKTOP_STARTUP_ID");
    DisplayClaim::Outcome outcome = DisplayClaim::Outcome::NoDisplay;
    unsigned hung_pid = 0;
    s.display = DisplayClaim::claim(display_name(argc, argv), instance_key(environment("DBUS_SESSION_BUS_ADDRESS")),
                                    &outcome, &hung_pid);
    switch (outcome) {
    case DisplayClaim::Outcome::Shown:
        settled_elsewhere_ = true;
        return;
    case DisplayClaim::Outcome::Hung:
        report_hung_owner(hung_pid);
        settled_elsewhere_ = true;
        return;
    case DisplayClaim::Outcome::Ours:
    case DisplayClaim::Outcome::NoDisplay:
        break;
    }
    s.session_bus = SessionBus::check(bus_limit);
}

Claim::~Claim() = default;

std::unique_ptr<SingleInstance> Claim::complete()
{
    State &s = *state_;
    if (settled_elsewhere_)
        return nullptr;
    if (s.display || !s.session_bus || s.session_bus->state() != SessionBus::State::Answers)
        return std::make_unique<LinuxInstance>(std::move(s.display), std::move(s.session_bus), nullptr);
    // No X display: the bus name decides.
    std::unique_ptr<BusClaim> bus = BusClaim::connect(s.session_bus->address());
    if (bus) {
        unsigned hung_pid = 0;
        switch (bus->claim_name(s.activation_token, s.startup_id, &hung_pid)) {
        case BusClaim::Outcome::Ours:
            return std::make_unique<LinuxInstance>(nullptr, std::move(s.session_bus), std::move(bus));
        case BusClaim::Outcome::Shown:
            return nullptr;
        case BusClaim::Outcome::Hung:
            report_hung_owner(hung_pid);
            return nullptr;
        case BusClaim::Outcome::NoBus:
            break;
        }
    }
    // Nothing would find another instance, so this one runs.
    return std::make_unique<LinuxInstance>(nullptr, nullptr, nullptr);
}

} // namespace instance
