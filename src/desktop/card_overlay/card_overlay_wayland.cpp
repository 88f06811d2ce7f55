// The card on the compositor's overlay layer, through LayerShellQt.

#include "card_overlay.h"

#include <LayerShellQt/Window>
#include <wayland-client.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstring>

namespace desktop {

namespace {

constexpr char LAYER_SHELL[] = "zwlr_layer_shell_v1";
// Set on a window made an overlay.
constexpr char OVERLAY_PROPERTY[] = "vartel_overlay";

bool ask_compositor()
{
    // A WAYLAND_SOCKET is a connection handed over once, Qt's to take.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return false;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, std::uint32_t, const char *interface, std::uint32_t) {
            if (std::strcmp(interface, LAYER_SHELL) == 0)
                *static_cast<bool *>(data) = true;
        },
        [](void *, wl_registry *, std::uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

// Keeps the layer surface's output and margins in step with the window's
// place, and its keyboard with the panel.
class Overlay final : public QObject {
  public:
    Overlay(QWidget &window, QWidget &panel, LayerShellQt::Window &layer)
        : QObject(&window)
        , window(window)
        , panel(panel)
        , layer(layer)
    {
        window.installEventFilter(this);
        panel.installEventFilter(this);
        window.windowHandle()->installEventFilter(this);
        connect(window.windowHandle(), &QWindow::screenChanged, this, [this] { screen_changed(); });
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == &window && (type == QEvent::Move || type == QEvent::Show)) {
            place();
        } else if (watched == &panel && (type == QEvent::Show || type == QEvent::Hide)) {
            // The panel's fields take typing; the number alone never takes
            // the keyboard from the window the user works in.
            layer.setKeyboardInteractivity(type == QEvent::Show ? LayerShellQt::Window::KeyboardInteractivityOnDemand
                                                                : LayerShellQt::Window::KeyboardInteractivityNone);
        } else if (watched == window.windowHandle() && type == QEvent::Show) {
            // The surface is made for the window's screen as it shows.
            output = window.windowHandle()->screen();
            place();
        } else if (watched == window.windowHandle() && type == QEvent::MouseButtonRelease && output_pending &&
                   QGuiApplication::mouseButtons() == Qt::NoButton) {
            output_pending = false;
            QMetaObject::invokeMethod(this, [this] { screen_changed(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void place()
    {
        const QScreen *on = output ? output.data() : window.screen();
        if (!on)
            return;
        const QPoint at = window.geometry().topLeft() - on->geometry().topLeft();
        layer.setMargins(QMargins(at.x(), at.y(), 0, 0));
    }

    // A layer surface stays on the output it was made for: the window moved
    // onto another screen, or its screen went away, is shown anew there.
    // Not under the pointer's grab, which the old surface holds during a
    // drag: the drag's end moves it.
    void screen_changed()
    {
        QWindow *handle = window.windowHandle();
        if (!handle || !window.isVisible() || handle->screen() == output)
            return;
        if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            output_pending = true;
            return;
        }
        window.hide();
        window.show();
    }

    QWidget &window;
    QWidget &panel;
    LayerShellQt::Window &layer;
    QPointer<QScreen> output;
    bool output_pending = false;
};

} // namespace

bool compositor_offers_overlay()
{
    static const bool offered = ask_compositor();
    return offered;
}

bool make_overlay(QWidget &window, QWidget &panel)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !compositor_offers_overlay())
        return false;
    window.createWinId();
    QWindow *handle = window.windowHandle();
    LayerShellQt::Window *layer = handle ? LayerShellQt::Window::get(handle) : nullptr;
    if (!layer)
        return false;
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setScope(QGuiApplication::desktopFileName());
    // Placed from the output's top-left corner by the margins, and kept
    // there whatever panels reserve; reserving nothing itself.
    layer->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorTop) |
                      LayerShellQt::Window::AnchorLeft);
    layer->setExclusiveZone(-1);
    layer->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityNone);
    layer->setScreenConfiguration(LayerShellQt::Window::ScreenFromQWindow);
    // An output that goes away dismisses its surfaces; the card then moves
    // to a screen that stays instead of closing.
    layer->setCloseOnDismissed(false);
    new Overlay(window, panel, *layer);
    window.setProperty(OVERLAY_PROPERTY, true);
    return true;
}

bool is_overlay(const QWidget &window)
{
    return window.property(OVERLAY_PROPERTY).toBool();
}

} // namespace desktop
