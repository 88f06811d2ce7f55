// fontconfig keeps one configuration per process, made at the first call
// that needs it and safe to make from any thread. Qt's font database is
// guarded by a lock of its own and may be filled from any thread once the
// GUI application exists; the window's first text then finds both made.

#include "font_preload.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace font_preload {

struct Preload::Reading {
    std::mutex mutex;
    std::condition_variable changed;
    bool application = false;
    bool finishing = false;
    std::thread thread;
};

Preload::Preload()
    : reading_(std::make_unique<Reading>())
{
    reading_->thread = std::thread([reading = reading_.get()] {
        FcInit();
        std::unique_lock lock(reading->mutex);
        reading->changed.wait(lock, [reading] { return reading->application || reading->finishing; });
        if (!reading->application)
            return;
        lock.unlock();
        QFontDatabase::families();
    });
}

Preload::~Preload()
{
    finish();
}

void Preload::application_made()
{
    const std::lock_guard lock(reading_->mutex);
    reading_->application = true;
    reading_->changed.notify_all();
}

void Preload::finish()
{
    {
        const std::lock_guard lock(reading_->mutex);
        reading_->finishing = true;
        reading_->changed.notify_all();
    }
    if (reading_->thread.joinable())
        reading_->thread.join();
}

} // namespace font_preload
