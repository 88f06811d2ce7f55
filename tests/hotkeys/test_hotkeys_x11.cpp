// The X11 layer against a real X server (run inside tests/xsession:
// a private Xvfb with openbox). A second X client of the test plays "another
// program": it grabs keys, types with XTest and edits the keyboard map.
//
// Absence of an activation is shown without sleeping: a marker hotkey is
// pressed after the keys under test, and the facility handles X events in
// order, so once the marker fired every earlier press (and keyboard map
// change) has been seen. Probing a grab from here while the facility may
// still be re-grabbing would make its grab fail, so probes wait for it.

#include "hotkey_facility_layers.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t bad_access = 10;
constexpr std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

struct Counter {
    std::atomic<int> count{0};
    std::atomic<bool> off_main_thread{true};
    std::thread::id main_thread = std::this_thread::get_id();

    hotkeys::HotkeyFacility::Callback callback()
    {
        return [this] {
            if (std::this_thread::get_id() == main_thread)
                off_main_thread = false;
            ++count;
        };
    }
};

// Another X client.
class XClient {
  public:
    XClient()
    {
        int screen = 0;
        connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(connection))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        symbols = xcb_key_symbols_alloc(connection);
    }
    ~XClient()
    {
        if (symbols)
            xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool ok() const { return !xcb_connection_has_error(connection) && symbols; }

    xcb_keycode_t keycode(xcb_keysym_t sym)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, sym);
        const xcb_keycode_t first = codes ? codes[0] : 0;
        std::free(codes);
        return first;
    }

    // 0 when granted, else the X error code.
    std::uint8_t grab(std::uint16_t modifiers, xcb_keycode_t key)
    {
        xcb_generic_error_t *e =
            xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, key, XCB_GRAB_MODE_ASYNC,
                                                               XCB_GRAB_MODE_ASYNC));
        const std::uint8_t code = e ? e->error_code : 0;
        std::free(e);
        return code;
    }

    void ungrab(std::uint16_t modifiers, xcb_keycode_t key)
    {
        std::free(xcb_request_check(connection, xcb_ungrab_key_checked(connection, key, root, modifiers)));
    }

    // Whether somebody else holds the combination; leaves it as it was.
    bool held_by_other(std::uint16_t modifiers, xcb_keycode_t key)
    {
        if (grab(modifiers, key) == bad_access)
            return true;
        ungrab(modifiers, key);
        return false;
    }

    void press(xcb_keycode_t key) { fake(XCB_KEY_PRESS, key); }
    void release(xcb_keycode_t key) { fake(XCB_KEY_RELEASE, key); }

    // Presses the keys in order and releases them in reverse.
    void tap(const std::vector<xcb_keycode_t> &keys)
    {
        for (const xcb_keycode_t k : keys)
            press(k);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            release(*k);
        sync();
    }

    // A round trip: the server has handled everything sent before.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    std::uint16_t modifier_state()
    {
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        const std::uint16_t mask = reply ? reply->mask & 0xff : 0;
        std::free(reply);
        return mask;
    }

    // The modifier map, one row of keycodes per modifier bit.
    std::vector<std::vector<xcb_keycode_t>> modifier_map()
    {
        std::vector<std::vector<xcb_keycode_t>> rows(8);
        xcb_get_modifier_mapping_reply_t *reply =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (!reply)
            return rows;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
        for (int m = 0; m < 8; ++m)
            for (int i = 0; i < reply->keycodes_per_modifier; ++i)
                if (const xcb_keycode_t k = codes[m * reply->keycodes_per_modifier + i])
                    rows[m].push_back(k);
        std::free(reply);
        return rows;
    }

    bool set_modifier_map(const std::vector<std::vector<xcb_keycode_t>> &rows)
    {
        std::size_t per = 1;
        for (const auto &row : rows)
            per = std::max(per, row.size());
        std::vector<xcb_keycode_t> codes(8 * per, 0);
        for (std::size_t m = 0; m < 8; ++m)
            std::copy(rows[m].begin(), rows[m].end(), codes.begin() + static_cast<std::ptrdiff_t>(m * per));
        xcb_set_modifier_mapping_reply_t *reply = xcb_set_modifier_mapping_reply(
            connection, xcb_set_modifier_mapping(connection, static_cast<std::uint8_t>(per), codes.data()), nullptr);
        const bool done = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return done;
    }

    // Puts `sym` (or nothing, for 0) on every column of `key`.
    void set_key_symbol(xcb_keycode_t key, xcb_keysym_t sym)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, 1), nullptr);
        const std::uint8_t per = map ? map->keysyms_per_keycode : 1;
        std::free(map);
        const std::vector<xcb_keysym_t> syms(per, sym);
        std::free(
            xcb_request_check(connection, xcb_change_keyboard_mapping_checked(connection, 1, key, per, syms.data())));
    }

    // A keycode the server knows but that carries no symbol.
    xcb_keycode_t unused_keycode()
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        for (int k = setup->max_keycode; k > setup->min_keycode; --k) {
            bool empty = true;
            for (int column = 0; column < 4 && empty; ++column)
                empty = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(k), column) == XCB_NO_SYMBOL;
            if (empty)
                return static_cast<xcb_keycode_t>(k);
        }
        return 0;
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t *symbols = nullptr;

  private:
    void fake(std::uint8_t type, xcb_keycode_t key)
    {
        xcb_test_fake_input(connection, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
};

} // namespace

