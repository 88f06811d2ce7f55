#include "hotkey_facility_layers.h"

#include <QGuiApplication>

namespace hotkeys {

// One Linux build serves X11 and Wayland sessions, so the layer is chosen
// when the program runs. In a Wayland session the X server, where there is
// one, is XWayland: its grabs see keys only while one of its own windows has
// the focus, so the desktop portal's global shortcuts come first there, and
// the grabs only where the portal can't bind (whatever platform Qt itself
// runs on). In an X11 session key grabs reach the program from everywhere.
std::unique_ptr<HotkeyFacility> create_platform_hotkey_facility(const ProgramNames &program)
{
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty())
        return create_no_hotkey_facility("no system-wide hotkey facility without a GUI application");
    std::string error;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::unique_ptr<HotkeyFacility> grabs;
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            grabs = create_x11_hotkey_facility(&error);
        PortalOptions options;
        options.application_id = program.application_id;
        options.description = program.description;
        options.session_name = program.session_name;
        options.application_name = program.display_name;
        return create_portal_hotkey_facility(std::move(grabs), std::move(options));
    }
    if (platform != QLatin1String("xcb"))
        return create_no_hotkey_facility("no system-wide hotkey facility on the \"" + platform.toStdString() +
                                         "\" platform");
    if (auto facility = create_x11_hotkey_facility(&error))
        return facility;
    return create_no_hotkey_facility(error);
}

} // namespace hotkeys
