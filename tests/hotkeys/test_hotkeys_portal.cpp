// The portal layer against the real stack: xdg-desktop-portal with KDE's
// backend and its key daemon on an X server (run inside
// tests/wayland/portal_session.sh x11), the X11 layer as what it falls back
// to. Keys are pressed with XTest (xdotool). On X11, KDE's key daemon binds
// a shortcut with a key grab, so whether another X client can grab a
// combination shows what the desktop has bound, at once and without
// waiting for a press that should do nothing.

#include "fake_hotkey_facility.h"
#include "hotkey_facility_layers.h"
#include "key_names.h"
#include "portal_trigger.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

using hotkeys::HotkeyError;
using hotkeys::HotkeyLimitation;

namespace {

struct Counter {
    std::atomic<int> count{0};
    std::atomic<bool> on_main_thread{true};
    std::thread::id main_thread = std::this_thread::get_id();

    hotkeys::HotkeyFacility::Callback callback()
    {
        return [this] {
            if (std::this_thread::get_id() != main_thread)
                on_main_thread = false;
            ++count;
        };
    }
};

// Taps ctrl+alt+KEY as a hand does; returns once the X server has it.
void tap(const char *key)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                               {QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("keydown"),
                                QStringLiteral("alt"), QStringLiteral("keydown"), QLatin1String(key),
                                QStringLiteral("keyup"), QLatin1String(key), QStringLiteral("keyup"),
                                QStringLiteral("alt"), QStringLiteral("keyup"), QStringLiteral("ctrl")}),
             0);
}

// What keeps `text` from working everywhere, for a failure message.
std::string limitation_of(const hotkeys::HotkeyFacility &facility, const std::string &text)
{
    const auto limitation = facility.limitation(text);
    return limitation ? std::to_string(static_cast<int>(limitation->kind)) + ": " + limitation->reason : "";
}

// Another X client, asking whether it could grab ctrl+alt+KEY.
class GrabProbe {
  public:
    GrabProbe()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
    }
    ~GrabProbe()
    {
        if (symbols_)
            xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }
    GrabProbe(const GrabProbe &) = delete;
    GrabProbe &operator=(const GrabProbe &) = delete;

    bool ok() const { return symbols_ != nullptr; }

    bool free(xcb_keysym_t sym)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols_, sym);
        const xcb_keycode_t key = codes ? codes[0] : 0;
        std::free(codes);
        constexpr std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_grab_key_checked(connection_, 1, root_, ctrl_alt, key,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = !error;
        std::free(error);
        if (granted)
            std::free(xcb_request_check(connection_, xcb_ungrab_key_checked(connection_, key, root_, ctrl_alt)));
        return granted;
    }

  private:
    xcb_connection_t *connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_key_symbols_t *symbols_ = nullptr;
};

// The process that owns a name on the session bus.
pid_t owner_pid(const QString &name)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

} // namespace

class TestHotkeysPortal : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void binds_and_activates_once_per_press();
    void destroying_releases_the_binding();
    void hung_backend_then_a_late_answer();
    void portal_that_stops_and_starts_again();
    void a_restart_asks_nothing();
    // Last: on a busy machine, Plasma 6's key daemon has been seen to bind
    // a combination asked for again right after its release to no keys,
    // which would leave the tests after this one without their grab.
    void edits_ask_the_desktop_data();
    void edits_ask_the_desktop();

  private:
    // How often the session's dummy xdg-open ran.
    static qsizetype settings_pages_opened();
    // The key daemon's shortcut groups of this test's sessions.
    static QStringList groups();
    // The portal layer before the X11 layer, or before `fallback`.
    std::unique_ptr<hotkeys::HotkeyFacility> make_facility(std::unique_ptr<hotkeys::HotkeyFacility> fallback = {});
    // The answer to a request, once it came.
    std::optional<HotkeyError> request(hotkeys::HotkeyFacility &facility, const std::string &text, Counter &counter);

    std::unique_ptr<GrabProbe> probe;
    std::unique_ptr<hotkeys::HotkeyFacility> facility;
    std::vector<std::string> watched;
    QString portal_program;
};

// How long the desktop's key daemon may take to grab the keys of a new
// binding or to release those of a session that closed.
constexpr int key_daemon_timeout_ms = 20000;

