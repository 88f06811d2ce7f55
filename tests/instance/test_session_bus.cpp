// The session bus's address and its check, against listening sockets of
// the test's own that answer, stay silent, or are not there.

#include "session_bus.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using instance::bus_socket;
using instance::SessionBus;
using namespace std::chrono_literals;

namespace {

// A listening unix socket that accepts nothing until told to.
class Listener {
  public:
    // A constructor cannot end a test the way QVERIFY does, so failures of bind() and listen() are
    // kept in bound_ for the test to look at.
    explicit Listener(const std::string &path)
        : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct starts zeroed and its last byte is not written, so the path stays terminated.
        // The path has to be shorter than sun_path, because a longer one is cut here while
        // address() still gives it in full.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Once listen() succeeds the kernel completes connections by itself and queues them. A
        // client can thus connect and send although nobody calls accept(), which is how a silent
        // bus is played.
        bound_ = bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
    }
    ~Listener()
    {
        // The thread works on fd_, so it has to end before the descriptor is closed, and
        // destroying a joinable std::thread would terminate the program. The join waits as long as
        // accept() does, so answer_one() belongs in tests where a client connects.
        if (answering_.joinable())
            answering_.join();
        close(fd_);
    }

    bool bound() const { return bound_; }
    std::string address() const { return "unix:path=" + path_; }

    // Accepts one connection, reads its first line and answers as a bus does.
    void answer_one()
    {
        // Assigning to a thread that is still joinable terminates the program, so a Listener
        // answers once.
        answering_ = std::thread([fd = fd_] {
            const int client = accept(fd, nullptr, nullptr);
            if (client < 0)
                return;
            char line[256];
            // Waiting for the client's bytes keeps the reply from coming before the client has
            // spoken; what it sent is not looked at.
            [[maybe_unused]] const ssize_t got = recv(client, line, sizeof line, 0);
            const char reply[] = "OK 0123456789abcdef0123456789abcdef\r\n";
            // The length leaves out the terminating null, and MSG_NOSIGNAL turns a client that has
            // already gone into an error instead of a SIGPIPE.
            [[maybe_unused]] const ssize_t sent = send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(client);
        });
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::thread answering_;
};

} // namespace

// Tests that call SessionBus::check() first set DBUS_SESSION_BUS_ADDRESS themselves, because the
// variable belongs to the whole process and check() may have replaced it in the test before.
class TestSessionBus : public QObject {
    Q_OBJECT

  private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("abstract");

        QTest::newRow("systemd's") << "unix:path=/run/user/1000/bus" << true << "/run/user/1000/bus" << false;
        QTest::newRow("dbus-launch's") << "unix:abstract=/tmp/dbus-ABC,guid=0123" << true << "/tmp/dbus-ABC" << true;
        QTest::newRow("the key after another") << "unix:guid=1,path=/y" << true << "/y" << false;
        // %20 is a space and %2c a comma, and the decoded comma belongs to the name instead of
        // ending it.
        QTest::newRow("escaped") << "unix:path=/tmp/a%20b%2c" << true << "/tmp/a b," << false;
        QTest::newRow("after a tcp address") << "tcp:host=localhost,port=1;unix:path=/x" << true << "/x" << false;
        QTest::newRow("tcp only") << "tcp:host=localhost,port=1" << false << "" << false;
        QTest::newRow("a listening form") << "unix:tmpdir=/tmp" << false << "" << false;
        // A malformed escape makes the whole address unusable; it must not yield a shortened name
        // such as "/x".
        QTest::newRow("a broken escape") << "unix:path=/x%zz" << false << "" << false;
        QTest::newRow("an escape cut short") << "unix:path=/x%2" << false << "" << false;
        QTest::newRow("an empty path") << "unix:path=" << false << "" << false;
        QTest::newRow("empty") << "" << false << "" << false;
        QTest::newRow("no address") << "garbage" << false << "" << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, found);
        QFETCH(QString, name);
        QFETCH(bool, abstract);
        const auto socket = bus_socket(address.toStdString());
        QCOMPARE(socket.has_value(), found);
        // The comparison above has already ended the test on a mismatch, so the optional holds a
        // value when it is read here.
        if (found)
            QCOMPARE(*socket, (instance::BusSocket{name.toStdString(), abstract}));
    }

    void a_bus_that_answers()
    {
        QTemporaryDir dir;
        Listener bus(dir.filePath(QStringLiteral("bus")).toStdString());
        QVERIFY(bus.bound());
        // The state is read as soon as check() returns, so the answer has to come from another
        // thread that is started beforehand.
        bus.answer_one();
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        // The long limit keeps a slow machine from turning an answer into Silent.
        const auto checked = SessionBus::check(60s);
        QCOMPARE(checked->state(), SessionBus::State::Answers);
        QCOMPARE(checked->address(), bus.address());
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray::fromStdString(bus.address()));
    }

    void no_bus_there()
    {
        QTemporaryDir dir;
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath(QStringLiteral("none")).toUtf8());
        QCOMPARE(SessionBus::check(60s)->state(), SessionBus::State::Absent);
    }

    void an_address_it_cannot_tell_counts_as_answering()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "tcp:host=localhost,port=1");
        QCOMPARE(SessionBus::check(60s)->state(), SessionBus::State::Answers);
    }

    // A daemon that is stopped: the connection is made, the answer never
    // comes. The bus leaves the environment, and its answer, when it comes
    // after all, is heard.
    void a_silent_bus_is_watched()
    {
        QTemporaryDir dir;
        Listener bus(dir.filePath(QStringLiteral("bus")).toStdString());
        QVERIFY(bus.bound());
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        // The connection is queued by the kernel, but without answer_one() no reply is sent within
        // the 50 ms.
        const auto checked = SessionBus::check(50ms);
        QCOMPARE(checked->state(), SessionBus::State::Silent);
        QCOMPARE(checked->address(), bus.address());
        // The environment loses the address while the check keeps it, as the comparison before
        // this one shows.
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));

        std::atomic<int> answered{0};
        checked->watch([&answered] { ++answered; });
        // Runs the event loop without an answer, to show that registering the callback does not
        // call it.
        QTest::qWait(50);
        QCOMPARE(answered.load(), 0);
        // Accepts the connection at the head of the listener's queue and replies to it.
        bus.answer_one();
        QTRY_COMPARE_WITH_TIMEOUT(answered.load(), 1, 30000);
    }

    void watching_ends_with_the_check()
    {
        QTemporaryDir dir;
        Listener bus(dir.filePath(QStringLiteral("bus")).toStdString());
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        auto checked = SessionBus::check(50ms);
        QCOMPARE(checked->state(), SessionBus::State::Silent);
        std::atomic<int> answered{0};
        checked->watch([&answered] { ++answered; });
        // Ends the watch while `answered`, which the callback refers to, still exists.
        checked.reset();
        QCOMPARE(answered.load(), 0);
    }
};

// A QCoreApplication is enough here: it gives qWait() and the QTRY macros their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestSessionBus)
#include "test_session_bus.moc"
