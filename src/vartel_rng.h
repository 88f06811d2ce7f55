#pragma once

#include "diagnostic_line.h"

#include <QIcon>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QGridLayout;
class QLineEdit;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class QScreen;
class QWindow;
class EscapeLineEdit;
class HotkeyBinding;
class RoundedWidget;
class StoreSchedule;
class CardPlace;

namespace desktop {
class ScreenWatch;
} // namespace desktop

namespace drag {
class CardDrag;
class MoveCheck;
} // namespace drag

namespace hotkeys {
class HotkeyFacility;
struct HotkeyError;
struct HotkeyLimitation;
} // namespace hotkeys

inline const QString DEFAULT_MIN = QStringLiteral("0");
inline const QString DEFAULT_MAX = QStringLiteral("99");
inline const QString DEFAULT_INTERVAL = QStringLiteral("3");
inline const QString DEFAULT_HOTKEY = QStringLiteral("ctrl+alt+r");
inline constexpr int DEFAULT_FONT_SIZE = 40;
inline const QString ICON_FILENAME = QStringLiteral("icon.ico");

// Largest side the window takes, whatever the range asks for. Bounds of
// thousands of digits would ask for windows beyond what windowing systems
// accept; the cap also bounds the translucent window's backing store (64 MiB
// here) and keeps every paint within a few frames.
inline constexpr int MAX_WINDOW_SIDE = 4096;

// Vertical spacing of the panel's rows, and the least it shrinks to on a
// screen too short for the whole panel.
inline constexpr int PANEL_ROW_SPACING = 15;
inline constexpr int PANEL_TIGHTEST_ROW_SPACING = 4;
// Height of the font-size slider: its 18-pixel handle with a pixel to spare
// on each side at any scale.
inline constexpr int SLIDER_HEIGHT = 22;

// Absolute path of a file the program carries: its own resource when it has
// one by that name, else the file in the current working directory.
QString resource_path(const QString &relative_path);

// The hotkey facility of the platform the program runs on, told the
// program's names for the desktops that show them.
std::unique_ptr<hotkeys::HotkeyFacility> create_hotkey_facility();

// Property set on a field whose text the program cannot use (true), or can
// use only in part ("limited"); the panel's style sheet marks such a field.
inline constexpr char PROBLEM_PROPERTY[] = "problem";
inline constexpr char PROBLEM_LIMITED[] = "limited";
enum class ProblemLevel { Unusable, Limited };

// Why a field's text does not work, as its tooltip and accessible
// description say; empty when it works.
QString hotkey_problem_text(const hotkeys::HotkeyError &error);
QString range_problem_text(const QString &text);
// Why a hotkey that is registered does not work everywhere, and what the
// user can do about it.
QString hotkey_limitation_text(const hotkeys::HotkeyLimitation &limitation);

// The one window. Its controls hold the program's whole state: every handler
// reads the controls it needs, and every change is mirrored into the store
// (`settings`, read at start, and `store_schedule`, which writes the changes).
// The members are public so that the tests can drive the controls the way the
// panel does.
class VartelRNG : public QWidget {
    Q_OBJECT

  public:
    explicit VartelRNG(QWidget *parent = nullptr);
    explicit VartelRNG(std::unique_ptr<hotkeys::HotkeyFacility> hotkey_facility, QWidget *parent = nullptr);
    ~VartelRNG() override;

    // Application shell
    void load_settings();
    void setup_ui();
    void init_widgets();
    void save_settings();
    void close_application();
    void initUI();
    bool is_window_fully_visible_on_any_screen() const;
    void center_window();
    void bring_to_front();

    // Number display
    void generate_number();
    int calculate_max_width() const;
    void adjust_window_size();
    void update_font_size();
    // Whole numbers: `Number` is WholeNumber (whole_number.h), the one type
    // it is built for, named only here so that the big integers' header is
    // compiled only where they are used.
    template <class Number>
    void apply_color_gradient(const Number &number, const Number &min_val, const Number &max_val, bool inverse = false);
    void update_color();

