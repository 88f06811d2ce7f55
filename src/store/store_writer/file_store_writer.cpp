// The store as an INI file, where QSettings writes one as on Unix systems
// (ini_text). A write does what QSettings' own does, without a
// QSettings: QSettings keeps one copy of a file for all its objects in a
// process and holds it through a whole write, fsync included, so a second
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

#include <filesystem>
#include <system_error>

#include <cerrno>
#include <csignal>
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

bool replace(const QString &from, const QString &to, QString *reason)
{
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (error)
        *reason = QString::fromLocal8Bit(error.message());
    return !error;
}

bool to_disk(QFile &file)
{
    return ::fsync(file.handle()) == 0;
}

WriteOutcome write_file(const QString &path, const StoreChanges &changes)
{
    const QString folder = QFileInfo(path).absolutePath();
    // A first run's folder, as QSettings would make it.
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot make the folder"), folder, QStringLiteral("no rights or no room"));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!take_store_lock(lock)) {
        if (lock.error() == QLockFile::LockFailedError)
            return {WriteOutcome::Kind::LockHeld, {}};
        return failed(QStringLiteral("cannot lock"), path,
                      lock.error() == QLockFile::PermissionError ? QStringLiteral("the folder is not writable")
                                                                 : QStringLiteral("the folder is full or unwritable"));
    }

    const QString target = target_of(path);
    QByteArray on_disk;
    QFile current(target);
    const bool exists = current.exists();
    if (exists) {
        if (!current.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("cannot read"), target, current.errorString());
        on_disk = current.readAll();
        current.close();
    }
    const QByteArray text = ini_text::merged(on_disk, changes).text;
    on_disk.clear();

    const QString part = part_path(target, QCoreApplication::applicationPid());
    QFile::remove(part);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failed(QStringLiteral("cannot write beside"), target, file.errorString());
    QString reason;
    // The permissions QSettings leaves: the file's own, or for a new one the
    // default's with the owner's reading and writing.
    const QFileDevice::Permissions permissions =
        exists ? QFileInfo(target).permissions()
               : file.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const bool written =
        file.write(text) == text.size() && file.flush() && to_disk(file) && file.setPermissions(permissions);
    if (!written)
        reason = file.errorString();
    file.close();
    if (written && replace(part, target, &reason))
        return {};
    QFile::remove(part);
    return failed(QStringLiteral("cannot write"), target, reason.isEmpty() ? QStringLiteral("unknown error") : reason);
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
