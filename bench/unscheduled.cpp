// The program as it would be with Qt's own store schedule: the store writes
// itself back, on the window's thread, on the event-loop pass after every
// change. Only the benchmark builds this, to measure the drag before and
// after the coalescing schedule.

#include "store_schedule.h"
#include "vartel_rng.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));

    VartelRNG window;
    // Before the event loop waits again after a change: what was set is
    // written there and then, on the window's thread, as QSettings would.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &window,
                     [&window] { window.store_schedule->write_now(); });
    window.show();
    return app.exec();
}
