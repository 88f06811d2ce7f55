/*
 * Drives a StoreSchedule over an ini file in a temporary folder that is new for each test. Values
 * set in quick succession must gather into one delayed write, write_now() or the schedule's end
 * must put the rest on disk, and a lock or a failure may delay a write but not lose what it
 * carried. Some tests use the default writer and read the file back through a second QSettings;
 * others pass a StoreWriter built on a function, either a HeldWrites that blocks until the test
 * calls end(), or a lambda with a ready answer. Printed lines are caught by a StdoutCapture, which
 * has to exist before the event that prints.
 */
#include "store_schedule.h"

#include "stdout_capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Writes that end when the test says so, and what each carried.
struct HeldWrites {
    // Guards both vectors: a write sits blocked in one thread while the test goes on calling
    // count(), last() and end() from another.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StoreChanges> started;
    // A queue, so end() may be called before the write that will use the outcome has started. Each
    // write takes one from the front.
    std::vector<WriteOutcome> endings;

    StoreWrite write()
    {
        // The function captures this, so the HeldWrites must outlive the StoreWriter that holds
        // the function. The tests declare it before the schedule, as locals are destroyed in
        // reverse order.
        return [this](const StoreChanges &changes) {
            std::unique_lock guard(mutex);
            started.push_back(changes);
            changed.notify_all();
            // The wait gives up the mutex while it sleeps, which lets the test look at a held
            // write and end it. The predicate covers an outcome queued beforehand as well as a
            // spurious wakeup.
            changed.wait(guard, [this] { return !endings.empty(); });
            const WriteOutcome outcome = endings.front();
            endings.erase(endings.begin());
            return outcome;
        };
    }
    void end(WriteOutcome outcome)
    {
        const std::lock_guard guard(mutex);
        endings.push_back(std::move(outcome));
        changed.notify_all();
    }
    int count()
    {
        const std::lock_guard guard(mutex);
        return int(started.size());
    }
    StoreChanges last()
    {
        const std::lock_guard guard(mutex);
        // The vector must not be empty: call this once count() has been seen to be at least 1. The
        // copy stays valid when a later write makes the vector grow.
        return started.back();
    }
};

void write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // Truncate makes the text the file's whole content, also over a file that the schedule has
    // written.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Dates a file ten seconds back, so that a lock looks long abandoned without the test having to
// wait. setFileTime() needs the file open.
void make_old(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
}

// The default-constructed outcome serves as the successful write.
const WriteOutcome WRITTEN;
const WriteOutcome FULL{WriteOutcome::Kind::Failed, QStringLiteral("cannot write store.ini: No space left on device")};
const WriteOutcome LOCKED{WriteOutcome::Kind::LockHeld, {}};

} // namespace

class TestStoreSchedule : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void changes_are_gathered_into_one_later_write();
    void only_the_card_s_changes_go_over_the_file_on_disk();
    void a_line_qsettings_cannot_read_does_not_stop_the_writes();
    void write_now_data();
    void write_now();
    void background_write_removes_a_dead_holders_lock();
    void one_write_at_a_time_and_failed_ones_again();
    void a_failed_write_says_so_once_and_again_when_it_lands();
    void a_last_write_that_cannot_land_ends_and_says_so();
    void last_write_lands_last();

  private:
    QString path() const { return folder->filePath(QStringLiteral("store.ini")); }
    std::unique_ptr<QTemporaryDir> folder;
};

void TestStoreSchedule::init()
{
    // Qt Test runs init() before each test function and each data row. Assigning the new folder
    // deletes the previous one, with its store and any lock left in it.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestStoreSchedule::changes_are_gathered_into_one_later_write()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    // Fifty values for one key without a return to the event loop: only the last, (49, 49), may be
    // on disk afterwards.
    for (int i = 0; i < 50; ++i)
        schedule.set(QStringLiteral("pos"), QPoint(i, i));
    QCoreApplication::processEvents();
    // One pass over the pending events must not write yet; the file comes when the delay has run
    // out.
    QVERIFY(!QFile::exists(path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("pos")).toPoint(), QPoint(49, 49));
    QCOMPARE(schedule.value(QStringLiteral("pos")), QVariant(QPoint(49, 49)));
}

