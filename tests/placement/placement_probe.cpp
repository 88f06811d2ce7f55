// Starts the window the way the program does on Qt's offscreen platform and
// reports what it did, then closes it, so that the store keeps the position
// as the program would. Each run is a process of its own because the screen
// layout of the offscreen platform is fixed when the application starts.
//
//   placement_probe            "placed X Y W H": where the window opened
//   placement_probe panel      one JSON line: the window's square, the
//                              window with the panel open, the card and
//                              every control then, and the window after the
//                              panel closed again
//   placement_probe shrink W H one JSON line: the window after the first
//                              screen became W x H while it ran
//   placement_probe remove     one JSON line: the window after every screen
//                              but the first went away while it ran
//   placement_probe remove open  the same with the panel open, which stays
//                              open as the window closes

#include "escape_line_edit.h"
#include "hotkey_facility.h"
#include "rounded_widget.h"
#include "vartel_rng.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <cstdio>

namespace {

class AcceptingHotkeys final : public hotkeys::HotkeyFacility {
  public:
    bool register_hotkey(const std::string &, Callback, hotkeys::HotkeyError *) override { return true; }
    bool unregister_hotkey(const std::string &, std::string *) override { return true; }
};

QJsonArray json(const QRect &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRect global_rect(const QWidget *widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// Lets the platform's reports of moves and resizes arrive.
void settle()
{
    QTest::qWait(50);
}

QJsonObject panel_case(VartelRNG &window)
{
    QJsonObject result{{QStringLiteral("square"), json(window.frameGeometry())}};
    window.toggle_settings();
    settle();
    result[QStringLiteral("open")] = json(window.frameGeometry());
    result[QStringLiteral("card")] = json(global_rect(window.content_widget));
    const std::pair<const char *, QWidget *> controls[] = {
        {"lower bound", window.min_input},     {"upper bound", window.max_input},
        {"interval", window.interval_input},   {"hotkey", window.hotkey_input},
        {"click update", window.click_update}, {"gradient", window.color_gradient},
        {"inverse", window.inverse_gradient},  {"font size", window.font_size_slider},
        {"close", window.close_button},        {"reset", window.reset_button},
    };
    QJsonObject rects;
    for (const auto &[name, control] : controls)
        rects[QString::fromLatin1(name)] = json(global_rect(control));
    result[QStringLiteral("controls")] = rects;
    result[QStringLiteral("number")] = json(global_rect(window.number_label));
    result[QStringLiteral("number_height")] = window.number_label->fontMetrics().height();
    window.toggle_settings();
    settle();
    result[QStringLiteral("closed")] = json(window.frameGeometry());
    return result;
}

// The offscreen platform takes a new screen layout while it runs.
void set_screens(const QJsonArray &screens)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    using Setter = void (*)(const QJsonObject &, QPlatformNativeInterface *);
    const auto setter = reinterpret_cast<Setter>(native->nativeResourceForIntegration("setConfiguration"));
    using Getter = QJsonObject (*)(QPlatformNativeInterface *);
    const auto getter = reinterpret_cast<Getter>(native->nativeResourceForIntegration("configuration"));
    if (!setter || !getter)
        qFatal("the offscreen platform does not take screen layouts");
    QJsonObject configuration = getter(native);
    configuration[QStringLiteral("screens")] = screens;
    setter(configuration, native);
    settle();
}

QJsonArray current_screens(QPlatformNativeInterface *native)
{
    using Getter = QJsonObject (*)(QPlatformNativeInterface *);
    const auto getter = reinterpret_cast<Getter>(native->nativeResourceForIntegration("configuration"));
    return getter ? getter(native)[QStringLiteral("screens")].toArray() : QJsonArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VartelRNG"));
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);

    VartelRNG window(std::make_unique<AcceptingHotkeys>());
    window.show();
    QTimer::singleShot(0, &app, [&] {
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the window was not exposed");
        if (mode.isEmpty()) {
            const QRect placed = window.frameGeometry();
            std::printf("placed %d %d %d %d\n", placed.x(), placed.y(), placed.width(), placed.height());
        } else {
            QJsonObject result;
            if (mode == QLatin1String("panel")) {
                result = panel_case(window);
            } else {
                QJsonArray screens = current_screens(QGuiApplication::platformNativeInterface());
                if (mode == QLatin1String("shrink")) {
                    QJsonObject first = screens[0].toObject();
                    first[QStringLiteral("width")] = args.value(1).toInt();
                    first[QStringLiteral("height")] = args.value(2).toInt();
                    screens[0] = first;
                } else {
                    while (screens.size() > 1)
                        screens.removeLast();
                    if (args.value(1) == QLatin1String("open"))
                        window.toggle_settings();
                }
                result[QStringLiteral("before")] = json(window.frameGeometry());
                set_screens(screens);
            }
            result[QStringLiteral("window")] = json(window.frameGeometry());
            result[QStringLiteral("area")] = json(QGuiApplication::primaryScreen()->availableGeometry());
            std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        }
        std::fflush(stdout);
        window.close();
    });
    return app.exec();
}
