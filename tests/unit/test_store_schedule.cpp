/*
 * Checks when and how changed settings reach their file: gathered and delayed, at once through
 * write_now(), or when the schedule is destroyed. StoreSchedule watches a QSettings store and
 * hands background writes to a StoreWriter, which one test replaces with a writer it controls by
 * hand. Other tests place a lock file beside the store to stand for another writer, alive or dead.
 * The store is declared before its schedule throughout, so the schedule is destroyed first, while
 * the store still exists.
 */
#include "store_schedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// A writer whose writes end when the test says so.
class HeldWriter final : public StoreWriter {
  public:
    int writes = 0;
    bool under_way = false;

    void write() override
    {
        ++writes;
        under_way = true;
    }
    bool busy() const override { return under_way; }
    // Returns at once instead of blocking, since nobody could call end() during a wait on this
    // same thread.
    bool wait(std::chrono::milliseconds) override { return !under_way; }

    void end(Outcome outcome)
    {
        // Cleared before the signal, so a receiver that asks busy() while handling it finds the
        // writer free for the next write.
        under_way = false;
        emit finished(outcome);
    }
};

// Sets the modification time 10 seconds back, so a lock file looks abandoned without the test
// having to wait. ReadWrite keeps the content, which WriteOnly would cut to nothing.
void make_old(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
}

} // namespace

class TestStoreSchedule : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void changes_are_gathered_into_one_later_write();
    void write_now_data();
    void write_now();
    void refused_write_follows_once_the_lock_is_free();
    void background_write_removes_a_dead_holders_lock();
    void file_is_what_qsettings_writes_data();
    void file_is_what_qsettings_writes();
    void one_write_at_a_time();
    void last_write_lands_last();

  private:
    QString path() const { return folder->filePath(QStringLiteral("store.ini")); }
    std::unique_ptr<QTemporaryDir> folder;
};

// Runs before each test function and each data row. The new folder replaces the former one, which
// is deleted with its files, so no store or lock carries over.
void TestStoreSchedule::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestStoreSchedule::changes_are_gathered_into_one_later_write()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    for (int i = 0; i < 50; ++i)
        store.setValue(QStringLiteral("pos"), QPoint(i, i));
    // QSettings also writes from the event loop on its own. The file must still be missing after
    // this, so the gathering has to hold that write back as well.
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    // The last of the 50 values is the one that counts.
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("pos")).toPoint(), QPoint(49, 49));
}

void TestStoreSchedule::write_now_data()
{
    QTest::addColumn<QByteArray>("lock");
    // How many seconds ago the lock file was last modified; 0 leaves it as just made.
    QTest::addColumn<int>("age_s");
    QTest::addColumn<bool>("written");
    // "held" is a lock this process holds, as a live writer would.
    QTest::newRow("no lock") << QByteArray() << 0 << true;
    QTest::newRow("held by a live writer") << QByteArrayLiteral("held") << 0 << false;
    // Age alone does not free a lock: its holder is this running process, so the write is still
    // refused.
    QTest::newRow("held by a live writer since long ago") << QByteArrayLiteral("held") << 10 << false;
    QTest::newRow("unreadable, left long ago") << QByteArrayLiteral("\x01\x02garbage") << 10 << true;
    // The same bytes as in the row above, but a fresh file may belong to a writer that has not
    // finished filling it in, so it is respected.
    QTest::newRow("unreadable, just made") << QByteArrayLiteral("\x01\x02garbage") << 0 << false;
}

void TestStoreSchedule::write_now()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, age_s);
    QFETCH(bool, written);
    const QString lock_path = path() + QStringLiteral(".lock");
    // Creating the object locks nothing; in rows other than the held ones it stays unlocked.
    QLockFile held(lock_path);
    if (lock == "held") {
        QVERIFY(held.tryLock(0));
    } else if (!lock.isEmpty()) {
        QFile file(lock_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lock);
    }
    if (age_s > 0) {
        QFile file(lock_path);
        // Where the system denies access to a held lock file its age cannot be changed, so the row
        // is skipped. Failing to open a lock nobody holds is an error.
        if (!file.open(QIODevice::ReadWrite)) {
            QVERIFY(lock == "held");
            QSKIP("a lock's holder keeps everyone else from its file here");
        }
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_s), QFileDevice::FileModificationTime));
    }

    QSettings store(path(), QSettings::IniFormat);
    // The store writes once more when destroyed, and would wait for the lock.
    const auto free_lock = qScopeGuard([&] {
        held.unlock();
        QFile::remove(lock_path);
    });
    StoreSchedule schedule(store);
    store.setValue(QStringLiteral("min"), QStringLiteral("5"));
    // The result and the file must agree: a refused write leaves no file behind.
    QCOMPARE(schedule.write_now(), written);
    QCOMPARE(QFile::exists(path()), written);
}

void TestStoreSchedule::refused_write_follows_once_the_lock_is_free()
{
    QLockFile held(path() + QStringLiteral(".lock"));
    QVERIFY(held.tryLock(0));
    QSettings store(path(), QSettings::IniFormat);
    // Frees the lock before the store is destroyed even if a check fails early. After the unlock
    // below, this second one does nothing.
    const auto free_lock = qScopeGuard([&] { held.unlock(); });
    StoreSchedule schedule(store);
    store.setValue(QStringLiteral("min"), QStringLiteral("5"));
    QVERIFY(!schedule.write_now());
    held.unlock();
    // No value changes after the refusal, so the file can appear here just because the refused
    // write is tried again.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("min")).toString(), QStringLiteral("5"));
}

