/*
 * Talks to the desktop portal's shortcuts interface over a D-Bus connection of its own, turning
 * asynchronous answers into callbacks and signals. call() files a callback in pending_ under the
 * request's path, and finish() takes it out again when a Response or an error arrives. The
 * program's name is registered from probe(), so a probe belongs before the first request, and
 * again after the portal restarts. forget_portal() raises generation_, by which replies meant for
 * an earlier portal are recognised and ignored. Dropped requests and sessions being closed keep
 * settling() true until they are answered or run out of time.
 */
#include "portal_shortcuts_linux.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <atomic>
#include <memory>

namespace hotkeys::portal {

// The order of the fields is the wire format: a string, then a map, "(sa{sv})". The reading
// operator below and the signature test in listed_shortcut() depend on the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// QtDBus can marshal Shortcuts inside a QVariant, as the calls below pass them, only once both the
// structure and its list are registered.
void register_types()
{
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
}

// Takes a plain string or an object path, so a session handle is read in either form. A missing
// key gives an invalid QVariant, which matches neither type and ends as nothing.
std::optional<QString> string_value(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return std::nullopt;
}

// The two optionals mean different things. An empty outer one says the results have no usable list
// or the list lacks `id`; a set outer one holding nothing says the shortcut is listed but without
// a trigger description. Callers must test the outer one before using the inner.
std::optional<std::optional<QString>> listed_shortcut(const QVariantMap &results, const QString &id)
{
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // The cast below trusts the argument's layout, so any other signature has to be turned away
    // first.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return std::nullopt;
    for (const Shortcut &shortcut : qdbus_cast<Shortcuts>(argument))
        if (shortcut.id == id)
            return string_value(shortcut.properties, QStringLiteral("trigger_description"));
    return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

const QString registry_interface = QStringLiteral("org.freedesktop.host.portal.Registry");

// Qt hands back the existing connection when a name is used twice, so each client needs a number
// of its own.
std::atomic<int> connection_count{0};

// A map can arrive already converted or still as a raw D-Bus argument, and both are accepted.
// Nothing is returned for other types, which differs from an empty map.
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

// Errors of a portal that has no such interface or method: older ones.
bool unknown_to_the_portal(const QString &error)
{
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}

} // namespace

ShortcutsClient::ShortcutsClient(QString application_id, std::chrono::milliseconds timeout)
    : application_id_(std::move(application_id))
    , timeout_(timeout)
    , connection_name_(QStringLiteral("vartel-hotkeys-%1").arg(++connection_count))
    // A connection of its own, so that the portal learns the application's
    // id from its first message on it, whatever else the process has
    // asked of the portal on the shared one.
    , bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name_))
{
    register_types();
    dropped_timer_.setSingleShot(true);
    connect(&dropped_timer_, &QTimer::timeout, this, &ShortcutsClient::check_settled);
    // Without a bus nothing is hooked up and no signal will come; probe() then reports NoBus.
    if (!bus_.isConnected())
        return;

    watcher_.setConnection(bus_);
    watcher_.addWatchedService(service);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &old_owner, const QString &new_owner) {
                // When one owner directly replaces another, both names are set, and stopped() goes
                // out before started(). The old portal's state is forgotten first, so receivers of
                // stopped() find no request of it still pending.
                if (!old_owner.isEmpty()) {
                    forget_portal();
                    emit stopped();
                }
                if (!new_owner.isEmpty()) {
                    // A portal started anew knows nothing of this one.
                    named_ = false;
                    emit started();
                }
            });
    // Signals come from whichever process owns the portal's name; the slots
    // keep those about a request of this client.
    bus_.connect(service, QString(), request_interface, QStringLiteral("Response"), this,
                 SLOT(on_response(QDBusMessage)));
    bus_.connect(service, object_path, shortcuts_interface, QStringLiteral("Activated"), this,
                 SLOT(on_activated(QDBusMessage)));
    bus_.connect(service, object_path, shortcuts_interface, QStringLiteral("Deactivated"), this,
                 SLOT(on_deactivated(QDBusMessage)));
    bus_.connect(service, QString(), session_interface, QStringLiteral("Closed"), this,
                 SLOT(on_session_closed(QDBusMessage)));
}

ShortcutsClient::~ShortcutsClient()
{
    // Callbacks still waiting are discarded without being called.
    pending_.clear();
    // Ending the connection ends every session the portal keeps for it.
    watcher_.setConnection(QDBusConnection(QString()));
    // The member gives up its handle on the connection before the connection is closed by name.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connection_name_);
}