void TestHotkeysPortal::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected())
        QSKIP("needs an X server and a session bus with the portal: run inside tests/wayland/portal_session.sh x11");
    probe = std::make_unique<GrabProbe>();
    QVERIFY(probe->ok());
    // The portal the session started; the test starts it again after stopping it.
    const pid_t pid = owner_pid(QStringLiteral("org.freedesktop.portal.Desktop"));
    QVERIFY(pid > 0);
    portal_program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    QVERIFY(!portal_program.isEmpty());

    // xdg-desktop-portal 1.22 binds only for a program it finds installed
    // under the id it names itself by, which this test is not; the
    // program's own tests (desktop_kwin_hotkey) meet that portal.
    Counter hits;
    facility = make_facility();
    const auto failure = request(*facility, "ctrl+alt+r", hits);
    const auto limitation = facility->limitation("ctrl+alt+r");
    facility.reset();
    if (!failure && limitation && limitation->reason.find("from its installed menu entry") != std::string::npos)
        QSKIP(("this portal binds only for installed programs: " + limitation->reason).c_str());
    // As after each test: the key daemon has let go before the first one.
    QTRY_VERIFY_WITH_TIMEOUT(probe->free(XK_r), key_daemon_timeout_ms);
}

void TestHotkeysPortal::cleanup()
{
    facility.reset();
    watched.clear();
    // Nothing stays bound for the next test.
    QTRY_VERIFY_WITH_TIMEOUT(probe->free(XK_r) && probe->free(XK_t), key_daemon_timeout_ms);
}

qsizetype TestHotkeysPortal::settings_pages_opened()
{
    QFile log(qEnvironmentVariable("VARTEL_PORTAL_SESSION") + QStringLiteral("/xdg-open.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
}

QStringList TestHotkeysPortal::groups()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QStringList found;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0))) {
        // Named after the session, or after the application where the
        // portal knows its id.
        QString name = path.path().section(u'/', -1);
        if (name.contains(QLatin1String("VartelRNGTest")) || name.contains(QLatin1String("vartelrng")))
            found << name.remove(QStringLiteral("token_"));
    }
    return found;
}

std::unique_ptr<hotkeys::HotkeyFacility>
TestHotkeysPortal::make_facility(std::unique_ptr<hotkeys::HotkeyFacility> fallback)
{
    std::string error;
    auto grabs = fallback ? std::move(fallback) : hotkeys::create_x11_hotkey_facility(&error);
    if (!grabs)
        qWarning("no X11 layer: %s", error.c_str());
    hotkeys::PortalOptions options{
        "org.vartelrng.VartelRNG",       "Draw a new number", "VartelRNGTest", std::chrono::milliseconds(1000),
        std::chrono::milliseconds(1000), "Vartel RNG"};
    auto made = hotkeys::create_portal_hotkey_facility(std::move(grabs), options);
    made->watch_limitations([this](const std::string &text) { watched.push_back(text); });
    return made;
}

std::optional<HotkeyError> TestHotkeysPortal::request(hotkeys::HotkeyFacility &on, const std::string &text,
                                                      Counter &counter)
{
    std::optional<std::optional<HotkeyError>> answer;
    on.request_hotkey(text, counter.callback(),
                      [&answer](const std::optional<HotkeyError> &failure) { answer = failure; });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000))
        return HotkeyError{HotkeyError::Kind::Unavailable, "no answer within 10 s"};
    return *answer;
}

void TestHotkeysPortal::binds_and_activates_once_per_press()
{
    facility = make_facility();
    Counter hits;
    const auto failure = request(*facility, "ctrl+alt+r", hits);
    QVERIFY2(!failure, failure ? failure->reason.c_str() : "");
    QVERIFY2(!facility->limitation("ctrl+alt+r"), limitation_of(*facility, "ctrl+alt+r").c_str());
    // The desktop holds the combination now, and the facility grabbed
    // nothing itself. Plasma 6's key daemon grabs the keys a moment after
    // the portal has answered; KDE Frameworks 5's before.
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(XK_r), key_daemon_timeout_ms);

    for (int press = 1; press <= 2; ++press) {
        tap("r");
        QTRY_COMPARE(hits.count.load(), press);
    }
    QVERIFY(hits.on_main_thread);

    // A held key: the backend repeats Activated until the release.
    QCOMPARE(QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"),
                                                        QStringLiteral("150"), QStringLiteral("40")}),
             0);
    QCOMPARE(
        QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"), QStringLiteral("xdotool keydown ctrl keydown alt keydown r; "
                                                                "sleep 0.6; xdotool keyup r keyup alt keyup ctrl")}),
        0);
    tap("r");
    QTRY_COMPARE(hits.count.load(), 4);
    QTest::qWait(300);
    QCOMPARE(hits.count.load(), 4);
    QVERIFY(watched.empty());
}

