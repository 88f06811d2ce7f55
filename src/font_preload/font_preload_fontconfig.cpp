// fontconfig keeps one configuration per process, made at the first call
// that needs it and safe to make from any thread; Qt's font database then
// finds it made.

#include "font_preload.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace font_preload {

struct Preload::Reading {
    std::thread thread;
};

Preload::Preload()
    : reading_(std::make_unique<Reading>())
{
    reading_->thread = std::thread([] { FcInit(); });
}

Preload::~Preload()
{
    finish();
}

void Preload::finish()
{
    if (reading_->thread.joinable())
        reading_->thread.join();
}

} // namespace font_preload