class TestHotkeysX11 : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void activatesOncePerPress_data();
    void activatesOncePerPress();
    void heldKeyActivatesOnce();
    void equivalentSpellingIsOneRegistration();
    void unregisterFreesTheCombination();
    void foreignGrabMakesRegisterFail_data();
    void foreignGrabMakesRegisterFail();
    void numLockOnAnotherModifier();
    void keyboardRemapMovesTheGrab();

  private:
    // Presses the marker and waits for it: every earlier press has been handled.
    void settle();
    void set_lock(xcb_keysym_t lock_key, bool on);
    std::uint16_t lock_bit(xcb_keysym_t lock_key);
    std::vector<std::uint16_t> lock_variants();

    std::unique_ptr<hotkeys::HotkeyFacility> facility;
    std::unique_ptr<XClient> other;
    Counter marker;
    Counter hits;
    xcb_keycode_t ctrl = 0, alt = 0, r = 0, m = 0;
};

void TestHotkeysX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server: run inside tests/xsession");
    std::string error;
    facility = hotkeys::create_x11_hotkey_facility(&error);
    QVERIFY2(facility, error.c_str());
    other = std::make_unique<XClient>();
    QVERIFY(other->ok());
    ctrl = other->keycode(XK_Control_L);
    alt = other->keycode(XK_Alt_L);
    r = other->keycode(XK_r);
    m = other->keycode(XK_m);
    QVERIFY(ctrl && alt && r && m);
    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+m", marker.callback(), &failure), failure.reason.c_str());
}

void TestHotkeysX11::cleanup()
{
    facility->unregister_hotkey("ctrl+alt+r");
    set_lock(XK_Num_Lock, false);
    set_lock(XK_Caps_Lock, false);
    hits.count = 0;
}

void TestHotkeysX11::settle()
{
    const int before = marker.count;
    other->tap({ctrl, alt, m});
    QTRY_COMPARE(marker.count.load(), before + 1);
}

std::uint16_t TestHotkeysX11::lock_bit(xcb_keysym_t lock_key)
{
    const xcb_keycode_t key = other->keycode(lock_key);
    const auto rows = other->modifier_map();
    for (int bit = 0; bit < 8; ++bit)
        if (std::find(rows[bit].begin(), rows[bit].end(), key) != rows[bit].end())
            return static_cast<std::uint16_t>(1u << bit);
    return 0;
}

// Every state of CapsLock and NumLock.
std::vector<std::uint16_t> TestHotkeysX11::lock_variants()
{
    const std::uint16_t caps = XCB_MOD_MASK_LOCK;
    const std::uint16_t num = lock_bit(XK_Num_Lock);
    return {0, caps, num, static_cast<std::uint16_t>(caps | num)};
}

