#include "card_drag.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using drag::CardDrag;

namespace {

// The window and the windowing system as the drag sees them.
struct Desktop {
    QPoint window;
    std::vector<QPoint> moves;
    bool compositor_takes = false;
    bool manager_takes = true;
    int hand_overs = 0;
    QPointF handed_at;
    int cancels = 0;
    bool button_held = true;
    std::optional<QPoint> real;
    QPoint pointer;
    // The manager's move loop placed the window before the release came.
    bool manager_placed = false;
    // Whether the windowing system tells the button's release, and who is
    // waiting to hear it.
    bool tells_release = false;
    std::function<void()> release_listener;
    int button_looks = 0;
};

class FakeWindow final : public CardDrag::Window {
  public:
    explicit FakeWindow(std::shared_ptr<Desktop> desktop)
        : desktop(std::move(desktop))
    {
    }
    QPoint position() const override { return desktop->window; }
    void pressed() override {}
    void move_to(QPoint at) override
    {
        desktop->window = at;
        desktop->moves.push_back(at);
    }
    bool start_system_move() override { return desktop->compositor_takes; }
    bool hand_over(const QPointF &pointer) override
    {
        ++desktop->hand_overs;
        desktop->handed_at = pointer;
        return desktop->manager_takes;
    }
    bool cancel_hand_over() override
    {
        ++desktop->cancels;
        return !desktop->manager_placed;
    }
    bool button_held() const override
    {
        ++desktop->button_looks;
        return desktop->button_held;
    }
    bool watch_release(std::function<void()> released) override
    {
        if (desktop->tells_release)
            desktop->release_listener = std::move(released);
        return desktop->tells_release;
    }
    void stop_watching_release() override { desktop->release_listener = nullptr; }
    std::optional<QPoint> real_position() const override { return desktop->real; }
    QPoint pointer() const override { return desktop->pointer; }

  private:
    std::shared_ptr<Desktop> desktop;
};

constexpr int DRAG_DISTANCE = 10;

} // namespace

class TestCardDrag : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void window_follows_until_the_manager_takes_over();
    void steps_before_the_manager_holds_the_pointer();
    void refused_hand_over_leaves_the_drag_to_the_program();
    void compositor_takes_the_drag_at_its_start();
    void manager_drag_ends_when_the_button_is_seen_up();
    void manager_drag_ends_when_the_release_is_told();
    void manager_drag_ends_before_the_manager_handled_its_steps();
    void release_before_the_manager_holds_the_pointer();
    void refused_moves_leave_the_window_to_the_manager();
    void press_on_a_control_is_no_click();

  private:
    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<CardDrag> drag;
};

void TestCardDrag::init()
{
    desktop = std::make_shared<Desktop>();
    desktop->window = QPoint(100, 100);
    drag = std::make_unique<CardDrag>(std::make_unique<FakeWindow>(desktop), DRAG_DISTANCE);
}

void TestCardDrag::window_follows_until_the_manager_takes_over()
{
    drag->press(QPoint(150, 150));
    QCOMPARE(drag->follow(QPoint(150, 150), QPointF(154, 153), true), CardDrag::Step::Moved);
    // The window's reported place lags behind: each step adds to where the
    // drag put the window, not to where it was last seen.
    desktop->window = QPoint(100, 100);
    QCOMPARE(drag->follow(QPoint(154, 153), QPointF(160, 158), true), CardDrag::Step::Moved);
    QCOMPARE(desktop->moves, (std::vector<QPoint>{QPoint(104, 103), QPoint(110, 108)}));
    QCOMPARE(desktop->hand_overs, 1);
    QVERIFY(drag->handed_over());
    QVERIFY(drag->manager_moving());
    // Moves that still reach the window leave it to the manager.
    QCOMPARE(drag->follow(QPoint(160, 158), QPointF(200, 200), true), CardDrag::Step::Ignored);
    QCOMPARE(desktop->moves.size(), std::size_t(2));
}

