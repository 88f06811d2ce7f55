/*
 * Checks how settings values of varying types are read as text, a flag, a whole number or a point.
 * Values that do not clearly hold the wanted kind give the caller's fallback, or an empty optional
 * for points, instead of whatever QVariant would convert them to. The tables pair a QVariant with
 * the expected reading, and the test functions pass it to the matching stored_ function.
 */
#include "stored_value.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <climits>

class TestStoredValue : public QObject {
    Q_OBJECT

  private slots:
    void text_data();
    void text();
    void flag_data();
    void flag();
    void integer_data();
    void integer();
    void point();
};

void TestStoredValue::text_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("read");
    // Text comes back unchanged, spaces included; the flag and number readers ignore them.
    QTest::newRow("text") << QVariant(QStringLiteral(" 5a ")) << QStringLiteral(" 5a ");
    QTest::newRow("DWORD") << QVariant(int(-7)) << QStringLiteral("-7");
    // The largest unsigned 64-bit value; reading it as signed would give -1.
    QTest::newRow("QWORD beyond signed") << QVariant(qulonglong(ULLONG_MAX)) << QStringLiteral("18446744073709551615");
    // QVariant would turn these bytes into text, so the fallback shows that the type is checked
    // first.
    QTest::newRow("binary") << QVariant(QByteArray("ctrl+alt+r")) << QStringLiteral("fallback");
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("1"), QStringLiteral("2")})
                          << QStringLiteral("fallback");
    QTest::newRow("absent") << QVariant() << QStringLiteral("fallback");
}

void TestStoredValue::text()
{
    QFETCH(QVariant, value);
    QFETCH(QString, read);
    QCOMPARE(stored_text(value, QStringLiteral("fallback")), read);
}

void TestStoredValue::flag_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("read"); // 1 true, 0 false, -1 the fallback
    QTest::newRow("bool") << QVariant(true) << 1;
    QTest::newRow("DWORD 0") << QVariant(0) << 0;
    // Of the numbers, 0 and 1 are the natural flags; 2 is not taken as true.
    QTest::newRow("DWORD 2") << QVariant(2) << -1;
    QTest::newRow("text TRUE") << QVariant(QStringLiteral(" TRUE ")) << 1;
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << 0;
    QTest::newRow("text yes") << QVariant(QStringLiteral("yes")) << -1;
    QTest::newRow("binary") << QVariant(QByteArray("true")) << -1;
}

void TestStoredValue::flag()
{
    QFETCH(QVariant, value);
    QFETCH(int, read);
    // Tried with both fallbacks, because with one alone a returned fallback could pass for a value
    // that was read.
    for (const bool fallback : {false, true})
        QCOMPARE(stored_bool(value, fallback), read == -1 ? fallback : read == 1);
}

void TestStoredValue::integer_data()
{
    QTest::addColumn<QVariant>("value");
    // -1 is the fallback registry_types-style rows expect here, so no row uses it as a real value.
    QTest::addColumn<int>("read");
    QTest::newRow("int") << QVariant(30) << 30;
    QTest::newRow("text with sign and spaces") << QVariant(QStringLiteral(" +30 ")) << 30;
    // A fraction is rounded to the nearest number, not cut: 30.6 gives 31.
    QTest::newRow("text with a fraction") << QVariant(QStringLiteral("30.6")) << 31;
    // Values beyond int stop at its nearest limit instead of wrapping or falling back.
    QTest::newRow("huge text") << QVariant(QStringLiteral("1e300")) << INT_MAX;
    QTest::newRow("huge QWORD") << QVariant(qlonglong(LLONG_MIN)) << INT_MIN;
    // This can parse as a floating-point value but has no place among the integers, so it is
    // refused rather than limited.
    QTest::newRow("not finite") << QVariant(QStringLiteral("nan")) << -1;
    QTest::newRow("not a number") << QVariant(QStringLiteral("30px")) << -1;
    QTest::newRow("binary") << QVariant(QByteArray("30")) << -1;
}

void TestStoredValue::integer()
{
    QFETCH(QVariant, value);
    QFETCH(int, read);
    QCOMPARE(stored_int(value, -1), read);
}

void TestStoredValue::point()
{
    // The origin is a real position and must stay distinct from no position, hence the optional.
    QCOMPARE(stored_point(QVariant(QPoint(0, 0))), std::optional<QPoint>(QPoint(0, 0)));
    // The text form is not decoded here; a point has to arrive as a QPoint already.
    QCOMPARE(stored_point(QVariant(QStringLiteral("@Point(1 2)"))), std::nullopt);
    // Two numbers of the right size are not enough: another type is refused.
    QCOMPARE(stored_point(QVariant(QSize(1, 2))), std::nullopt);
    QCOMPARE(stored_point(QVariant()), std::nullopt);
}

QTEST_APPLESS_MAIN(TestStoredValue)
#include "test_stored_value.moc"
