// The store as an INI file, written on a thread of its own. QSettings keeps
// one in-memory copy per file for all its objects in a process, and holds
// that copy's mutex through a whole write, fsyncs included: a second
// QSettings on the same file, written on another thread, would hold up every
// value the window sets meanwhile. So the values are copied out of the
// window's store, turned into the INI text by a QSettings of the thread's own
// on a scratch file in the runtime folder (memory, where there is one), and
// that text replaces the store's file under the store's lock, as QSettings
// itself would write it.

#include "store_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A scratch file of its own for each writer: QSettings must never see two
// objects of different threads on one file.
QString scratch_path()
{
    static std::atomic<int> writers = 0;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QStringLiteral("%1/vartel-rng-store-%2-%3.ini")
        .arg(folder)
        .arg(QCoreApplication::applicationPid())
        .arg(++writers);
}

// `values` as QSettings writes them to an INI file.
std::optional<QByteArray> ini_text(const QString &scratch, const QSettings::SettingsMap &values)
{
    {
        QSettings ini(scratch, QSettings::IniFormat);
        ini.clear();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            QFile::remove(scratch);
            return std::nullopt;
        }
    }
    QFile file(scratch);
    std::optional<QByteArray> text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    file.close();
    file.remove();
    return text;
}

StoreWriter::Outcome write_file(const QString &path, const QString &scratch, const QSettings::SettingsMap &values)
{
    const std::optional<QByteArray> text = ini_text(scratch, values);
    if (!text)
        return StoreWriter::Outcome::Failed;
    // A first run's folder, as QSettings would make it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!take_store_lock(lock))
        return lock.error() == QLockFile::LockFailedError ? StoreWriter::Outcome::LockHeld
                                                          : StoreWriter::Outcome::Failed;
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
        , scratch(scratch_path())
        , thread([this] { run(); })
    {
    }

    ~FileStoreWriter() override
    {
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
            const Outcome outcome = write_file(path, scratch, values);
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
    const QString scratch;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<QSettings::SettingsMap> waiting;
    int handed_over = 0;
    int ended = 0;
    bool stopping = false;
    // Last, so that everything it uses exists before it starts.
    std::thread thread;
};

} // namespace

std::unique_ptr<StoreWriter> StoreWriter::create(QSettings &store)
{
    return std::make_unique<FileStoreWriter>(store);
}