void TestCardDrag::steps_before_the_manager_holds_the_pointer()
{
    QSignalSpy ended(drag.get(), &CardDrag::manager_move_ended);
    drag->press(QPoint(150, 150));
    drag->follow(QPoint(150, 150), QPointF(170, 150), true);
    QVERIFY(drag->manager_moving());
    QCOMPARE(desktop->window, QPoint(120, 100));
    // Steps that reached the window before the manager held the pointer, and
    // the manager, having seen none, still has the window where it took it.
    desktop->real = QPoint(120, 100);
    QCOMPARE(drag->follow(QPoint(170, 150), QPointF(180, 155), true), CardDrag::Step::Ignored);
    QCOMPARE(drag->follow(QPoint(180, 155), QPointF(190, 160), true), CardDrag::Step::Ignored);
    QCOMPARE(desktop->window, QPoint(120, 100));
    QTRY_COMPARE(desktop->window, QPoint(140, 110));
    // A hover (no button) moves nothing.
    desktop->real = desktop->window;
    QCOMPARE(drag->follow(QPoint(190, 160), QPointF(230, 230), false), CardDrag::Step::Ignored);
    // The manager's move ends; a step still queued from before its grab
    // comes after that, and places the window at once.
    desktop->pointer = QPoint(190, 160);
    desktop->button_held = false;
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    drag->follow(QPoint(190, 160), QPointF(195, 162), true);
    QCOMPARE(desktop->window, QPoint(145, 112));
    // Its release, still from before the grab, calls the move off, which
    // puts the window back where the manager took it: asked for again.
    desktop->moves.clear();
    QVERIFY(!drag->release(true, QPoint(196, 162)));
    QCOMPARE(desktop->cancels, 1);
    QCOMPARE(desktop->moves, (std::vector<QPoint>{QPoint(120, 100), QPoint(146, 112)}));

    // Where the manager has moved the window by a step of its own, a step
    // from before its grab leaves the window to it.
    desktop->button_held = true;
    desktop->moves.clear();
    drag->press(QPoint(170, 160));
    drag->follow(QPoint(170, 160), QPointF(190, 160), true);
    QVERIFY(drag->manager_moving());
    desktop->real = QPoint(200, 150);
    drag->follow(QPoint(190, 160), QPointF(200, 165), true);
    QTest::qWait(2 * CardDrag::STEP_CATCH_UP_MS);
    QCOMPARE(desktop->moves, std::vector<QPoint>{QPoint(166, 112)});
}

void TestCardDrag::refused_hand_over_leaves_the_drag_to_the_program()
{
    desktop->manager_takes = false;
    drag->press(QPoint(150, 150));
    QPoint anchor(150, 150);
    for (const QPoint step : {QPoint(170, 150), QPoint(190, 160), QPoint(210, 170)}) {
        QCOMPARE(drag->follow(anchor, step, true), CardDrag::Step::Moved);
        anchor = step;
    }
    QCOMPARE(desktop->window, QPoint(160, 120));
    // Asked once a drag.
    QCOMPARE(desktop->hand_overs, 1);
    QVERIFY(!drag->handed_over());
    QVERIFY(drag->release(true, QPoint(210, 170)));
}

void TestCardDrag::compositor_takes_the_drag_at_its_start()
{
    desktop->compositor_takes = true;
    drag->press(QPoint(150, 150));
    QCOMPARE(drag->follow(QPoint(150, 150), QPointF(151, 150), true), CardDrag::Step::Compositor);
    QVERIFY(desktop->moves.empty());
}

void TestCardDrag::manager_drag_ends_when_the_button_is_seen_up()
{
    QSignalSpy ended(drag.get(), &CardDrag::manager_move_ended);
    QSignalSpy read(drag.get(), &CardDrag::position_read);
    drag->press(QPoint(150, 150));
    drag->follow(QPoint(150, 150), QPointF(170, 150), true);
    QVERIFY(drag->handed_over());
    // The manager moves the window without telling: its place is read.
    desktop->real = QPoint(300, 200);
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 10000);
    QCOMPARE(read.at(0).at(0).toPoint(), QPoint(300, 200));
    desktop->real = QPoint(320, 210);
    desktop->button_held = false;
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    // The end reads the last place too.
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.at(1).at(0).toPoint(), QPoint(320, 210));
    QVERIFY(!drag->manager_moving());

    // The next press starts afresh: its release is a click.
    drag->press_seen();
    QVERIFY(!drag->handed_over());
    drag->press(QPoint(320, 210));
    QVERIFY(drag->release(true, QPoint(320, 210)));
    QCOMPARE(ended.size(), 1);
}

void TestCardDrag::manager_drag_ends_when_the_release_is_told()
{
    desktop->tells_release = true;
    QSignalSpy ended(drag.get(), &CardDrag::manager_move_ended);
    QSignalSpy read(drag.get(), &CardDrag::position_read);
    drag->press(QPoint(150, 150));
    drag->follow(QPoint(150, 150), QPointF(170, 150), true);
    QVERIFY(drag->manager_moving());
    QVERIFY(desktop->release_listener);
    // Nothing asks after the button while the windowing system will tell.
    QTest::qWait(3 * CardDrag::BUTTON_POLL_MS);
    QCOMPARE(desktop->button_looks, 0);
    QVERIFY(ended.isEmpty());

    desktop->real = QPoint(330, 220);
    desktop->release_listener();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.at(0).at(0).toPoint(), QPoint(330, 220));
    QVERIFY(!drag->manager_moving());
    QVERIFY(!desktop->release_listener);
}