// Another program's edits while the card runs stay, as plain QSettings
// leaves them: its keys, the keys it removed, and the card's own it changed
// that the card has not set since.
void TestStoreSchedule::only_the_card_s_changes_go_over_the_file_on_disk()
{
    write_file(path(), "[General]\nmin=1\nmax=9\n\n[Other]\nfoo=bar\nlegacy=1\n");
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    // Reading min shows that the file's first state is loaded, so stale values exist in memory
    // when the file changes below.
    QCOMPARE(schedule.value(QStringLiteral("min")).toString(), QStringLiteral("1"));
    schedule.set(QStringLiteral("pos"), QPoint(1, 2));
    QVERIFY(schedule.write_now());
    // Plays the other program: max goes from 9 to 7, Other/foo is edited and Other/legacy is gone.
    // The next write sets pos alone and must not bring the old three back.
    write_file(path(), "[General]\nmin=1\nmax=7\npos=@Point(1 2)\n\n[Other]\nfoo=EDITED\n");
    schedule.set(QStringLiteral("pos"), QPoint(500, 400));
    QVERIFY(schedule.write_now());
    const QSettings written(path(), QSettings::IniFormat);
    QCOMPARE(written.allKeys(), (QStringList{QStringLiteral("Other/foo"), QStringLiteral("max"), QStringLiteral("min"),
                                             QStringLiteral("pos")}));
    QCOMPARE(written.value(QStringLiteral("max")).toString(), QStringLiteral("7"));
    QCOMPARE(written.value(QStringLiteral("pos")).toPoint(), QPoint(500, 400));
    QCOMPARE(written.value(QStringLiteral("Other/foo")).toString(), QStringLiteral("EDITED"));
}

void TestStoreSchedule::a_line_qsettings_cannot_read_does_not_stop_the_writes()
{
    // Neither "oops" nor "foo" has an equals sign, so neither is a key with a value. What remains
    // after the write is bar=1 and the new min.
    write_file(path(), "oops\n[Other]\nfoo\nbar=1\n");
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    schedule.set(QStringLiteral("min"), QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(QSettings(path(), QSettings::IniFormat).contains(QStringLiteral("min")), 10000);
    const QSettings written(path(), QSettings::IniFormat);
    QCOMPARE(written.allKeys(), (QStringList{QStringLiteral("Other/bar"), QStringLiteral("min")}));
}

void TestStoreSchedule::write_now_data()
{
    QTest::addColumn<QByteArray>("lock");
    // Above 0, the lock file is dated back by make_old(), which takes ten seconds whatever the
    // number here.
    QTest::addColumn<int>("age_s");
    QTest::addColumn<bool>("written");
    // "held" is a lock this process holds, as a live writer would.
    QTest::newRow("no lock") << QByteArray() << 0 << true;
    QTest::newRow("held by a live writer") << QByteArrayLiteral("held") << 0 << false;
    QTest::newRow("unreadable, left long ago") << QByteArrayLiteral("\x01\x02garbage") << 10 << true;
    // Left by a process killed as it made it: gone once a second old.
    QTest::newRow("unreadable, just made") << QByteArrayLiteral("\x01\x02garbage") << 0 << true;
}

void TestStoreSchedule::write_now()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, age_s);
    QFETCH(bool, written);
    const QString lock_path = path() + QStringLiteral(".lock");
    QLockFile held(lock_path);
    if (lock == "held") {
        // Zero means no waiting. The lock stays held until unlock() below, so the first
        // write_now() finds it taken for its whole time.
        QVERIFY(held.tryLock(0));
    } else if (!lock.isEmpty()) {
        write_file(lock_path, lock);
    }
    if (age_s > 0)
        make_old(lock_path);

    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    schedule.set(QStringLiteral("min"), QStringLiteral("5"));
    StdoutCapture output;
    QElapsedTimer took;
    took.start();
    QCOMPARE(schedule.write_now(), written);
    // The row with the held lock may use up the whole limit; the extra second is slack for a slow
    // machine.
    QVERIFY(took.elapsed() < StoreSchedule::LAST_WRITE_LIMIT.count() + 1000);
    QCOMPARE(QFile::exists(path()), written);
    if (!written) {
        // However long the lock was waited for, giving up prints one line.
        QCOMPARE(output.lines().size(), 1);
        held.unlock();
        // Still to be written, whenever the schedule is asked again.
        QVERIFY(schedule.write_now());
    }
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("min")).toString(), QStringLiteral("5"));
}

