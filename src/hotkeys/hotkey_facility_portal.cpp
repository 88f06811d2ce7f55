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
#include "portal_trigger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace hotkeys {
namespace {

using Clock = std::chrono::steady_clock;

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcuts_interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
const QString session_interface = QStringLiteral("org.freedesktop.portal.Session");
const QString registry_interface = QStringLiteral("org.freedesktop.host.portal.Registry");
// The program's one hotkey is the one shortcut of its session.
const QString shortcut_id = QStringLiteral("draw");

constexpr uint response_success = 0;
constexpr uint response_cancelled = 1;

std::string text_of(const QString &text)
{
    return text.toStdString();
}

// A value of an a{sv} as the type it must have; nothing for anything else.
std::optional<QString> string_value(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return std::nullopt;
}

std::optional<QVariantMap> map_argument(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return value.toMap();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return std::nullopt;
    return qdbus_cast<QVariantMap>(argument);
}

// Whether an answer lists the shortcut and, when it does, the desktop's
// description of its trigger (when it gives one). A list of another form
// lists nothing.
std::optional<std::optional<QString>> listed_shortcut(const QVariantMap &results)
{
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return std::nullopt;
    for (const PortalShortcut &shortcut : qdbus_cast<QList<PortalShortcut>>(argument))
        if (shortcut.id == shortcut_id)
            return string_value(shortcut.properties, QStringLiteral("trigger_description"));
    return std::nullopt;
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
    Q_OBJECT

public:
    PortalHotkeyFacility(std::unique_ptr<HotkeyFacility> fallback, PortalOptions options);
    ~PortalHotkeyFacility() override;

    bool register_hotkey(const std::string &text, Callback callback, HotkeyError *error) override;
    void request_hotkey(const std::string &text, Callback callback, Answer answer) override;
    bool unregister_hotkey(const std::string &text, std::string *error) override;
    std::optional<HotkeyLimitation> limitation(const std::string &text) const override;
    void watch_limitations(LimitationWatch changed) override { watch_ = std::move(changed); }

private slots:
    // QtDBus connects D-Bus signals by slot name only.
    void on_response(const QDBusMessage &message);
    void on_activated(const QDBusMessage &message);
    void on_deactivated(const QDBusMessage &message);
    void on_session_closed(const QDBusMessage &message);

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
    bool busy();
    void probe();
    void probed(Portal state, std::string reason, bool lasting = true);
    void call_portal(Step step);
    void handle_response(uint code, const QVariantMap &results);
    void bound(const std::optional<QString> &description);
    void portal_failed(std::string reason);
    void fall_back(std::string reason);
    void lose_portal(std::string reason);
    void settle(Route route, std::optional<HotkeyLimitation> limitation);
    void abandon(Held &held);
    void close_session(const QString &session);
    void forget_request();
    bool is_ours(const QDBusMessage &message) const;
    QList<PortalShortcut> shortcuts() const;

    std::unique_ptr<HotkeyFacility> fallback_;
    PortalOptions options_;
    QString connection_name_;
    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    Portal portal_ = Portal::Unknown;
    std::string portal_problem_;
    bool named_ = false;
    std::optional<Held> held_;

    // The wait for the held registration's current request.
    QTimer answer_timer_;
    // The typing pause; a registration that follows an unregistration
    // waits it out before the portal is asked.
    QTimer typing_timer_;
    std::optional<Clock::time_point> last_unregistered_;
    // Sessions being closed, and requests given up on whose Response (and
    // session, to be closed) may still come, until when they are awaited.
    // A new session waits for both.
    int closing_ = 0;
    QHash<QString, Clock::time_point> abandoned_;
    QTimer abandoned_timer_;
    // Counts the portal's owners: what was asked of an earlier one is gone.
    quint64 owner_generation_ = 0;
    quint64 tokens_ = 0;
    LimitationWatch watch_;
};

std::atomic<int> connection_count{0};

PortalHotkeyFacility::PortalHotkeyFacility(std::unique_ptr<HotkeyFacility> fallback, PortalOptions options)
    : fallback_(std::move(fallback))
    , options_(std::move(options))
    , connection_name_(QStringLiteral("vartel-hotkeys-%1").arg(++connection_count))
    // A connection of its own, so that the portal learns the application's
    // id from its first message on it, whatever else the process has
    // asked of the portal on the shared one.
    , bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name_))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    for (QTimer *timer : {&answer_timer_, &typing_timer_, &abandoned_timer_})
        timer->setSingleShot(true);
    // Past the wait the other layer takes over, but the request stays
    // heard: a late answer (a person in the desktop's dialog) still binds.
    connect(&answer_timer_, &QTimer::timeout, this, [this] {
        if (held_)
            fall_back("the desktop's shortcut service has not answered within " +
                      seconds_text(options_.answer_timeout));
    });
    connect(&typing_timer_, &QTimer::timeout, this, &PortalHotkeyFacility::resume);
    connect(&abandoned_timer_, &QTimer::timeout, this, &PortalHotkeyFacility::resume);
    if (!bus_.isConnected())
        return;

    watcher_.setConnection(bus_);
    watcher_.addWatchedService(portal_service);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &old_owner, const QString &new_owner) {
                if (!old_owner.isEmpty())
                    lose_portal("the desktop's shortcut service stopped");
                if (new_owner.isEmpty() || portal_ == Portal::Probing)
                    return;
                // A portal started anew is asked anew.
                portal_ = Portal::Unknown;
                if (held_)
                    held_->asked = false;
                resume();
            });
    // Signals come from whichever process owns the portal's name; the slots
    // check that each is about a request or session of this facility.
    bus_.connect(portal_service, QString(), request_interface, QStringLiteral("Response"), this,
                 SLOT(on_response(QDBusMessage)));
    bus_.connect(portal_service, portal_path, shortcuts_interface, QStringLiteral("Activated"), this,
                 SLOT(on_activated(QDBusMessage)));
    bus_.connect(portal_service, portal_path, shortcuts_interface, QStringLiteral("Deactivated"), this,
                 SLOT(on_deactivated(QDBusMessage)));
    bus_.connect(portal_service, QString(), session_interface, QStringLiteral("Closed"), this,
                 SLOT(on_session_closed(QDBusMessage)));
    probe();
}

