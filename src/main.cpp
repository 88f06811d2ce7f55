#include "desktop_integration.h"
#include "single_instance.h"
#include "start_environment.h"
#include "vartel_rng.h"
#include "window_icon.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    desktop::prefer_xwayland(argc, argv);
    desktop::StartEnvironment start_environment;
    QApplication app(argc, argv);
    start_environment.end();
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));
    desktop::identify_application();

    // A second start only brings the running card to the front: it reads
    // no setting and registers no hotkey.
    const std::unique_ptr<instance::SingleInstance> running_instance = instance::claim_single_instance();
    if (!running_instance)
        return 0;

    QApplication::setWindowIcon(load_window_icon(resource_path(ICON_FILENAME)));
    VartelRNG window;
    running_instance->serve({
        .activate = [&window] { window.bring_to_front(); },
        .draw = [&window] { window.generate_number(); },
        .close = [&window] { window.close(); },
    });
    window.show();
    return app.exec();
}
