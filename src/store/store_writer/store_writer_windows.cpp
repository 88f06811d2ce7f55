// The native store on Windows is the registry: each value is in it as soon
// as it is set, and a write only asks the system to flush the key, here on
// the caller's thread. An INI file store is written as everywhere else.

#include "store_writer.h"

#include <QSettings>

namespace {

class RegistryStoreWriter final : public StoreWriter {
  public:
    explicit RegistryStoreWriter(QSettings &store)
        : store(store)
    {
    }

    void write() override
    {
        store.sync();
        const Outcome outcome = store.status() == QSettings::NoError ? Outcome::Written : Outcome::Failed;
        QMetaObject::invokeMethod(
            this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
    }

    bool busy() const override { return false; }
    bool wait(std::chrono::milliseconds) override { return true; }

  private:
    QSettings &store;
};

} // namespace

std::unique_ptr<StoreWriter> StoreWriter::create(QSettings &store)
{
    if (store.format() == QSettings::NativeFormat)
        return std::make_unique<RegistryStoreWriter>(store);
    return file_store_writer(store);
}