PortalHotkeyFacility::~PortalHotkeyFacility()
{
    if (held_ && !held_->session.isEmpty())
        close_session(held_->session);
    held_.reset();
    // Ending the connection ends every session the portal keeps for it.
    watcher_.setConnection(QDBusConnection(QString()));
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connection_name_);
}

QList<PortalShortcut> PortalHotkeyFacility::shortcuts() const
{
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QString::fromStdString(options_.description));
    properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(portal_trigger(held_->combination)));
    return {PortalShortcut{shortcut_id, properties}};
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
    if (busy())
        return;
    held_->asked = true;
    call_portal(Step::CreateSession);
}

bool PortalHotkeyFacility::busy()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        if (it.value() <= now) {
            it = abandoned_.erase(it);
            continue;
        }
        next = next ? std::min(*next, it.value()) : it.value();
        ++it;
    }
    if (next)
        abandoned_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(*next - now));
    return closing_ > 0 || next;
}

// Is GlobalShortcuts there? Its "version" property says; asking also starts
// the portal where the bus starts it on demand.
void PortalHotkeyFacility::probe()
{
    if (!bus_.isConnected()) {
        probed(Portal::Unusable, "no session bus");
        return;
    }
    portal_ = Portal::Probing;
    if (!named_) {
        // xdg-desktop-portal 1.19 and later let a program outside a sandbox
        // name its application before its first request; older ones don't
        // know the interface, and then the application stays nameless.
        named_ = true;
        QDBusMessage name = QDBusMessage::createMethodCall(portal_service, portal_path, registry_interface,
                                                           QStringLiteral("Register"));
        name << QString::fromStdString(options_.application_id) << QVariantMap();
        bus_.asyncCall(name);
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        portal_service, portal_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcuts_interface << QStringLiteral("version");
    auto *call =
        new QDBusPendingCallWatcher(bus_.asyncCall(get, static_cast<int>(options_.answer_timeout.count())), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (portal_ != Portal::Probing)
            return;
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString name = reply.errorName();
            if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                probed(Portal::Unusable, "no desktop portal runs");
            else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                     name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
                probed(Portal::Unusable,
                       "the desktop portal did not answer within " + seconds_text(options_.answer_timeout), false);
            else
                probed(Portal::Unusable, "the desktop's portal has no global shortcuts");
            return;
        }
        const QVariant version = reply.arguments().value(0).value<QDBusVariant>().variant();
        if (version.metaType() != QMetaType::fromType<uint>() || version.toUInt() < 1)
            probed(Portal::Unusable, "the desktop's portal has no global shortcuts");
        else
            probed(Portal::Usable, {});
    });
}

