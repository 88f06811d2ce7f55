// Platforms whose fonts Qt reads without fontconfig (Windows: DirectWrite),
// or builds without it: nothing to read ahead.

#include "font_preload.h"

namespace font_preload {

struct Preload::Reading {};

Preload::Preload() = default;

Preload::~Preload() = default;

void Preload::application_made() {}

void Preload::finish() {}

} // namespace font_preload
