// The portal layer against portals that misbehave, which no real stack
// does on demand: a service of the test owns the portal's name on a private
// session bus (run under dbus-run-session with tests/hotkeys/private-bus.conf,
// which starts nothing on demand) and answers as each case says: garbage,
// refusals, silence, a session closed under the layer's feet, a portal that
// leaves and comes back. The layer falls back to the fake facility of the
// unit tests, which records what it holds. Without a session bus at all,
// ctest runs no_session_bus() on its own.

#include "fake_hotkey_facility.h"
#include "hotkey_facility_layers.h"
#include "portal_shortcuts_linux.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include <memory>
#include <optional>

using hotkeys::HotkeyError;
using hotkeys::HotkeyLimitation;

using hotkeys::portal::Shortcut;
using hotkeys::portal::Shortcuts;

namespace {

const QString &portal_service = hotkeys::portal::service;
const QString &portal_path = hotkeys::portal::object_path;
const QString &shortcuts_interface = hotkeys::portal::shortcuts_interface;

// How the service answers.
struct Script {
    enum class Version { Number, Text, NoInterface, Silent };
    enum class Create {
        Binds,     // a session, its shortcut listed as bound
        NeedsBind, // a session, nothing listed: BindShortcuts binds
        BindFails, // a session; BindShortcuts answers an error
        Fails,     // an error instead of a request
        NoRequest, // a text instead of a request's path
        OtherForm, // a Response of the wrong signature
        Refuses,   // Response 2
        Declined,  // Response 1
        NoSession, // Response 0 without a session
        Silent,    // a request, and no Response until release_response()
    };
    Version version = Version::Number;
    Create create = Create::Binds;
    // The description of what the desktop bound; nothing: no description.
    std::optional<QString> trigger = QStringLiteral("Ctrl+Alt+R");
    // Close calls wait for release_closes().
    bool hold_closes = false;
    // The host registry's refusal; nothing: a portal without a registry.
    std::optional<QString> registry_refuses;
    // ListShortcuts lists the shortcut: the desktop has bound it already.
    bool already_bound = false;
    // BindShortcuts answers with this code, or (nothing) only at
    // release_bind(); its results list the shortcut unless it is 1.
    std::optional<uint> bind_code = 0;
};

// Answers on the thread the layer runs on (settle()).
class Echo final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vartelrng.test.Echo")

  public slots:
    void ping() {}
};

// A service owning the portal's name on a connection of its own.
class Portal final : public QDBusVirtualObject {
    Q_OBJECT

