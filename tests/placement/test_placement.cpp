// Where the window opens on desktops of several monitors. Each start runs
// placement_probe on Qt's offscreen platform with a screen layout from a
// config file; the first screen of a layout is the primary one.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using Layout = QList<QRect>;
using StoredPos = std::optional<QPoint>;
// QTest keeps the values of a data column by metatype, so the optional is declared as one here,
// outside any namespace as the macro requires. A list of a type Qt already knows needs no
// declaration of its own.
Q_DECLARE_METATYPE(StoredPos)

namespace {

// Reads a JSON array as x, y, width, height. A missing key or a short array gives zeros, and an
// empty rectangle is contained in no other, so the contains() checks below fail on a value the
// probe did not report.
QRect rect_of(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    return {a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()};
}

// Halves and rounds towards negative infinity, where plain division rounds towards zero: -5 gives
// -((5 + 1) / 2) = -3, not -2. The difference matters when a window is larger than its area by an
// odd number of pixels.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// The top-left corner that centres the window in the area. The area's own origin is added, so a
// 300x300 window on a 1920x1080 screen at (1280, 0) belongs at (1280 + 810, 390) = (2090, 390).
QPoint centred(const QRect &area, const QSize &window)
{
    return {area.x() + floor_half(area.width() - window.width()),
            area.y() + floor_half(area.height() - window.height())};
}

} // namespace

// Each test writes a settings file, runs the probe as a separate process on an invented screen
// layout and checks the rectangles it prints. The settings file in the temporary directory carries
// state from one run to the next, so a test calls write_store() first unless it wants what the
// previous run left. The expected places depend on the window size that initTestCase() measures.
class TestPlacement : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void placement_data();
    void placement();
    void second_monitor_disconnected();
    void panel_stays_on_the_screen_data();
    void panel_stays_on_the_screen();
    void screen_changes_while_running_data();
    void screen_changes_while_running();
    void monitor_gone_while_the_panel_is_open();

  private:
    void write_store(const StoredPos &pos, const QString &max = {});
    // Runs placement_probe with `args` on these screens (all at `dpi`);
    // its standard output, empty when it failed.
    QByteArray run_probe(const Layout &screens, const QStringList &args = {}, int dpi = 96);
    // Runs the probe without arguments and returns the window's rectangle; an invalid one means
    // that the run failed or printed something else.
    QRect start(const Layout &screens, int dpi = 96);
    QJsonObject probe_json(const Layout &screens, const QStringList &args, int dpi = 96);

    // Holds the layout file and the probe's settings, home and runtime directories; removed with
    // the test object.
    QTemporaryDir dir;
    // The window's size at 96 dpi, set once by initTestCase() and read by the data functions.
    QSize window;
};

void TestPlacement::write_store(const StoredPos &pos, const QString &max)
{
    // This path lies under the directory that run_probe() passes as XDG_CONFIG_HOME; the two have
    // to change together.
    QSettings store(dir.filePath(QStringLiteral("config/Vartel RNG/Settings.conf")), QSettings::IniFormat);
    // Drops the position and bound of earlier runs, so that a store without a position really is a
    // first run.
    store.clear();
    if (pos)
        store.setValue(QStringLiteral("pos"), *pos);
    if (!max.isEmpty())
        store.setValue(QStringLiteral("max"), max);
    // Writes the file now, so that status() can tell whether that worked before a probe reads it.
    store.sync();
    QCOMPARE(store.status(), QSettings::NoError);
}

QByteArray TestPlacement::run_probe(const Layout &screens, const QStringList &args, int dpi)
{
    QJsonArray list;
    // The order is kept because the first entry becomes the primary screen. The names count up
    // from the list's size before the append: screen0, screen1. The scale factor is logicalDpi
    // over logicalBaseDpi, so 144 over 96 gives 1.5.
    for (const QRect &screen : screens)
        list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("screen%1").arg(list.size())},
                                {QStringLiteral("x"), screen.x()},
                                {QStringLiteral("y"), screen.y()},
                                {QStringLiteral("width"), screen.width()},
                                {QStringLiteral("height"), screen.height()},
                                {QStringLiteral("logicalDpi"), dpi},
                                {QStringLiteral("logicalBaseDpi"), 96}});
    const QString layout_file = dir.filePath(QStringLiteral("layout.json"));
    QFile layout(layout_file);
    // Without a layout no result would mean anything, so this ends the whole test program instead
    // of failing one row.
    if (!layout.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        layout.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), list}}).toJson()) < 0)
        qFatal("cannot write the screen layout");
    // Flushes the file before the probe, another process, reads it.
    layout.close();

    // Starts from the inherited environment, so that settings such as library paths still reach
    // the probe, then replaces what ties it to the user's desktop and files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + layout_file);
    env.insert(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    // With no display named, the probe cannot reach a running X server.
    env.remove(QStringLiteral("DISPLAY"));

    QProcess probe;
    probe.setProcessEnvironment(env);
    // Only standard output is parsed; the probe's error messages go straight to the test's own
    // error output, where they explain a failed run.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/placement_probe"), args);
    // Not starting, running longer than 30 seconds, crashing and a non-zero exit code all end in
    // the same empty result.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    return probe.readAllStandardOutput().trimmed();
}