void TestHotkeysX11::set_lock(xcb_keysym_t lock_key, bool on)
{
    const std::uint16_t bit = lock_bit(lock_key);
    if (bit && bool(other->modifier_state() & bit) != on)
        other->tap({other->keycode(lock_key)});
}

void TestHotkeysX11::activatesOncePerPress_data()
{
    QTest::addColumn<bool>("num_lock");
    QTest::addColumn<bool>("caps_lock");
    QTest::newRow("no lock") << false << false;
    QTest::newRow("NumLock") << true << false;
    QTest::newRow("CapsLock") << false << true;
    QTest::newRow("NumLock and CapsLock") << true << true;
}

void TestHotkeysX11::activatesOncePerPress()
{
    QFETCH(bool, num_lock);
    QFETCH(bool, caps_lock);
    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    set_lock(XK_Num_Lock, num_lock);
    set_lock(XK_Caps_Lock, caps_lock);
    const std::uint16_t locks = other->modifier_state();
    QCOMPARE(bool(locks & XCB_MOD_MASK_LOCK), caps_lock);
    QCOMPARE(bool(locks & lock_bit(XK_Num_Lock)), num_lock);

    // Another program can't have the combination in this lock state.
    QCOMPARE(other->grab(ctrl_alt | locks, r), bad_access);

    other->tap({ctrl, alt, r});
    settle();
    QCOMPARE(hits.count.load(), 1);
    QVERIFY(hits.off_main_thread);

    other->tap({ctrl, alt, r});
    settle();
    QCOMPARE(hits.count.load(), 2);
}

void TestHotkeysX11::heldKeyActivatesOnce()
{
    // Show first that this server repeats a held key, or the check below
    // would prove nothing: a plain client grabbing ctrl+alt+q sees repeats.
    const xcb_keycode_t q = other->keycode(XK_q);
    QCOMPARE(other->grab(ctrl_alt, q), std::uint8_t(0));
    // Repeats start after 150 ms, 40 a second.
    QCOMPARE(QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"),
                                                        QStringLiteral("150"), QStringLiteral("40")}),
             0);
    other->press(ctrl);
    other->press(alt);
    other->press(q);
    other->sync();
    // Auto-repeat runs on the server's clock; only time passing makes it.
    QTest::qWait(600);
    other->release(q);
    other->release(alt);
    other->release(ctrl);
    other->sync();
    int presses = 0;
    while (xcb_generic_event_t *event = xcb_poll_for_event(other->connection)) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<xcb_key_press_event_t *>(event)->detail == q)
            ++presses;
        std::free(event);
    }
    other->ungrab(ctrl_alt, q);
    QVERIFY2(presses > 2, qPrintable(QString::number(presses)));

    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    other->press(ctrl);
    other->press(alt);
    other->press(r);
    other->sync();
    QTest::qWait(600);
    other->release(r);
    other->release(alt);
    other->release(ctrl);
    settle();
    QCOMPARE(hits.count.load(), 1);
}

void TestHotkeysX11::equivalentSpellingIsOneRegistration()
{
    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    QVERIFY(!facility->register_hotkey(" Alt + Control + R ", hits.callback(), &failure));
    QCOMPARE(failure.reason, std::string("ctrl+alt+r is already registered"));
    QVERIFY(failure.kind == hotkeys::HotkeyError::Kind::Taken);
    QVERIFY(!facility->register_hotkey("r", hits.callback(), &failure));
    QVERIFY(failure.kind == hotkeys::HotkeyError::Kind::Invalid);
    QVERIFY(!failure.reason.empty());

    std::string error;
    QVERIFY2(facility->unregister_hotkey("ALT+ctrl+r", &error), error.c_str());
    QVERIFY(!facility->unregister_hotkey("ctrl+alt+r", &error));
    QCOMPARE(error, std::string("ctrl+alt+r is not registered"));
}

void TestHotkeysX11::unregisterFreesTheCombination()
{
    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    QVERIFY(other->held_by_other(ctrl_alt, r));
    std::string error;
    QVERIFY2(facility->unregister_hotkey("ctrl+alt+r", &error), error.c_str());

    other->tap({ctrl, alt, r});
    settle();
    QCOMPARE(hits.count.load(), 0);
    for (const std::uint16_t locks : lock_variants())
        QVERIFY2(!other->held_by_other(ctrl_alt | locks, r), qPrintable(QString::number(locks)));
}

