// Hotkey activations in bursts, from threads of the facility's own: each one
// draws exactly once, however many arrive before the GUI thread gets to them,
// and memory does not grow with their number.

#include "escape_line_edit.h"
#include "fake_hotkey_facility.h"
#include "vartel_rng.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// AddressSanitizer keeps freed memory in quarantine, resident: under it the
// memory figure says nothing about the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_measurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif
#else
constexpr bool memory_is_measurable = true;
#endif

// A draw on an invalid range prints exactly one line, so the lines count
// the draws. The capture is read by size, so it can be read while it runs.
class LineCounter {
  public:
    LineCounter()
    {
        if (!file.open())
            qFatal("LineCounter: no temporary file for standard output");
        std::fflush(stdout);
        saved = dup(fileno(stdout));
        dup2(file.handle(), fileno(stdout));
    }
    ~LineCounter()
    {
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
    }
    qint64 count(qint64 line_length)
    {
        std::fflush(stdout);
        return QFileInfo(file.fileName()).size() / line_length;
    }

  private:
    QTemporaryFile file;
    int saved = -1;
};

long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

} // namespace

class TestActivationLoad : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void one_draw_per_activation_data();
    void one_draw_per_activation();

  private:
    QTemporaryDir config;
};

void TestActivationLoad::initTestCase()
{
    QVERIFY(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
}

void TestActivationLoad::one_draw_per_activation_data()
{
    QTest::addColumn<int>("bursts");
    QTest::addColumn<int>("burst_size");
    QTest::addColumn<int>("threads");
    QTest::newRow("100 bursts of 100 from one thread") << 100 << 100 << 1;
    QTest::newRow("10 bursts of 1000 from four threads at once") << 10 << 1000 << 4;
    QTest::newRow("10000 one at a time") << 10000 << 1 << 1;
}

void TestActivationLoad::one_draw_per_activation()
{
    QFETCH(int, bursts);
    QFETCH(int, burst_size);
    QFETCH(int, threads);
    {
        QSettings store(QStringLiteral("Vartel RNG"), QStringLiteral("Settings"));
        store.clear();
        store.setValue(QStringLiteral("min"), QStringLiteral("x"));
        store.setValue(QStringLiteral("interval"), QStringLiteral("0"));
    }
    const auto hotkeys = std::make_shared<FakeHotkeyFacility::State>();
    LineCounter lines;
    const qint64 line_length = qstrlen("Invalid input in settings\n");
    VartelRNG window(std::make_unique<FakeHotkeyFacility>(hotkeys));
    QCOMPARE(lines.count(line_length), 1); // the first draw

    long warm = -1;
    qint64 expected = 1;
    for (int burst = 0; burst < bursts; ++burst) {
        // The whole burst is handed over before the GUI thread runs a draw.
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&hotkeys, burst_size, threads] {
                for (int i = 0; i < burst_size / threads; ++i)
                    FakeHotkeyFacility::fire(hotkeys, "ctrl+alt+r");
            });
        }
        for (auto &sender : senders)
            sender.join();
        expected += burst_size / threads * threads;
        QTRY_COMPARE(lines.count(line_length), expected);
        if (burst == bursts / 10)
            warm = resident_kib();
    }
    QCOMPARE(lines.count(line_length), qint64(1) + bursts * (burst_size / threads * threads));
    // Nothing is kept per activation; allow for the allocator's noise.
    const long grown = resident_kib() - warm;
    // On standard error: standard output is the count.
    std::fprintf(stderr, "resident memory after the first tenth: %ld KiB, growth since: %ld KiB\n", warm, grown);
    if (memory_is_measurable)
        QVERIFY2(grown < 2048, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    QVERIFY(window.min_input->text() == QStringLiteral("x"));
}

QTEST_MAIN(TestActivationLoad)
#include "test_activation_load.moc"
