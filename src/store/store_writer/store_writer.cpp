#include "store_writer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>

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
