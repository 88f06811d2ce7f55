#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLockFile;
class QSettings;

// The card's own changes since its last write: keys (with their group, as
// QSettings names them) and their values, none for a key removed.
using StoreChanges = QList<std::pair<QString, std::optional<QVariant>>>;

struct WriteOutcome {
    enum class Kind {
        Written,
        // Another live process holds the store's lock: nothing was written.
        LockHeld,
        // The store could not be written (a full disk, a folder without rights).
        Failed,
    };
    Kind kind = Kind::Written;
    // What failed, in a user's words, with the file it concerns.
    QString cause;
};

// One write, as the platform's store takes it: the changes set over the
// store as it is at that moment, and nothing else. Runs on the writer's
// thread.
using StoreWrite = std::function<WriteOutcome(const StoreChanges &changes)>;

// Where the store's changes are written: a thread of its own, so that a slow
// disk (a whole file and an fsync) never holds the window up. What a write
// does is the platform's (one file a platform; CMake picks it).
class StoreWriter final : public QObject {
    Q_OBJECT

  public:
    // The writer of `store`, which is in the native format.
    static std::unique_ptr<StoreWriter> create(const QSettings &store);

    // `write` runs each write; `tidy` once, on the writer's thread, when
    // tidy() is asked for (what a killed process left behind).
    explicit StoreWriter(StoreWrite write, std::function<void()> tidy = {});
    // Lets the writes handed over end first, unless one does not end within
    // 0.2 s (the schedule's last write has waited for them already): the
    // thread is then left to the process's end.
    ~StoreWriter() override;

    // Hands `changes` over; `finished` tells how it went. One write at a
    // time: never while busy().
    void write(StoreChanges changes);
    bool busy() const;
    // Waits, at most `limit`, for the writes handed over to end; whether they have.
    bool wait(std::chrono::milliseconds limit);
    // How the last write that ended went.
    WriteOutcome last_outcome() const;
    void tidy();

  signals:
    void finished(const WriteOutcome &outcome);

  private:
    struct Shared;
    void start();

    std::shared_ptr<Shared> shared;
};

// A write of the store kept in the INI file at `path`, as QSettings writes
// it on Unix systems: under the store's lock, the changes set over the file as it is on disk,
// the whole file written again in QSettings' form and put in place at once.
StoreWrite file_store_write(const QString &path);
// Removes what a write killed on its way left in the store's folder (a
// half-written file of its own, a lock whose holder is gone) and what older
// releases left in the user's memory folders.
std::function<void()> file_store_tidy(const QString &path);

// Takes the store's lock file without waiting for it. QSettings waits for
// its lock without a limit, and takes a lock it cannot read (left by a
// process killed while taking it, or made on another host) for a live one
// until it is 30 s old: so the store is written only when the lock is free,
// and a dead holder's lock is removed first. Works from any thread.
bool take_store_lock(QLockFile &lock);
