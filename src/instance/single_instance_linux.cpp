// One instance per Linux session. The running program owns the session-bus
// name of its desktop entry and serves org.freedesktop.Application there, and
// its one action, "draw", through GLib's org.gtk.Actions as well, so a second
// start (or the desktop, or `gapplication`) can reach it; where no session
// bus answers, an X selection on the display does the same job. The bus and
// the X server both drop a dead owner's claim at once, so a program killed
// with SIGKILL never blocks the next start. An owner that hangs keeps its
// name: a second start then gives up after half a second and says so on
// standard error.

#include "single_instance.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace instance {

// An action as org.gtk.Actions describes it, (bgav): enabled, the type of
// its parameter (none: an empty signature), its state (none).
struct ActionDescription {
    bool enabled = true;
    QDBusSignature parameter_type;
    QVariantList state;
};

// QtDBus before 6.8 takes an empty signature for an invalid one and sends
// no message that holds one, so there the descriptions are answered with
// an error; GLib's clients then see no actions, and gapplication, which
// asks for none, is not affected.
constexpr bool can_describe = QT_VERSION >= QT_VERSION_CHECK(6, 8, 0);

QDBusArgument &operator<<(QDBusArgument &argument, const ActionDescription &action)
{
    argument.beginStructure();
    argument << action.enabled << action.parameter_type << action.state;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ActionDescription &action)
{
    argument.beginStructure();
    argument >> action.enabled >> action.parameter_type >> action.state;
    argument.endStructure();
    return argument;
}

using ActionDescriptions = QMap<QString, ActionDescription>;

} // namespace instance

Q_DECLARE_METATYPE(instance::ActionDescription)
Q_DECLARE_METATYPE(instance::ActionDescriptions)

namespace instance {
namespace {

const QString bus_name = QStringLiteral("org.vartelrng.VartelRNG");
// org.freedesktop.Application lives at the bus name written as a path.
const QString object_path = QStringLiteral("/org/vartelrng/VartelRNG");
const QString application_interface = QStringLiteral("org.freedesktop.Application");

// A second start waits this long for the running program's answer: it
// must end within a second even when that one hangs.
constexpr int answer_timeout_ms = 500;

// The program's one action.
const QString draw_action = QStringLiteral("draw");

// org.freedesktop.Application, as the desktop and gapplication use it.
class ApplicationObject final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    Requests requests;

    static void run(const std::function<void()> &request)
    {
        // Asked before the window exists: it is about to show anyway.
        if (request)
            request();
    }

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platform_data)
    {
        Q_UNUSED(platform_data)
        run(requests.activate);
    }

    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platform_data)
    {
        // The program opens nothing; being asked to is being asked to show.
        Q_UNUSED(uris)
        Activate(platform_data);
    }

    Q_SCRIPTABLE void ActivateAction(const QString &action_name, const QVariantList &parameter,
                                     const QVariantMap &platform_data)
    {
        Q_UNUSED(platform_data)
        if (action_name != draw_action || !parameter.isEmpty()) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("no action \"%1\" with %2 parameters; the one action is \"draw\"")
                               .arg(action_name)
                               .arg(parameter.size()));
            return;
        }
        run(requests.draw);
    }
};

// GLib's action group on the bus (what GDBusActionGroup and the desktops
// built on GLib read): the same one action, "draw", without parameter or
// state.
class ActionsAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gtk.Actions")

public:
    ActionsAdaptor(ApplicationObject *application, QDBusConnection bus)
        : QDBusAbstractAdaptor(application)
        , application_(application)
        , bus_(std::move(bus))
    {
    }

    // An adaptor's slots are not called in a QDBusContext of their own: they
    // answer errors through the message they were called with.