    // Settings panel
    QFrame *create_settings_frame();
    // Gives the panel its style sheet, once: when the pointer first moves
    // over the card, or when the panel opens before that.
    void style_panel();
    void toggle_settings();
    void reset_to_default();

    // Regeneration triggers
    void setup_timer();
    void update_timer();
    void validate_interval(const QString &text);
    void setup_hotkey();
    void update_hotkey(const QString &new_hotkey);

    QSettings settings;
    // The card's values and their writes: declared after `settings`, so that
    // it is gone before the store is.
    std::unique_ptr<StoreSchedule> store_schedule;
    int padding = 15;
    int shadow_padding = 20;
    RoundedWidget *content_widget = nullptr;
    QVBoxLayout *content_layout = nullptr;
    EscapeLineEdit *min_input = nullptr;
    EscapeLineEdit *max_input = nullptr;
    EscapeLineEdit *interval_input = nullptr;
    QCheckBox *color_gradient = nullptr;
    QCheckBox *inverse_gradient = nullptr;
    EscapeLineEdit *hotkey_input = nullptr;
    QCheckBox *click_update = nullptr;
    QSlider *font_size_slider = nullptr;
    QPushButton *close_button = nullptr;
    QPushButton *reset_button = nullptr;
    QLabel *number_label = nullptr;
    QFrame *settings_frame = nullptr;
    QTimer *timer = nullptr;
    std::optional<QPointF> oldPos;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;

  private:
    QString stored_hotkey() const;
    void set_label_color(const QString &style_sheet);
    // The hotkey's binding on `facility`, which reports to the field and
    // standard output.
    std::unique_ptr<HotkeyBinding> bind_hotkeys(std::unique_ptr<hotkeys::HotkeyFacility> facility);
    void show_hotkey_limitation();
    void show_problem(QWidget *field, const QString &problem, ProblemLevel level = ProblemLevel::Unusable);
    void show_range_problems();

    // The screen the window is (mostly) on, and the largest window that
    // fits in its available area.
    const QScreen *window_screen() const;
    QSize largest_window_size() const;
    QSize panel_card_size(const QSize &largest_card);
    void restore_panel_layout();
    void set_panel_row_spacing(int spacing);
    // Moves the window the least distance that puts it wholly inside the
    // available area.
    void keep_on_screen();
    // While the panel is open: the card's own place moved onto a screen, as
    // a closed card would be.
    void keep_own_place_on_screen();
    // The window's place in the pixels the windowing system places it in:
    // the screen's own where the program can ask for them, else Qt's.
    QPoint system_position() const;
    void move_in_system_pixels(QPoint at);
    // The card's place `at` (logical), or `pixels` where known, in those.
    QPoint system_place(QPoint at, std::optional<QPoint> pixels) const;
    // Where Qt puts the logical place `at` in the screen's pixels, and
    // whether it reports the window at `pixels` as at `at`.
    const QScreen *scale_screen(QPoint at) const;
    QPoint qt_pixels(QPoint at) const;
    QPoint logical_place(QPoint pixels) const;
    bool names(QPoint at, QPoint pixels) const;
    // Where the window reported at `at` is in the screen's pixels, when Qt
    // would have put `at` elsewhere.
    std::optional<QPoint> pixels_beyond(QPoint at) const;
    // The pointer's global place at `event`: logical, exact to the screen's
    // pixel where the program reads the pointer in those.
    QPointF pointer_place(const QMouseEvent &event) const;
    void watch_screens();
    void refit_to_screen();
    void watch_drag();

    // Declared after `settings`, so that it is gone before the store is.
    std::unique_ptr<CardPlace> card_place;
    drag::MoveCheck *checked_move = nullptr;
    std::unique_ptr<HotkeyBinding> hotkey_binding;
    // The left-button drag, which the pointer handlers drive.
    drag::CardDrag *drag = nullptr;
    desktop::ScreenWatch *screens = nullptr;
    QPointer<QWindow> watched_window;
};
