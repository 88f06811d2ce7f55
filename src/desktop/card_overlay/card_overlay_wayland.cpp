// The card on the compositor's overlay layer, through LayerShellQt.

#include "card_overlay.h"

#include <LayerShellQt/Window>
#include <wayland-client.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstring>

namespace desktop {

namespace {

constexpr char LAYER_SHELL[] = "zwlr_layer_shell_v1";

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
    Q_OBJECT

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

    QPointF pointer_position(const QMouseEvent &event) const
    {
        // sway reports the pointer of a press, up to its release, from
        // where the surface was at the press, wherever the card has moved
        // since; Qt counts from where the window is now.
        const bool pressed = event.buttons() != Qt::NoButton || event.type() == QEvent::MouseButtonRelease;
        return PRESS_FRAME && pressed ? QPointF(press_place) + event.position() : event.globalPosition();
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
            commit();
        } else if (watched == window.windowHandle() && type == QEvent::Show) {
            // The surface is made for the window's screen as it shows.
            output = window.windowHandle()->screen();
            place();
        } else if (watched == window.windowHandle() && type == QEvent::MouseButtonPress &&
                   static_cast<QMouseEvent *>(event)->buttons() == static_cast<QMouseEvent *>(event)->button()) {
            press_place = window.pos();
        } else if (watched == window.windowHandle() && type == QEvent::MouseButtonRelease && output_pending &&
                   QGuiApplication::mouseButtons() == Qt::NoButton) {
            output_pending = false;
            QMetaObject::invokeMethod(
                this, [this] { screen_changed(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static inline const bool PRESS_FRAME = !qEnvironmentVariableIsEmpty("SWAYSOCK");

    void place()
    {
        const QScreen *on = output ? output.data() : window.screen();
        if (!on)
            return;
        const QPoint at = window.geometry().topLeft() - on->geometry().topLeft();
        const QMargins margins(at.x(), at.y(), 0, 0);
        if (layer.margins() == margins)
            return;
        layer.setMargins(margins);
        commit();
    }

    // The layer's state takes effect with the surface's next commit, which
    // only a new frame makes: until then a moved card would stay where it
    // was, and one that gave the keyboard back would keep it.
    void commit() { window.update(); }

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
    QPoint press_place;
};

Overlay *overlay_of(const QWidget &window)
{
    return window.findChild<Overlay *>(QString(), Qt::FindDirectChildrenOnly);
}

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
    // An output that goes away dismisses its surfaces; the card then moves
    // to a screen that stays instead of closing.
    layer->setCloseOnDismissed(false);
    new Overlay(window, panel, *layer);
    return true;
}

bool is_overlay(const QWidget &window)
{
    return overlay_of(window) != nullptr;
}

QPointF pointer_position(const QWidget &window, const QMouseEvent &event)
{
    const Overlay *overlay = overlay_of(window);
    return overlay ? overlay->pointer_position(event) : event.globalPosition();
}

} // namespace desktop

#include "card_overlay_wayland.moc"
