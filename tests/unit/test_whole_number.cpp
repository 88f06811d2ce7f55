/*
 * Checks arbitrary-size whole numbers: which texts parse and how they are written back, how evenly
 * draws fill a range and whether they stay inside it, and how a value's place in its range becomes
 * a double. The tests build most of their numbers by parsing text, so a broken parser makes the
 * draw and position tests fail as well. Table-driven tests pair a method ending in _data, which
 * fills rows, with the method of the same name, which Qt Test runs once a row. No state is shared
 * between the tests, so they can run alone or in any order.
 */
#include "whole_number.h"

#include <QTest>

#include <array>
#include <cmath>
#include <map>

class TestWholeNumber : public QObject {
    Q_OBJECT

  private slots:
    void text_rule_data();
    void text_rule();
    void huge_numbers_round_trip();
    void draws_are_uniform_data();
    void draws_are_uniform();
    void draws_stay_in_range_data();
    void draws_stay_in_range();
    void huge_range_reaches_both_halves();
    void entropy_seeded_generators_differ();
    void normalized_position_matches_floating_point();
    void normalized_position_of_huge_bounds();
};

void TestWholeNumber::text_rule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The invalid rows leave this empty, since text_rule compares it only when valid is true.
    QTest::addColumn<QString>("canonical");

    QTest::newRow("plain") << "42" << true << "42";
    QTest::newRow("spaces around") << " 12 " << true << "12";
    QTest::newRow("tabs and newlines") << "\t7\n" << true << "7";
    QTest::newRow("unicode space") << QStringLiteral("\u00a09\u2003") << true << "9";
    QTest::newRow("leading zeros") << "007" << true << "7";
    QTest::newRow("all zeros") << "000" << true << "0";
    QTest::newRow("negative zero") << "-0" << true << "0";
    QTest::newRow("plus") << "+5" << true << "5";
    QTest::newRow("negative") << "-5" << true << "-5";
    QTest::newRow("negative leading zeros") << "-0012" << true << "-12";
    // The magnitude is 2^64 + 1, so a parser that wrapped at 64 bits would turn this row into -1.
    QTest::newRow("beyond 64 bits") << "-18446744073709551617" << true << "-18446744073709551617";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("only spaces") << "   " << false << "";
    QTest::newRow("letters") << "abc" << false << "";
    QTest::newRow("decimal point") << "1.5" << false << "";
    QTest::newRow("exponent") << "1e3" << false << "";
    QTest::newRow("sign only") << "-" << false << "";
    QTest::newRow("two signs") << "+-5" << false << "";
    QTest::newRow("double minus") << "--5" << false << "";
    QTest::newRow("space after sign") << "- 5" << false << "";
    QTest::newRow("inner space") << "1 2" << false << "";
    QTest::newRow("group separator") << "1,000" << false << "";
    // Unicode gives the characters of this row and the next two digit values (1 and 2, then 7,
    // then 2), so a parser that asks Unicode instead of comparing with 0 to 9 would accept them.
    QTest::newRow("arabic-indic digits") << QStringLiteral("\u0661\u0662") << false << "";
    QTest::newRow("fullwidth digits") << QStringLiteral("\uff17") << false << "";
    QTest::newRow("superscript two") << QStringLiteral("\u00b2") << false << "";
    // The explicit length of 3 keeps the NUL in the text. Without it the string would end after
    // "1" and be a valid number.
    QTest::newRow("nul inside") << QString::fromUtf16(u"1\u00002", 3) << false << "";
    QTest::newRow("right-to-left mark") << QStringLiteral("\u200f5") << false << "";
    QTest::newRow("5000 digits") << "-" + QString(5000, u'9') << true << "-" + QString(5000, u'9');
    // The bad character comes last, so the whole text has to be looked at before it can be
    // accepted.
    QTest::newRow("5000 digits with a letter") << QString(4999, u'9') + "x" << false << "";
}

void TestWholeNumber::text_rule()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, canonical);

    const std::optional<QString> canonical_text = canonical_whole_number(text);
    const std::optional<WholeNumber> value = parse_whole_number(text);
    // Both functions are held to the same flag, so they can't disagree about what a whole number
    // is. A failed QCOMPARE leaves the method, which means the dereferences below are reached only
    // with a value present.
    QCOMPARE(canonical_text.has_value(), valid);
    QCOMPARE(value.has_value(), valid);
    if (valid) {
        QCOMPARE(*canonical_text, canonical);
        QCOMPARE(to_decimal(*value), canonical);
    }
}

