#include "application_interface.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusSignature>
#include <QDBusVirtualObject>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariantList>

#include <malloc.h>

#include <unordered_map>
#include <utility>

namespace instance {

// An action as org.gtk.Actions describes it, (bgav): enabled, the type of
// its parameter (none: an empty signature), its state (none).
struct ActionDescription {
    bool enabled = true;
    QDBusSignature parameter_type;
    QVariantList state;
};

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

const QString application_interface = QStringLiteral("org.freedesktop.Application");
const QString actions_interface = QStringLiteral("org.gtk.Actions");
const QString draw_action = QStringLiteral("draw");
const QString closing_error = application_bus_name + QStringLiteral(".Error.Closing");

// QtDBus before 6.8 takes an empty signature for an invalid one and sends
// no message that holds one, so there Describe and DescribeAll are neither
// answered nor advertised; GLib's clients then see no actions, and
// gapplication, which asks for none, is not affected.
constexpr bool can_describe = QT_VERSION >= QT_VERSION_CHECK(6, 8, 0);

// How long after a call the memory it took is handed back to the system,
// so that a burst of calls does it once.
constexpr int trim_delay_ms = 200;

const char *introspection()
{
    static const QByteArray xml = [] {
        QByteArray text = "  <interface name=\"org.freedesktop.Application\">\n"
                          "    <method name=\"Activate\">\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Open\">\n"
                          "      <arg type=\"as\" name=\"uris\" direction=\"in\"/>\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"ActivateAction\">\n"
                          "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
                          "      <arg type=\"av\" name=\"parameter\" direction=\"in\"/>\n"
                          "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"org.gtk.Actions\">\n"
                          "    <method name=\"List\">\n"
                          "      <arg type=\"as\" name=\"list\" direction=\"out\"/>\n"
                          "    </method>\n";
        if (can_describe)
            text += "    <method name=\"Describe\">\n"
                    "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
                    "      <arg type=\"(bgav)\" name=\"description\" direction=\"out\"/>\n"
                    "    </method>\n"
                    "    <method name=\"DescribeAll\">\n"
                    "      <arg type=\"a{s(bgav)}\" name=\"descriptions\" direction=\"out\"/>\n"
                    "    </method>\n";
        text += "    <method name=\"Activate\">\n"
                "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
                "      <arg type=\"av\" name=\"parameter\" direction=\"in\"/>\n"
                "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SetState\">\n"
                "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"in\"/>\n"
                "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"Changed\">\n"
                "      <arg type=\"as\" name=\"removals\"/>\n"
                "      <arg type=\"a{sb}\" name=\"enable_changes\"/>\n"
                "      <arg type=\"a{sv}\" name=\"state_changes\"/>\n"
                "      <arg type=\"a{s(bgav)}\" name=\"additions\"/>\n"
                "    </signal>\n"
                "  </interface>\n";
        return text;
    }();
    return xml.constData();
}

ActionDescription draw_description()
{
    ActionDescription action;
    action.parameter_type = QDBusSignature(QLatin1String(""));
    return action;
}

// True when `value` is an empty array; a parameter is never taken apart.
bool is_empty_array(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return value.toList().isEmpty();
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return false;
    argument.beginArray();
    const bool empty = argument.atEnd();
    argument.endArray();
    return empty;
}

enum class Call { Activate, Draw, List, Describe, DescribeAll, SetState, Unknown };

// What a message asks, by interface, member and signature alone.
Call call_of(const QDBusMessage &message)
{
    const QString &interface = message.interface();
    const QString &member = message.member();
    const QString &signature = message.signature();
    const bool application = interface.isEmpty() || interface == application_interface;
    const bool actions = interface.isEmpty() || interface == actions_interface;
    if (application && member == QLatin1String("Activate") && signature == QLatin1String("a{sv}"))
        return Call::Activate;
    if (application && member == QLatin1String("Open") && signature == QLatin1String("asa{sv}"))
        return Call::Activate;
    if ((application && member == QLatin1String("ActivateAction")) ||
        (actions && member == QLatin1String("Activate") && signature == QLatin1String("sava{sv}")))
        return signature == QLatin1String("sava{sv}") ? Call::Draw : Call::Unknown;
    if (actions && member == QLatin1String("List") && signature.isEmpty())
        return Call::List;
    if (can_describe && actions && member == QLatin1String("Describe") && signature == QLatin1String("s"))
        return Call::Describe;
    if (can_describe && actions && member == QLatin1String("DescribeAll") && signature.isEmpty())
        return Call::DescribeAll;
    if (actions && member == QLatin1String("SetState"))
        return Call::SetState;
    return Call::Unknown;
}

} // namespace

// Lives on the connection's thread: QtDBus hands each message to it there,
// and the message's memory is given back there too. libdbus stops reading
// while more than 63 MB of received messages are alive and reads again when
// one of them is freed; freed on another thread, Qt is asked from that
// thread to turn its socket notifier back on, cannot, and the connection
// stays deaf for the rest of the run.
struct ApplicationInterface::Handler final : public QDBusVirtualObject {
    explicit Handler(QDBusConnection bus)
        : bus(std::move(bus))
    {
    }

