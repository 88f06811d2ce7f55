// The store as an INI file, written on a thread of its own. QSettings keeps
// one in-memory copy per file for all its objects in a process, and holds
// that copy's mutex through a whole write, fsyncs included: a second
// QSettings on the same file, written on another thread, would hold up every
// value the window sets meanwhile. So the values are copied out of the
// window's store; under the store's lock, a QSettings of the thread's own
// sets them over a copy of the file in memory, and its text replaces the
// store's file, as QSettings itself would have written it.

#include "store_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The folder of the scratch files: a memory file system where one is to be
// had, so that the scratch file's own lock and fsync touch no disk. The
// user's runtime folder is theirs alone; in a folder that others write to
// (/dev/shm, the temporary folder) the files go into one of the process's
// own, unguessable and closed to others, so that nobody can put a link
// where the next scratch file will be.
QString scratch_folder()
{
    static const QString runtime = [] {
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QFileInfo info(folder);
        return !folder.isEmpty() && info.isDir() && info.isWritable() ? folder : QString();
    }();
    if (!runtime.isEmpty())
        return runtime;
    static const QTemporaryDir own = [] {
        const QString shm = QStringLiteral("/dev/shm");
        if (QFileInfo(shm).isDir()) {
            QTemporaryDir in_memory(shm + QStringLiteral("/vartel-rng-XXXXXX"));
            if (in_memory.isValid())
                return in_memory;
        }
        return QTemporaryDir(QDir::tempPath() + QStringLiteral("/vartel-rng-XXXXXX"));
    }();
    return own.isValid() ? own.path() : QDir::tempPath();
}

// A scratch file for each write: QSettings keeps what it read of a file for
// later objects on the same file, and must never take that for the scratch
// file's next content, nor see two objects of different threads on one file.
QString scratch_path()
{
    static std::atomic<int> writes = 0;
    return QStringLiteral("%1/vartel-rng-store-%2-%3.ini")
        .arg(scratch_folder())
        .arg(QCoreApplication::applicationPid())
        .arg(++writes);
}

// The store's file as QSettings would write it with `values` set: what it
// holds now (keys and their order), with `values` over it.
std::optional<QByteArray> ini_text(const QString &path, const QSettings::SettingsMap &values)
{
    const QString scratch = scratch_path();
    const auto cleanup = qScopeGuard([&scratch] { QFile::remove(scratch); });
    if (QFile::exists(path)) {
        QFile from(path);
        QFile to(scratch);
        if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly) || to.write(from.readAll()) < 0)
            return std::nullopt;
    }
    {
        QSettings ini(scratch, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return std::nullopt;
    }
    QFile file(scratch);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

StoreWriter::Outcome write_file(const QString &path, const QSettings::SettingsMap &values)
{
    // A first run's folder, as QSettings would make it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!take_store_lock(lock))
        return lock.error() == QLockFile::LockFailedError ? StoreWriter::Outcome::LockHeld
                                                          : StoreWriter::Outcome::Failed;
    const std::optional<QByteArray> text = ini_text(path, values);
    if (!text)
        return StoreWriter::Outcome::Failed;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit())
        return StoreWriter::Outcome::Failed;
    return StoreWriter::Outcome::Written;
}

class FileStoreWriter final : public StoreWriter {
  public:
    explicit FileStoreWriter(QSettings &store)
        : store(store)
        , path(store.fileName())
    {
    }

    ~FileStoreWriter() override
    {
        if (!thread.joinable())
            return;
        // What was handed over is written before the thread goes.
        {
            const std::lock_guard guard(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    FileStoreWriter(const FileStoreWriter &) = delete;
    FileStoreWriter &operator=(const FileStoreWriter &) = delete;

    void write() override
    {
        QSettings::SettingsMap values;
        for (const QString &key : store.allKeys())
            values.insert(key, store.value(key));
        {
            const std::lock_guard guard(mutex);
            waiting.push_back(std::move(values));
            ++handed_over;
        }
        changed.notify_all();
        // Started by the first write, off the start's way.
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }

    bool busy() const override
    {
        const std::lock_guard guard(mutex);
        return ended != handed_over;
    }

    bool wait(std::chrono::milliseconds limit) override
    {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, limit, [this] { return ended == handed_over; });
    }

  private:
    void run()
    {
        std::unique_lock guard(mutex);
        while (true) {
            changed.wait(guard, [this] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                return;
            const QSettings::SettingsMap values = std::move(waiting.front());
            waiting.pop_front();
            guard.unlock();
            const Outcome outcome = write_file(path, values);
            // Told on the window's thread; dropped if the writer is gone by then.
            QMetaObject::invokeMethod(
                this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
            guard.lock();
            ++ended;
            changed.notify_all();
        }
    }

    QSettings &store;
    const QString path;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<QSettings::SettingsMap> waiting;
    int handed_over = 0;
    int ended = 0;
    bool stopping = false;
    std::thread thread;
};

} // namespace

std::unique_ptr<StoreWriter> file_store_writer(QSettings &store)
{
    return std::make_unique<FileStoreWriter>(store);
}