public slots:
    QStringList List() { return {draw_action}; }

    ActionDescription Describe(const QString &action_name, const QDBusMessage &message)
    {
        if (action_name != draw_action)
            unknown(message, action_name);
        else if (!can_describe)
            cannot_describe(message);
        return description();
    }

    ActionDescriptions DescribeAll(const QDBusMessage &message)
    {
        if (!can_describe)
            cannot_describe(message);
        return {{draw_action, description()}};
    }

    void Activate(const QString &action_name, const QVariantList &parameter, const QVariantMap &platform_data,
                  const QDBusMessage &message)
    {
        Q_UNUSED(platform_data)
        if (action_name != draw_action || !parameter.isEmpty()) {
            unknown(message, action_name);
            return;
        }
        ApplicationObject::run(application_->requests.draw);
    }

    void SetState(const QString &action_name, const QDBusVariant &value, const QVariantMap &platform_data,
                  const QDBusMessage &message)
    {
        Q_UNUSED(value)
        Q_UNUSED(platform_data)
        refuse(message, QDBusError::InvalidArgs, QStringLiteral("the action \"%1\" has no state").arg(action_name));
    }

private:
    static ActionDescription description()
    {
        ActionDescription action;
        if (can_describe)
            action.parameter_type = QDBusSignature(QLatin1String(""));
        return action;
    }

    void refuse(const QDBusMessage &message, QDBusError::ErrorType type, const QString &text)
    {
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(type, text));
    }

    void cannot_describe(const QDBusMessage &message)
    {
        refuse(message, QDBusError::NotSupported,
               QStringLiteral("this build's Qt cannot send an action's empty parameter type; the one action is "
                              "\"draw\", enabled, without a parameter or state"));
    }

    void unknown(const QDBusMessage &message, const QString &action_name)
    {
        refuse(message, QDBusError::InvalidArgs,
               QStringLiteral("no action \"%1\"; the one action is \"draw\", without a parameter").arg(action_name));
    }

    ApplicationObject *application_;
    QDBusConnection bus_;
};

class BusInstance final : public SingleInstance {
  public:
    explicit BusInstance(QDBusConnection bus)
        : bus_(std::move(bus))
    {
    }

    ~BusInstance() override
    {
        bus_.unregisterObject(object_path);
        QDBusMessage release = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
        release << bus_name;
        bus_.call(release, QDBus::NoBlock);
    }

    bool export_object()
    {
        qDBusRegisterMetaType<ActionDescription>();
        qDBusRegisterMetaType<ActionDescriptions>();
        new ActionsAdaptor(&object_, bus_);
        return bus_.registerObject(object_path, &object_,
                                   QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors);
    }

    void serve(Requests requests) override { object_.requests = std::move(requests); }

  private:
    QDBusConnection bus_;
    ApplicationObject object_;
};

enum class Claim { Ours, Taken, NoAnswer };