    QDBusConnection bus;
    QObject *gui = nullptr;
    std::shared_ptr<Requests> requests;
    bool closing = false;
    quint64 next_call = 0;
    std::unordered_map<quint64, QDBusMessage> waiting;
    bool trim_pending = false;

    QString introspect(const QString &) const override { return QString::fromLatin1(introspection()); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        const QString &interface = message.interface();
        const bool ours = interface == application_interface || interface == actions_interface;
        const Call call = call_of(message);
        if (call == Call::Unknown && !ours)
            return false; // introspection, properties: QtDBus's own
        answer(call, message);
        trim_soon();
        return true;
    }

    void answer(Call call, const QDBusMessage &message)
    {
        switch (call) {
        case Call::Activate:
            if (closing)
                reply(message, false);
            else
                ask_gui(message);
            return;
        case Call::Draw: {
            const QVariantList arguments = message.arguments();
            if (arguments.size() != 3 || arguments.at(0).toString() != draw_action ||
                !is_empty_array(arguments.at(1))) {
                bus.send(message.createErrorReply(
                    QDBusError::InvalidArgs,
                    QStringLiteral("no such action; the one action is \"draw\", without a parameter")));
                return;
            }
            QMetaObject::invokeMethod(
                gui,
                [requests = requests] {
                    if (requests->draw)
                        requests->draw();
                },
                Qt::QueuedConnection);
            bus.send(message.createReply());
            return;
        }
        case Call::List:
            bus.send(message.createReply(QStringList{draw_action}));
            return;
        case Call::Describe:
            if (message.arguments().value(0).toString() != draw_action) {
                bus.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                  QStringLiteral("no such action; the one action is \"draw\"")));
                return;
            }
            bus.send(message.createReply(QVariant::fromValue(draw_description())));
            return;
        case Call::DescribeAll:
            bus.send(message.createReply(QVariant::fromValue(ActionDescriptions{{draw_action, draw_description()}})));
            return;
        case Call::SetState:
            bus.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("no action has a state; the one action is \"draw\", without a parameter or state")));
            return;
        case Call::Unknown:
            bus.send(message.createErrorReply(QDBusError::UnknownMethod,
                                              QStringLiteral("no such method with these arguments")));
            return;
        }
    }

    // Whether the card came to the front is the GUI thread's to say; the
    // call waits here for its answer.
    void ask_gui(const QDBusMessage &message)
    {
        const quint64 call = ++next_call;
        waiting.emplace(call, message);
        QMetaObject::invokeMethod(
            gui,
            [requests = requests, handler = this, call] {
                const bool shown = !requests->activate || requests->activate();
                QMetaObject::invokeMethod(
                    handler, [handler, call, shown] { handler->finish(call, shown); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void finish(quint64 call, bool shown)
    {
        const auto found = waiting.find(call);
        if (found == waiting.end())
            return;
        const QDBusMessage message = std::move(found->second);
        waiting.erase(found);
        reply(message, shown);
    }

    void reply(const QDBusMessage &message, bool shown)
    {
        bus.send(shown ? message.createReply()
                       : message.createErrorReply(closing_error, QStringLiteral("the card is closing")));
    }

    void close_all()
    {
        closing = true;
        for (auto &[call, message] : waiting)
            reply(message, false);
        waiting.clear();
    }

    void trim_soon()
    {
        if (std::exchange(trim_pending, true))
            return;
        QTimer::singleShot(trim_delay_ms, this, [this] {
            trim_pending = false;
            // glibc keeps freed memory in its arenas; what a large call took
            // goes back to the system.
            malloc_trim(0);
        });
    }
};

ApplicationInterface::ApplicationInterface(QDBusConnection bus)
    : bus_(std::move(bus))
    , gui_(std::make_unique<QObject>())
    , requests_(std::make_shared<Requests>())
{
    qDBusRegisterMetaType<ActionDescription>();
    qDBusRegisterMetaType<ActionDescriptions>();
    handler_ = new Handler(bus_);
    handler_->gui = gui_.get();
    handler_->requests = requests_;
    // The bus's own interface object lives on the connection's thread.
    if (QDBusConnectionInterface *service = bus_.interface())
        handler_->moveToThread(service->thread());
    exported_ = bus_.registerVirtualObject(application_object_path, handler_);
}

ApplicationInterface::~ApplicationInterface()
{
    bus_.unregisterObject(application_object_path);
    // QtDBus hears of a registered object's end through a blocking call to
    // the connection's thread, which would wait for itself there.
    const auto end = [handler = handler_] {
        QObject::disconnect(handler, &QObject::destroyed, nullptr, nullptr);
        delete handler;
    };
    if (handler_->thread() == QThread::currentThread())
        end();
    else
        QMetaObject::invokeMethod(handler_, end, Qt::BlockingQueuedConnection);
}

void ApplicationInterface::serve(Requests requests)
{
    *requests_ = std::move(requests);
}

void ApplicationInterface::closing()
{
    QMetaObject::invokeMethod(
        handler_, [handler = handler_] { handler->close_all(); }, Qt::QueuedConnection);
}

} // namespace instance
