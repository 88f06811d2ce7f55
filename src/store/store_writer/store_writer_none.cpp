// Where the native store is an INI file (Linux and the other Unix systems).

#include "store_writer.h"

std::unique_ptr<StoreWriter> StoreWriter::create(QSettings &store)
{
    return file_store_writer(store);
}