// RequestName without queueing: exactly one caller becomes the owner.
Claim request_name(QDBusConnection &bus)
{
    constexpr uint do_not_queue = 4;
    constexpr uint primary_owner = 1;
    constexpr uint already_owner = 4;
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << bus_name << do_not_queue;
    const QDBusMessage reply = bus.call(request, QDBus::Block, answer_timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return Claim::NoAnswer;
    const uint result = reply.arguments().constFirst().toUInt();
    return result == primary_owner || result == already_owner ? Claim::Ours : Claim::Taken;
}

// Asks the name's owner to show its card; false when it did not answer in time.
bool ask_bus_owner_to_activate(QDBusConnection &bus)
{
    QDBusMessage activate = QDBusMessage::createMethodCall(bus_name, object_path, application_interface,
                                                           QStringLiteral("Activate"));
    // What a launcher hands on for the focus, as other applications pass it.
    QVariantMap platform_data;
    for (const auto &[variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                        std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            platform_data.insert(QString::fromLatin1(key), QString::fromUtf8(value));
    }
    activate << platform_data;
    const QDBusMessage reply = bus.call(activate, QDBus::Block, answer_timeout_ms);
    return reply.type() == QDBusMessage::ReplyMessage ||
           reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply");
}

// A running program that does not answer keeps the card from a second
// start, which then ends as usual; standard error says why nothing showed.
void report_hung_owner(QDBusConnection &bus)
{
    QDBusMessage pid_of = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    pid_of << bus_name;
    const QDBusMessage reply = bus.call(pid_of, QDBus::Block, answer_timeout_ms);
    const QString owner = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? QStringLiteral("process %1").arg(reply.arguments().constFirst().toUInt())
                              : QStringLiteral("another process");
    std::fprintf(stderr, "vartel-rng: Vartel RNG is running already (%s) and did not answer within %d ms\n",
                 qPrintable(owner), answer_timeout_ms);
}

// The X side ------------------------------------------------------------------

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPointer<Reply> take_reply(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

xcb_atom_t intern(xcb_connection_t *connection, const char *name)
{
    const auto reply = take_reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The selection's owner is a small window of the running program; a second
// start sends it this client message, which only its creator receives.
constexpr char selection_name[] = "VARTEL_RNG_INSTANCE";
constexpr char activate_name[] = "_VARTEL_RNG_ACTIVATE";

class DisplayInstance final : public SingleInstance, public QAbstractNativeEventFilter {
  public:
    DisplayInstance(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t activate)
        : connection_(connection)
        , window_(window)
        , activate_(activate)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~DisplayInstance() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        // Destroying the owner window gives the selection up.
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    void serve(Requests requests) override { requests_ = std::move(requests); }

    bool nativeEventFilter(const QByteArray &event_type, void *message, qintptr *) override
    {
        if (event_type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (client->window != window_ || client->type != activate_)
            return false;
        if (requests_.activate)
            requests_.activate();
        return true;
    }

  private:
    xcb_connection_t *connection_;
    xcb_window_t window_;
    xcb_atom_t activate_;
    Requests requests_;
};

// Claims the display's selection. Null when another program owns it (it
// was told to show itself) or when there is no X display.
std::unique_ptr<SingleInstance> claim_display(bool *taken)
{
    *taken = false;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_atom_t selection = intern(connection, selection_name);
    const xcb_atom_t activate = intern(connection, activate_name);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (selection == XCB_ATOM_NONE || activate == XCB_ATOM_NONE || !screen)
        return nullptr;

    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Looking and taking under a server grab: of two programs started at the
    // same moment, exactly one finds the selection free.
    xcb_grab_server(connection);
    const auto owner =
        take_reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    const xcb_window_t running = owner ? owner->owner : xcb_window_t(XCB_NONE);
    if (owner && running == XCB_NONE)
        xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
    xcb_ungrab_server(connection);

    if (!owner || running != XCB_NONE) {
        xcb_destroy_window(connection, window);
        if (running != XCB_NONE) {
            *taken = true;
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = running;
            message.type = activate;
            xcb_send_event(connection, 0, running, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        }
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return nullptr;
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return std::make_unique<DisplayInstance>(connection, window, activate);
}

class Unguarded final : public SingleInstance {
  public:
    void serve(Requests) override {}
};

} // namespace

std::unique_ptr<SingleInstance> claim_single_instance()
{
    // The session bus first: it also serves the desktop's own requests.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto owned = std::make_unique<BusInstance>(bus);
        if (owned->export_object()) {
            switch (request_name(bus)) {
            case Claim::Ours:
                return owned;
            case Claim::Taken:
                owned.reset();
                if (!ask_bus_owner_to_activate(bus))
                    report_hung_owner(bus);
                return nullptr;
            case Claim::NoAnswer:
                break;
            }
        }
    }
    bool taken = false;
    if (auto owned = claim_display(&taken))
        return owned;
    if (taken)
        return nullptr;
    // Neither a bus nor an X display (a bare Wayland session): nothing
    // would find another instance, so this one runs.
    return std::make_unique<Unguarded>();
}

} // namespace instance

#include "single_instance_linux.moc"
