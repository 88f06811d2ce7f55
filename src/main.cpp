#include "desktop_integration.h"
#include "vartel_rng.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    desktop::prefer_xwayland(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));
    desktop::identify_application();
    QApplication::setWindowIcon(load_window_icon(resource_path(ICON_FILENAME)));

    VartelRNG window;
    window.show();
    return app.exec();
}
