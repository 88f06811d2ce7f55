#pragma once

#include <memory>

// The system's fonts, read on a thread of its own while the GUI application
// is being made and the window prepared. The window's first text would
// otherwise read them on the start's critical path: on Linux fontconfig
// parses its configuration files at its first use, and Qt lists every font
// it finds, together the longest step of a start.
namespace font_preload {

class Preload {
  public:
    // Starts the reading of the platform's configuration, if it has one.
    // The reading reads the environment: make it after the last variable is
    // added there, since adding one moves the environment's table.
    Preload();
    // Waits for the reading to end.
    ~Preload();
    Preload(const Preload &) = delete;
    Preload &operator=(const Preload &) = delete;

    // The GUI application exists: Qt's font database is filled next, on the
    // same thread. Call on the GUI thread.
    void application_made();

    // Waits for the reading to end; the window's first text may come.
    void finish();

    struct Reading;

  private:
    std::unique_ptr<Reading> reading_;
};

} // namespace font_preload
