// The store as an INI file, where QSettings writes one as on Unix systems
// (ini_text). A write does what QSettings' own does, without a
// QSettings: QSettings keeps one copy of a file for all its objects in a
// process and holds it through a whole write, its fsync included, so a second
// one on another thread would hold up every value the window reads or sets
// meanwhile. Under the store's lock, the file is read as it is on disk, the
// card's changes are set over it (ini_text), and the result replaces it
// through a file of its own beside it, as QSaveFile would: the store's
// folder is the only place written, and a write that dies on its way leaves
// a file that the next start's tidy removes.

#include "store_writer.h"

#include "ini_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <QSysInfo>

#include <cstring>
#include <ctime>
#include <optional>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString shown_path(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

WriteOutcome failed(const QString &what, const QString &path, const QString &reason)
{
    return {WriteOutcome::Kind::Failed, QStringLiteral("%1 %2: %3").arg(what, shown_path(path), reason)};
}

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file a write replaces: a link's target, as QSaveFile and so QSettings
// write it, the link kept.
QString target_of(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

QString part_path(const QString &target, qint64 pid)
{
    return QStringLiteral("%1.%2.new").arg(target).arg(pid);
}

bool write_all(int fd, const QByteArray &text)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// What QLockFile writes into its file: the holder's pid, program, host and
// the machine's and boot's ids, by which other processes tell a live holder.
const QByteArray &lock_contents()
{
    static const QByteArray contents = [] {
        QByteArray program =
            QFile::encodeName(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName());
        return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
               QSysInfo::bootUniqueId() + '\n';
    }();
    return contents;
}

// The store's lock, taken as QLockFile takes it (a file made only if it is
// not there, held by flock while it is) and so exclusive with every QSettings
// that writes the store, but without QLockFile's fdatasync of the lock, which
// is most of a write's cost. A lock whose holder is gone is removed first, as
// take_store_lock does.
class StoreLock {
  public:
    enum class State { Held, HeldElsewhere, Refused };

    explicit StoreLock(const QString &path)
        : name(QFile::encodeName(path))
    {
        state = take();
        if (state == State::HeldElsewhere && settled() && remove_if_unheld())
            state = take();
    }
    ~StoreLock()
    {
        if (state != State::Held)
            return;
        ::unlink(name.constData());
        ::close(fd);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    State state = State::Refused;
    int error = 0;

  private:
    State take()
    {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            return error == EEXIST ? State::HeldElsewhere : State::Refused;
        }
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (!write_all(fd, lock_contents())) {
            error = errno ? errno : ENOSPC;
            ::unlink(name.constData());
            ::close(fd);
            return State::Refused;
        }
        return State::Held;
    }
    // Older than a second to the nanosecond: counted in whole seconds, the
    // wait would be one to two seconds, and could outlast a close's two.
    bool settled() const
    {
        struct stat info {};
        struct timespec now {};
        if (::stat(name.constData(), &info) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return false;
        const long long age_ns = (static_cast<long long>(now.tv_sec) - info.st_mtim.tv_sec) * 1'000'000'000LL +
                                 (now.tv_nsec - info.st_mtim.tv_nsec);
        return age_ns > 1'000'000'000LL;
    }
    // A live holder keeps its flock: only a lock nobody holds goes.
    bool remove_if_unheld() const
    {
        const int other = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        if (other < 0)
            return errno == ENOENT;
        const bool unheld = ::flock(other, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.constData()) == 0;
        ::close(other);
        return unheld;
    }

    const QByteArray name;
    int fd = -1;
};

WriteOutcome write_file(const QString &path, const StoreChanges &changes)
{
    const QString lock_path = path + QStringLiteral(".lock");
    std::optional<StoreLock> lock(std::in_place, lock_path);
    if (lock->state == StoreLock::State::Refused && lock->error == ENOENT) {
        // A first run's folder, as QSettings would make it.
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("cannot make the folder"), folder, QStringLiteral("no rights or no room"));
        lock.emplace(lock_path);
    }
    if (lock->state == StoreLock::State::HeldElsewhere)
        return {WriteOutcome::Kind::LockHeld, {}};
    if (lock->state == StoreLock::State::Refused)
        return failed(QStringLiteral("cannot lock"), path, error_text(lock->error));

    const QString target = target_of(path);
    const QByteArray target_name = QFile::encodeName(target);
    QByteArray on_disk;
    // The permissions QSettings leaves: the file's own, or for a new one the
    // default's with the owner's reading and writing.
    mode_t mode = 0666;
    bool exists = false;
    if (const int in = ::open(target_name.constData(), O_RDONLY | O_CLOEXEC); in >= 0) {
        struct stat info {};
        exists = ::fstat(in, &info) == 0;
        mode = info.st_mode & 07777;
        QFile current;
        if (exists && current.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            on_disk = current.readAll();
        else
            ::close(in);
        if (!exists || current.error() != QFileDevice::NoError)
            return failed(QStringLiteral("cannot read"), target, error_text(errno));
    } else if (errno != ENOENT) {
        return failed(QStringLiteral("cannot read"), target, error_text(errno));
    }
    const QByteArray text = ini_text::merged(on_disk, changes).text;
    on_disk.clear();

    const QByteArray part = QFile::encodeName(part_path(target, QCoreApplication::applicationPid()));
    ::unlink(part.constData());
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0)
        return failed(QStringLiteral("cannot write beside"), target, error_text(errno));
    bool written = write_all(out, text) && ::fdatasync(out) == 0;
    if (written && exists) {
        written = ::fchmod(out, mode) == 0;
    } else if (written) {
        // What the umask leaves of the default, and the owner's own.
        struct stat made {};
        written = ::fstat(out, &made) == 0 &&
                  ((made.st_mode & 0600) == 0600 || ::fchmod(out, (made.st_mode & 07777) | 0600) == 0);
    }
    const int error = written ? 0 : errno;
    const bool closed = ::close(out) == 0;
    if (written && closed && ::rename(part.constData(), target_name.constData()) == 0)
        return {};
    const int reason = error ? error : errno;
    ::unlink(part.constData());
    return failed(QStringLiteral("cannot write"), target, error_text(reason ? reason : EIO));
}

bool is_gone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Files in `folder` named by `pattern`, whose first capture is the pid of
// the process that made them, removed when that process is gone.
void remove_left_by_the_gone(const QString &folder, const QRegularExpression &pattern)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        const QString path = files.next();
        const QRegularExpressionMatch match = pattern.match(files.fileName());
        if (match.hasMatch() && is_gone(match.captured(1).toLongLong()))
            QFile::remove(path);
    }
}