// Without a bus `done` runs before this returns; otherwise it runs later, from the event loop.
// Callers must cope with both.
void ShortcutsClient::probe(std::function<void(const Probe &)> done)
{
    if (!bus_.isConnected()) {
        done({Probe::State::NoBus, {}});
        return;
    }
    // Both answers are in before `done` runs: the registry's tells what a
    // later refusal means.
    struct Answers {
        // Starts at 1 for the version query, and a registration makes it 2. The first reply then
        // lowers it to 1 and returns, and the second reaches 0 and runs `done`, whichever comes
        // first.
        int waiting = 1;
        std::optional<Probe> probe;
        std::function<void(const Probe &)> done;
    };
    auto answers = std::make_shared<Answers>();
    answers->done = std::move(done);
    // A portal that stops meanwhile still answers, with an error.
    const auto one_more = [answers] {
        if (--answers->waiting > 0)
            return;
        // The probe is set by now, because the version reply stores it before counting itself.
        answers->done(*answers->probe);
    };

    if (!named_) {
        // xdg-desktop-portal 1.19 and later let a program outside a sandbox
        // name its application before its first request (1.22 requires it
        // for GlobalShortcuts); older ones don't know the interface.
        named_ = true;
        // A problem reported by an earlier portal must not explain a refusal by this one.
        registration_problem_.reset();
        ++answers->waiting;
        QDBusMessage name =
            QDBusMessage::createMethodCall(service, object_path, registry_interface, QStringLiteral("Register"));
        name << application_id_ << QVariantMap();
        auto *call = new QDBusPendingCallWatcher(bus_.asyncCall(name, static_cast<int>(timeout_.count())), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this, one_more](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusMessage reply = finished->reply();
            // A portal too old to know the registry is no problem, so only other errors are kept.
            if (reply.type() == QDBusMessage::ErrorMessage && !unknown_to_the_portal(reply.errorName()))
                registration_problem_ = reply.errorMessage().toStdString();
            one_more();
        });
    }

    QDBusMessage get = QDBusMessage::createMethodCall(
        service, object_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcuts_interface << QStringLiteral("version");
    auto *call = new QDBusPendingCallWatcher(bus_.asyncCall(get, static_cast<int>(timeout_.count())), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [answers, one_more](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        Probe probe;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString name = reply.errorName();
            // Nobody owns the portal's name and the bus could not start it.
            if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                probe.state = Probe::State::NoPortal;
            else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                     name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
                probe.state = Probe::State::Slow;
            else
                probe.state = Probe::State::NoShortcuts;
            probe.detail = reply.errorMessage().toStdString();
        } else {
            // Properties.Get wraps its value in a variant, which is unwrapped here. An empty reply
            // yields an invalid value and fails the type test below, while version 1 or higher
            // leaves the probe's state at its default.
            const QVariant version = reply.arguments().value(0).value<QDBusVariant>().variant();
            if (version.metaType() != QMetaType::fromType<uint>() || version.toUInt() < 1)
                probe.state = Probe::State::NoShortcuts;
        }
        answers->probe = probe;
        one_more();
    });
}

// Works out the request's path before sending and returns it, so the caller can drop() the request
// without waiting for the reply.
QString ShortcutsClient::call(const QString &method, const QList<QVariant> &arguments, QVariantMap options, Done done)
{
    const QString token = QStringLiteral("vartel_rng_%1").arg(++tokens_);
    QString sender = bus_.baseService();
    // The portal derives request paths from the caller's unique bus name: ":1.42" becomes "1_42",
    // so the third request ends in "/request/1_42/vartel_rng_3".
    sender.remove(0, sender.startsWith(u':') ? 1 : 0).replace(u'.', u'_');
    const QString request = object_path + QStringLiteral("/request/") + sender + u'/' + token;
    options.insert(QStringLiteral("handle_token"), token);

    QDBusMessage message = QDBusMessage::createMethodCall(service, object_path, shortcuts_interface, method);
    message.setArguments(arguments + QList<QVariant>{options});
    // Filed before the call is sent, so that a Response overtaking the method's own reply still
    // finds its entry.
    pending_.insert(request, Pending{std::move(done), std::nullopt});
    // The call answers at once with the request; its Response may take as
    // long as a person in the desktop's dialog does.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    const quint64 generation = generation_;
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, request, generation](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            // The portal may have gone since, or the Response may have come first and finished the
            // request; either way this reply has nothing left to do.
            if (generation != generation_ || !pending_.contains(request))
                return;
            const QDBusMessage reply = finished->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                // No request was made, so no Response will come.
                finish(request, Outcome::failed("the desktop's portal refused the request: " +
                                                reply.errorMessage().toStdString()));
                return;
            }
            const QVariant handle = reply.arguments().value(0);
            if (handle.metaType() != QMetaType::fromType<QDBusObjectPath>()) {
                finish(request,
                       Outcome::failed("the desktop's portal answered the request with something else than a request"));
                return;
            }
            // Portals before 0.9 chose the request's path themselves.
            const QString path = handle.value<QDBusObjectPath>().path();
            if (path != request)
                pending_.insert(path, pending_.take(request));
        });
    return request;
}

// The shortcuts travel among the options here, while bind_shortcuts() passes them as an argument.
// The new session's path comes back in the Response's results as "session_handle".
QString ShortcutsClient::create_session(const QString &session_token, const Shortcuts &shortcuts, Done done)
{
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), session_token);
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts));
    return call(QStringLiteral("CreateSession"), {}, std::move(options), std::move(done));
}