// Each step unregisters what the one before registered, as the window's
// edits do, then registers the next text, and the desktop is asked once for
// it. Desktops differ in what they do then: KDE Plasma keeps the user's
// first binding (5.27, 6.7), others move it; the field must say which, and
// the keys it names draw. All of it stays in one group of the key daemon.
void TestHotkeysPortal::edits_ask_the_desktop_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("another key") << QStringList{"ctrl+alt+r", "ctrl+alt+t"};
    QTest::newRow("the same key again") << QStringList{"ctrl+alt+r", "ctrl+alt+r"};
    QTest::newRow("there and back") << QStringList{"ctrl+alt+r", "ctrl+alt+t", "ctrl+alt+r"};
}

void TestHotkeysPortal::edits_ask_the_desktop()
{
    QFETCH(QStringList, texts);
    facility = make_facility();
    Counter first, last;
    std::optional<HotkeyLimitation> limitation;
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0)
            QVERIFY(facility->unregister_hotkey(texts[i - 1].toStdString()));
        const auto failure = request(*facility, texts[i].toStdString(), i + 1 == texts.size() ? last : first);
        QVERIFY2(!failure, failure ? failure->reason.c_str() : "");
        limitation = facility->limitation(texts[i].toStdString());
        // A combination asked for again within seconds of its release (here
        // or in the row before): Plasma 6's key daemon, on a busy machine,
        // may still count it as taken and bind nothing. The facility must
        // then say so (bound to no keys); what follows can't be checked.
        if (limitation && limitation->kind == HotkeyLimitation::Kind::Rebound && limitation->reason.empty())
            QSKIP("the desktop bound a combination asked for again right after its release to no keys");
    }
    // The keys the field names: what was asked for, or what the desktop kept.
    std::string bound = texts.last().toStdString();
    if (limitation) {
        QVERIFY2(limitation->kind == HotkeyLimitation::Kind::Rebound, limitation_of(*facility, bound).c_str());
        const auto kept = hotkeys::parse_portal_trigger(limitation->reason);
        QVERIFY2(kept, limitation->reason.c_str());
        bound = hotkeys::canonical_text(*kept);
    }
    const bool on_r = bound == "ctrl+alt+r";
    QVERIFY2(on_r || bound == "ctrl+alt+t", bound.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(probe->free(on_r ? XK_t : XK_r), key_daemon_timeout_ms);
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(on_r ? XK_r : XK_t), key_daemon_timeout_ms);
    tap(on_r ? "t" : "r");
    tap(on_r ? "r" : "t");
    QTRY_COMPARE(last.count.load(), 1);
    QCOMPARE(first.count.load(), 0);
    QCOMPARE(groups().size(), 1);
}

// What the desktop bound in an earlier run is taken as it is: a start opens
// no settings page (KDE's backend runs xdg-open for each BindShortcuts).
void TestHotkeysPortal::a_restart_asks_nothing()
{
    Counter hits;
    facility = make_facility();
    QVERIFY(!request(*facility, "ctrl+alt+r", hits));
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(XK_r), key_daemon_timeout_ms);
    facility.reset();
    QTRY_VERIFY_WITH_TIMEOUT(probe->free(XK_r), key_daemon_timeout_ms);
    const qsizetype opened = settings_pages_opened();

    facility = make_facility();
    QVERIFY(!request(*facility, "ctrl+alt+r", hits));
    QVERIFY2(!facility->limitation("ctrl+alt+r"), limitation_of(*facility, "ctrl+alt+r").c_str());
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(XK_r), key_daemon_timeout_ms);
    tap("r");
    QTRY_COMPARE(hits.count.load(), 1);
    QCOMPARE(settings_pages_opened(), opened);
}

