#include "store_writer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// What the window's thread and the writer's share. Held by both, so that a
// thread left to the process's end never finds it gone.
struct StoreWriter::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Each job is a write's changes, or none for the tidy.
    std::deque<std::optional<StoreChanges>> jobs;
    int handed_over = 0;
    int ended = 0;
    bool stopping = false;
    WriteOutcome last;
    StoreWrite write;
    std::function<void()> tidy;
    // Gone with the writer: nobody to tell any more.
    StoreWriter *owner = nullptr;
    std::thread thread;

    void run()
    {
        std::unique_lock guard(mutex);
        while (true) {
            changed.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;
            const std::optional<StoreChanges> changes = std::move(jobs.front());
            jobs.pop_front();
            guard.unlock();
            if (!changes) {
                tidy();
                guard.lock();
                continue;
            }
            const WriteOutcome outcome = write(*changes);
            guard.lock();
            last = outcome;
            ++ended;
            changed.notify_all();
            // Told on the window's thread.
            if (owner) {
                StoreWriter *const to = owner;
                QMetaObject::invokeMethod(
                    to, [to, outcome] { emit to->finished(outcome); }, Qt::QueuedConnection);
            }
        }
    }
};

StoreWriter::StoreWriter(StoreWrite write_function, std::function<void()> tidy_function)
    : shared(std::make_shared<Shared>())
{
    shared->write = std::move(write_function);
    shared->tidy = std::move(tidy_function);
    shared->owner = this;
}

StoreWriter::~StoreWriter()
{
    {
        const std::lock_guard guard(shared->mutex);
        shared->owner = nullptr;
        shared->stopping = true;
    }
    shared->changed.notify_all();
    if (!shared->thread.joinable())
        return;
    // The schedule's last write has waited for the writes handed over; one
    // that still hangs (a disk gone away) must not hold the process's end up
    // any longer: it ends with the process.
    if (wait(std::chrono::milliseconds(200)))
        shared->thread.join();
    else
        shared->thread.detach();
}

void StoreWriter::start()
{
    // Started by the first job, off the start's way.
    if (!shared->thread.joinable())
        shared->thread = std::thread([state = shared] { state->run(); });
}

void StoreWriter::write(StoreChanges changes)
{
    {
        const std::lock_guard guard(shared->mutex);
        shared->jobs.emplace_back(std::move(changes));
        ++shared->handed_over;
    }
    shared->changed.notify_all();
    start();
}

void StoreWriter::tidy()
{
    if (!shared->tidy)
        return;
    {
        const std::lock_guard guard(shared->mutex);
        shared->jobs.emplace_back(std::nullopt);
    }
    shared->changed.notify_all();
    start();
}

bool StoreWriter::busy() const
{
    const std::lock_guard guard(shared->mutex);
    return shared->ended != shared->handed_over;
}

bool StoreWriter::wait(std::chrono::milliseconds limit)
{
    std::unique_lock guard(shared->mutex);
    return shared->changed.wait_for(guard, limit, [this] { return shared->ended == shared->handed_over; });
}

WriteOutcome StoreWriter::last_outcome() const
{
    const std::lock_guard guard(shared->mutex);
    return shared->last;
}

bool take_store_lock(QLockFile &lock)
{
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return false;
    // A live holder keeps a native lock on the file, which makes the removal
    // fail; the age spares it the moment between creating the file and
    // locking it.
    const QString path = lock.fileName();
    const bool settled = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime()) > 1000;
    return settled && lock.removeStaleLockFile() && lock.tryLock(0);
}
