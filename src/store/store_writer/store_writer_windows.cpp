// The native store on Windows is the registry. A write sets the card's
// changes through a QSettings of the writer's thread, which writes each of
// them, and only them, into the registry as it is set, then asks the system
// to flush the key to disk: off the window's thread. An INI file store
// (never the program's own here) is written by a QSettings of the writer's
// thread too, which sets the changes over the file as it is on disk by
// QSettings' Windows rule (the file's own order, CRLF); it shares the
// window's copy of the file, and its lock is taken first so that it never
// waits for one without a limit.

#include "store_writer.h"

#include <QDir>
#include <QLockFile>
#include <QSettings>

namespace {

void apply(QSettings &settings, const StoreChanges &changes)
{
    for (const auto &[key, value] : changes) {
        if (value)
            settings.setValue(key, *value);
        else
            settings.remove(key);
    }
}

WriteOutcome write_registry(const QString &organization, const QString &application, const StoreChanges &changes)
{
    QSettings registry(QSettings::NativeFormat, QSettings::UserScope, organization, application);
    apply(registry, changes);
    registry.sync();
    if (registry.status() == QSettings::NoError)
        return {};
    return {WriteOutcome::Kind::Failed,
            QStringLiteral("cannot write the registry key %1: access denied").arg(registry.fileName())};
}

WriteOutcome write_ini(const QString &path, const StoreChanges &changes)
{
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!take_store_lock(lock)) {
        if (lock.error() == QLockFile::LockFailedError)
            return {WriteOutcome::Kind::LockHeld, {}};
        return {WriteOutcome::Kind::Failed, QStringLiteral("cannot lock %1").arg(QDir::toNativeSeparators(path))};
    }
    lock.unlock();
    QSettings file(path, QSettings::IniFormat);
    apply(file, changes);
    file.sync();
    if (file.status() != QSettings::AccessError)
        return {};
    return {WriteOutcome::Kind::Failed, QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path))};
}

} // namespace

std::unique_ptr<StoreWriter> StoreWriter::create(const QSettings &store)
{
    if (store.format() != QSettings::NativeFormat)
        return std::make_unique<StoreWriter>(
            [path = store.fileName()](const StoreChanges &changes) { return write_ini(path, changes); });
    return std::make_unique<StoreWriter>(
        [organization = store.organizationName(), application = store.applicationName()](const StoreChanges &changes) {
            return write_registry(organization, application, changes);
        });
}