// The session is wrapped as an object path because a bare QString would be sent as a D-Bus string,
// giving the call another signature.
QString ShortcutsClient::bind_shortcuts(const QString &session, const Shortcuts &shortcuts, Done done)
{
    return call(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {},
                std::move(done));
}

QString ShortcutsClient::list_shortcuts(const QString &session, Done done)
{
    return call(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session))}, {}, std::move(done));
}

void ShortcutsClient::finish(const QString &request, const Outcome &outcome)
{
    const auto found = pending_.find(request);
    // An entry is used up by its first answer, so a second one for the same request ends here.
    if (found == pending_.end())
        return;
    Pending pending = std::move(found.value());
    // Erased before the callback runs, because the callback may send the next request, as
    // PortalBinding does, and so change pending_.
    pending_.erase(found);
    if (pending.dropped_until) {
        // A dropped CreateSession may still have made a session that nobody will use. Closing it
        // raises closing_ before the check below, so settled() waits for that too.
        if (const auto session = string_value(outcome.results, QStringLiteral("session_handle")))
            close_session(*session);
        check_settled();
        return;
    }
    if (pending.done)
        pending.done(outcome);
}

void ShortcutsClient::on_response(const QDBusMessage &message)
{
    const QString path = message.path();
    if (!pending_.contains(path))
        return;
    const QList<QVariant> arguments = message.arguments();
    const bool well_formed = arguments.size() == 2 && arguments[0].metaType() == QMetaType::fromType<uint>();
    const std::optional<QVariantMap> results = well_formed ? map_argument(arguments[1]) : std::nullopt;
    // A malformed Response still finishes the request, as a failure, so its caller isn't left
    // waiting.
    if (!results) {
        finish(path, Outcome::failed("the desktop's portal answered with something else than a Response"));
        return;
    }
    finish(path, {std::nullopt, arguments[0].toUInt(), *results});
}

// Keeps the entry instead of erasing it, so that finish() can recognise a late Response and close
// its session. The callback goes at once, so the caller need not outlive the answer. settling()
// removes the entry once timeout_ has passed.
void ShortcutsClient::drop(const QString &request)
{
    const auto found = pending_.find(request);
    if (found == pending_.end())
        return;
    found->done = nullptr;
    found->dropped_until = Clock::now() + timeout_;
}

void ShortcutsClient::close_session(const QString &session)
{
    ++closing_;
    const quint64 generation = generation_;
    auto *pending = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(service, session, session_interface, QStringLiteral("Close")),
                       static_cast<int>(timeout_.count())),
        this);
    // Success, error and time-out all count as the end of closing.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        // forget_portal() has set the count back to zero, so a reply from before must not lower
        // it.
        if (generation != generation_)
            return;
        --closing_;
        check_settled();
    });
}

// Besides answering, this removes dropped requests whose time is up and sets the timer for the
// earliest one left. With deadlines 300 ms and 800 ms ahead the timer runs 300 ms; check_settled()
// then comes back here, removes the first and waits the other 500 ms.
bool ShortcutsClient::settling()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!it->dropped_until) {
            ++it;
            continue;
        }
        if (*it->dropped_until <= now) {
            it = pending_.erase(it);
            continue;
        }
        next = next ? std::min(*next, *it->dropped_until) : *it->dropped_until;
        ++it;
    }
    // Rounded up, since a remaining 1.4 ms cut to 1 ms would aim the timer before the deadline.
    if (next)
        dropped_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(*next - now));
    return closing_ > 0 || next;
}

void ShortcutsClient::check_settled()
{
    if (!settling())
        emit settled();
}

// Drops callbacks without calling them; the owner learns of the loss through stopped(). The
// generation has to change along with the clearing, or replies still under way would be taken for
// current ones.
void ShortcutsClient::forget_portal()
{
    ++generation_;
    closing_ = 0;
    pending_.clear();
    dropped_timer_.stop();
}

namespace {

// The session and shortcut of an Activated or Deactivated; nothing for a
// signal of another form.
std::optional<std::pair<QString, QString>> session_and_shortcut(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Only the first two arguments are checked and used, so whatever follows them is ignored.
    if (arguments.size() < 2 || arguments[0].metaType() != QMetaType::fromType<QDBusObjectPath>() ||
        arguments[1].metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return std::pair{arguments[0].value<QDBusObjectPath>().path(), arguments[1].toString()};
}

} // namespace

// Passes on activations of any session and shortcut; the receiver compares them with its own, as
// PortalBinding::is_ours() does.
void ShortcutsClient::on_activated(const QDBusMessage &message)
{
    if (const auto which = session_and_shortcut(message))
        emit activated(which->first, which->second);
}

void ShortcutsClient::on_deactivated(const QDBusMessage &message)
{
    if (const auto which = session_and_shortcut(message))
        emit deactivated(which->first, which->second);
}

// The session object itself sends Closed, so the message's path is the session's handle.
void ShortcutsClient::on_session_closed(const QDBusMessage &message)
{
    emit session_closed(message.path());
}

} // namespace hotkeys::portal
