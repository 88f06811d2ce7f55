// The desktop portal's GlobalShortcuts (org.freedesktop.portal.GlobalShortcuts)
// in front of another layer, for Wayland sessions: there the X server is
// XWayland, whose grabs see keys only while one of its own windows has the
// focus, while a shortcut bound through the portal reaches the program from
// any window. Where the portal cannot bind (no portal, no GlobalShortcuts,
// a refusal, no answer yet) the other layer registers instead, and the
// registration says what that leaves out. This file decides which way the
// registration goes; portal_binding_linux.h asks the desktop, portal_shortcuts_linux.h
// is the wire.
//
// Everything runs on the thread that made the facility, from its event
// loop: every call to the portal is asynchronous, and its answers (method
// replies and the Request objects' Response signals) come in as events.

#include "hotkey_facility_layers.h"
#include "hotkey_registry.h"
#include "portal_binding_linux.h"
#include "portal_shortcuts_linux.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

namespace hotkeys {
namespace {

using Clock = std::chrono::steady_clock;
using portal::Probe;

class PortalHotkeyFacility final : public QObject, public HotkeyFacility {
  public:
    PortalHotkeyFacility(std::unique_ptr<HotkeyFacility> fallback, PortalOptions options);
    ~PortalHotkeyFacility() override;

    bool register_hotkey(const std::string &text, Callback callback, HotkeyError *error) override;
    void request_hotkey(const std::string &text, Callback callback, Answer answer) override;
    bool unregister_hotkey(const std::string &text, std::string *error) override;
    std::optional<HotkeyLimitation> limitation(const std::string &text) const override;
    void watch_limitations(LimitationWatch changed) override { watch_ = std::move(changed); }

  private:
    enum class Portal { Unknown, Probing, Usable, Unusable };
    enum class Route { None, Portal, Fallback };

    // The one registration, whichever way it works.
    struct Held {
        Held(std::string text_, KeyCombination combination_, Callback callback_, Answer answer_, bool edit_)
            : text(std::move(text_))
            , combination(combination_)
            , callback(std::move(callback_))
            , answer(std::move(answer_))
            , edit(edit_)
        {
        }

        std::string text;
        KeyCombination combination;
        Callback callback;
        Answer answer; // empty once given
        // It follows an unregistration: the desktop is asked for the new
        // combination even where it has a binding.
        bool edit;
        Route route = Route::None;
        std::optional<HotkeyLimitation> limitation;
        // The portal was asked for it (and is not asked again unless it
        // starts anew).
        bool asked = false;
        // Between Activated and Deactivated: the key is held.
        bool pressed = false;
    };

    std::optional<KeyCombination> free_combination(const std::string &text, HotkeyError *error) const;
    void ask_soon();
    void resume();
    void probe();
    void probed(const Probe &probe);
    void bound(const std::optional<QString> &description);
    void binding_failed(std::string reason, bool lasting);
    void fall_back(std::string reason, HotkeyLimitation::Kind kind = HotkeyLimitation::Kind::X11FocusOnly);
    void show_asking(std::string reason);
    void lose_portal(std::string reason);
    void settle(Route route, std::optional<HotkeyLimitation> limitation);
    bool is_ours(const QString &session, const QString &shortcut) const;

    std::unique_ptr<HotkeyFacility> fallback_;
    PortalOptions options_;
    portal::ShortcutsClient client_;
    PortalBinding binding_;
    Portal portal_ = Portal::Unknown;
    std::string portal_problem_;
    std::optional<Held> held_;

