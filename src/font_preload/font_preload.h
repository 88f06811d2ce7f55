#pragma once

#include <memory>

// The system's font configuration, read on a thread of its own while the
// GUI application is being made. The window's first text would otherwise
// read it on the start's critical path: on Linux fontconfig parses its
// configuration files at the first use, the longest single step of a start.
namespace font_preload {

class Preload {
  public:
    // Starts the reading, if the platform has one to do.
    Preload();
    // Waits for the reading to end.
    ~Preload();
    Preload(const Preload &) = delete;
    Preload &operator=(const Preload &) = delete;

    // Waits for the reading to end: call before the first text is laid out,
    // so that it is not done twice.
    void finish();

    struct Reading;

  private:
    std::unique_ptr<Reading> reading_;
};

} // namespace font_preload
