// The program as it would be with Qt's own store schedule: the store writes
// itself back, on the window's thread, on the event-loop pass after every
// change. Only the benchmark builds this, to measure the drag before and
// after the coalescing schedule.

#include "vartel_rng.h"

#include <QApplication>
#include <QEvent>

namespace {

// Installed last, so it sees the store's update requests before the
// program's schedule does, and writes at each as QSettings itself would.
class WriteAtOnce final : public QObject {
  public:
    explicit WriteAtOnce(QSettings &store)
        : store(store)
    {
        store.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &store || event->type() != QEvent::UpdateRequest)
            return false;
        store.sync();
        return true;
    }

  private:
    QSettings &store;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));

    VartelRNG window;
    WriteAtOnce unscheduled(window.settings);
    window.show();
    return app.exec();
}
