#include "store_schedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestStoreSchedule : public QObject {
    Q_OBJECT

private slots:
    void init();
    void changes_are_gathered_into_one_later_write();
    void write_now_data();
    void write_now();
    void refused_write_follows_once_the_lock_is_free();

private:
    QString path() const { return folder->filePath(QStringLiteral("store.ini")); }
    std::unique_ptr<QTemporaryDir> folder;
};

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
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("pos")).toPoint(), QPoint(49, 49));
}

void TestStoreSchedule::write_now_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<int>("age_s");
    QTest::addColumn<bool>("written");
    // "held" is a lock this process holds, as a live writer would.
    QTest::newRow("no lock") << QByteArray() << 0 << true;
    QTest::newRow("held by a live writer") << QByteArrayLiteral("held") << 0 << false;
    QTest::newRow("held by a live writer since long ago") << QByteArrayLiteral("held") << 10 << false;
    QTest::newRow("unreadable, left long ago") << QByteArrayLiteral("\x01\x02garbage") << 10 << true;
    QTest::newRow("unreadable, just made") << QByteArrayLiteral("\x01\x02garbage") << 0 << false;
}

void TestStoreSchedule::write_now()
{
    QFETCH(QByteArray, lock);
    QFETCH(int, age_s);
    QFETCH(bool, written);
    const QString lock_path = path() + QStringLiteral(".lock");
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
    QCOMPARE(schedule.write_now(), written);
    QCOMPARE(QFile::exists(path()), written);
}

void TestStoreSchedule::refused_write_follows_once_the_lock_is_free()
{
    QLockFile held(path() + QStringLiteral(".lock"));
    QVERIFY(held.tryLock(0));
    QSettings store(path(), QSettings::IniFormat);
    const auto free_lock = qScopeGuard([&] { held.unlock(); });
    StoreSchedule schedule(store);
    store.setValue(QStringLiteral("min"), QStringLiteral("5"));
    QVERIFY(!schedule.write_now());
    held.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path()), 10000);
    QCOMPARE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("min")).toString(), QStringLiteral("5"));
}

QTEST_GUILESS_MAIN(TestStoreSchedule)
#include "test_store_schedule.moc"
