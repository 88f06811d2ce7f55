#include "screen_fit.h"

#include <QTest>

class TestScreenFit : public QObject {
    Q_OBJECT

  private slots:
    void start_inside_data();
    void start_inside();
    void logical_start_inside_data();
    void logical_start_inside();
    void whole_length_data();
    void whole_length();
    void tightened_spacing();
};

// In the screen's own pixels: against an edge means exactly at it, at any scale.
void TestScreenFit::start_inside_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("area_start");
    QTest::addColumn<int>("area_end");
    QTest::addColumn<int>("inside");
    QTest::newRow("inside stays") << 300 << 129 << 0 << 1600 << 300;
    QTest::newRow("touching the far edge stays") << 1471 << 129 << 0 << 1600 << 1471;
    QTest::newRow("before the area") << -50 << 129 << 30 << 1630 << 30;
    QTest::newRow("larger than the area") << 200 << 2000 << 30 << 1630 << 30;
    // 1280x720 at 125 %: a panel 633 pixels high opened at y 88 ends at 720.
    QTest::newRow("125 %, to the bottom edge") << 88 << 633 << 0 << 720 << 87;
    // 1366x768 at 150 %: a panel 576 pixels wide opened at x 1172 ends at 1366.
    QTest::newRow("150 %, to the right edge") << 1172 << 576 << 0 << 1366 << 790;
    QTest::newRow("a second screen") << 3600 << 576 << 1920 << 3286 << 2710;
}

void TestScreenFit::start_inside()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, area_start);
    QFETCH(int, area_end);
    QFETCH(int, inside);
    QCOMPARE(desktop::screen_fit::start_inside(start, length, area_start, area_end), inside);
}

// Where only logical places can be asked for, the window stops at the last
// one whose pixels are inside: short of the edge when none lands on it.
void TestScreenFit::logical_start_inside_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("area_start");
    QTest::addColumn<int>("area_length");
    QTest::addColumn<int>("origin");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("inside");
    QTest::newRow("inside stays") << 300 << 129 << 0 << 1600 << 0 << 1.0 << 300;
    QTest::newRow("over the far edge") << 1540 << 129 << 0 << 1600 << 0 << 1.0 << 1471;
    QTest::newRow("before the area") << -50 << 129 << 30 << 1600 << 0 << 1.0 << 30;
    QTest::newRow("larger than the area") << 200 << 2000 << 30 << 1600 << 0 << 1.0 << 30;
    // 1280x720 at 125 %: y 70 and height 506 land at 88 and 633, bottom 721;
    // y 69 at 86, bottom 719, and no logical place ends at 720.
    QTest::newRow("125 %, far edge rounded beyond") << 200 << 506 << 0 << 576 << 0 << 1.25 << 69;
    // 1366 pixels at 150 % are 911 logical ones, which stand for 1366.5.
    QTest::newRow("150 %, area rounded up") << 700 << 384 << 0 << 911 << 0 << 1.5 << 526;
    QTest::newRow("150 %, an area of whole pixels") << 527 << 384 << 0 << 910 << 0 << 1.5 << 526;
    QTest::newRow("150 %, a second screen's origin") << 2700 << 384 << 1920 << 911 << 1920 << 1.5 << 2446;
}

void TestScreenFit::logical_start_inside()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, area_start);
    QFETCH(int, area_length);
    QFETCH(int, origin);
    QFETCH(double, ratio);
    QFETCH(int, inside);
    const int fitted = desktop::screen_fit::logical_start_inside(start, length, area_start, area_length, origin, ratio);
    QCOMPARE(fitted, inside);
    if (length <= area_length) {
        const double area_end = origin + (area_start + area_length - origin) * ratio;
        QVERIFY(desktop::screen_fit::native_start(fitted, origin, ratio) +
                    desktop::screen_fit::native_length(length, ratio) <=
                area_end);
    }
}

void TestScreenFit::whole_length_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("whole");
    QTest::newRow("unscaled") << 720 << 1.0 << 720;
    QTest::newRow("125 %, whole pixels") << 576 << 1.25 << 576;
    // 911 * 1.5 is 1366.5, and one less gives a whole 1365.
    QTest::newRow("150 %, half a pixel more") << 911 << 1.5 << 910;
    QTest::newRow("150 %, rounded down") << 853 << 1.5 << 852;
}

void TestScreenFit::whole_length()
{
    QFETCH(int, length);
    QFETCH(double, ratio);
    QFETCH(int, whole);
    QCOMPARE(desktop::screen_fit::whole_length(length, ratio), whole);
}

void TestScreenFit::tightened_spacing()
{
    QCOMPARE(desktop::screen_fit::tightened_spacing(0, 7, 15, 4), 15);
    QCOMPARE(desktop::screen_fit::tightened_spacing(10, 7, 15, 4), 13);
    QCOMPARE(desktop::screen_fit::tightened_spacing(1000, 7, 15, 4), 4);
    QCOMPARE(desktop::screen_fit::tightened_spacing(3, 0, 15, 4), 12);
}

QTEST_APPLESS_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
