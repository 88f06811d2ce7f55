// The store in the registry (Windows): each value is in it as soon as it is
// set; a write only asks the system to flush the key, here on the caller's
// thread.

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
    return std::make_unique<RegistryStoreWriter>(store);
}