void PortalHotkeyFacility::probed(Portal state, std::string reason, bool lasting)
{
    portal_ = state;
    portal_problem_ = std::move(reason);
    resume();
    // A portal that was only slow is asked again for the next registration.
    if (!lasting && portal_ == state)
        portal_ = Portal::Unknown;
}

// CreateSession carries the shortcut, and BindShortcuts carries it again
// where CreateSession's answer does not list it as bound. KDE Plasma 5.27's
// backend binds only what CreateSession's options carry, and its
// BindShortcuts would open System Settings' shortcut page at every start
// and every edit; later backends bind in BindShortcuts.
void PortalHotkeyFacility::call_portal(Step step)
{
    const QString token = QStringLiteral("vartel_rng_%1").arg(++tokens_);
    QString sender = bus_.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0).replace(u'.', u'_');
    held_->request = portal_path + QStringLiteral("/request/") + sender + u'/' + token;
    held_->step = step;

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call;
    if (step == Step::CreateSession) {
        std::string name = options_.session_name + '_' + canonical_text(held_->combination);
        std::replace(name.begin(), name.end(), '+', '_');
        options.insert(QStringLiteral("session_handle_token"), QString::fromStdString(name));
        options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts()));
        call = QDBusMessage::createMethodCall(portal_service, portal_path, shortcuts_interface,
                                              QStringLiteral("CreateSession"));
        call << options;
    } else {
        call = QDBusMessage::createMethodCall(portal_service, portal_path, shortcuts_interface,
                                              QStringLiteral("BindShortcuts"));
        call << QVariant::fromValue(QDBusObjectPath(held_->session)) << QVariant::fromValue(shortcuts()) << QString()
             << options;
    }
    // The answer timer decides when the other layer takes over; the call
    // itself may take longer, and its late reply still counts.
    answer_timer_.start(options_.answer_timeout);
    const QString request = held_->request;
    auto *pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        const bool current = held_ && held_->request == request;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // No request was made, so no Response will come.
            if (current) {
                forget_request();
                portal_failed("the desktop's portal refused the request: " + text_of(reply.errorMessage()));
            } else if (abandoned_.remove(request)) {
                resume();
            }
            return;
        }
        const QVariant handle = reply.arguments().value(0);
        if (!current)
            return;
        if (handle.metaType() != QMetaType::fromType<QDBusObjectPath>()) {
            portal_failed("the desktop's portal answered the request with something else than a request");
            return;
        }
        // Portals before 0.9 chose the request's path themselves.
        held_->request = handle.value<QDBusObjectPath>().path();
    });
}