  public:
    explicit Portal(Script script)
        : script(std::move(script))
        , name(QStringLiteral("portal-%1").arg(++count))
        , bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        hotkeys::portal::register_types();
        bus.registerVirtualObject(portal_path, this, QDBusConnection::SubPath);
        owns = bus.interface()->registerService(portal_service).value() == QDBusConnectionInterface::ServiceRegistered;
    }

    ~Portal() override { leave(); }

    // The portal goes away: its connection ends.
    void leave()
    {
        if (!bus.isConnected())
            return;
        bus.unregisterObject(portal_path, QDBusConnection::UnregisterTree);
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        calls << message.member() + u' ' + message.path();
        client = message.service();
        const QString member = message.member();
        if (member == QLatin1String("Get"))
            return get(message);
        if (member == QLatin1String("CreateSession"))
            return create_session(message);
        if (member == QLatin1String("BindShortcuts"))
            return bind(message);
        if (member == QLatin1String("ListShortcuts"))
            return list(message);
        if (member == QLatin1String("Register") && script.registry_refuses) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                              *script.registry_refuses));
            return true;
        }
        if (member == QLatin1String("Close")) {
            if (script.hold_closes)
                held_closes << message;
            else
                bus.send(message.createReply());
            return true;
        }
        bus.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
        return true;
    }

    void release_closes()
    {
        for (const QDBusMessage &close : std::exchange(held_closes, {}))
            bus.send(close.createReply());
    }

    void release_response() { respond(held_request, 0, session_results()); }

    void release_bind(uint code)
    {
        const QVariantMap results = bind_results(code);
        respond(held_bind, code, results);
    }

    int count_of(const QString &member) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const QString &call) { return call.startsWith(member + u' '); }));
    }

    void emit_signal(const QString &interface, const QString &member, const QString &path,
                     const QVariantList &arguments, QDBusConnection *from = nullptr)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments(arguments);
        (from ? *from : bus).send(signal);
    }

    void activated(const QVariant &session, const QString &id = QStringLiteral("draw"))
    {
        emit_signal(shortcuts_interface, QStringLiteral("Activated"), portal_path,
                    {session, id, QVariant::fromValue(qulonglong(1)), QVariantMap()});
    }

    void deactivated()
    {
        emit_signal(shortcuts_interface, QStringLiteral("Deactivated"), portal_path,
                    {QVariant::fromValue(QDBusObjectPath(session)), QStringLiteral("draw"),
                     QVariant::fromValue(qulonglong(2)), QVariantMap()});
    }

    Script script;
    QString name;
    QDBusConnection bus;
    bool owns = false;
    QStringList calls;
    QString client;  // the layer's name on the bus, from its last call
    QString session; // the last one made
    QString held_request;
    QString held_bind;
    QList<QDBusMessage> held_closes;

  private:
    static inline int count = 0;

    static QString escaped(QString sender) { return sender.remove(0, 1).replace(u'.', u'_'); }

    bool get(const QDBusMessage &message)
    {
        switch (script.version) {
        case Script::Version::Number:
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))))));
            break;
        case Script::Version::Text:
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("one")))));
            break;
        case Script::Version::NoInterface:
            bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such interface")));
            break;
        case Script::Version::Silent:
            break;
        }
        return true;
    }

    QVariantMap session_results() const
    {
        QVariantMap results{{QStringLiteral("session_handle"), session}};
        if (script.create == Script::Create::Binds)
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound_list()));
        return results;
    }

    QList<Shortcut> bound_list() const
    {
        QVariantMap properties{{QStringLiteral("description"), QStringLiteral("Draw a new number")}};
        if (script.trigger)
            properties.insert(QStringLiteral("trigger_description"), *script.trigger);
        return {Shortcut{QStringLiteral("draw"), properties}};
    }

    QString request_path(const QDBusMessage &message, const QVariantMap &options) const
    {
        return portal_path + QStringLiteral("/request/") + escaped(message.service()) + u'/' +
               options.value(QStringLiteral("handle_token")).toString();
    }

    bool create_session(const QDBusMessage &message)
    {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const QString request = request_path(message, options);
        session = portal_path + QStringLiteral("/session/") + escaped(message.service()) + u'/' +
                  options.value(QStringLiteral("session_handle_token")).toString();
        switch (script.create) {
        case Script::Create::Fails:
            bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not you")));
            return true;
        case Script::Create::NoRequest:
            bus.send(message.createReply(request));
            return true;
        default:
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        }
        switch (script.create) {
        case Script::Create::OtherForm:
            emit_signal(QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), request,
                        {QStringLiteral("zero"), 0});
            break;
        case Script::Create::Refuses:
            respond(request, 2, {});
            break;
        case Script::Create::Declined:
            respond(request, 1, {});
            break;
        case Script::Create::NoSession:
            respond(request, 0, {});
            break;
        case Script::Create::Silent:
            held_request = request;
            break;
        default:
            respond(request, 0, session_results());
        }
        return true;
    }

    bool bind(const QDBusMessage &message)
    {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(3));
        if (script.create == Script::Create::BindFails) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                              QStringLiteral("Method BindShortcuts is not implemented")));
            return true;
        }
        const QString request = request_path(message, options);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (uint code = script.bind_code.value_or(0); script.bind_code) {
            const QVariantMap results = bind_results(code);
            respond(request, code, results);
        } else
            held_bind = request;
        return true;
    }

    // 1 and 3: cancelled, answered 1 or (as GNOME 48 does) 2.
    QVariantMap bind_results(uint &code) const
    {
        if (code == 1 || code == 3) {
            code = std::min(code, 2u);
            return {};
        }
        return {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_list())}};
    }

    bool list(const QDBusMessage &message)
    {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        const QString request = request_path(message, options);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        respond(
            request, 0,
            {{QStringLiteral("shortcuts"), QVariant::fromValue(script.already_bound ? bound_list() : Shortcuts())}});
        return true;
    }

    void respond(const QString &request, uint code, const QVariantMap &results)
    {
        emit_signal(QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), request,
                    {code, results});
    }
};