void TestHotkeysPortal::destroying_releases_the_binding()
{
    facility = make_facility();
    Counter hits;
    QVERIFY(!request(*facility, "ctrl+alt+r", hits));
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(XK_r), key_daemon_timeout_ms);
    facility.reset();
    // Plasma 6's key daemon lets go of the keys in its own time: seconds
    // when the machine is busy.
    QTRY_VERIFY_WITH_TIMEOUT(probe->free(XK_r), key_daemon_timeout_ms);
}

// The backend stopped (SIGSTOP): past the wait the other layer takes the
// registration, limited; when the backend goes on, its late answer moves
// the registration to the portal. The other layer is a fake here: on X11
// its grab would keep KDE's key daemon from grabbing the keys itself
// (KWin's doesn't grab on X).
void TestHotkeysPortal::hung_backend_then_a_late_answer()
{
    const pid_t backend = owner_pid(QStringLiteral("org.freedesktop.impl.portal.desktop.kde"));
    QVERIFY(backend > 0);
    const auto fallback = std::make_shared<FakeHotkeyFacility::State>();
    facility = make_facility(std::make_unique<FakeHotkeyFacility>(fallback));
    QVERIFY(::kill(backend, SIGSTOP) == 0);
    Counter hits;
    const auto failure = request(*facility, "ctrl+alt+r", hits);
    const auto limitation = facility->limitation("ctrl+alt+r");
    QVERIFY(::kill(backend, SIGCONT) == 0);
    QVERIFY2(!failure, failure ? failure->reason.c_str() : "");
    QVERIFY(limitation);
    QCOMPARE(limitation->kind, HotkeyLimitation::Kind::X11FocusOnly);
    QVERIFY2(limitation->reason.find("has not answered within 1 s") != std::string::npos, limitation->reason.c_str());
    QVERIFY(fallback->registered.count("ctrl+alt+r"));

    QTRY_COMPARE(watched, std::vector<std::string>{"ctrl+alt+r"});
    QVERIFY2(!facility->limitation("ctrl+alt+r"), limitation_of(*facility, "ctrl+alt+r").c_str());
    QVERIFY(fallback->registered.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!probe->free(XK_r), key_daemon_timeout_ms);
    tap("r");
    QTRY_COMPARE(hits.count.load(), 1);
}

// The portal killed, its frontend and KDE's backend: the sessions die
// with them, and the X11 grab is left, as the field then says; started
// again, the portal binds anew. (KDE's backend keeps the sessions of a
// frontend that died alone, and then refuses new ones of the same name.)
void TestHotkeysPortal::portal_that_stops_and_starts_again()
{
    facility = make_facility();
    Counter hits;
    QVERIFY(!request(*facility, "ctrl+alt+r", hits));
    QVERIFY(!facility->limitation("ctrl+alt+r"));

    const pid_t portal = owner_pid(QStringLiteral("org.freedesktop.portal.Desktop"));
    const pid_t backend = owner_pid(QStringLiteral("org.freedesktop.impl.portal.desktop.kde"));
    QVERIFY(portal > 0 && backend > 0);
    QVERIFY(::kill(backend, SIGKILL) == 0);
    QVERIFY(::kill(portal, SIGKILL) == 0);
    QTRY_COMPARE(watched.size(), std::size_t{1});
    const auto limitation = facility->limitation("ctrl+alt+r");
    QVERIFY(limitation);
    QVERIFY2(limitation->reason == "the desktop's shortcut service stopped", limitation->reason.c_str());
    // KDE Frameworks 5's key daemon keeps the grab of a backend that died,
    // so the X11 layer can't have the combination and nothing reaches the
    // program; Plasma 6's lets it go, and the X11 grab takes over.
    int expected_hits = 0;
    if (limitation->kind == HotkeyLimitation::Kind::X11FocusOnly) {
        expected_hits = 1;
        tap("r");
        QTRY_COMPARE(hits.count.load(), expected_hits);
    } else {
        QCOMPARE(limitation->kind, HotkeyLimitation::Kind::Inactive);
    }

    QVERIFY(QProcess::startDetached(portal_program, {}));
    QTRY_COMPARE(watched.size(), std::size_t{2});
    QVERIFY2(!facility->limitation("ctrl+alt+r"), limitation_of(*facility, "ctrl+alt+r").c_str());
    tap("r");
    QTRY_COMPARE(hits.count.load(), expected_hits + 1);
}

QTEST_GUILESS_MAIN(TestHotkeysPortal)
#include "test_hotkeys_portal.moc"
