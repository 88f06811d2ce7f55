// The native store on Windows is the registry. A write sets the card's
// changes through a QSettings of the writer's thread, which writes each of
// them, and only them, into the registry as it is set, then asks the system
// to flush the key to disk: off the window's thread, as a file's write. An
// INI file store is written as everywhere else.

#include "store_writer.h"

#include <QSettings>

namespace {

WriteOutcome write_registry(const QString &organization, const QString &application, const StoreChanges &changes)
{
    QSettings registry(QSettings::NativeFormat, QSettings::UserScope, organization, application);
    for (const auto &[key, value] : changes) {
        if (value)
            registry.setValue(key, *value);
        else
            registry.remove(key);
    }
    registry.sync();
    if (registry.status() == QSettings::NoError)
        return {};
    return {WriteOutcome::Kind::Failed,
            QStringLiteral("cannot write the registry key %1: access denied").arg(registry.fileName())};
}

} // namespace

std::unique_ptr<StoreWriter> StoreWriter::create(const QSettings &store)
{
    if (store.format() != QSettings::NativeFormat)
        return std::make_unique<StoreWriter>(file_store_write(store.fileName()), file_store_tidy(store.fileName()));
    return std::make_unique<StoreWriter>(
        [organization = store.organizationName(), application = store.applicationName()](const StoreChanges &changes) {
            return write_registry(organization, application, changes);
        });
}