void TestStoreSchedule::background_write_removes_a_dead_holders_lock()
{
    const QString lock_path = path() + QStringLiteral(".lock");
    {
        QFile lock(lock_path);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("\x01\x02garbage");
    }
    make_old(lock_path);
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    store.setValue(QStringLiteral("min"), QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("min")).toString(), QStringLiteral("5"));
    // The abandoned lock is gone, and the writer has left none of its own.
    QVERIFY(!QFile::exists(lock_path));
}

void TestStoreSchedule::file_is_what_qsettings_writes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("plain text") << QVariant(QStringLiteral("99"));
    // These characters have a meaning in an INI file: separators, quotes, the escape sign, line
    // breaks, and the comma that would otherwise split a list.
    QTest::newRow("text QSettings escapes") << QVariant(QStringLiteral("a=b;c\"d\\e\n\t@f,g [h]"));
    // The last character lies outside the 16-bit range and takes two UTF-16 units, so escaping has
    // to handle the pair.
    QTest::newRow("beyond ASCII") << QVariant(QStringLiteral("\u00e9\u4e2d\U0001F600"));
    // QSettings spells its own types with a leading @, so text that starts with one must be
    // escaped or it would come back as a point.
    QTest::newRow("a leading @") << QVariant(QStringLiteral("@Point(1 2)"));
    QTest::newRow("boolean") << QVariant(true);
    QTest::newRow("whole number") << QVariant(40);
    QTest::newRow("point") << QVariant(QPoint(-12, 7));
}

// The background write turns the values into text as QSettings would: the
// file is the one QSettings writes for them, byte for byte, and keeps what
// was there that the program never set.
void TestStoreSchedule::file_is_what_qsettings_writes()
{
    QFETCH(QVariant, value);
    {
        // The store's destructor at the end of the block puts this key into the file before it is
        // copied.
        QSettings before(path(), QSettings::IniFormat);
        before.setValue(QStringLiteral("someone_elses"), QStringLiteral("kept"));
    }
    const QString reference = folder->filePath(QStringLiteral("reference.ini"));
    // Copied before either side adds its values, so both start from the same bytes.
    QVERIFY(QFile::copy(path(), reference));
    {
        QSettings by_qt(reference, QSettings::IniFormat);
        by_qt.setValue(QStringLiteral("key"), value);
        by_qt.setValue(QStringLiteral("pos"), QPoint(3, 4));
    }
    // An unreadable file gives an empty array rather than a failure, so the comparison below can
    // go on polling until the write has landed.
    const auto bytes = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };

    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    store.setValue(QStringLiteral("key"), value);
    store.setValue(QStringLiteral("pos"), QPoint(3, 4));
    QTRY_COMPARE_WITH_TIMEOUT(bytes(path()), bytes(reference), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("key")), value);
}

void TestStoreSchedule::one_write_at_a_time()
{
    QSettings store(path(), QSettings::IniFormat);
    auto held = std::make_unique<HeldWriter>();
    // The schedule takes ownership below, so this plain pointer is valid as long as the schedule
    // lives.
    HeldWriter *writer = held.get();
    StoreSchedule schedule(store, std::move(held));
    store.setValue(QStringLiteral("min"), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(writer->writes, 1, 10000);
    // Changes while it is under way wait for its end. (The store tells
    // only of the first change; the program tells of each.)
    store.setValue(QStringLiteral("min"), QStringLiteral("2"));
    schedule.changed();
    // Three delays are ample for a second write to start if the one under way did not hold it
    // back.
    QTest::qWait(3 * StoreSchedule::WRITE_DELAY_MS);
    QCOMPARE(writer->writes, 1);
    // The change to "2" is still waiting, so ending the first write successfully brings on the
    // second.
    writer->end(StoreWriter::Outcome::Written);
    QTRY_COMPARE_WITH_TIMEOUT(writer->writes, 2, 10000);
    // A lock held elsewhere, or a write that failed: the same values are
    // tried again later.
    writer->end(StoreWriter::Outcome::LockHeld);
    QTRY_COMPARE_WITH_TIMEOUT(writer->writes, 3, 10000);
    writer->end(StoreWriter::Outcome::Failed);
    QTRY_COMPARE_WITH_TIMEOUT(writer->writes, 4, 10000);
    writer->end(StoreWriter::Outcome::Written);
    // Nothing new: nothing more is written.
    QTest::qWait(3 * StoreSchedule::WRITE_DELAY_MS);
    // Four in all: the first value, the second, and two repeats of the second after LockHeld and
    // Failed.
    QCOMPARE(writer->writes, 4);
    QVERIFY(schedule.write_now());
}

// The close's write comes after the background write that is still under
// way, whose older values must not land last.
void TestStoreSchedule::last_write_lands_last()
{
    QSettings store(path(), QSettings::IniFormat);
    {
        StoreSchedule schedule(store);
        for (int i = 0; i < 20; ++i) {
            store.setValue(QStringLiteral("pos"), QPoint(i, i));
            schedule.changed();
            // Twenty waits of a quarter delay span five delays, long enough for background writes
            // to overlap with the changes that follow.
            QTest::qWait(StoreSchedule::WRITE_DELAY_MS / 4);
        }
        // The event loop does not run again before the block ends, so this value depends on the
        // schedule's destruction to be written.
        store.setValue(QStringLiteral("min"), QStringLiteral("last"));
    }
    const QSettings written(path(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("pos")).toPoint(), QPoint(19, 19));
    QCOMPARE(written.value(QStringLiteral("min")).toString(), QStringLiteral("last"));
}

QTEST_GUILESS_MAIN(TestStoreSchedule)
#include "test_store_schedule.moc"