void TestHotkeysX11::foreignGrabMakesRegisterFail_data()
{
    QTest::addColumn<bool>("caps_lock_variant");
    QTest::newRow("the plain combination") << false;
    // Held only with CapsLock on: the variants granted before the refusal
    // must be given back.
    QTest::newRow("only its CapsLock variant") << true;
}

void TestHotkeysX11::foreignGrabMakesRegisterFail()
{
    QFETCH(bool, caps_lock_variant);
    const std::uint16_t taken = ctrl_alt | (caps_lock_variant ? XCB_MOD_MASK_LOCK : 0);
    QCOMPARE(other->grab(taken, r), std::uint8_t(0));

    hotkeys::HotkeyError failure;
    QVERIFY(!facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure));
    QCOMPARE(failure.reason, std::string("ctrl+alt+r is already taken by another program"));
    QVERIFY(failure.kind == hotkeys::HotkeyError::Kind::Taken);
    other->ungrab(taken, r);

    for (const std::uint16_t locks : lock_variants())
        QVERIFY2(!other->held_by_other(ctrl_alt | locks, r), qPrintable(QString::number(locks)));
    QVERIFY(!facility->unregister_hotkey("ctrl+alt+r"));
}

// NumLock on another modifier than the usual Mod2: the facility reads the
// map. The modifier is one that the running keymap leaves free (Debian 13's
// default puts ISO_Level5_Shift on Mod3); with none free, Mod3 gives up its
// keys for the test.
void TestHotkeysX11::numLockOnAnotherModifier()
{
    const auto original = other->modifier_map();
    const xcb_keycode_t num_lock = other->keycode(XK_Num_Lock);
    const int mod2 = 4, mod3 = 5, mod5 = 7;
    QVERIFY(std::find(original[mod2].begin(), original[mod2].end(), num_lock) != original[mod2].end());
    int target = mod3;
    for (int index = mod3; index <= mod5; ++index) {
        if (original[index].empty()) {
            target = index;
            break;
        }
    }
    const auto target_mask = std::uint16_t(1u << target);

    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    auto moved = original;
    moved[mod2].erase(std::find(moved[mod2].begin(), moved[mod2].end(), num_lock));
    moved[target] = {num_lock};
    QVERIFY(other->set_modifier_map(moved));
    // The change reached the facility before the marker's keys did.
    settle();
    QVERIFY(other->held_by_other(ctrl_alt | target_mask, r));

    set_lock(XK_Num_Lock, true);
    QVERIFY(other->modifier_state() & target_mask);
    other->tap({ctrl, alt, r});
    settle();
    QCOMPARE(hits.count.load(), 1);

    set_lock(XK_Num_Lock, false);
    QVERIFY(other->set_modifier_map(original));
    settle();
    QVERIFY(other->held_by_other(ctrl_alt | XCB_MOD_MASK_2, r));
}

// A key of the keyboard map that starts to carry "r" is grabbed too.
void TestHotkeysX11::keyboardRemapMovesTheGrab()
{
    const xcb_keycode_t spare = other->unused_keycode();
    QVERIFY(spare);
    hotkeys::HotkeyError failure;
    QVERIFY2(facility->register_hotkey("ctrl+alt+r", hits.callback(), &failure), failure.reason.c_str());
    QVERIFY(!other->held_by_other(ctrl_alt, spare));

    other->set_key_symbol(spare, XK_r);
    settle();
    QVERIFY(other->held_by_other(ctrl_alt, spare));
    other->tap({ctrl, alt, spare});
    settle();
    QCOMPARE(hits.count.load(), 1);

    other->set_key_symbol(spare, XCB_NO_SYMBOL);
    settle();
    QVERIFY(!other->held_by_other(ctrl_alt, spare));
    QVERIFY(other->held_by_other(ctrl_alt, r));
}

QTEST_GUILESS_MAIN(TestHotkeysX11)
#include "test_hotkeys_x11.moc"