void TestStoreSchedule::background_write_removes_a_dead_holders_lock()
{
    const QString lock_path = path() + QStringLiteral(".lock");
    write_file(lock_path, "\x01\x02garbage");
    make_old(lock_path);
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    schedule.set(QStringLiteral("min"), QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("min")).toString(), QStringLiteral("5"));
    // The abandoned lock is gone, and the write has left none of its own behind.
    QVERIFY(!QFile::exists(lock_path));
}

void TestStoreSchedule::one_write_at_a_time_and_failed_ones_again()
{
    QSettings store(path(), QSettings::IniFormat);
    HeldWrites writes;
    StoreSchedule schedule(store, std::make_unique<StoreWriter>(writes.write()));
    // Declared after the schedule, so it runs first on the way out, also when a failed check
    // returns early. The ten spare outcomes let a write that is still blocked end before the
    // schedule is destroyed.
    const auto finish = qScopeGuard([&] {
        for (int i = 0; i < 10; ++i)
            writes.end(WRITTEN);
    });
    schedule.set(QStringLiteral("min"), QStringLiteral("1"));
    schedule.set(QStringLiteral("pos"), QPoint(1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 1, 10000);
    // Set while it is under way: the next write, after its end.
    schedule.set(QStringLiteral("pos"), QPoint(2, 2));
    // Three delays give a second write ample time to start if the first one did not hold it back.
    QTest::qWait(3 * StoreSchedule::WRITE_DELAY_MS);
    QCOMPARE(writes.count(), 1);
    writes.end(WRITTEN);
    // Only what was set since the last write.
    QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 2, 10000);
    QCOMPARE(writes.last(), (StoreChanges{{QStringLiteral("pos"), QPoint(2, 2)}}));
    // A lock held elsewhere, or a write that failed: what it carried is
    // tried again, with what was set meanwhile over it.
    schedule.set(QStringLiteral("max"), QStringLiteral("9"));
    writes.end(LOCKED);
    QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 3, 10000);
    // The write that met the lock carried pos, and max was set while it ran, so the third write
    // carries both.
    QCOMPARE(writes.last(),
             (StoreChanges{{QStringLiteral("max"), QStringLiteral("9")}, {QStringLiteral("pos"), QPoint(2, 2)}}));
    {
        StdoutCapture output;
        writes.end(FULL);
        QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 4, 10000);
    }
    QCOMPARE(writes.last().size(), 2);
    writes.end(WRITTEN);
    // Nothing new: nothing more is written.
    QTest::qWait(3 * StoreSchedule::WRITE_DELAY_MS);
    QCOMPARE(writes.count(), 4);
    // No outcome is left in the queue, so a write started here would block. With nothing pending,
    // write_now() reports success.
    QVERIFY(schedule.write_now());
}