struct Hits {
    int count = 0;
    hotkeys::HotkeyFacility::Callback callback()
    {
        return [this] { ++count; };
    }
};

} // namespace

class TestHotkeysPortalFaults : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void no_session_bus();
    void portal_that_cannot_bind_data();
    void portal_that_cannot_bind();
    void what_the_desktop_bound_data();
    void what_the_desktop_bound();
    void only_its_own_activations_count();
    void portal_that_leaves_and_comes_back();
    void a_program_the_desktop_cannot_name_data();
    void a_program_the_desktop_cannot_name();
    void a_binding_the_desktop_has_is_reused();
    void a_dialog_is_waited_for_data();
    void a_dialog_is_waited_for();
    void session_ended_by_the_desktop();
    void a_session_waits_for_the_last_one_to_close();
    void typing_asks_once();
    void a_session_given_up_on_is_closed_when_it_comes();

  private:
    void make_facility(std::chrono::milliseconds typing_pause = std::chrono::milliseconds(0),
                       std::chrono::milliseconds answer_timeout = std::chrono::milliseconds(500));
    // The answer to a request, once it came.
    std::optional<HotkeyError> request(const std::string &text);
    // Returns once the layer has handled all that the portal sent it, and the
    // portal has all that the layer sent in return.
    bool settle();
    std::string limitation(const std::string &text = "ctrl+alt+r") const;

    std::shared_ptr<FakeHotkeyFacility::State> fallback;
    std::unique_ptr<hotkeys::HotkeyFacility> facility;
    std::unique_ptr<Portal> portal;
    Hits hits;
    int watched = 0;
};