void tidy_folders(const QString &path)
{
    // A lock whose holder is gone goes with taking it.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (take_store_lock(lock))
        lock.unlock();
    const QFileInfo target(target_of(path));
    remove_left_by_the_gone(
        target.absolutePath(),
        QRegularExpression(QStringLiteral("^%1\\.(\\d+)\\.new$").arg(QRegularExpression::escape(target.fileName()))));
    // Older releases wrote their scratch files into the runtime folder, or
    // into a folder of their own in /dev/shm or the temporary folder.
    const QRegularExpression scratch(QStringLiteral("^vartel-rng-store-(\\d+)-\\d+\\.ini(\\.lock)?$"));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        remove_left_by_the_gone(runtime, scratch);
    for (const QString &parent : {QStringLiteral("/dev/shm"), QDir::tempPath()}) {
        QDirIterator folders(parent, {QStringLiteral("vartel-rng-??????")}, QDir::Dirs | QDir::NoDotAndDotDot);
        while (folders.hasNext()) {
            const QString own = folders.next();
            if (!QFileInfo(own).isWritable() || QFileInfo(own).ownerId() != ::getuid())
                continue;
            remove_left_by_the_gone(own, scratch);
            // Empty once its maker is gone; a live one of an older release
            // keeps it, and rmdir leaves a folder that is not empty.
            QDir().rmdir(own);
        }
    }
}

} // namespace

StoreWrite file_store_write(const QString &path)
{
    return [path](const StoreChanges &changes) { return write_file(path, changes); };
}

std::function<void()> file_store_tidy(const QString &path)
{
    return [path] { tidy_folders(path); };
}
