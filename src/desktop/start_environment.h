#pragma once

#include <QByteArray>

#include <vector>

namespace desktop {

// What Qt's platform plugins are told while the application object is made,
// and only then: each variable is set from construction until end(), so that
// no program the card starts inherits it. A variable the user has set, to
// whatever value, is left as it is.
//
// QT_XCB_NO_XI2: Qt's X11 platform goes without XInput 2. Its handling of
// XInput's news of devices coming and going is what fails (Qt 6.8 under
// XWayland dies on the first new keyboard's device change); the card needs
// none of what XInput 2 adds to the core pointer events (touch points,
// tablet pressure, smooth scrolling), and touch screens and tablets still
// reach it as a pointer.
//
// NO_AT_BRIDGE: the GTK platform theme, which Qt loads on GNOME for its
// colours and dialogs, would register with the accessibility bus as an
// application of its own beside the card's, empty and under the program's
// file name. The card opens no GTK dialog.
//
// QT_WAYLAND_DISABLE_FIXED_POSITIONS, where the card is an overlay
// (card_overlay.h): Qt's Wayland platform keeps a window's position as the
// program sets it instead of pinning it to its screen's corner, since the
// overlay's margins put it there.
class StartEnvironment {
  public:
    StartEnvironment();
    ~StartEnvironment();

    // Takes back what construction set. Call it once the application object
    // exists; later calls do nothing.
    void end();

  private:
    StartEnvironment(const StartEnvironment &) = delete;
    StartEnvironment &operator=(const StartEnvironment &) = delete;

    void set(const char *name, const char *value);

    std::vector<QByteArray> set_here;
};

} // namespace desktop