void TestHotkeysPortalFaults::init()
{
    fallback = std::make_shared<FakeHotkeyFacility::State>();
    hits = {};
    watched = 0;
    if (QByteArray(QTest::currentTestFunction()) != "no_session_bus" && !QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a private session bus: run under dbus-run-session --config-file tests/hotkeys/private-bus.conf");
}

void TestHotkeysPortalFaults::cleanup()
{
    facility.reset();
    portal.reset();
}

void TestHotkeysPortalFaults::make_facility(std::chrono::milliseconds typing_pause,
                                            std::chrono::milliseconds answer_timeout)
{
    hotkeys::PortalOptions options{
        "org.vartelrng.VartelRNG", "Draw a new number", "VartelRNG", answer_timeout, typing_pause, "Vartel RNG"};
    facility = hotkeys::create_portal_hotkey_facility(std::make_unique<FakeHotkeyFacility>(fallback), options);
    facility->watch_limitations([this](const std::string &) { ++watched; });
}

std::optional<HotkeyError> TestHotkeysPortalFaults::request(const std::string &text)
{
    std::optional<std::optional<HotkeyError>> answer;
    facility->request_hotkey(text, hits.callback(),
                             [&answer](const std::optional<HotkeyError> &failure) { answer = failure; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 5000))
        return HotkeyError{HotkeyError::Kind::Unavailable, "no answer within 5 s"};
    return *answer;
}

// A call from the portal to an object on the layer's own connection: the
// bus keeps each sender's messages in order, and the layer's thread answers
// it only after what came before it on that connection, so its answer
// reaches the portal after whatever the layer sent in the meantime. The
// layer's connection is found by its unique name among those it names
// "vartel-hotkeys-N".
bool TestHotkeysPortalFaults::settle()
{
    QDBusConnection layer(QString{});
    for (int i = 1; i <= 4096 && !layer.isConnected(); ++i) {
        QDBusConnection candidate(QStringLiteral("vartel-hotkeys-%1").arg(i));
        if (candidate.isConnected() && candidate.baseService() == portal->client)
            layer = candidate;
    }
    Echo echo;
    const QString path = QStringLiteral("/org/vartelrng/test/settle");
    if (!layer.isConnected() || !layer.registerObject(path, &echo, QDBusConnection::ExportAllSlots))
        return false;
    bool answered = false;
    QDBusPendingCallWatcher watcher(portal->bus.asyncCall(QDBusMessage::createMethodCall(
        portal->client, path, QStringLiteral("org.vartelrng.test.Echo"), QStringLiteral("ping"))));
    connect(&watcher, &QDBusPendingCallWatcher::finished, this,
            [&answered](QDBusPendingCallWatcher *call) { answered = !call->isError(); });
    const bool finished = QTest::qWaitFor([&] { return watcher.isFinished() && answered; }, 5000);
    layer.unregisterObject(path);
    return finished;
}

std::string TestHotkeysPortalFaults::limitation(const std::string &text) const
{
    const auto found = facility->limitation(text);
    if (!found)
        return "none";
    const char *kinds[] = {"x11 only: ", "rebound: ", "inactive: ", "asking: "};
    return kinds[static_cast<int>(found->kind)] + found->reason;
}

void TestHotkeysPortalFaults::no_session_bus()
{
    if (QDBusConnection::sessionBus().isConnected())
        QSKIP("runs without a session bus (ctest runs it so)");
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    QCOMPARE(limitation(), std::string("x11 only: no session bus"));
    QVERIFY(fallback->registered.count("ctrl+alt+r"));
    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    QVERIFY(fallback->registered.empty());
}

// Whatever keeps the portal from binding, the other layer registers and the
// limitation says why; nothing of the portal stays behind.
void TestHotkeysPortalFaults::portal_that_cannot_bind_data()
{
    QTest::addColumn<bool>("portal_runs");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("create");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("closes"); // sessions it made and closed

    using V = Script::Version;
    using C = Script::Create;
    const auto row = [](const char *name, bool runs, V version, C create, const char *reason, int closes = 0) {
        QTest::newRow(name) << runs << int(version) << int(create) << QString::fromUtf8(reason) << closes;
    };
    row("no portal on the bus", false, V::Number, C::Binds, "no desktop portal runs");
    row("version of another type", true, V::Text, C::Binds, "the desktop's portal has no global shortcuts");
    row("no GlobalShortcuts", true, V::NoInterface, C::Binds, "the desktop's portal has no global shortcuts");
    row("version never answered", true, V::Silent, C::Binds, "the desktop portal did not answer within 0.5 s");
    row("CreateSession fails", true, V::Number, C::Fails, "the desktop's portal refused the request: not you");
    row("no request made", true, V::Number, C::NoRequest,
        "the desktop's portal answered the request with something else than a request");
    row("Response of another form", true, V::Number, C::OtherForm,
        "the desktop's portal answered with something else than a Response");
    row("refused", true, V::Number, C::Refuses, "the desktop's portal refused the shortcut (answer 2)");
    row("declined", true, V::Number, C::Declined,
        "the shortcut was declined in the desktop's dialog; edit the field, or start the program again, to be asked "
        "again");
    row("no session", true, V::Number, C::NoSession, "the desktop's portal made no shortcut session");
    row("never answered", true, V::Number, C::Silent, "the desktop's shortcut service has not answered within 0.5 s");
    row("BindShortcuts fails", true, V::Number, C::BindFails,
        "the desktop's portal refused the request: Method BindShortcuts is not implemented", 1);
}

void TestHotkeysPortalFaults::portal_that_cannot_bind()
{
    QFETCH(bool, portal_runs);
    QFETCH(int, version);
    QFETCH(int, create);
    QFETCH(QString, reason);
    QFETCH(int, closes);
    if (portal_runs) {
        Script script;
        script.version = Script::Version(version);
        script.create = Script::Create(create);
        portal = std::make_unique<Portal>(script);
        QVERIFY(portal->owns);
    }
    make_facility();
    const auto failure = request("ctrl+alt+r");
    QVERIFY2(!failure, failure ? failure->reason.c_str() : "");
    QCOMPARE(QString::fromStdString(limitation()), QStringLiteral("x11 only: ") + reason);
    QVERIFY(fallback->registered.count("ctrl+alt+r"));
    QVERIFY(FakeHotkeyFacility::fire(fallback, "ctrl+alt+r"));
    QCOMPARE(hits.count, 1);

    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    QVERIFY(fallback->registered.empty());
    if (portal) {
        QTRY_COMPARE(portal->count_of(QStringLiteral("Close")), closes);
        QVERIFY(settle());
        QCOMPARE(portal->count_of(QStringLiteral("Close")), closes);
    }
}

void TestHotkeysPortalFaults::what_the_desktop_bound_data()
{
    QTest::addColumn<bool>("listed_at_once");
    QTest::addColumn<QVariant>("trigger"); // invalid: no description
    QTest::addColumn<uint>("bind_code");
    QTest::addColumn<QString>("limitation");
    const QVariant asked(QStringLiteral("Ctrl+Alt+R"));
    QTest::newRow("what was asked") << true << asked << 0u << "none";
    QTest::newRow("through BindShortcuts") << false << asked << 0u << "none";
    // GNOME 48 answers 2 for a shortcut it bound, and lists it.
    QTest::newRow("listed with another code") << false << asked << 2u << "none";
    QTest::newRow("other keys") << true << QVariant(QStringLiteral("Ctrl+Alt+T")) << 0u << "rebound: Ctrl+Alt+T";
    QTest::newRow("no keys") << false << QVariant(QString()) << 0u << "rebound: ";
    QTest::newRow("a description of its own") << true << QVariant(QStringLiteral("the big red key")) << 0u << "none";
    QTest::newRow("no description") << true << QVariant() << 0u << "none";
}

void TestHotkeysPortalFaults::what_the_desktop_bound()
{
    QFETCH(bool, listed_at_once);
    QFETCH(QVariant, trigger);
    QFETCH(uint, bind_code);
    QFETCH(QString, limitation);
    Script script;
    script.create = listed_at_once ? Script::Create::Binds : Script::Create::NeedsBind;
    script.bind_code = bind_code;
    script.trigger = trigger.isValid() ? std::optional(trigger.toString()) : std::nullopt;
    portal = std::make_unique<Portal>(script);
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    QCOMPARE(QString::fromStdString(this->limitation()), limitation);
    QCOMPARE(portal->count_of(QStringLiteral("BindShortcuts")), listed_at_once ? 0 : 1);
    QVERIFY(fallback->registered.empty());
}

// Activated goes to every client of the portal: only its own session's
// shortcut, from the portal itself, draws, and once a press.
void TestHotkeysPortalFaults::only_its_own_activations_count()
{
    portal = std::make_unique<Portal>(Script{});
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    const QVariant session = QVariant::fromValue(QDBusObjectPath(portal->session));

    // Each of these would arm the press if it counted; the Deactivated
    // after each disarms it again, so that every one that counted shows.
    // From another connection, which does not own the portal's name (the
    // bus has passed it on once a call on that connection has its reply):
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    portal->emit_signal(shortcuts_interface, QStringLiteral("Activated"), portal_path,
                        {session, QStringLiteral("draw"), QVariant::fromValue(qulonglong(1)), QVariantMap()}, &other);
    QVERIFY(other.interface()->isServiceRegistered(portal_service).value());
    portal->deactivated();
    // Another session, another shortcut, a session as text.
    portal->activated(QVariant::fromValue(QDBusObjectPath(portal_path + QStringLiteral("/session/1_1/other"))));
    portal->deactivated();
    portal->activated(session, QStringLiteral("another"));
    portal->deactivated();
    portal->activated(portal->session);
    portal->deactivated();
    // Its own, with the key held (repeated) and then pressed again.
    portal->activated(session);
    portal->activated(session);
    portal->deactivated();
    portal->activated(session);
    portal->deactivated();
    QVERIFY(settle());
    QCOMPARE(hits.count, 2);
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

void TestHotkeysPortalFaults::portal_that_leaves_and_comes_back()
{
    portal = std::make_unique<Portal>(Script{});
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    QCOMPARE(limitation(), std::string("none"));

    portal->leave();
    QTRY_COMPARE(watched, 1);
    QCOMPARE(limitation(), std::string("x11 only: the desktop's shortcut service stopped"));
    QVERIFY(fallback->registered.count("ctrl+alt+r"));

    portal = std::make_unique<Portal>(Script{});
    QVERIFY(portal->owns);
    QTRY_COMPARE(watched, 2);
    QCOMPARE(limitation(), std::string("none"));
    QVERIFY(fallback->registered.empty());
    portal->activated(QVariant::fromValue(QDBusObjectPath(portal->session)));
    QTRY_COMPARE(hits.count, 1);
    // The new portal was told the program's name before anything else:
    // xdg-desktop-portal 1.22 refuses GlobalShortcuts to a program it can't name.
    QVERIFY(!portal->calls.isEmpty());
    QCOMPARE(portal->calls.first(), QStringLiteral("Register ") + portal_path);
}

// The host registry knows no installed program of the id: where the portal
// then binds nothing, the field says how to mend it.
void TestHotkeysPortalFaults::a_program_the_desktop_cannot_name_data()
{
    QTest::addColumn<int>("create");
    QTest::addColumn<QString>("limitation");
    const QString advice = QStringLiteral(
        "x11 only: the desktop knows no installed Vartel RNG (App info not found for 'org.vartelrng.VartelRNG'): "
        "start Vartel RNG from its installed menu entry");
    QTest::newRow("refused (GNOME)") << int(Script::Create::Refuses) << advice;
    QTest::newRow("an error (xdg-desktop-portal 1.22)") << int(Script::Create::Fails) << advice;
    QTest::newRow("bound all the same (KDE)") << int(Script::Create::Binds) << QStringLiteral("none");
}

void TestHotkeysPortalFaults::a_program_the_desktop_cannot_name()
{
    QFETCH(int, create);
    QFETCH(QString, limitation);
    Script script;
    script.create = Script::Create(create);
    // Emplaced: in the sanitizer build g++ 12 takes an assignment to the
    // empty optional for a read of its payload.
    script.registry_refuses.emplace(QStringLiteral("App info not found for 'org.vartelrng.VartelRNG'"));
    portal = std::make_unique<Portal>(script);
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    QCOMPARE(QString::fromStdString(this->limitation()), limitation);
}

// What the desktop bound in an earlier run is taken without asking (no
// dialog, no settings page at a start); an edit asks, once.
void TestHotkeysPortalFaults::a_binding_the_desktop_has_is_reused()
{
    Script script;
    script.create = Script::Create::NeedsBind;
    script.already_bound = true;
    portal = std::make_unique<Portal>(script);
    for (int run = 1; run <= 2; ++run) {
        make_facility();
        QVERIFY(!request("ctrl+alt+r"));
        QCOMPARE(limitation(), std::string("none"));
        QCOMPARE(portal->count_of(QStringLiteral("ListShortcuts")), run);
        QCOMPARE(portal->count_of(QStringLiteral("BindShortcuts")), 0);
        facility.reset();
        QTRY_COMPARE(portal->count_of(QStringLiteral("Close")), run);
    }
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    QVERIFY(!request("ctrl+alt+t"));
    QCOMPARE(portal->count_of(QStringLiteral("BindShortcuts")), 1);
    // This desktop keeps the user's first binding, and says so.
    QCOMPARE(limitation("ctrl+alt+t"), std::string("rebound: Ctrl+Alt+R"));
    QCOMPARE(portal->count_of(QStringLiteral("ListShortcuts")), 3);
}

// The desktop shows its dialog at BindShortcuts: the field says at once that
// the desktop is asking, past the wait the other layer draws, and the
// answer, however late, settles it.
void TestHotkeysPortalFaults::a_dialog_is_waited_for_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("limitation");
    QTest::newRow("allowed") << 0u << "none";
    QTest::newRow("allowed, answered 2 (GNOME 48)") << 2u << "none";
    const QString declined = QStringLiteral("x11 only: the shortcut was declined in the desktop's dialog; edit the "
                                            "field, or start the program again, to be asked again");
    QTest::newRow("cancelled") << 1u << declined;
    QTest::newRow("cancelled, answered 2 (GNOME 48)") << 3u << declined;
}

void TestHotkeysPortalFaults::a_dialog_is_waited_for()
{
    QFETCH(uint, code);
    QFETCH(QString, limitation);
    Script script;
    script.create = Script::Create::NeedsBind;
    script.bind_code = std::nullopt;
    portal = std::make_unique<Portal>(script);
    // A wait long enough that the field's text is seen well before its end.
    make_facility(std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
    QVERIFY(!request("ctrl+alt+r"));
    const std::string asking = "asking: the desktop is asking you to allow the shortcut";
    QCOMPARE(this->limitation(), asking);
    // Before the wait's end, when the other layer takes the keys.
    QVERIFY(fallback->registered.empty());
    QTRY_VERIFY(!fallback->registered.empty());
    QCOMPARE(this->limitation(), asking);
    QCOMPARE(watched, 0);
    QVERIFY(FakeHotkeyFacility::fire(fallback, "ctrl+alt+r"));
    QCOMPARE(hits.count, 1);

    portal->release_bind(code);
    QTRY_COMPARE(watched, 1);
    QCOMPARE(QString::fromStdString(this->limitation()), limitation);
    QCOMPARE(fallback->registered.empty(), code < 1 || code == 2);
}

void TestHotkeysPortalFaults::session_ended_by_the_desktop()
{
    portal = std::make_unique<Portal>(Script{});
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    portal->emit_signal(QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), portal->session,
                        {QVariantMap()});
    QTRY_COMPARE(watched, 1);
    QCOMPARE(limitation(), std::string("x11 only: the desktop ended the shortcut session"));
    QVERIFY(fallback->registered.count("ctrl+alt+r"));
    // An Activated for the ended session no longer counts.
    portal->activated(QVariant::fromValue(QDBusObjectPath(portal->session)));
    QVERIFY(settle());
    QCOMPARE(hits.count, 0);
}

// Sessions of the same combination have the same name: the next one is
// made only once the portal has closed the last.
void TestHotkeysPortalFaults::a_session_waits_for_the_last_one_to_close()
{
    Script script;
    script.hold_closes = true;
    portal = std::make_unique<Portal>(script);
    make_facility();
    QVERIFY(!request("ctrl+alt+r"));
    const QString first = portal->session;
    QVERIFY(first.endsWith(QLatin1String("/VartelRNG")));
    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    std::optional<std::optional<HotkeyError>> answer;
    facility->request_hotkey("ctrl+alt+r", hits.callback(),
                             [&answer](const std::optional<HotkeyError> &failure) { answer = failure; });
    QTRY_COMPARE(portal->count_of(QStringLiteral("Close")), 1);
    QVERIFY(settle());
    QCOMPARE(portal->count_of(QStringLiteral("CreateSession")), 1);
    QVERIFY(!answer);

    portal->release_closes();
    QTRY_VERIFY(answer);
    QVERIFY(!*answer);
    QCOMPARE(portal->count_of(QStringLiteral("CreateSession")), 2);
    QCOMPARE(portal->calls.filter(QStringLiteral("Close")), QStringList{QStringLiteral("Close ") + first});
}

// Texts typed a key at a time: each replaces the last within the pause, and
// only the one the typing stops at reaches the portal.
void TestHotkeysPortalFaults::typing_asks_once()
{
    portal = std::make_unique<Portal>(Script{});
    make_facility(std::chrono::milliseconds(300));
    QVERIFY(!request("ctrl+alt+r"));
    QCOMPARE(portal->count_of(QStringLiteral("CreateSession")), 1);
    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    // Its session closed, so that only the pause holds the next one back.
    QTRY_COMPARE(portal->count_of(QStringLiteral("Close")), 1);
    QVERIFY(settle());
    facility->request_hotkey("ctrl+a", hits.callback(), [](const std::optional<HotkeyError> &) {
        QFAIL("a request unregistered before its answer is never answered");
    });
    QVERIFY(facility->unregister_hotkey("ctrl+a"));
    QVERIFY(!request("ctrl+alt+t"));
    QCOMPARE(portal->count_of(QStringLiteral("CreateSession")), 2);
    // One session name whatever the combination: one group in the desktop's settings.
    QVERIFY(portal->session.endsWith(QLatin1String("/VartelRNG")));
}

// Unregistered before the portal answered: the session the answer brings
// is closed at once.
void TestHotkeysPortalFaults::a_session_given_up_on_is_closed_when_it_comes()
{
    Script script;
    script.create = Script::Create::Silent;
    portal = std::make_unique<Portal>(script);
    make_facility();
    facility->request_hotkey("ctrl+alt+r", hits.callback(), [](const std::optional<HotkeyError> &) {
        QFAIL("a request unregistered before its answer is never answered");
    });
    QTRY_COMPARE(portal->count_of(QStringLiteral("CreateSession")), 1);
    QVERIFY(facility->unregister_hotkey("ctrl+alt+r"));
    portal->release_response();
    QTRY_COMPARE(portal->count_of(QStringLiteral("Close")), 1);
    QCOMPARE(portal->calls.filter(QStringLiteral("Close")), QStringList{QStringLiteral("Close ") + portal->session});
}

QTEST_GUILESS_MAIN(TestHotkeysPortalFaults)
#include "test_hotkeys_portal_faults.moc"