void PortalHotkeyFacility::on_response(const QDBusMessage &message)
{
    const QString path = message.path();
    const QList<QVariant> arguments = message.arguments();
    const bool well_formed = arguments.size() == 2 && arguments[0].metaType() == QMetaType::fromType<uint>();
    const std::optional<QVariantMap> results = well_formed ? map_argument(arguments[1]) : std::nullopt;

    if (abandoned_.remove(path)) {
        if (results)
            if (const std::optional<QString> session = string_value(*results, QStringLiteral("session_handle")))
                close_session(*session);
        resume();
        return;
    }
    if (!held_ || held_->request.isEmpty() || path != held_->request)
        return;
    forget_request();
    if (!results) {
        portal_failed("the desktop's portal answered with something else than a Response");
        return;
    }
    handle_response(arguments[0].toUInt(), *results);
}

void PortalHotkeyFacility::handle_response(uint code, const QVariantMap &results)
{
    if (code == response_cancelled) {
        abandon(*held_);
        fall_back("the shortcut was declined in the desktop's dialog; edit the field to be asked again");
        return;
    }
    if (code != response_success) {
        portal_failed("the desktop's portal refused the shortcut (answer " + std::to_string(code) + ")");
        return;
    }
    if (held_->step == Step::CreateSession) {
        const std::optional<QString> session = string_value(results, QStringLiteral("session_handle"));
        if (!session || !session->startsWith(u'/')) {
            portal_failed("the desktop's portal made no shortcut session");
            return;
        }
        held_->session = *session;
        if (const auto listed = listed_shortcut(results)) {
            bound(*listed);
            return;
        }
        call_portal(Step::BindShortcuts);
        return;
    }
    bound(listed_shortcut(results).value_or(std::nullopt));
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
    ++owner_generation_;
    closing_ = 0;
    abandoned_.clear();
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
        abandoned_.insert(held.request, Clock::now() + options_.answer_timeout);
        if (held_ && &held == &*held_)
            forget_request();
        held.request.clear();
    }
    if (!held.session.isEmpty())
        close_session(held.session);
    held.session.clear();
}

void PortalHotkeyFacility::close_session(const QString &session)
{
    ++closing_;
    const quint64 generation = owner_generation_;
    auto *pending = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(portal_service, session, session_interface,
                                                      QStringLiteral("Close")),
                       static_cast<int>(options_.answer_timeout.count())),
        this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (generation != owner_generation_)
            return;
        --closing_;
        resume();
    });
}

void PortalHotkeyFacility::forget_request()
{
    answer_timer_.stop();
    held_->request.clear();
}

// Activated and Deactivated go to every client of the portal: only those
// about this facility's bound session and its shortcut count.
bool PortalHotkeyFacility::is_ours(const QDBusMessage &message) const
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !held_ || held_->route != Route::Portal)
        return false;
    const QVariant session = arguments[0];
    return session.metaType() == QMetaType::fromType<QDBusObjectPath>() &&
           session.value<QDBusObjectPath>().path() == held_->session &&
           arguments[1].metaType() == QMetaType::fromType<QString>() && arguments[1].toString() == shortcut_id;
}

void PortalHotkeyFacility::on_activated(const QDBusMessage &message)
{
    // A held key repeats Activated (KDE's backend does, at the keyboard's
    // repeat rate) and is released once: one press, one activation.
    if (!is_ours(message) || held_->pressed)
        return;
    held_->pressed = true;
    // A copy: the callback may unregister, which destroys the original.
    const Callback callback = held_->callback;
    if (callback)
        callback();
}

void PortalHotkeyFacility::on_deactivated(const QDBusMessage &message)
{
    if (is_ours(message))
        held_->pressed = false;
}

void PortalHotkeyFacility::on_session_closed(const QDBusMessage &message)
{
    if (!held_ || held_->session.isEmpty() || message.path() != held_->session)
        return;
    held_->session.clear();
    if (held_->route == Route::Portal) {
        held_->route = Route::None;
        fall_back("the desktop ended the shortcut session");
    }
}

} // namespace

std::unique_ptr<HotkeyFacility> create_portal_hotkey_facility(std::unique_ptr<HotkeyFacility> fallback,
                                                              PortalOptions options)
{
    return std::make_unique<PortalHotkeyFacility>(std::move(fallback), std::move(options));
}

} // namespace hotkeys

#include "hotkey_facility_portal.moc"
