#include "vartel_rng.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));
    QApplication::setWindowIcon(QIcon(resource_path(ICON_FILENAME)));

    VartelRNG window;
    window.show();
    return app.exec();
}