    // The typing pause; a registration that follows an unregistration
    // waits it out before the portal is asked.
    QTimer typing_timer_;
    std::optional<Clock::time_point> last_unregistered_;
    LimitationWatch watch_;
};

PortalHotkeyFacility::PortalHotkeyFacility(std::unique_ptr<HotkeyFacility> fallback, PortalOptions options)
    : fallback_(std::move(fallback))
    , options_(std::move(options))
    , client_(QString::fromStdString(options_.application_id), options_.answer_timeout)
    , binding_(client_, options_,
               {[this](const std::optional<QString> &description) {
                    if (held_)
                        bound(description);
                },
                [this](std::string reason, bool lasting) {
                    if (held_)
                        binding_failed(std::move(reason), lasting);
                },
                [this](std::string reason, HotkeyLimitation::Kind kind) {
                    if (held_)
                        fall_back(std::move(reason), kind);
                },
                [this](std::string reason) {
                    if (held_)
                        show_asking(std::move(reason));
                }})
{
    typing_timer_.setSingleShot(true);
    connect(&typing_timer_, &QTimer::timeout, this, &PortalHotkeyFacility::resume);
    connect(&client_, &portal::ShortcutsClient::settled, this, &PortalHotkeyFacility::resume);
    connect(&client_, &portal::ShortcutsClient::stopped, this,
            [this] { lose_portal("the desktop's shortcut service stopped"); });
    connect(&client_, &portal::ShortcutsClient::started, this, [this] {
        if (portal_ == Portal::Probing)
            return;
        // A portal started anew is asked anew, for what it has bound.
        portal_ = Portal::Unknown;
        if (held_) {
            held_->asked = false;
            held_->edit = false;
        }
        resume();
    });
    connect(&client_, &portal::ShortcutsClient::activated, this, [this](const QString &session, const QString &id) {
        // A held key repeats Activated (KDE's backend does, at the
        // keyboard's repeat rate) and is released once: one press, one
        // activation.
        if (!is_ours(session, id) || held_->pressed)
            return;
        held_->pressed = true;
        // A copy: the callback may unregister, which destroys the original.
        const Callback callback = held_->callback;
        if (callback)
            callback();
    });
    connect(&client_, &portal::ShortcutsClient::deactivated, this, [this](const QString &session, const QString &id) {
        if (is_ours(session, id))
            held_->pressed = false;
    });
    connect(&client_, &portal::ShortcutsClient::session_closed, this, [this](const QString &session) {
        if (!held_ || binding_.session().isEmpty() || session != binding_.session())
            return;
        binding_.forget();
        if (held_->route == Route::Portal) {
            held_->route = Route::None;
            fall_back("the desktop ended the shortcut session");
        }
    });
    if (client_.connected())
        probe();
}

PortalHotkeyFacility::~PortalHotkeyFacility()
{
    binding_.abandon();
    held_.reset();
}

std::optional<KeyCombination> PortalHotkeyFacility::free_combination(const std::string &text, HotkeyError *error) const
{
    std::string reason;
    const std::optional<KeyCombination> combination = parse_key_combination(text, &reason);
    if (!combination) {
        fail(error, HotkeyError::Kind::Invalid, reason);
        return std::nullopt;
    }
    if (held_) {
        fail(error, HotkeyError::Kind::Taken, "one hotkey at a time, and " + held_->text + " is registered");
        return std::nullopt;
    }
    return combination;
}

bool PortalHotkeyFacility::register_hotkey(const std::string &text, Callback callback, HotkeyError *error)
{
    // An answer now: the other layer's, moved to the portal when (and if)
    // the portal binds it.
    const std::optional<KeyCombination> combination = free_combination(text, error);
    if (!combination)
        return false;
    if (!fallback_)
        return fail(error, HotkeyError::Kind::Unavailable, "only the desktop's portal is here, and it answers later");
    if (!fallback_->register_hotkey(text, callback, error))
        return false;
    held_.emplace(text, *combination, std::move(callback), nullptr, last_unregistered_.has_value());
    held_->route = Route::Fallback;
    held_->limitation = HotkeyLimitation{HotkeyLimitation::Kind::X11FocusOnly,
                                         portal_ == Portal::Unusable ? portal_problem_
                                                                     : "the desktop's shortcut service is being asked"};
    ask_soon();
    return true;
}

void PortalHotkeyFacility::request_hotkey(const std::string &text, Callback callback, Answer answer)
{
    HotkeyError error;
    const std::optional<KeyCombination> combination = free_combination(text, &error);
    if (!combination) {
        answer(error);
        return;
    }
    held_.emplace(text, *combination, std::move(callback), std::move(answer), last_unregistered_.has_value());
    ask_soon();
}

bool PortalHotkeyFacility::unregister_hotkey(const std::string &text, std::string *error)
{
    std::string reason;
    const std::optional<KeyCombination> combination = parse_key_combination(text, &reason);
    if (!combination) {
        if (error)
            *error = "nothing is registered for this text: " + reason;
        return false;
    }
    if (!held_ || held_->combination != *combination) {
        if (error)
            *error = canonical_text(*combination) + " is not registered";
        return false;
    }
    last_unregistered_ = Clock::now();
    Held held = std::move(*held_);
    held_.reset();
    binding_.abandon();
    if (held.route == Route::Fallback)
        fallback_->unregister_hotkey(held.text);
    return true;
}

std::optional<HotkeyLimitation> PortalHotkeyFacility::limitation(const std::string &text) const
{
    if (!held_ || held_->answer)
        return std::nullopt;
    const std::optional<KeyCombination> combination = parse_key_combination(text);
    if (!combination || *combination != held_->combination)
        return std::nullopt;
    return held_->limitation;
}

// A combination typed a key at a time is registered anew at every key: the
// portal is asked once the typing pauses, so that the desktop makes (and
// may show the user) one shortcut, not one for each intermediate text.
void PortalHotkeyFacility::ask_soon()
{
    if (last_unregistered_ && Clock::now() - *last_unregistered_ < options_.typing_pause) {
        typing_timer_.start(options_.typing_pause);
        return;
    }
    typing_timer_.stop();
    resume();
}

// Asks the portal for the held registration, as soon as nothing stands in
// the way; called again whenever something that did has gone.
void PortalHotkeyFacility::resume()
{
    if (!held_ || held_->route == Route::Portal || held_->asked || binding_.asking() || typing_timer_.isActive())
        return;
    switch (portal_) {
    case Portal::Unknown:
        probe();
        return;
    case Portal::Probing:
        return; // probed() resumes
    case Portal::Unusable:
        held_->asked = true;
        fall_back(portal_problem_);
        return;
    case Portal::Usable:
        break;
    }
    // Sessions all have one name: the last one is closed first.
    if (client_.settling())
        return;
    held_->asked = true;
    // The other layer's grab goes first: on X11 the desktop's key daemon
    // grabs the keys itself, would find them held by ours, and bind none.
    // Should the portal fail, the other layer takes them again.
    if (held_->route == Route::Fallback) {
        fallback_->unregister_hotkey(held_->text);
        held_->route = Route::None;
    }
    binding_.start(held_->combination, held_->edit);
}

// Is GlobalShortcuts there? Asking also starts the portal where the bus
// starts it on demand.
void PortalHotkeyFacility::probe()
{
    portal_ = Portal::Probing;
    client_.probe([this](const Probe &probe) {
        if (portal_ == Portal::Probing)
            probed(probe);
    });
}

void PortalHotkeyFacility::probed(const Probe &probe)
{
    portal_ = probe.state == Probe::State::Usable ? Portal::Usable : Portal::Unusable;
    switch (probe.state) {
    case Probe::State::Usable:
        portal_problem_.clear();
        break;
    case Probe::State::NoBus:
        portal_problem_ = "no session bus";
        break;
    case Probe::State::NoPortal:
        portal_problem_ = "no desktop portal runs";
        break;
    case Probe::State::NoShortcuts:
        portal_problem_ = "the desktop's portal has no global shortcuts";
        break;
    case Probe::State::Slow:
        portal_problem_ = "the desktop portal did not answer within " + seconds_text(options_.answer_timeout);
        break;
    }
    const Portal state = portal_;
    resume();
    // A portal that was only slow is asked again for the next registration.
    if (probe.state == Probe::State::Slow && portal_ == state)
        portal_ = Portal::Unknown;
}

// Bound: the desktop's description of the trigger tells whether it bound
// what was asked for.
void PortalHotkeyFacility::bound(const std::optional<QString> &description)
{
    std::optional<HotkeyLimitation> limitation;
    if (!describes(description, held_->combination))
        limitation = HotkeyLimitation{HotkeyLimitation::Kind::Rebound, description->trimmed().toStdString()};
    if (held_->route == Route::Fallback)
        fallback_->unregister_hotkey(held_->text);
    held_->pressed = false;
    settle(Route::Portal, std::move(limitation));
}

// A lasting failure: later registrations don't ask the portal again until
// it starts anew. The user's no asks again at the next edit.
void PortalHotkeyFacility::binding_failed(std::string reason, bool lasting)
{
    if (lasting) {
        portal_ = Portal::Unusable;
        portal_problem_ = reason;
    }
    fall_back(std::move(reason));
}

// The other layer takes the registration, or keeps it.
void PortalHotkeyFacility::fall_back(std::string reason, HotkeyLimitation::Kind kind)
{
    if (held_->route == Route::Portal)
        return; // it works where it is
    HotkeyLimitation limited{kind, reason};
    if (held_->route == Route::Fallback) {
        settle(Route::Fallback, std::move(limited));
        return;
    }
    HotkeyError error{HotkeyError::Kind::Unavailable, reason};
    if (fallback_ && fallback_->register_hotkey(held_->text, held_->callback, &error)) {
        settle(Route::Fallback, std::move(limited));
        return;
    }
    if (kind == HotkeyLimitation::Kind::Asking) {
        // Nothing else to draw with meanwhile, but the question stands.
        settle(Route::None, std::move(limited));
        return;
    }
    if (held_->answer) {
        // Failed: nothing stays registered.
        Answer answer = std::move(held_->answer);
        binding_.abandon();
        held_.reset();
        answer(error);
        return;
    }
    settle(Route::None, HotkeyLimitation{HotkeyLimitation::Kind::Inactive, std::move(reason)});
}

// The desktop's dialog is up: the field says so as it shows. The other
// layer still takes the keys only once the answer's wait has passed, as it
// would without the dialog.
void PortalHotkeyFacility::show_asking(std::string reason)
{
    if (held_->route == Route::Portal)
        return;
    settle(held_->route, HotkeyLimitation{HotkeyLimitation::Kind::Asking, std::move(reason)});
}

// The portal went away: its sessions and requests went with it.
void PortalHotkeyFacility::lose_portal(std::string reason)
{
    // A probe still running ends with an error of its own.
    if (portal_ == Portal::Usable)
        portal_ = Portal::Unknown;
    const bool asking = binding_.asking();
    binding_.forget();
    if (!held_ || (held_->route != Route::Portal && !asking))
        return;
    if (held_->route == Route::Portal)
        held_->route = Route::None;
    fall_back(std::move(reason));
}

void PortalHotkeyFacility::settle(Route route, std::optional<HotkeyLimitation> limitation)
{
    held_->route = route;
    const bool changed = held_->limitation != limitation;
    held_->limitation = std::move(limitation);
    if (held_->answer) {
        Answer answer = std::move(held_->answer);
        held_->answer = nullptr;
        answer(std::nullopt);
        return;
    }
    if (changed && watch_) {
        const LimitationWatch watch = watch_; // it may replace itself
        watch(held_->text);
    }
}

// Activated and Deactivated go to every client of the portal: only those
// about this facility's bound session and its shortcut count.
bool PortalHotkeyFacility::is_ours(const QString &session, const QString &shortcut) const
{
    return held_ && held_->route == Route::Portal && binding_.is_ours(session, shortcut);
}

} // namespace

std::unique_ptr<HotkeyFacility> create_portal_hotkey_facility(std::unique_ptr<HotkeyFacility> fallback,
                                                              PortalOptions options)
{
    return std::make_unique<PortalHotkeyFacility>(std::move(fallback), std::move(options));
}

} // namespace hotkeys