void TestStoreSchedule::a_failed_write_says_so_once_and_again_when_it_lands()
{
    QSettings store(path(), QSettings::IniFormat);
    HeldWrites writes;
    const WriteOutcome read_only{WriteOutcome::Kind::Failed, QStringLiteral("cannot lock store.ini:\nread-only")};
    // Queued before the schedule exists, so no write has to wait: two failures with the same
    // cause, then one that lands.
    for (const WriteOutcome &outcome : {read_only, read_only, WRITTEN})
        writes.end(outcome);
    StoreSchedule schedule(store, std::make_unique<StoreWriter>(writes.write()));
    QSignalSpy problems(&schedule, &StoreSchedule::problem_changed);
    StdoutCapture output;
    schedule.set(QStringLiteral("min"), QStringLiteral("1"));
    // Tried again until it lands.
    QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 2, 10000);
    // Three writes but two signals: the second failure has the cause of the first and is not
    // announced again.
    QCOMPARE(writes.count(), 3);
    // The line break in the cause is printed as a backslash and an n, to keep one event on one
    // line. The signal below carries the cause unescaped.
    QCOMPARE(output.lines(), (QStringList{QStringLiteral("Failed to save settings: cannot lock store.ini:\\nread-only"),
                                          QStringLiteral("Settings saved")}));
    QCOMPARE(problems.at(0).at(0).toString(), read_only.cause);
    QCOMPARE(problems.at(1).at(0).toString(), QString());
    QVERIFY(schedule.problem().isEmpty());
}

void TestStoreSchedule::a_last_write_that_cannot_land_ends_and_says_so()
{
    QSettings store(path(), QSettings::IniFormat);
    // Atomic because the write function may read it in another thread than the one that clears it
    // below.
    std::atomic<bool> full = true;
    StoreSchedule schedule(
        store, std::make_unique<StoreWriter>([&full](const StoreChanges &) { return full ? FULL : WRITTEN; }));
    schedule.set(QStringLiteral("min"), QStringLiteral("1"));
    {
        StdoutCapture output;
        QElapsedTimer took;
        took.start();
        QVERIFY(!schedule.write_now());
        // The lower bound shows that write_now() keeps trying up to the limit instead of giving up
        // at the first failure. The 100 ms allow for timer inaccuracy.
        QVERIFY(took.elapsed() >= StoreSchedule::LAST_WRITE_LIMIT.count() - 100);
        QVERIFY(took.elapsed() < StoreSchedule::LAST_WRITE_LIMIT.count() + 1000);
        QCOMPARE(
            output.lines(),
            (QStringList{QStringLiteral("Failed to save settings: cannot write store.ini: No space left on device"),
                         QStringLiteral("Failed to save settings before the end: cannot write store.ini: No space "
                                        "left on device")}));
    }
    // The value is still unsaved when the schedule is destroyed. With the flag cleared, a last
    // write at that point can land.
    full = false;
}

// The close's write comes after the background write that is still under
// way, whose older values must not land last.
void TestStoreSchedule::last_write_lands_last()
{
    QSettings store(path(), QSettings::IniFormat);
    {
        StoreSchedule schedule(store);
        // Twenty sets a quarter of a delay apart stretch over about five delays instead of falling
        // into one.
        for (int i = 0; i < 20; ++i) {
            schedule.set(QStringLiteral("pos"), QPoint(i, i));
            QTest::qWait(StoreSchedule::WRITE_DELAY_MS / 4);
        }
        // The block ends right after this without a return to the event loop, so the schedule's
        // destruction has to write it.
        schedule.set(QStringLiteral("min"), QStringLiteral("last"));
    }
    const QSettings written(path(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("pos")).toPoint(), QPoint(19, 19));
    QCOMPARE(written.value(QStringLiteral("min")).toString(), QStringLiteral("last"));
}

// The guiless main provides a QCoreApplication, whose event loop the delayed writes need, and no
// widgets are used here.
QTEST_GUILESS_MAIN(TestStoreSchedule)
#include "test_store_schedule.moc"