QRect TestPlacement::start(const Layout &screens, int dpi)
{
    // The expected line is "placed x y width height". Splitting the empty output of a failed run
    // yields one empty word, so the count check catches that as well.
    const QList<QByteArray> words = run_probe(screens, {}, dpi).split(' ');
    if (words.size() != 5 || words[0] != "placed")
        return {};
    return {words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt()};
}

QJsonObject TestPlacement::probe_json(const Layout &screens, const QStringList &args, int dpi)
{
    // Empty or malformed output parses to a null document, whose object is empty; callers test
    // isEmpty() for that.
    return QJsonDocument::fromJson(run_probe(screens, args, dpi)).object();
}

// QTest runs this before the data functions, which need the measured size to build their rows.
void TestPlacement::initTestCase()
{
    QVERIFY(dir.isValid());
    // The directory passed as XDG_RUNTIME_DIR has to be accessible to its owner alone.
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
    // The second screen ends at x = 3200 and y = 1024, 56 pixels above the bottom of the first.
    const Layout side_by_side{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // The primary monitor stands right of the other one, away from (0, 0).
    const Layout primary_right{QRect(1280, 0, 1920, 1080), QRect(0, 0, 1280, 1024)};

    QTest::newRow("first run: centred on the primary")
        << side_by_side << StoredPos() << centred(side_by_side[0], window);
    QTest::newRow("left on the second monitor") << side_by_side << StoredPos(QPoint(2500, 300)) << QPoint(2500, 300);
    // The window's edges coincide with the screen's: at 300x300 it stands at (2900, 724) and still
    // counts as inside.
    QTest::newRow("touching the second monitor's far corner")
        << side_by_side << StoredPos(QPoint(3200 - w, 1024 - h)) << QPoint(3200 - w, 1024 - h);
    // At a width of 300 the window would cover x from 1770 to 2069, wholly on neither screen, so
    // the stored place is given up.
    QTest::newRow("straddling two monitors")
        << side_by_side << StoredPos(QPoint(1920 - w / 2, 300)) << centred(side_by_side[0], window);
    QTest::newRow("below the shorter second monitor")
        << side_by_side << StoredPos(QPoint(2500, 1024 - h / 2)) << centred(side_by_side[0], window);
    QTest::newRow("first run: centred on a primary away from the origin")
        << primary_right << StoredPos() << centred(primary_right[0], window);
    // A stored (0, 0) is a real place and must not be mistaken for an empty store.
    QTest::newRow("corner (0, 0) of the secondary monitor") << primary_right << StoredPos(QPoint(0, 0)) << QPoint(0, 0);
}

void TestPlacement::placement()
{
    QFETCH(Layout, screens);
    QFETCH(StoredPos, stored);
    QFETCH(QPoint, expected);

    write_store(stored);
    const QRect placed = start(screens);
    // The size goes first: a failed start returns an empty rectangle, which stops here.
    QCOMPARE(placed.size(), window);
    QCOMPARE(placed.topLeft(), expected);
}

void TestPlacement::second_monitor_disconnected()
{
    const QRect primary(0, 0, 1920, 1080);
    write_store(QPoint(2500, 300));
    // Shows that the stored place is honoured while both monitors are there; otherwise the
    // centring below would prove little.
    QCOMPARE(start({primary, QRect(1920, 0, 1280, 1024)}).topLeft(), QPoint(2500, 300));
    // The next start finds only the primary monitor and the store as that run left it.
    QCOMPARE(start({primary}).topLeft(), centred(primary, window));
}

void TestPlacement::panel_stays_on_the_screen_data()
{
    QTest::addColumn<QRect>("screen"); // in the screen's own pixels
    QTest::addColumn<int>("dpi");      // 144 is 150 % scaling
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("max");

    const struct {
        const char *name;
        QRect screen;
        int dpi;
    } screens[] = {
        {"1280x720", QRect(0, 0, 1280, 720), 96},
        {"1366x768", QRect(0, 0, 1366, 768), 96},
        {"1920x1080 at 150 %", QRect(0, 0, 1920, 1080), 144},
        {"1600x900 at 150 %", QRect(0, 0, 1600, 900), 144},
        {"1280x720 at 150 %", QRect(0, 0, 1280, 720), 144},
        {"a second monitor right of the first", QRect(1920, 0, 1366, 768), 96},
    };
    // Six screens times five places give thirty rows; the screen's name is put in front to keep
    // the row names unique.
    for (const auto &screen : screens) {
        for (const char *where : {"first run", "top-left", "top-right", "bottom-left", "bottom-right"})
            QTest::addRow("%s, %s", screen.name, where) << screen.screen << screen.dpi << where << QString();
    }
    // The widest bound is cut at the card's edges, not the screen's.
    QTest::newRow("a 2000-digit bound") << QRect(0, 0, 1366, 768) << 96 << "first run" << QString(2000, u'9');
    QTest::newRow("a 2000-digit bound at 150 %, bottom-right")
        << QRect(0, 0, 1920, 1080) << 144 << "bottom-right" << QString(2000, u'9');
    QTest::newRow("a 39-digit bound, bottom-right")
        << QRect(0, 0, 1600, 900) << 144 << "bottom-right" << QStringLiteral("340282366920938463463374607431768211455");
}

void TestPlacement::panel_stays_on_the_screen()
{
    QFETCH(QRect, screen);
    QFETCH(int, dpi);
    QFETCH(QString, where);
    QFETCH(QString, max);
    // With a second monitor the first one is the primary, where a first run
    // opens; the card is placed on the second.
    Layout layout{screen};
    // Of the rows' screens, just the one standing right of another has a positive x.
    const bool second_monitor = screen.x() > 0;
    if (second_monitor)
        layout.prepend(QRect(0, 0, 1920, 1080));

    // This run has no stored position. It also measures the square at this row's scaling, which
    // the corner positions below are computed from.
    write_store(std::nullopt, max);
    const QJsonObject first = probe_json(layout, {QStringLiteral("panel")}, dpi);
    QVERIFY2(!first.isEmpty(), "placement_probe did not report");
    const QRect square = rect_of(first[QStringLiteral("square")]);
    // The screen's area in logical pixels.
    const qreal scale = dpi / 96.0;
    // Window rectangles are in logical pixels: 1920x1080 at 144 dpi becomes 1280x720. Sizes that
    // don't divide evenly are rounded, 1600 / 1.5 to 1067.
    const QRect area(qRound(screen.x() / scale), qRound(screen.y() / scale), qRound(screen.width() / scale),
                     qRound(screen.height() / scale));
    // QRect's right() and bottom() name the last pixel inside, hence the added 1: on a 1280 wide
    // area a 300 wide square starts at 1279 + 1 - 300 = 980.
    const QMap<QString, QPoint> places{
        {QStringLiteral("top-left"), area.topLeft()},
        {QStringLiteral("top-right"), QPoint(area.right() + 1 - square.width(), area.top())},
        {QStringLiteral("bottom-left"), QPoint(area.left(), area.bottom() + 1 - square.height())},
        {QStringLiteral("bottom-right"), area.bottomRight() + QPoint(1, 1) - QPoint(square.width(), square.height())},
    };
    QJsonObject result = first;
    // A first run on a single screen already has its result. On the second monitor the card must
    // be put there by a stored position; "first run" is no key in places, so it falls back to the
    // top-left corner.
    if (where != QLatin1String("first run") || second_monitor) {
        write_store(places.value(where, area.topLeft()), max);
        result = probe_json(layout, {QStringLiteral("panel")}, dpi);
        QVERIFY2(!result.isEmpty(), "placement_probe did not report");
    }

    const auto text = [](const QRect &r) { return QDebug::toString(r); };
    const QRect placed = rect_of(result[QStringLiteral("square")]);
    const QRect open = rect_of(result[QStringLiteral("open")]);
    const QRect card = rect_of(result[QStringLiteral("card")]);
    QVERIFY2(area.contains(placed), qPrintable(text(placed) + QStringLiteral(" outside ") + text(area)));
    if (where != QLatin1String("first run"))
        QCOMPARE(placed.topLeft(), places.value(where));
    QVERIFY2(area.contains(open), qPrintable(text(open) + QStringLiteral(" outside ") + text(area)));
    QVERIFY(open.contains(card));
    const QJsonObject controls = result[QStringLiteral("controls")].toObject();
    // Fixes the number of controls, since the loop below would pass on an empty object.
    QCOMPARE(controls.size(), 10);
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        const QRect control = rect_of(it.value());
        QVERIFY2(card.contains(control), qPrintable(it.key() + QStringLiteral(" outside the card")));
        // Starting behind the current control compares each pair once, 45 pairs for ten controls.
        // Controls that merely touch do not intersect.
        for (auto other = std::next(it); other != controls.end(); ++other)
            QVERIFY2(!control.intersects(rect_of(other.value())),
                     qPrintable(it.key() + QStringLiteral(" overlaps ") + other.key()));
    }
    // Every one of these screens has room for the number above the panel.
    const QRect number = rect_of(result[QStringLiteral("number")]);
    QVERIFY(card.contains(number));
    // The probe reports the height the number needs, so the check holds whatever fonts are
    // installed.
    QVERIFY2(number.height() >= result[QStringLiteral("number_height")].toInt(),
             qPrintable(QStringLiteral("the number is cut to %1 pixels").arg(number.height())));
    // Closing the panel puts the card back where it stood.
    QCOMPARE(rect_of(result[QStringLiteral("closed")]), placed);
}

