/*
 * Checks that a move which does not take effect is requested exactly once more and then given up,
 * and that cancel() prevents the repeat, with a local QPoint playing the window.
 */
#include "move_check.h"

#include <QTest>

#include <vector>

using drag::MoveCheck;

class TestMoveCheck : public QObject {
    Q_OBJECT

  private slots:
    void undone_move_is_asked_again_once_data();
    void undone_move_is_asked_again_once();
};

void TestMoveCheck::undone_move_is_asked_again_once_data()
{
    QTest::addColumn<int>("undone");     // how many requests the windowing system puts back
    QTest::addColumn<bool>("cancelled"); // the user's drag took over meanwhile
    QTest::addColumn<int>("requests");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("done at once") << 0 << false << 1 << QPoint(50, 60);
    QTest::newRow("put back once") << 1 << false << 2 << QPoint(50, 60);
    QTest::newRow("refused for good") << 100 << false << 2 << QPoint(500, 600);
    QTest::newRow("a drag took over") << 1 << true << 1 << QPoint(500, 600);
}

void TestMoveCheck::undone_move_is_asked_again_once()
{
    QFETCH(int, undone);
    QFETCH(bool, cancelled);
    QFETCH(int, requests);
    QFETCH(QPoint, at);
    QPoint window(500, 600);
    std::vector<QPoint> asked;
    MoveCheck check([&window] { return window; },
                    [&](QPoint target) {
                        // Recorded before the outcome is decided, so refused requests count too.
                        // With `undone` at 1 the first request leaves the window at (500, 600) and
                        // the second moves it to (50, 60).
                        asked.push_back(target);
                        if (undone-- <= 0)
                            window = target;
                    });
    check.move_to(QPoint(50, 60));
    if (cancelled)
        check.cancel();
    // Runs the event loop until the check has settled, for at most 10 seconds; counted earlier, a
    // repeat still to come would be missed.
    QTRY_VERIFY_WITH_TIMEOUT(!check.pending(), 10000);
    QCOMPARE(int(asked.size()), requests);
    QCOMPARE(window, at);
}

QTEST_GUILESS_MAIN(TestMoveCheck)
#include "test_move_check.moc"
