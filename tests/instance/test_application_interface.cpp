// The application interface as callers meet it: exported on a private
// session bus (the test runs under dbus-run-session), called from a second
// connection of the test's own.

#include "application_interface.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using instance::ApplicationInterface;

namespace {

// Both interfaces are reached at the same object path; call() takes one of these names to choose
// between them.
const QString application = QStringLiteral("org.freedesktop.Application");
const QString actions = QStringLiteral("org.gtk.Actions");

// A platform_data of `count` string entries.
QVariantMap platform_data(int count)
{
    // The numbered keys are distinct, so the map really holds `count` entries.
    QVariantMap map;
    for (int i = 0; i < count; ++i)
        map.insert(QStringLiteral("key%1").arg(i), QStringLiteral("x"));
    return map;
}

// An empty QVariantList travels as an empty array of variants, the form in which both activation
// methods take an action's optional parameter.
QVariantList no_parameter()
{
    return {};
}

} // namespace

// The test plays both sides on one thread: `client` sends calls through the bus to the object
// exported on `server`, and the handlers given to serve() count what arrives. Waiting for a reply
// must therefore keep the event loop running, except where a test wants the request to stay
// unserved. One interface object lives through all the tests, while init() resets the counters.
class TestApplicationInterface : public QObject {
    Q_OBJECT

  private:
    // QDBusConnection has no default constructor, so both members are built with a name here and
    // replaced by live connections in initTestCase().
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    // Held by pointer because it can be created only once `server` is connected.
    std::unique_ptr<ApplicationInterface> interface;
    int draws = 0;
    int activations = 0;
    // Makes the activate handler return false, as it would while the window is going away.
    bool card_closing = false;