void TestWholeNumber::huge_numbers_round_trip()
{
    // Crosses the small-number fast path's limit and the field's 32767 characters.
    for (const int digits : {18, 19, 20, 32767}) {
        QString text(digits, u'0');
        // The digits cycle through 1, 8, 6, 4, 2, 9, 7, 5, 3. None is zero, so the text has no
        // leading zero and is already the canonical form that to_decimal must give back.
        for (int i = 0; i < digits; ++i)
            text[i] = QChar(u'1' + (i * 7) % 9);
        QCOMPARE(to_decimal(*parse_whole_number(text)), text);
        QCOMPARE(to_decimal(*parse_whole_number(u'-' + text)), u'-' + text);
    }
}

void TestWholeNumber::draws_are_uniform_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("cell"); // values per counted cell

    QTest::newRow("0..1") << "0"
                          << "1"
                          << "1";
    QTest::newRow("0..2") << "0"
                          << "2"
                          << "1";
    QTest::newRow("0..9") << "0"
                          << "9"
                          << "1";
    QTest::newRow("-3..3") << "-3"
                           << "3"
                           << "1";
    // Four values, two on each side of 10^18, where the decimal text grows from 18 digits to 19.
    QTest::newRow("across a carry") << "999999999999999998"
                                    << "1000000000000000001"
                                    << "1";
    // Five values from 2^64 to 2^64 + 4: both bounds are too large for 64 bits although the span
    // is tiny.
    QTest::newRow("past 64 bits") << "18446744073709551616"
                                  << "18446744073709551620"
                                  << "1";
    // Three cells of 10^18 values each: the low limb and the top limb together.
    QTest::newRow("two limbs") << "0"
                               << "2999999999999999999"
                               << "1000000000000000000";
    QTest::newRow("huge, five cells") << "0"
                                      << "5" + QString(40, u'0') << "1" + QString(40, u'0');
}

void TestWholeNumber::draws_are_uniform()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, cell);
    const WholeNumber lo = *parse_whole_number(low);
    const WholeNumber hi = *parse_whole_number(high);
    const WholeNumber per_cell = *parse_whole_number(cell);
    // Both bounds belong to the range, hence the 1 added. For -3..3 that is 7 values in cells of
    // 1, so 7 cells; for "two limbs" it is 3 * 10^18 values in cells of 10^18, so 3 cells.
    const int cells = static_cast<int>((hi - lo + 1) / per_cell);
    const int samples = 20000 * cells;

    // A fixed seed keeps the test deterministic; the program seeds from entropy.
    std::mt19937_64 generator(20261220);
    std::vector<int> counts(cells);
    for (int i = 0; i < samples; ++i) {
        // The bounds in reverse order draw from the same range.
        const WholeNumber value = *parse_whole_number(draw_uniform_text(high, low, generator));
        QVERIFY(value >= lo && value <= hi);
        // The distance from the lower bound picks the cell: in -3..3 the value -3 counts in cell 0
        // and 3 in cell 6.
        ++counts[static_cast<std::size_t>(static_cast<int>((value - lo) / per_cell))];
    }
    const double expected = static_cast<double>(samples) / cells;
    double chi_square = 0;
    // Sums the squared deviations relative to the expected count. With two cells holding 20100 and
    // 19900 of 40000 draws, each adds 10000 / 20000, giving 1.0, far below the limit of 10.83.
    for (const int count : counts)
        chi_square += (count - expected) * (count - expected) / expected;
    // Critical values of chi-square at significance 0.001 for 1 to 9 degrees of freedom.
    constexpr std::array<double, 10> critical{0, 10.83, 13.82, 16.27, 18.47, 20.52, 22.46, 24.32, 26.12, 27.88};
    // The counts add up to a fixed total, so the degrees of freedom are one fewer than the cells.
    // The table ends at index 9, which limits a data row to ten cells.
    QVERIFY2(chi_square < critical[static_cast<std::size_t>(cells - 1)], qPrintable(QString::number(chi_square)));
}

