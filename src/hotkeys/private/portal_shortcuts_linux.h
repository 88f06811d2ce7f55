#pragma once

// The wire of the desktop portal's GlobalShortcuts
// (org.freedesktop.portal.GlobalShortcuts): its calls, the Request objects
// whose Response answers each of them, its signals and its a(sa{sv}) lists.
// It decides nothing: what a refusal or a silence means is the hotkey
// layer's business (hotkey_facility_wayland.cpp).
//
// Everything runs on the thread that made the client, from its event loop.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace hotkeys::portal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString object_path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString shortcuts_interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString request_interface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString session_interface = QStringLiteral("org.freedesktop.portal.Session");

// One entry of the portal's a(sa{sv}) shortcut lists.
struct Shortcut {
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut);

// Makes the types above known to QtDBus; any number of times.
void register_types();

// A value of an a{sv} as a text or an object path; nothing for a value of
// any other type.
std::optional<QString> string_value(const QVariantMap &map, const QString &key);

// Whether `results` list the shortcut `id` under "shortcuts" and, when they
// do, the desktop's description of its trigger (when it gives one). A list
// of another form lists nothing.
std::optional<std::optional<QString>> listed_shortcut(const QVariantMap &results, const QString &id);

// How a request ended: the portal's Response, or why none (that can be
// read) comes.
struct Outcome {
    std::optional<std::string> failure;
    uint code = 0;
    QVariantMap results;

    static Outcome failed(std::string reason) { return {std::move(reason), 0, {}}; }
};

// Whether the portal offers GlobalShortcuts.
struct Probe {
    enum class State { Usable, NoBus, NoPortal, NoShortcuts, Slow };
    State state = State::Usable;
    // The error's text where the portal said more than the state does.
    std::string detail;
};

class ShortcutsClient final : public QObject {
    Q_OBJECT

  public:
    using Done = std::function<void(const Outcome &)>;

    // `application_id` is what the client names itself to each portal that
    // has a host registry; `timeout` bounds the calls that don't wait for a
    // person, and how long a dropped request's Response is awaited.
    ShortcutsClient(QString application_id, std::chrono::milliseconds timeout);
    ~ShortcutsClient() override;

    bool connected() const { return bus_.isConnected(); }

    // Asks whether GlobalShortcuts is there. The first call to each portal
    // (a new one after a restart too) names the application first, and the
    // answer waits for the registry's.
    void probe(std::function<void(const Probe &)> done);

    // What the portal's host registry answered when the application named
    // itself; nothing when it took the name or has no registry.
    const std::optional<std::string> &registration_problem() const { return registration_problem_; }

    // Each call returns its request's path; `done` runs once, unless the
    // request is dropped or the portal stops first.
    QString create_session(const QString &session_token, const Shortcuts &shortcuts, Done done);
    QString bind_shortcuts(const QString &session, const Shortcuts &shortcuts, Done done);
    QString list_shortcuts(const QString &session, Done done);

    // Stops waiting for a request: its `done` never runs, and a session
    // that its Response still brings is closed.
    void drop(const QString &request);
    void close_session(const QString &session);

    // Sessions are being closed, or dropped requests may still bring one:
    // a new session of the same name must wait. settled() says when not.
    bool settling();

  signals:
    void activated(const QString &session, const QString &shortcut);
    void deactivated(const QString &session, const QString &shortcut);
    void session_closed(const QString &session);
    // The portal's owner went away, and what was asked of it with it.
    void stopped();
    // A portal (a new one, or the first) owns the name.
    void started();
    void settled();

  private slots:
    // QtDBus connects D-Bus signals by slot name only.
    void on_response(const QDBusMessage &message);
    void on_activated(const QDBusMessage &message);
    void on_deactivated(const QDBusMessage &message);
    void on_session_closed(const QDBusMessage &message);

  private:
    struct Pending {
        Done done;
        // Dropped: awaited until then only to close what it brings.
        std::optional<std::chrono::steady_clock::time_point> dropped_until;
    };

    QString call(const QString &method, const QList<QVariant> &arguments, QVariantMap options, Done done);
    void finish(const QString &request, const Outcome &outcome);
    void forget_portal();
    void check_settled();

    QString application_id_;
    std::chrono::milliseconds timeout_;
    QString connection_name_;
    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QHash<QString, Pending> pending_;
    std::optional<std::string> registration_problem_;
    bool named_ = false;
    int closing_ = 0;
    QTimer dropped_timer_;
    // Counts the portal's owners: what was asked of an earlier one is gone.
    quint64 generation_ = 0;
    quint64 tokens_ = 0;
};

} // namespace hotkeys::portal

Q_DECLARE_METATYPE(hotkeys::portal::Shortcut)