    // Calls a method of the interface and waits for the answer, keeping the
    // event loop running: requests run on this thread.
    QDBusMessage call(const QString &interface_name, const QString &member, const QVariantList &arguments)
    {
        // The call is addressed to the server's unique bus name, so the test needs no well-known
        // name.
        QDBusMessage message = QDBusMessage::createMethodCall(server.baseService(), instance::application_object_path,
                                                              interface_name, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = client.asyncCall(message, 60000);
        // On a timeout the QTRY macro executes a plain return, which would not compile in a
        // function returning a message; the lambda gives it a void function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 60000); }();
        return pending.reply();
    }

  private slots:
    void initTestCase()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY2(!address.isEmpty(), "run under dbus-run-session");
        // Two different connection names give two separate connections to the bus, so calls really
        // pass through it instead of staying within one connection.
        server = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("server"));
        client = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("client"));
        QVERIFY(server.isConnected() && client.isConnected());
        interface = std::make_unique<ApplicationInterface>(server);
        QVERIFY(interface->exported());
        // The handlers capture this test object. The result of activate decides the caller's
        // answer: true gives a normal reply, false the Closing error.
        interface->serve({
            .activate =
                [this] {
                    ++activations;
                    return !card_closing;
                },
            .draw = [this] { ++draws; },
            .close = {},
        });
    }

    // Destroys the interface while the application object and the server connection still exist.
    void cleanupTestCase() { interface.reset(); }

    // Qt Test calls this before each test function and also before each data row, so the counts
    // expected in calls_data() are those of a single row.
    void init()
    {
        draws = 0;
        activations = 0;
        card_closing = false;
    }

    void calls_data()
    {
        QTest::addColumn<QString>("interface_name");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("expected_draws");
        QTest::addColumn<int>("expected_activations");

        const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        const QString unknown = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
        // 4 << 20 is 4194304 characters, each of them one byte in the UTF-8 that D-Bus carries.
        const QString huge(4 << 20, QLatin1Char('x'));
        const QVariantMap empty;
        QTest::newRow("the draw action") << application << "ActivateAction"
                                         << QVariantList{QStringLiteral("draw"), no_parameter(), empty} << QString()
                                         << 1 << 0;
        QTest::newRow("the draw action through org.gtk.Actions")
            << actions << "Activate" << QVariantList{QStringLiteral("draw"), no_parameter(), empty} << QString() << 1
            << 0;
        QTest::newRow("an unknown action")
            << application << "ActivateAction" << QVariantList{QStringLiteral("shuffle"), no_parameter(), empty}
            << invalid << 0 << 0;
        QTest::newRow("an action name of 4 MiB")
            << application << "ActivateAction" << QVariantList{huge, no_parameter(), empty} << invalid << 0 << 0;
        // The list holds one value, but draw takes none: the call is refused rather than the value
        // ignored, and nothing is drawn.
        QTest::newRow("the draw action with a parameter")
            << actions << "Activate"
            << QVariantList{QStringLiteral("draw"), QVariantList{QVariant::fromValue(QDBusVariant(1))}, empty}
            << invalid << 0 << 0;
        QTest::newRow("a state of 4 MiB")
            << actions << "SetState" << QVariantList{huge, QVariant::fromValue(QDBusVariant(huge)), empty} << invalid
            << 0 << 0;
        QTest::newRow("activate") << application << "Activate" << QVariantList{empty} << QString() << 0 << 1;
        QTest::newRow("activate with 100000 platform data")
            << application << "Activate" << QVariantList{platform_data(100000)} << QString() << 0 << 1;
        // Open with a file has the effect of a plain activation: one activation and no draw.
        QTest::newRow("open") << application << "Open" << QVariantList{QStringList{QStringLiteral("file:///x")}, empty}
                              << QString() << 0 << 1;
        QTest::newRow("a method it does not have") << actions << "Shuffle" << QVariantList{} << unknown << 0 << 0;
        // A string where Activate expects a dictionary changes the signature, and the answer is
        // then UnknownMethod, not InvalidArgs.
        QTest::newRow("activate with other arguments")
            << application << "Activate" << QVariantList{QStringLiteral("x")} << unknown << 0 << 0;
    }

    void calls()
    {
        QFETCH(QString, interface_name);
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        QFETCH(int, expected_draws);
        QFETCH(int, expected_activations);

        const QDBusMessage reply = call(interface_name, member, arguments);
        if (error.isEmpty()) {
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        } else {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(reply.errorName(), error);
            // Short, and never the caller's text again.
            QVERIFY2(reply.errorMessage().size() < 200, qPrintable(reply.errorMessage().left(300)));
        }
        // Polls, so that a handler running a little after the reply is still counted.
        QTRY_COMPARE(draws, expected_draws);
        QTRY_COMPARE(activations, expected_activations);
        // Where 0 draws are expected the polling check passes at once; this pause gives a late or
        // second draw time to show up in the comparison below.
        QTest::qWait(20);
        QCOMPARE(draws, expected_draws);
    }

    void lists_and_describes()
    {
        QCOMPARE(call(actions, QStringLiteral("List"), {}).arguments(),
                 QVariantList{QStringList{QStringLiteral("draw")}});
        const QDBusMessage described = call(actions, QStringLiteral("Describe"), {QStringLiteral("draw")});
        const QDBusMessage introspected =
            call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {});
        // value(0) yields an invalid variant if the reply has no arguments, so a failed call ends
        // in the check below and not in an out-of-range access.
        const QString xml = introspected.arguments().value(0).toString();
        QVERIFY2(xml.contains(QLatin1String("<signal name=\"Changed\">")), qPrintable(xml));
        // Describe is offered only from Qt 6.8 on. The parentheses in the expected signature
        // matter: the reply is one structure, not three separate values.
        if (QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)) {
            QCOMPARE(described.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(described.signature(), QStringLiteral("(bgav)"));
            QVERIFY(xml.contains(QLatin1String("\"DescribeAll\"")));
        } else {
            QCOMPARE(described.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
            // With an older Qt the name must be absent from the introspection data too; the
            // substring also covers DescribeAll.
            QVERIFY(!xml.contains(QLatin1String("Describe")));
        }
    }

    void a_closing_card_says_so()
    {
        card_closing = true;
        QCOMPARE(call(application, QStringLiteral("Activate"), {QVariantMap()}).errorName(),
                 QStringLiteral("org.vartelrng.VartelRNG.Error.Closing"));
    }

    // An Activate whose request the GUI thread never runs (its event loop
    // has ended) is answered once the interface hears of the close.
    void a_waiting_activate_is_answered_at_the_close()
    {
        // Built by hand because call() would run the event loop, and the Activate would then be
        // served normally.
        QDBusMessage message = QDBusMessage::createMethodCall(server.baseService(), instance::application_object_path,
                                                              application, QStringLiteral("Activate"));
        message << QVariantMap();
        QDBusPendingCall pending = client.asyncCall(message, 60000);
        // Called with the Activate already sent and without returning to the event loop, so the
        // request cannot have reached its handler.
        interface->closing();
        // The reply comes without this thread's event loop.
        pending.waitForFinished();
        QCOMPARE(pending.reply().errorName(), QStringLiteral("org.vartelrng.VartelRNG.Error.Closing"));
    }

    // More than libdbus keeps of received messages at once: freed on the
    // wrong thread, such a call left the connection deaf for good.
    void answers_after_a_call_of_70_mb()
    {
        // Qt prints a warning with this name when a socket notifier is switched from a thread
        // other than its own; here it fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier")));
        // Sent twice, as action name and as state, the 35,000,000 bytes make up the 70 MB, still
        // below the 128 MiB that D-Bus allows for one message.
        const QString big(35'000'000, QLatin1Char('x'));
        const QDBusMessage refused =
            call(actions, QStringLiteral("SetState"), {big, QVariant::fromValue(QDBusVariant(big)), QVariantMap()});
        QCOMPARE(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        // Ping needs none of the interface's handlers, so these replies show that the connection
        // itself still reads and answers.
        for (int i = 0; i < 3; ++i) {
            const QDBusMessage ping = call(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"), {});
            QCOMPARE(ping.type(), QDBusMessage::ReplyMessage);
        }
        // Last comes a call that goes all the way to a handler. It runs after the test that called
        // closing(), so draw must still be served then.
        QCOMPARE(
            call(application, QStringLiteral("ActivateAction"), {QStringLiteral("draw"), no_parameter(), QVariantMap()})
                .type(),
            QDBusMessage::ReplyMessage);
        QTRY_COMPARE(draws, 1);
    }
};

// The guiless main creates only a QCoreApplication, so the test needs a session bus but no
// display.
QTEST_GUILESS_MAIN(TestApplicationInterface)
#include "test_application_interface.moc"
