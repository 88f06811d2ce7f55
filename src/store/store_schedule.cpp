#include "store_schedule.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <algorithm>

StoreSchedule::StoreSchedule(QSettings &store, QObject *parent)
    : StoreSchedule(store, StoreWriter::create(store), parent)
{
}

StoreSchedule::StoreSchedule(QSettings &store, std::unique_ptr<StoreWriter> store_writer, QObject *parent)
    : QObject(parent)
    , store(store)
    , writer(std::move(store_writer))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &StoreSchedule::write_soon);
    connect(writer.get(), &StoreWriter::finished, this, &StoreSchedule::written);
    // QSettings asks itself to write through an UpdateRequest event posted
    // after each change; catching it turns a write per change into the
    // schedule's.
    store.installEventFilter(this);
}

StoreSchedule::~StoreSchedule()
{
    // The store would write itself when destroyed, waiting for its lock
    // without a limit, whenever anything was set: the last write is this.
    if (ever_changed)
        write_now();
}

void StoreSchedule::changed()
{
    ever_changed = true;
    unwritten = true;
    if (!timer.isActive())
        timer.start(WRITE_DELAY_MS);
}

void StoreSchedule::write_soon()
{
    // One write at a time; the next one goes after this one's end.
    if (writer->busy()) {
        timer.start(WRITE_DELAY_MS);
        return;
    }
    unwritten = false;
    writer->write();
}

void StoreSchedule::written(StoreWriter::Outcome outcome)
{
    switch (outcome) {
    case StoreWriter::Outcome::Written:
        failures = 0;
        return;
    case StoreWriter::Outcome::LockHeld:
        // Another writer's write is over in a moment.
        unwritten = true;
        timer.start(WRITE_DELAY_MS);
        return;
    case StoreWriter::Outcome::Failed:
        // Tried again, later and later: a file that someone holds open
        // (Windows lets no one replace it then) is free again soon, a folder
        // without rights may never be.
        unwritten = true;
        failures = std::min(failures + 1, MAX_RETRY_DOUBLINGS);
        timer.start(WRITE_DELAY_MS << failures);
        return;
    }
}

bool StoreSchedule::write_now()
{
    // The write under way carries older values: it must not land last.
    writer->wait(LAST_WRITE_WAIT);
    if (!lock_is_free()) {
        timer.start(WRITE_DELAY_MS);
        return false;
    }
    timer.stop();
    unwritten = false;
    // On this thread, through the store itself, so that it has nothing left
    // to write when it is destroyed.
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
    // The registry, and a folder not made yet, hold no lock file. A lock
    // that cannot be made at all is not waited for either: QSettings then
    // fails as it would.
    const QString lock_path = store.fileName() + QStringLiteral(".lock");
    if (!QFileInfo(lock_path).dir().exists())
        return true;
    QLockFile lock(lock_path);
    return take_store_lock(lock) || lock.error() != QLockFile::LockFailedError;
}
