// The desktop portal's GlobalShortcuts (org.freedesktop.portal.GlobalShortcuts)
// in front of another layer, for Wayland sessions: there the X server is
// XWayland, whose grabs see keys only while one of its own windows has the
// focus, while a shortcut bound through the portal reaches the program from
// any window. Where the portal cannot bind (no portal, no GlobalShortcuts,
// a refusal, no answer) the other layer registers instead, and the
// registration says what that leaves out.
//
// Everything runs on the thread that made the facility, from its event
// loop: every call to the portal is asynchronous, and its answers (method
// replies and the Request objects' Response signals) come in as events.
//
// The registration has one session with one shortcut, and the session is
// named after the combination. KDE Plasma 5.27's backend names its key
// daemon's group of shortcuts ("component") after the session, keeps a
// closed session's keys in it, and binds a session's shortcut to the keys
// its group already has, if any: a session of one name for every
// combination would keep the first combination's keys forever, and one of
// a new name for every registration could never bind keys a closed one
// held. A session is made only once the one before is closed, since it may
// have the same name.

#include "hotkey_facility_layers.h"
#include "hotkey_registry.h"
#include "portal_shortcuts.h"
#include "portal_trigger.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace hotkeys {
namespace {

using Clock = std::chrono::steady_clock;
using portal::Outcome;
using portal::Probe;

// The program's one hotkey is the one shortcut of its session.
const QString shortcut_id = QStringLiteral("draw");

constexpr uint response_success = 0;
constexpr uint response_cancelled = 1;

std::string text_of(const QString &text)
{
    return text.toStdString();
}

std::string seconds_text(std::chrono::milliseconds wait)
{
    const auto tenths = (wait.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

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
    enum class Step { CreateSession, BindShortcuts };

    // The one registration, whichever way it works.
    struct Held {
        Held(std::string text_, KeyCombination combination_, Callback callback_, Answer answer_)
            : text(std::move(text_))
            , combination(combination_)
            , callback(std::move(callback_))
            , answer(std::move(answer_))
        {
        }

        std::string text;
        KeyCombination combination;
        Callback callback;
        Answer answer; // empty once given
        Route route = Route::None;
        std::optional<HotkeyLimitation> limitation;
        // The portal was asked for it (and is not asked again unless it
        // starts anew).
        bool asked = false;
        QString session; // the session made for it
        // The request whose Response is awaited, and which it is.
        QString request;
        Step step = Step::CreateSession;
        // Between Activated and Deactivated: the key is held.
        bool pressed = false;
    };

    std::optional<KeyCombination> free_combination(const std::string &text, HotkeyError *error) const;
    void ask_soon();
    void resume();
    void probe();
    void probed(const Probe &probe);
    void call_portal(Step step);
    void answered(const QString &request, const Outcome &outcome);
    void bound(const std::optional<QString> &description);
    void portal_failed(std::string reason);
    void fall_back(std::string reason);
    void lose_portal(std::string reason);
    void settle(Route route, std::optional<HotkeyLimitation> limitation);
    void abandon(Held &held);
    void forget_request();
    bool is_ours(const QString &session, const QString &shortcut) const;
    portal::Shortcuts shortcuts() const;

    std::unique_ptr<HotkeyFacility> fallback_;
    PortalOptions options_;
    portal::ShortcutsClient client_;
    Portal portal_ = Portal::Unknown;
    std::string portal_problem_;
    std::optional<Held> held_;

    // The wait for the held registration's current request.
    QTimer answer_timer_;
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
{
    for (QTimer *timer : {&answer_timer_, &typing_timer_})
        timer->setSingleShot(true);
    // Past the wait the other layer takes over, but the request stays
    // heard: a late answer (a person in the desktop's dialog) still binds.
    connect(&answer_timer_, &QTimer::timeout, this, [this] {
        if (held_)
            fall_back("the desktop's shortcut service has not answered within " +
                      seconds_text(options_.answer_timeout));
    });
    connect(&typing_timer_, &QTimer::timeout, this, &PortalHotkeyFacility::resume);
    connect(&client_, &portal::ShortcutsClient::settled, this, &PortalHotkeyFacility::resume);
    connect(&client_, &portal::ShortcutsClient::stopped, this,
            [this] { lose_portal("the desktop's shortcut service stopped"); });
    connect(&client_, &portal::ShortcutsClient::started, this, [this] {
        if (portal_ == Portal::Probing)
            return;
        // A portal started anew is asked anew.
        portal_ = Portal::Unknown;
        if (held_)
            held_->asked = false;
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
    connect(&client_, &portal::ShortcutsClient::deactivated, this,
            [this](const QString &session, const QString &id) {
                if (is_ours(session, id))
                    held_->pressed = false;
            });
    connect(&client_, &portal::ShortcutsClient::session_closed, this, [this](const QString &session) {
        if (!held_ || held_->session.isEmpty() || session != held_->session)
            return;
        held_->session.clear();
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
    if (held_ && !held_->session.isEmpty())
        client_.close_session(held_->session);
    held_.reset();
}

portal::Shortcuts PortalHotkeyFacility::shortcuts() const
{
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QString::fromStdString(options_.description));
    properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(portal_trigger(held_->combination)));
    return {portal::Shortcut{shortcut_id, properties}};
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
    held_.emplace(text, *combination, std::move(callback), nullptr);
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
    held_.emplace(text, *combination, std::move(callback), std::move(answer));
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
    abandon(held);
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
    if (!held_ || held_->route == Route::Portal || held_->asked || !held_->request.isEmpty() ||
        typing_timer_.isActive())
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
    if (client_.settling())
        return;
    held_->asked = true;
    call_portal(Step::CreateSession);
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
    switch (probe.state) {
    case Probe::State::Usable:
        portal_ = Portal::Usable;
        portal_problem_.clear();
        break;
    case Probe::State::NoBus:
        portal_ = Portal::Unusable;
        portal_problem_ = "no session bus";
        break;
    case Probe::State::NoPortal:
        portal_ = Portal::Unusable;
        portal_problem_ = "no desktop portal runs";
        break;
    case Probe::State::NoShortcuts:
        portal_ = Portal::Unusable;
        portal_problem_ = "the desktop's portal has no global shortcuts";
        break;
    case Probe::State::Slow:
        portal_ = Portal::Unusable;
        portal_problem_ = "the desktop portal did not answer within " + seconds_text(options_.answer_timeout);
        break;
    }
    const Portal state = portal_;
    resume();
    // A portal that was only slow is asked again for the next registration.
    if (probe.state == Probe::State::Slow && portal_ == state)
        portal_ = Portal::Unknown;
}

// CreateSession carries the shortcut, and BindShortcuts carries it again
// where CreateSession's answer does not list it as bound. KDE Plasma 5.27's
// backend binds only what CreateSession's options carry, and its
// BindShortcuts would open System Settings' shortcut page at every start
// and every edit; later backends bind in BindShortcuts.
void PortalHotkeyFacility::call_portal(Step step)
{
    held_->step = step;
    const auto done = [this](const Outcome &outcome) {
        // Read before the answer forgets it: the request it answers.
        answered(held_ ? held_->request : QString(), outcome);
    };
    if (step == Step::CreateSession) {
        std::string name = options_.session_name + '_' + canonical_text(held_->combination);
        std::replace(name.begin(), name.end(), '+', '_');
        held_->request = client_.create_session(QString::fromStdString(name), shortcuts(), done);
    } else {
        held_->request = client_.bind_shortcuts(held_->session, shortcuts(), done);
    }
    // The answer timer decides when the other layer takes over; the
    // request itself may take longer, and its late answer still counts.
    answer_timer_.start(options_.answer_timeout);
}

void PortalHotkeyFacility::answered(const QString &request, const Outcome &outcome)
{
    if (!held_ || request.isEmpty())
        return;
    forget_request();
    if (outcome.failure) {
        portal_failed(*outcome.failure);
        return;
    }
    if (outcome.code == response_cancelled) {
        abandon(*held_);
        fall_back("the shortcut was declined in the desktop's dialog; edit the field to be asked again");
        return;
    }
    if (outcome.code != response_success) {
        portal_failed("the desktop's portal refused the shortcut (answer " + std::to_string(outcome.code) + ")");
        return;
    }
    if (held_->step == Step::CreateSession) {
        const std::optional<QString> session =
            portal::string_value(outcome.results, QStringLiteral("session_handle"));
        if (!session || !session->startsWith(u'/')) {
            portal_failed("the desktop's portal made no shortcut session");
            return;
        }
        held_->session = *session;
        if (const auto listed = portal::listed_shortcut(outcome.results, shortcut_id)) {
            bound(*listed);
            return;
        }
        call_portal(Step::BindShortcuts);
        return;
    }
    bound(portal::listed_shortcut(outcome.results, shortcut_id).value_or(std::nullopt));
}

// Bound: the desktop's description of the trigger tells whether it bound
// what was asked for.
void PortalHotkeyFacility::bound(const std::optional<QString> &description)
{
    std::optional<HotkeyLimitation> limitation;
    if (description) {
        const std::optional<KeyCombination> trigger = parse_portal_trigger(text_of(*description));
        if (description->trimmed().isEmpty())
            limitation = HotkeyLimitation{HotkeyLimitation::Kind::Rebound, {}};
        else if (trigger && *trigger != held_->combination)
            limitation = HotkeyLimitation{HotkeyLimitation::Kind::Rebound, text_of(*description)};
    }
    if (held_->route == Route::Fallback)
        fallback_->unregister_hotkey(held_->text);
    held_->pressed = false;
    settle(Route::Portal, std::move(limitation));
}

// The portal can't bind here: later registrations don't ask it again
// until it starts anew.
void PortalHotkeyFacility::portal_failed(std::string reason)
{
    abandon(*held_);
    portal_ = Portal::Unusable;
    portal_problem_ = reason;
    fall_back(std::move(reason));
}

// The other layer takes the registration, or keeps it.
void PortalHotkeyFacility::fall_back(std::string reason)
{
    if (held_->route == Route::Portal)
        return; // it works where it is
    HotkeyLimitation limited{HotkeyLimitation::Kind::X11FocusOnly, reason};
    if (held_->route == Route::Fallback) {
        settle(Route::Fallback, std::move(limited));
        return;
    }
    HotkeyError error{HotkeyError::Kind::Unavailable, reason};
    if (fallback_ && fallback_->register_hotkey(held_->text, held_->callback, &error)) {
        settle(Route::Fallback, std::move(limited));
        return;
    }
    if (held_->answer) {
        // Failed: nothing stays registered.
        Answer answer = std::move(held_->answer);
        abandon(*held_);
        held_.reset();
        answer(error);
        return;
    }
    settle(Route::None, HotkeyLimitation{HotkeyLimitation::Kind::Inactive, std::move(reason)});
}

// The portal went away: its sessions and requests went with it.
void PortalHotkeyFacility::lose_portal(std::string reason)
{
    // A probe still running ends with an error of its own.
    if (portal_ == Portal::Usable)
        portal_ = Portal::Unknown;
    if (!held_ || (held_->route != Route::Portal && held_->request.isEmpty()))
        return;
    forget_request();
    held_->session.clear();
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

// Lets go of what the portal holds or is making for `held`: its session is
// closed, and a session still to come is closed when it comes.
void PortalHotkeyFacility::abandon(Held &held)
{
    if (!held.request.isEmpty()) {
        client_.drop(held.request);
        if (held_ && &held == &*held_)
            forget_request();
        held.request.clear();
    }
    if (!held.session.isEmpty())
        client_.close_session(held.session);
    held.session.clear();
}

void PortalHotkeyFacility::forget_request()
{
    answer_timer_.stop();
    held_->request.clear();
}

// Activated and Deactivated go to every client of the portal: only those
// about this facility's bound session and its shortcut count.
bool PortalHotkeyFacility::is_ours(const QString &session, const QString &shortcut) const
{
    return held_ && held_->route == Route::Portal && session == held_->session && shortcut == shortcut_id;
}

} // namespace

std::unique_ptr<HotkeyFacility> create_portal_hotkey_facility(std::unique_ptr<HotkeyFacility> fallback,
                                                              PortalOptions options)
{
    return std::make_unique<PortalHotkeyFacility>(std::move(fallback), std::move(options));
}

} // namespace hotkeys

