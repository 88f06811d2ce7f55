// The signals that end a session, a service or a terminal's program reach
// the quit handler through the event loop, one call each.

#include "quit_signals.h"

#include <QTest>

#include <csignal>

class TestQuitSignals : public QObject {
    Q_OBJECT

    int quits = 0;

  private slots:
    void initTestCase()
    {
        quit_signals::install([this] { ++quits; });
    }

    void each_signal_quits_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // Without the handler the signal would end this test.
    void each_signal_quits()
    {
        QFETCH(int, signal_number);
        quits = 0;
        std::raise(signal_number);
        // The handler only leaves a byte; the quit comes from the event loop.
        QCOMPARE(quits, 0);
        QTRY_COMPARE(quits, 1);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "test_quit_signals.moc"
