#include "store_schedule.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

StoreSchedule::StoreSchedule(QSettings &store, QObject *parent)
    : QObject(parent)
    , store(store)
{
    timer.setSingleShot(true);
    timer.setInterval(WRITE_DELAY_MS);
    connect(&timer, &QTimer::timeout, this, &StoreSchedule::write_now);
    // QSettings asks itself to write through an UpdateRequest event posted
    // after each change; catching it turns a write per change into the
    // schedule's. The store still writes when it is destroyed, so nothing set
    // before a normal close is lost.
    store.installEventFilter(this);
}

void StoreSchedule::changed()
{
    if (!timer.isActive())
        timer.start();
}

bool StoreSchedule::write_now()
{
    if (!lock_is_free()) {
        timer.start();
        return false;
    }
    timer.stop();
    store.sync();
    return true;
}

bool StoreSchedule::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &store && event->type() == QEvent::UpdateRequest) {
        changed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool StoreSchedule::lock_is_free()
{
    // QSettings waits for its lock file without a limit, and takes a lock it
    // cannot read (left by a process killed while taking it, or made on
    // another host) for a live one until it is 30 s old: the window would
    // freeze that long. So the store writes only when the lock is free, and
    // removes a dead holder's lock first. The registry, and a folder not made
    // yet, hold no lock file.
    const QString lock_path = store.fileName() + QStringLiteral(".lock");
    QLockFile lock(lock_path);
    if (!QFileInfo(lock_path).dir().exists() || lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return true;
    // A live holder keeps a native lock on the file, which makes the removal
    // fail; the age spares it the moment between creating the file and
    // locking it.
    const bool settled = QFileInfo(lock_path).lastModified().msecsTo(QDateTime::currentDateTime()) > 1000;
    return settled && lock.removeStaleLockFile() && lock.tryLock(0);
}
