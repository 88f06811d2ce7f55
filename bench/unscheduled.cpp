// The program as it would be with Qt's own store schedule: the store writes
// itself back on the event-loop pass after every change. Only the benchmark
// builds this, to measure the drag before and after the coalescing schedule.

#include "vartel_rng.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));

    VartelRNG window;
    // The window intercepts the store's update requests to coalesce them;
    // without the filter they reach QSettings, which writes at once.
    window.settings.removeEventFilter(&window);
    window.show();
    return app.exec();
}
