#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class QLockFile;
class QSettings;

// Where the store's values are written to disk. A file's writes run on a
// thread of their own, so that a slow disk (each write is a whole file and
// two fsyncs) never holds the window up; the registry takes them on the
// caller's thread. Which one the native store has is one file a platform;
// CMake picks it.
class StoreWriter : public QObject {
    Q_OBJECT

  public:
    enum class Outcome {
        Written,
        // Another live process holds the store's lock: nothing was written.
        LockHeld,
        // The file could not be written (a full disk, a folder without rights).
        Failed,
    };

    // The writer of `store`, which is in the native format and must outlive it.
    static std::unique_ptr<StoreWriter> create(QSettings &store);

    // Writes everything the store holds at this moment; `finished` tells how
    // it went. Returns at once where the write runs on a thread of its own.
    // One write at a time: never while busy().
    virtual void write() = 0;
    virtual bool busy() const = 0;
    // Waits, at most `limit`, for the write under way to end; whether it has.
    virtual bool wait(std::chrono::milliseconds limit) = 0;

  signals:
    void finished(StoreWriter::Outcome outcome);

  protected:
    StoreWriter() = default;
};

// The writer of a store kept in an INI file, on a thread of its own: what
// StoreWriter::create gives for every file store.
std::unique_ptr<StoreWriter> file_store_writer(QSettings &store);

// Takes the store's lock file without waiting for it. QSettings waits for
// its lock without a limit, and takes a lock it cannot read (left by a
// process killed while taking it, or made on another host) for a live one
// until it is 30 s old: so the store is written only when the lock is free,
// and a dead holder's lock is removed first. Works from any thread.
bool take_store_lock(QLockFile &lock);
