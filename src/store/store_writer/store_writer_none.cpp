// Where the native store is an INI file (Linux and the other Unix systems).

#include "store_writer.h"

#include <QSettings>

std::unique_ptr<StoreWriter> StoreWriter::create(const QSettings &store)
{
    return std::make_unique<StoreWriter>(file_store_write(store.fileName()), file_store_tidy(store.fileName()));
}