void TestPlacement::screen_changes_while_running_data()
{
    QTest::addColumn<Layout>("screens");
    QTest::addColumn<StoredPos>("stored");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QRect>("area"); // afterwards

    QTest::newRow("the screen shrinks under a card in its corner")
        << Layout{QRect(0, 0, 1920, 1080)} << StoredPos(QPoint(1920 - window.width(), 1080 - window.height()))
        << QStringList{QStringLiteral("shrink"), QStringLiteral("1280"), QStringLiteral("720")}
        << QRect(0, 0, 1280, 720);
    // The area can contain the window only if the window is itself no larger than 100x90, so
    // moving it is not enough here.
    QTest::newRow("the screen shrinks below the card's size")
        << Layout{QRect(0, 0, 1920, 1080)} << StoredPos(QPoint(10, 10))
        << QStringList{QStringLiteral("shrink"), QStringLiteral("100"), QStringLiteral("90")} << QRect(0, 0, 100, 90);
    QTest::newRow("the second monitor goes away")
        << Layout{QRect(0, 0, 1280, 720), QRect(1280, 0, 1920, 1080)} << StoredPos(QPoint(2500, 600))
        << QStringList{QStringLiteral("remove")} << QRect(0, 0, 1280, 720);
}

void TestPlacement::screen_changes_while_running()
{
    QFETCH(Layout, screens);
    QFETCH(StoredPos, stored);
    QFETCH(QStringList, change);
    QFETCH(QRect, area);

    write_store(stored);
    const QJsonObject result = probe_json(screens, change);
    QVERIFY2(!result.isEmpty(), "placement_probe did not report");
    // The card has to start at the stored place, or the change would test nothing. Every row must
    // store a position, because the optional is read unchecked.
    QCOMPARE(rect_of(result[QStringLiteral("before")]).topLeft(), *stored);
    // Confirms that the screen change took effect in the probe before the window is judged by it.
    QCOMPARE(rect_of(result[QStringLiteral("area")]), area);
    const QRect after = rect_of(result[QStringLiteral("window")]);
    QVERIFY2(area.contains(after), qPrintable(QDebug::toString(after)));
}

// A quit with the panel still open stores the place that a closed card
// would have been moved to, not its place on the monitor that went away.
void TestPlacement::monitor_gone_while_the_panel_is_open()
{
    const Layout two{QRect(0, 0, 1280, 720), QRect(1280, 0, 1920, 1080)};
    write_store(QPoint(2500, 600));
    // The reference run: the monitor goes away with the panel closed, and the store keeps the
    // resulting place for the next start.
    QVERIFY(!probe_json(two, {QStringLiteral("remove")}).isEmpty());
    const QRect closed = start({two[0]});
    // A stored place off the remaining screen would be answered by centring, so any other place
    // shows that the first run stored a usable one.
    QVERIFY(closed.topLeft() != centred(two[0], window));
    // Resets the store, so that both runs begin from the same place on the second monitor.
    write_store(QPoint(2500, 600));
    QVERIFY(!probe_json(two, {QStringLiteral("remove"), QStringLiteral("open")}).isEmpty());
    QCOMPARE(start({two[0]}), closed);
}

// No GUI application is needed, as the windows live in the probe. The core application supplies
// the directory in which run_probe() looks for the probe's executable.
QTEST_GUILESS_MAIN(TestPlacement)
#include "test_placement.moc"
