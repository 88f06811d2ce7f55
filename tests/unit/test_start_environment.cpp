/*
 * Checks that StartEnvironment sets a variable the user left unset, keeps a value the user chose,
 * and puts the former state back when it ends. Each row puts the variable into the user's state,
 * creates the object, and looks at the variable during its life, after end() and after
 * destruction. The process environment is shared by the rows, so the test restores what it found.
 */
#include "start_environment.h"

#include <QTest>

#include <optional>

namespace {

// Keeps unset apart from set to nothing, which qgetenv alone reports alike as an empty array.
std::optional<QByteArray> variable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void set_variable(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

class TestStartEnvironment : public QObject {
    Q_OBJECT

  private slots:
    void the_user_setting_wins_and_nothing_outlives_the_start_data();
    void the_user_setting_wins_and_nothing_outlives_the_start();
};

void TestStartEnvironment::the_user_setting_wins_and_nothing_outlives_the_start_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<std::optional<QByteArray>>("user");
    QTest::addColumn<QByteArray>("during");

    // Windows keeps no variable set to nothing: setting one so removes it.
    qputenv("VARTEL_EMPTY_PROBE", "");
    // Asks the platform itself whether an empty variable survives, and the rows for empty values
    // are added if it does.
    const bool empty_kept = qEnvironmentVariableIsSet("VARTEL_EMPTY_PROBE");
    qunsetenv("VARTEL_EMPTY_PROBE");
    for (const char *name : {"QT_XCB_NO_XI2", "NO_AT_BRIDGE"}) {
        // Left unset by the user, the variable reads 1 during the start and is unset again
        // afterwards.
        QTest::addRow("%s unset", name) << QByteArray(name) << std::optional<QByteArray>() << QByteArray("1");
        QTest::addRow("%s=0", name) << QByteArray(name) << std::optional<QByteArray>("0") << QByteArray("0");
        if (empty_kept)
            QTest::addRow("%s empty", name) << QByteArray(name) << std::optional<QByteArray>("") << QByteArray();
    }
}

void TestStartEnvironment::the_user_setting_wins_and_nothing_outlives_the_start()
{
    QFETCH(QByteArray, name);
    QFETCH(std::optional<QByteArray>, user);
    QFETCH(QByteArray, during);

    // Taken before the row's own setting, so that the last line can restore it.
    const std::optional<QByteArray> outside = variable(name.constData());
    set_variable(name.constData(), user);
    {
        desktop::StartEnvironment start;
        QCOMPARE(variable(name.constData()), std::optional<QByteArray>(during));
        start.end();
        QCOMPARE(variable(name.constData()), user);
        // A second end, and the destructor's, take nothing more back.
        qputenv(name.constData(), "set later");
        start.end();
    }
    // Checked after the block, so the destructor has run by now too.
    QCOMPARE(variable(name.constData()), std::optional<QByteArray>("set later"));
    set_variable(name.constData(), outside);
}

QTEST_GUILESS_MAIN(TestStartEnvironment)
#include "test_start_environment.moc"
