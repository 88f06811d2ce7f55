/*
 * Checks the colour a number gets from its place between a low and a high bound, and the style
 * sheet text made from that colour. The table rows carry numbers as text, which colors() parses,
 * passes to gradient_color_for and compares in the spelling describe() gives. The expected values
 * run from red through yellow to green, with stops at the quarters: 255, 0, 0, then 255, 128, 0,
 * then 255, 255, 0, then 128, 255, 0, then 0, 200, 0. Inverting a row measures the position from
 * the other end.
 */
#include "color_gradient.h"

#include <QTest>

Q_DECLARE_METATYPE(Rgb)

namespace {

// An empty optional means there is no gradient colour and becomes "white", so rows with and
// without a colour share one text column and a failure prints readable channels.
QString describe(const std::optional<Rgb> &color)
{
    return color ? QStringLiteral("%1, %2, %3").arg(color->r).arg(color->g).arg(color->b) : QStringLiteral("white");
}

} // namespace

class TestColorGradient : public QObject {
    Q_OBJECT

  private slots:
    void colors_data();
    void colors();
    void style_sheet_text();
    void huge_bounds_stay_in_range();
};

void TestColorGradient::colors_data()
{
    // The numbers are text because some rows exceed any built-in integer type.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<bool>("inverse");
    QTest::addColumn<QString>("expected");

    struct Row {
        int number;
        const char *plain;
        const char *inverted;
    };
    // For 24 the position is 24/99, which is 96/99 of the first quarter, so green is 128 * 96/99 =
    // 124.1, cut to 124. For 98 the last quarter is 95/99 done, so green is 255 - 55 * 95/99 =
    // 202.2, cut to 202.
    const Row range_0_99[] = {
        {0, "255, 0, 0", "0, 200, 0"},      {1, "255, 5, 0", "5, 202, 0"},      {24, "255, 124, 0", "124, 253, 0"},
        {25, "255, 129, 0", "129, 255, 0"}, {49, "255, 252, 0", "252, 255, 0"}, {50, "252, 255, 0", "255, 252, 0"},
        {74, "129, 255, 0", "255, 129, 0"}, {75, "124, 253, 0", "255, 124, 0"}, {98, "5, 202, 0", "255, 5, 0"},
        {99, "0, 200, 0", "255, 0, 0"},
    };
    for (const Row &row : range_0_99) {
        QTest::addRow("0..99 %d", row.number) << QString::number(row.number) << "0"
                                              << "99" << false << row.plain;
        QTest::addRow("0..99 %d inverted", row.number) << QString::number(row.number) << "0"
                                                       << "99" << true << row.inverted;
    }
    // With five numbers each lands exactly on a stop, so the inverted row is the same list read
    // from its end.
    const char *range_0_4[] = {"255, 0, 0", "255, 128, 0", "255, 255, 0", "128, 255, 0", "0, 200, 0"};
    for (int n = 0; n <= 4; ++n) {
        QTest::addRow("0..4 %d", n) << QString::number(n) << "0"
                                    << "4" << false << range_0_4[n];
        QTest::addRow("0..4 %d inverted", n) << QString::number(n) << "0"
                                             << "4" << true << range_0_4[4 - n];
    }
    // start + t * (end - start), truncated; start * (1 - t) + end * t would give 243.
    QTest::newRow("0..5 4") << "4"
                            << "0"
                            << "5" << false << "102, 244, 0";
    // 1 - normalized is not an exact mirror.
    QTest::newRow("0..127 36 inverted") << "36"
                                        << "0"
                                        << "127" << true << "144, 255, 0";
    // 91 is 127 - 36, the mirror of the row above. Its exact red is 255 - 110 = 145; the inverted
    // row falls just under that and is cut to 144.
    QTest::newRow("0..127 91") << "91"
                               << "0"
                               << "127" << false << "145, 255, 0";
    // Equal bounds leave no length to divide by, so no colour is expected, inverted or not.
    QTest::newRow("one value") << "7"
                               << "7"
                               << "7" << false << "white";
    QTest::newRow("one value inverted") << "7"
                                        << "7"
                                        << "7" << true << "white";
    QTest::newRow("above the range is clamped") << "20"
                                                << "0"
                                                << "10" << false << "0, 200, 0";
    QTest::newRow("below the range is clamped") << "-20"
                                                << "0"
                                                << "10" << false << "255, 0, 0";
    // -50 is 49 steps into a range of 98, exactly the middle, hence yellow.
    QTest::newRow("negative range") << "-50"
                                    << "-99"
                                    << "-1" << false << "255, 255, 0";
    // The same positions as 0..99 and 0..4, with bounds far beyond 64 bits.
    const QString zeros(30, u'0');
    QTest::newRow("huge, a quarter") << "1" + zeros << "0"
                                     << "4" + zeros << false << "255, 128, 0";
}

void TestColorGradient::colors()
{
    QFETCH(QString, number);
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(bool, inverse);
    QFETCH(QString, expected);

    // The results are dereferenced unchecked, so number, low and high in a row must all be
    // parseable whole numbers.
    const auto color =
        gradient_color_for(*parse_whole_number(number), *parse_whole_number(low), *parse_whole_number(high), inverse);
    QCOMPARE(describe(color), expected);
}

void TestColorGradient::style_sheet_text()
{
    QCOMPARE(label_style_sheet(std::nullopt), QStringLiteral("color: white;"));
    QCOMPARE(label_style_sheet(Rgb{102, 244, 0}), QStringLiteral("color: rgb(102, 244, 0);"));
}

void TestColorGradient::huge_bounds_stay_in_range()
{
    // 500 digits exceed the largest double, about 1.8e308, so converting the bounds to double
    // before dividing would give infinity.
    const WholeNumber big = *parse_whole_number(QString(500, u'7'));
    for (const WholeNumber &number : {WholeNumber(-big), WholeNumber(0), big, WholeNumber(big / 3)}) {
        const auto color = gradient_color_for(number, -big, big, false);
        QVERIFY(color);
        for (const int channel : {color->r, color->g, color->b})
            QVERIFY(channel >= 0 && channel <= 255);
    }
    // 0 lies halfway between -big and big, hence yellow; the upper bound inverted is the red end.
    QCOMPARE(describe(gradient_color_for(0, -big, big, false)), QStringLiteral("255, 255, 0"));
    QCOMPARE(describe(gradient_color_for(big, -big, big, true)), QStringLiteral("255, 0, 0"));
}

QTEST_APPLESS_MAIN(TestColorGradient)
#include "test_color_gradient.moc"
