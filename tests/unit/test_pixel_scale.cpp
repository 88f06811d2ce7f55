#include "pixel_scale.h"

#include <QTest>

using namespace desktop::pixel_scale;

class TestPixelScale : public QObject {
    Q_OBJECT

  private slots:
    void single_pixels_data();
    void single_pixels();
    void every_pixel_named_data();
    void every_pixel_named();
};

// Pixels on a screen of 1280 pixels across, against its right edge and
// around the card's places in the drags that ended a pixel off.
void TestPixelScale::single_pixels_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("pixel");
    // Qt's report of the pixel, and the pixel it puts that report on.
    QTest::addColumn<int>("logical");
    QTest::addColumn<int>("qt_pixel");
    QTest::newRow("150 %: against the right edge") << 1.5 << 0 << 1084 << 723 << 1085;
    QTest::newRow("150 %: one a whole place names") << 1.5 << 0 << 1083 << 722 << 1083;
    QTest::newRow("150 %: the pixel after it") << 1.5 << 0 << 451 << 301 << 452;
    QTest::newRow("150 %: before the origin") << 1.5 << 0 << -7 << -5 << -8;
    QTest::newRow("150 %: on a screen to the right") << 1.5 << 1280 << 1281 << 1281 << 1282;
    QTest::newRow("125 %: against the right edge") << 1.25 << 0 << 1119 << 895 << 1119;
    QTest::newRow("125 %: a pixel no whole place names") << 1.25 << 0 << 376 << 301 << 376;
    QTest::newRow("125 %: the next one") << 1.25 << 0 << 377 << 302 << 378;
    QTest::newRow("100 %") << 1.0 << 0 << 1084 << 1084 << 1084;
}

void TestPixelScale::single_pixels()
{
    QFETCH(double, ratio);
    QFETCH(int, origin);
    QFETCH(int, pixel);
    QFETCH(int, logical);
    QFETCH(int, qt_pixel);
    QCOMPARE(to_logical(pixel, origin, ratio), logical);
    QCOMPARE(to_pixels(logical, origin, ratio), qt_pixel);
    // The place between whole ones names the pixel itself, and Qt's whole
    // report of it is the nearest whole place.
    QCOMPARE(to_pixels(exact_logical(pixel, origin, ratio), origin, ratio), pixel);
    QCOMPARE(to_logical(to_pixels(exact_logical(pixel, origin, ratio), origin, ratio), origin, ratio), logical);
}

// Each pixel of a wide span, on either side of the origin: its exact
// logical place gives it back, and so a drag's travel, counted between two
// such places, is the pointer's travel in pixels.
void TestPixelScale::every_pixel_named_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("origin");
    QTest::newRow("125 %") << 1.25 << 0;
    QTest::newRow("150 %") << 1.5 << 0;
    QTest::newRow("175 %, a screen to the right") << 1.75 << 1920;
    QTest::newRow("150 %, a screen above") << 1.5 << -1080;
    QTest::newRow("200 %") << 2.0 << 0;
}

void TestPixelScale::every_pixel_named()
{
    QFETCH(double, ratio);
    QFETCH(int, origin);
    for (int pixel = origin - 3000; pixel <= origin + 3000; ++pixel) {
        const double exact = exact_logical(pixel, origin, ratio);
        if (to_pixels(exact, origin, ratio) != pixel)
            QFAIL(qPrintable(
                QStringLiteral("pixel %1 comes back as %2").arg(pixel).arg(to_pixels(exact, origin, ratio))));
        // Whole logical places still come back as the whole place Qt reports.
        const int whole = pixel / 7;
        if (to_logical(to_pixels(whole, origin, ratio), origin, ratio) != whole)
            QFAIL(qPrintable(QStringLiteral("logical %1 does not come back").arg(whole)));
    }
}

QTEST_APPLESS_MAIN(TestPixelScale)
#include "test_pixel_scale.moc"
