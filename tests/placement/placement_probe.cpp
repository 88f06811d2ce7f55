// Starts the window the way the program does, reports where it was placed,
// then closes it, so that the store keeps the position as the program would.
// Each run is a process of its own because the screen layout of Qt's
// offscreen platform is fixed when the application starts.

#include "hotkey_facility.h"
#include "vartel_rng.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

class AcceptingHotkeys final : public hotkeys::HotkeyFacility {
public:
    bool register_hotkey(const std::string &, Callback, hotkeys::HotkeyError *) override { return true; }
    bool unregister_hotkey(const std::string &, std::string *) override { return true; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));

    VartelRNG window(std::make_unique<AcceptingHotkeys>());
    window.show();
    QTimer::singleShot(0, &app, [&window] {
        const QRect placed = window.frameGeometry();
        std::printf("placed %d %d %d %d\n", placed.x(), placed.y(), placed.width(), placed.height());
        std::fflush(stdout);
        window.close();
    });
    return app.exec();
}
