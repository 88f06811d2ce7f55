#include "application_identity.h"
#include "desktop_integration.h"
#include "font_preload.h"
#include "hotkey_facility.h"
#include "quit_signals.h"
#include "single_instance.h"
#include "start_environment.h"
#include "vartel_rng.h"
#include "window_icon.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char *argv[])
{
    desktop::choose_platform(argc, argv);
    // A second start only brings the running card to the front: it reads
    // no setting and registers no hotkey, and usually makes no application.
    instance::Claim claim(argc, argv);
    if (claim.settled_elsewhere())
        return 0;
    desktop::StartEnvironment start_environment;
    // Beside the application's making, up to the window's first text.
    font_preload::Preload fonts;
    QApplication app(argc, argv);
    fonts.application_made();
    start_environment.end();
    QApplication::setApplicationName(QString::fromUtf8(identity::name));
    desktop::identify_application();
    const std::unique_ptr<instance::SingleInstance> running_instance = claim.complete();
    if (!running_instance)
        return 0;

    QApplication::setWindowIcon(load_window_icon(resource_path(ICON_FILENAME)));
    // The hotkey facility's connection is made while the fonts are read.
    std::unique_ptr<hotkeys::HotkeyFacility> hotkey_facility = create_hotkey_facility();
    fonts.finish();
    auto window = std::make_unique<VartelRNG>(std::move(hotkey_facility));
    // The end of a session, `kill` and Ctrl+C close the card as "Close window" does.
    quit_signals::install([&window] {
        // One that comes while the card is being taken down finds no card.
        if (window)
            window->close_application();
    });
    running_instance->serve({
        .activate =
            [&window] {
                // A closed card is on its way out; the one who asked makes its own.
                if (window->isHidden())
                    return false;
                window->bring_to_front();
                return true;
            },
        .draw = [&window] { window->generate_number(); },
        .close = [&window] { window->close(); },
    });
    window->show();
    const int status = app.exec();
    // The card has closed. A new start may take the instance from here on;
    // it waits for the closing claim, which ends with running_instance,
    // before it reads the store. The window's end is the store's last write.
    running_instance->hand_over();
    window.reset();
    return status;
}