void TestWholeNumber::draws_stay_in_range_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");

    QTest::newRow("one value") << "7"
                               << "7";
    QTest::newRow("negative") << "-10"
                              << "-5";
    QTest::newRow("whole int64") << "-9223372036854775808"
                                 << "9223372036854775807";
    // The range holds 2^64 values, a count that itself no longer fits 64 bits and would wrap to 0.
    // The next row holds one value more.
    QTest::newRow("whole uint64 span") << "0"
                                       << "18446744073709551615";
    QTest::newRow("just past uint64") << "0"
                                      << "18446744073709551616";
    QTest::newRow("across zero and a limb") << "-1000000000000000000"
                                            << "1000000000000000000";
    QTest::newRow("negative, many limbs") << "-" + QString(100, u'9') << "-" + QString(99, u'9');
}

void TestWholeNumber::draws_stay_in_range()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    const WholeNumber lo = *parse_whole_number(low);
    const WholeNumber hi = *parse_whole_number(high);
    for (int i = 0; i < 2000; ++i) {
        const QString text = draw_uniform_text(low, high);
        // A draw has to come out in canonical form already. An empty optional equals no text, so
        // an unparseable result fails here before the dereference below.
        QCOMPARE(canonical_whole_number(text), text);
        const WholeNumber value = *parse_whole_number(text);
        QVERIFY(value >= lo && value <= hi);
    }
    if (lo == hi)
        QCOMPARE(draw_uniform_text(low, high), low);
}

void TestWholeNumber::huge_range_reaches_both_halves()
{
    const WholeNumber bound = *parse_whole_number(QStringLiteral("1") + QString(40, u'0'));
    int negative = 0;
    for (int i = 0; i < 1000; ++i) {
        const WholeNumber value = draw_uniform(-bound, bound);
        QVERIFY(value >= -bound && value <= bound);
        // The comparison adds 1 for a negative value and 0 otherwise.
        negative += value < 0;
    }
    // Each half has probability 1/2; 1000 draws land within 400..600 but for odds of 1e-9.
    QVERIFY2(negative > 400 && negative < 600, qPrintable(QString::number(negative)));
}

void TestWholeNumber::entropy_seeded_generators_differ()
{
    // Two draws of 64 random bits agreeing would mean a fixed seed.
    const WholeNumber high = std::numeric_limits<std::uint64_t>::max();
    std::vector<WholeNumber> values;
    for (int i = 0; i < 4; ++i)
        values.push_back(draw_uniform(0, high));
    // Fails only when all four values agree, so a single chance match between two neighbours does
    // no harm.
    QVERIFY(values[0] != values[1] || values[1] != values[2] || values[2] != values[3]);
}

void TestWholeNumber::normalized_position_matches_floating_point()
{
    // Wherever the differences are exact doubles the result is their quotient, bit for bit.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {1, 99}, {36, 127}, {4, 5}, {1, 3}, {(std::int64_t{1} << 53) - 1, std::int64_t{1} << 53}};
    // The lower bound is 0, so offset is both the value and its distance from that bound. The last
    // pair gives 1 - 2^-53, the largest double below 1, which must not be rounded up to 1.
    for (const auto &[offset, span] : cases)
        QCOMPARE(normalized_position(offset, 0, span), static_cast<double>(offset) / static_cast<double>(span));

    // Past 2^53 the quotient is still correctly rounded.
    const WholeNumber span = (WholeNumber(1) << 60) + 1;
    // The span leaves a remainder of 2 when divided by 3, so span / 3 is cut slightly. That moves
    // the quotient by less than 1e-18, too little to change the double nearest to one third.
    QCOMPARE(normalized_position(span / 3, 0, span), 1.0 / 3.0);
    QCOMPARE(normalized_position(span, 0, span), 1.0);
    QCOMPARE(normalized_position(0, 0, span), 0.0);
}

void TestWholeNumber::normalized_position_of_huge_bounds()
{
    // About 10^400, far past the largest double of roughly 1.8 * 10^308. Converting the
    // differences to double before dividing would give infinity over infinity, which is not a
    // number.
    const WholeNumber big = *parse_whole_number(QString(400, u'9'));
    const WholeNumber low = -big;
    QCOMPARE(normalized_position(low, low, big), 0.0);
    QCOMPARE(normalized_position(big, low, big), 1.0);
    QCOMPARE(normalized_position(0, low, big), 0.5);
    // The value lies big / 2 above the lower bound in a span of 2 * big, so a quarter of the way
    // up. The number is odd and the halving drops a remainder, hence the tolerance.
    const double quarter = normalized_position(-big / 2, low, big);
    QVERIFY(std::isfinite(quarter));
    QVERIFY(std::abs(quarter - 0.25) < 1e-15);
}

// Nothing here needs an application object or an event loop. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestWholeNumber)
#include "test_whole_number.moc"