void TestCardDrag::manager_drag_ends_before_the_manager_handled_its_steps()
{
    desktop->tells_release = true;
    drag->press(QPoint(150, 150));
    drag->follow(QPoint(150, 150), QPointF(170, 150), true);
    QCOMPARE(desktop->window, QPoint(120, 100));
    // A step before the manager held the pointer, and the button up before
    // the manager handled the steps it got after that: its place still
    // reads where it took the window over. The window goes by the pointer's
    // travel, not by the last step that reached it.
    drag->follow(QPoint(170, 150), QPointF(180, 155), true);
    desktop->real = QPoint(120, 100);
    desktop->pointer = QPoint(230, 180);
    desktop->release_listener();
    QCOMPARE(desktop->window, QPoint(180, 130));

    // Where the manager has placed the window by then, it stays there.
    drag->press_seen();
    desktop->moves.clear();
    drag->press(QPoint(230, 180));
    drag->follow(QPoint(230, 180), QPointF(250, 180), true);
    desktop->real = QPoint(300, 200);
    desktop->pointer = QPoint(320, 190);
    desktop->release_listener();
    QCOMPARE(desktop->moves, std::vector<QPoint>{QPoint(200, 130)});
}

void TestCardDrag::release_before_the_manager_holds_the_pointer()
{
    drag->press(QPoint(150, 150));
    drag->follow(QPoint(150, 150), QPointF(170, 150), true);
    QVERIFY(drag->handed_over());
    QVERIFY(drag->release(true, QPoint(175, 160)));
    QCOMPARE(desktop->cancels, 1);
    // Where the pointer's travel since the hand-over puts it.
    QCOMPARE(desktop->window, QPoint(125, 110));
    QVERIFY(!drag->handed_over());
    QVERIFY(!drag->manager_moving());

    // Where the manager's own loop placed the window, the release moves nothing.
    desktop->manager_placed = true;
    drag->press_seen();
    drag->press(QPoint(175, 160));
    drag->follow(QPoint(175, 160), QPointF(195, 160), true);
    desktop->window = QPoint(400, 300);
    QVERIFY(drag->release(true, QPoint(300, 250)));
    QCOMPARE(desktop->window, QPoint(400, 300));
}

void TestCardDrag::refused_moves_leave_the_window_to_the_manager()
{
    drag->set_moves_refused(true);
    drag->press(QPoint(150, 150));
    QCOMPARE(drag->follow(QPoint(150, 150), QPointF(154, 153), true), CardDrag::Step::Moved);
    QCOMPARE(drag->follow(QPoint(154, 153), QPointF(160, 158), true), CardDrag::Step::Moved);
    QVERIFY(drag->handed_over());
    // The window stayed where the press found it: the press is the grip.
    QCOMPARE(desktop->handed_at, QPointF(150, 150));
    // Released before the manager took the pointer: called off, not moved.
    QVERIFY(drag->release(true, QPoint(175, 160)));
    QCOMPARE(desktop->cancels, 1);
    QVERIFY(desktop->moves.empty());
    QCOMPARE(desktop->window, QPoint(100, 100));

    // The button already up when the drag distance is passed: nothing asked.
    drag->press_seen();
    drag->press(QPoint(150, 150));
    desktop->button_held = false;
    QCOMPARE(drag->follow(QPoint(150, 150), QPointF(170, 150), true), CardDrag::Step::Moved);
    QCOMPARE(desktop->hand_overs, 1);
    QVERIFY(!drag->handed_over());
    QVERIFY(drag->release(true, QPoint(170, 150)));
    QVERIFY(desktop->moves.empty());
}

void TestCardDrag::press_on_a_control_is_no_click()
{
    // No press reached the window: the release is the control's.
    QVERIFY(!drag->release(true, QPoint(150, 150)));
    drag->press(QPoint(150, 150));
    QVERIFY(!drag->release(false, QPoint(150, 150)));
    QVERIFY(drag->release(true, QPoint(150, 150)));
}

QTEST_GUILESS_MAIN(TestCardDrag)
#include "test_card_drag.moc"
