// Where the window opens on desktops of several monitors. Each start runs
// placement_probe on Qt's offscreen platform with a screen layout from a
// config file; the first screen of a layout is the primary one.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using Layout = QList<QRect>;
using StoredPos = std::optional<QPoint>;
// Lets the optional serve as a QTest data column, whose values are stored by metatype.
Q_DECLARE_METATYPE(StoredPos)

namespace {

// Rounds down for negative values too: -3 gives -((3 + 1) / 2) = -2, where plain division gives
// -1.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// Half of the free space goes left of and above the window, counted from the area's origin, which
// need not be (0, 0). A 200x200 window on 1920x1080 at the origin lands at (860, 440).
QPoint centred(const QRect &area, const QSize &window)
{
    return {area.x() + floor_half(area.width() - window.width()),
            area.y() + floor_half(area.height() - window.height())};
}

} // namespace

// A test stores a position or none, start() runs the probe in a process of its own with that store
// and a screen layout, and the printed rectangle is compared with the expected place. The store
// outlives a run, which second_monitor_disconnected() relies on.
class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void placement_data();
    void placement();
    void second_monitor_disconnected();

private:
    void write_store(const StoredPos &pos);
    QRect start(const Layout &screens);

    QTemporaryDir dir;
    // Measured once by initTestCase(); the rows of placement_data() and the centred positions are
    // computed from it.
    QSize window;
};

void TestPlacement::write_store(const StoredPos &pos)
{
    // Has to stay under the XDG_CONFIG_HOME that start() sets.
    QSettings store(dir.filePath(QStringLiteral("config/Vartel RNG/Settings.conf")), QSettings::IniFormat);
    // Removes a position left by an earlier run, so that passing no position gives a first run.
    store.clear();
    if (pos)
        store.setValue(QStringLiteral("pos"), *pos);
    store.sync();
    QCOMPARE(store.status(), QSettings::NoError);
}

// Writes the layout, points the probe's environment at it and parses the one line it prints. Any
// failure of the run or of the format gives an invalid rectangle.
QRect TestPlacement::start(const Layout &screens)
{
    QJsonArray list;
    // The position in the list decides which screen is primary, so the order must be kept.
    for (const QRect &screen : screens)
        list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("screen%1").arg(list.size())},
                                {QStringLiteral("x"), screen.x()},
                                {QStringLiteral("y"), screen.y()},
                                {QStringLiteral("width"), screen.width()},
                                {QStringLiteral("height"), screen.height()},
                                {QStringLiteral("logicalDpi"), 96}});
    const QString layout_file = dir.filePath(QStringLiteral("layout.json"));
    QFile layout(layout_file);
    if (!layout.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        layout.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), list}}).toJson()) < 0)
        qFatal("cannot write the screen layout");
    // The contents must be on disk before the probe opens the file.
    layout.close();

    // Inherits the environment but redirects home, settings and runtime directories into the
    // temporary one, so runs neither read nor change the user's own settings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + layout_file);
    env.insert(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.remove(QStringLiteral("DISPLAY"));

    QProcess probe;
    probe.setProcessEnvironment(env);
    // Keeps error messages out of the parsed output while still showing them in the test's log.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/placement_probe"), {});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    // Trimming takes off the line end; "placed 810 390 300 300" then gives the five words wanted
    // below.
    const QList<QByteArray> words = probe.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 5 || words[0] != "placed")
        return {};
    return {words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt()};
}

// Must come before the data function, which QTest guarantees: the rows use the size learned here.
void TestPlacement::initTestCase()
{
    QVERIFY(dir.isValid());
    // A runtime directory has to be private to its owner, hence the explicit permissions.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The window's square depends on the fonts at hand; learn it once.
    write_store(std::nullopt);
    const QRect first = start({QRect(0, 0, 1920, 1080)});
    QVERIFY2(first.isValid(), "placement_probe did not report a placement");
    window = first.size();
}

void TestPlacement::placement_data()
{
    QTest::addColumn<Layout>("screens");
    QTest::addColumn<StoredPos>("stored");
    QTest::addColumn<QPoint>("expected");

    const int w = window.width();
    const int h = window.height();
    const Layout side_by_side{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // The primary monitor stands right of the other one, away from (0, 0).
    const Layout primary_right{QRect(1280, 0, 1920, 1080), QRect(0, 0, 1280, 1024)};

    QTest::newRow("first run: centred on the primary")
        << side_by_side << StoredPos() << centred(side_by_side[0], window);
    QTest::newRow("left on the second monitor") << side_by_side << StoredPos(QPoint(2500, 300)) << QPoint(2500, 300);
    // Right and bottom edges fall exactly on 3200 and 1024, the limits of the second screen, and
    // the place is kept.
    QTest::newRow("touching the second monitor's far corner")
        << side_by_side << StoredPos(QPoint(3200 - w, 1024 - h)) << QPoint(3200 - w, 1024 - h);
    QTest::newRow("straddling two monitors")
        << side_by_side << StoredPos(QPoint(1920 - w / 2, 300)) << centred(side_by_side[0], window);
    // Half of the window's height would hang below y = 1024, where the second screen ends though
    // the first goes on to 1080.
    QTest::newRow("below the shorter second monitor")
        << side_by_side << StoredPos(QPoint(2500, 1024 - h / 2)) << centred(side_by_side[0], window);
    QTest::newRow("first run: centred on a primary away from the origin")
        << primary_right << StoredPos() << centred(primary_right[0], window);
    // Checks that a stored origin is told apart from no stored position at all.
    QTest::newRow("corner (0, 0) of the secondary monitor") << primary_right << StoredPos(QPoint(0, 0)) << QPoint(0, 0);
}

void TestPlacement::placement()
{
    QFETCH(Layout, screens);
    QFETCH(StoredPos, stored);
    QFETCH(QPoint, expected);

    write_store(stored);
    const QRect placed = start(screens);
    // Fails on the empty rectangle of an unsuccessful start before the position is looked at.
    QCOMPARE(placed.size(), window);
    QCOMPARE(placed.topLeft(), expected);
}

void TestPlacement::second_monitor_disconnected()
{
    const QRect primary(0, 0, 1920, 1080);
    write_store(QPoint(2500, 300));
    // No write_store() stands between the two starts; the second has to cope with a place at x =
    // 2500 when its screen ends at 1920.
    QCOMPARE(start({primary, QRect(1920, 0, 1280, 1024)}).topLeft(), QPoint(2500, 300));
    // The next start finds only the primary monitor and the store as that run left it.
    QCOMPARE(start({primary}).topLeft(), centred(primary, window));
}

// The test process opens no window itself, so a core application is enough; start() needs it to
// find the probe beside the test's executable.
QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
