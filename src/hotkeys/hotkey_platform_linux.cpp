#include "hotkey_facility_layers.h"

#include <QGuiApplication>

namespace hotkeys {

// One Linux build serves X11 and Wayland sessions, so the layer is chosen
// when the program runs: key grabs exist only where Qt itself talks to an X
// server. Qt's xcb platform connects to DISPLAY, and so does the X11 layer.
std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty())
        return create_no_hotkey_facility("no system-wide hotkey facility without a GUI application");
    if (platform != QLatin1String("xcb"))
        return create_no_hotkey_facility("no system-wide hotkey facility on the \"" + platform.toStdString() +
                                         "\" platform");
    std::string error;
    if (auto facility = create_x11_hotkey_facility(&error))
        return facility;
    return create_no_hotkey_facility(error);
}

} // namespace hotkeys
