#pragma once

#include <QByteArray>
#include <QObject>
#include <QRegion>

#include <memory>

class QLabel;
class QLineEdit;
class QRect;
class QSlider;
class QWidget;

// How the program fits into the desktop it runs on: the platform it asks Qt
// for, its name towards the desktop, its window's shape without a
// compositor, dragging where it cannot move itself, and what a screen
// reader learns of it.
namespace desktop {

class CompositorWatch;

// The platform the program asks Qt for. In a Wayland session whose
// compositor offers an overlay layer (and a build that can use it) the card
// is a Wayland client on that layer; elsewhere a Wayland window can neither
// place itself, stay above the others nor grab a system-wide key, so where
// XWayland is there (DISPLAY set) the program runs on X11. A platform the
// user chose, through QT_QPA_PLATFORM or Qt's -platform argument, is left
// alone: QT_QPA_PLATFORM=xcb asks for the XWayland card.
enum class StartPlatform { Unchanged, Wayland, X11 };
StartPlatform start_platform(const QByteArray &wayland_display, const QByteArray &x11_display,
                             const QByteArray &qt_qpa_platform, int argc, const char *const *argv,
                             bool overlay_offered);

// The same decision for this process, acted on: sets QT_QPA_PLATFORM. Call
// it before the QApplication exists, with main's arguments.
void choose_platform(int argc, const char *const *argv);

// Tells the desktop which entry the program belongs to (the Wayland app id,
// the icon in task switchers).
void identify_application();

// What of the window the desktop is told of: the window and its card, and
// the number and the controls a screen reader names.
struct WindowParts {
    QWidget *window = nullptr;
    QWidget *card = nullptr;
    // The settings panel: the overlay card takes the keyboard only while it shows.
    QWidget *panel = nullptr;
    QLabel *number = nullptr;
    QLineEdit *min_input = nullptr;
    QLineEdit *max_input = nullptr;
    QLineEdit *interval_input = nullptr;
    QLineEdit *hotkey_input = nullptr;
    QSlider *font_size_slider = nullptr;
};

// Accessible names of the controls and of the number, for screen readers.
void describe_for_assistive_technology(const WindowParts &parts);

// Hands a left-button drag to the window system where the program cannot
// move its own window (a Wayland toplevel; the overlay card moves itself).
// Returns whether it did; the drag is then the compositor's, and the program
// must not move the window itself.
bool start_system_move(QWidget *window);

// The card's rounded shape as a region, in the coordinates of `card`.
QRegion rounded_region(const QRect &card, int radius);

// Without a compositor, transparent pixels show as black: the window is cut
// to the card's rounded shape and the card's shadow is dropped. With one,
// the window keeps its translucent margin and the shadow. Follows the
// compositor as it comes and goes, and the card through every refit.
class CardShape final : public QObject {
    Q_OBJECT

  public:
    // `card` is the window's rounded card; the shape is a child of `window`.
    CardShape(QWidget *window, QWidget *card, std::unique_ptr<CompositorWatch> watch);
    ~CardShape() override;

    bool is_masked() const { return masked; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    Q_DISABLE_COPY_MOVE(CardShape)

    void apply(bool compositing);
    void update_mask();
    void update_shadow();

    // The window and its card outlive this child of the window.
    QWidget *const window;
    QWidget *const card;
    std::unique_ptr<CompositorWatch> watch;
    bool masked = false;
};

// Everything above that the window needs once its widgets exist; called at
// the end of setup_ui.
void integrate_window(const WindowParts &parts);

} // namespace desktop
