// Construction, the controls and their store, the pointer, placement and close.

#include "vartel_rng.h"

#include "application_identity.h"
#include "card_drag.h"
#include "card_overlay.h"
#include "card_place.h"
#include "card_shadow.h"
#include "desktop_integration.h"
#include "device_pixels.h"
#include "diagnostic_line.h"
#include "escape_line_edit.h"
#include "event_hook.h"
#include "hotkey_binding.h"
#include "hotkey_facility.h"
#include "move_check.h"
#include "pixel_scale.h"
#include "rounded_widget.h"
#include "screen_fit.h"
#include "screen_watch.h"
#include "store_schedule.h"
#include "stored_value.h"
#include "window_icon.h"
#include "window_loss.h"
#include "window_manager_move.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

using drag::CardDrag;
using drag::MoveCheck;
using drag::window_for_drag;

QString resource_path(const QString &relative_path)
{
    const QString resource = QStringLiteral(":/") + relative_path;
    if (QFile::exists(resource))
        return resource;
    return QDir::current().absoluteFilePath(relative_path);
}

VartelRNG::VartelRNG(QWidget *parent)
    : VartelRNG(create_hotkey_facility(), parent)
{
}

VartelRNG::VartelRNG(std::unique_ptr<hotkeys::HotkeyFacility> hotkey_facility, QWidget *parent)
    : QWidget(parent)
    , settings(QStringLiteral("Vartel RNG"), QStringLiteral("Settings"))
    , store_schedule(std::make_unique<StoreSchedule>(settings))
    , card_place(std::make_unique<CardPlace>(*store_schedule))
    , checked_move(
          new MoveCheck([this] { return system_position(); }, [this](QPoint at) { move_in_system_pixels(at); }, this))
    , hotkey_binding(bind_hotkeys(std::move(hotkey_facility)))
{
    load_settings();
    setup_ui();
    watch_drag();
    setup_timer();
    initUI();
    generate_number();
    oldPos.reset();
    setup_hotkey();
    // At a sign-out Windows ends the process as soon as WM_ENDSESSION is
    // answered, and Qt answers it having emitted aboutToQuit, before its
    // quit reaches the window: what is still to be written goes now.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Closed, the card has written everything (or will, as the window ends).
        if (isHidden())
            return;
        // The report of a drag that has just ended may still wait in Qt's
        // queue; the window's place is asked for instead.
        if (const std::optional<QRect> pixels = desktop::device_geometry(windowHandle())) {
            const QPoint at = logical_place(pixels->topLeft());
            card_place->reported(at, pixels_beyond(at));
        }
        store_schedule->write_now();
    });
}

VartelRNG::~VartelRNG() = default;

void VartelRNG::load_settings()
{
    // Each stored value is read where its control is created.
}

void VartelRNG::setup_ui()
{
    // The entry has read the same file for the application already.
    const QIcon application_icon = QGuiApplication::windowIcon();
    setWindowIcon(application_icon.isNull() ? load_window_icon(resource_path(ICON_FILENAME)) : application_icon);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);

    padding = 15;
    shadow_padding = 20;

    content_widget = new RoundedWidget(this);
    auto *shadow = new CardShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setColor(QColor(0, 0, 0, 150));
    shadow->setOffset(0, 0);
    content_widget->setGraphicsEffect(shadow);

    auto *window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(shadow_padding, shadow_padding, shadow_padding, shadow_padding);
    window_layout->addWidget(content_widget);

    content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(padding, padding, padding, padding);

    init_widgets();
    desktop::integrate_window({
        .window = this,
        .card = content_widget,
        .panel = settings_frame,
        .number = number_label,
        .min_input = min_input,
        .max_input = max_input,
        .interval_input = interval_input,
        .hotkey_input = hotkey_input,
        .font_size_slider = font_size_slider,
    });
    // The panel's style sheet and its controls' polish and fonts (0.7 MiB)
    // wait for the pointer to move over the card, off the start's frame: a
    // card nobody goes near never pays for them, and one the pointer comes to
    // has them long before a right click opens the panel.
    on_first_event(this, QEvent::Show, this, [this](QEvent *) {
        on_first_event(
            windowHandle(), QEvent::MouseMove, this,
            [](QEvent *event) { return static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton; },
            [this](QEvent *) { QTimer::singleShot(0, this, &VartelRNG::style_panel); });
    });
}

void VartelRNG::init_widgets()
{
    auto make_field = [this](const QString &key, const QString &fallback, int width) {
        auto *field = new EscapeLineEdit(stored_text(stored_value(settings, key), fallback), this);
        field->setFixedWidth(width);
        field->setAlignment(Qt::AlignCenter);
        return field;
    };
    auto make_check_box = [this](const QString &label, const QString &key) {
        auto *box = new QCheckBox(label, this);
        box->setChecked(stored_bool(stored_value(settings, key), false));
        return box;
    };

    // Every value is set before any signal is connected, so building the
    // controls runs no handler.
    min_input = make_field(QStringLiteral("min"), DEFAULT_MIN, 40);
    max_input = make_field(QStringLiteral("max"), DEFAULT_MAX, 40);
    interval_input = make_field(QStringLiteral("interval"), DEFAULT_INTERVAL, 40);
    color_gradient = make_check_box(QStringLiteral("Show color gradient"), QStringLiteral("color_gradient"));
    inverse_gradient = make_check_box(QStringLiteral("Invert gradient"), QStringLiteral("inverse_gradient"));
    hotkey_input = make_field(QStringLiteral("hotkey"), DEFAULT_HOTKEY, 100);
    click_update = make_check_box(QStringLiteral("Click to update"), QStringLiteral("click_update"));

    font_size_slider = new QSlider(Qt::Horizontal);
    font_size_slider->setRange(20, 60);
    font_size_slider->setTickPosition(QSlider::NoTicks);
    font_size_slider->setValue(stored_int(stored_value(settings, QStringLiteral("font_size")), DEFAULT_FONT_SIZE));
    // Room for the whole round handle, which the style sheet draws beyond the
    // groove: at fractional scales the slider's own height would cut it flat.
    font_size_slider->setMinimumHeight(SLIDER_HEIGHT);

    close_button = new QPushButton(QStringLiteral("Close window"), this);
    close_button->setObjectName(QStringLiteral("closeButton"));
    reset_button = new QPushButton(QStringLiteral("Reset to default"), this);
    reset_button->setObjectName(QStringLiteral("resetButton"));

    const auto range_changed = [this] {
        adjust_window_size();
        save_settings();
        update_color();
        show_range_problems();
    };
    connect(min_input, &QLineEdit::textChanged, this, range_changed);
    connect(max_input, &QLineEdit::textChanged, this, range_changed);
    connect(interval_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        validate_interval(text);
        save_settings();
    });
    const auto gradient_changed = [this] {
        save_settings();
        update_color();
    };
    connect(color_gradient, &QCheckBox::toggled, this, gradient_changed);
    connect(inverse_gradient, &QCheckBox::toggled, this, gradient_changed);
    connect(hotkey_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        update_hotkey(text);
        save_settings();
    });
    connect(click_update, &QCheckBox::toggled, this, &VartelRNG::save_settings);
    connect(font_size_slider, &QSlider::valueChanged, this, [this] {
        update_font_size();
        save_settings();
    });
    connect(close_button, &QPushButton::clicked, this, &VartelRNG::close_application);
    connect(reset_button, &QPushButton::clicked, this, &VartelRNG::reset_to_default);

    number_label = new QLabel(QString(), this);
    number_label->setAlignment(Qt::AlignCenter);
    number_label->setFont(QFont(QStringLiteral("Arial"), font_size_slider->value(), QFont::Bold));
    number_label->setStyleSheet(QStringLiteral("color: white;"));
    content_layout->addWidget(number_label);

    settings_frame = create_settings_frame();
    content_layout->addWidget(settings_frame);
    show_range_problems();
    // Standard output has the line; the panel shows it on the button that
    // would lose the changes.
    connect(store_schedule.get(), &StoreSchedule::problem_changed, this, [this](const QString &problem) {
        show_problem(close_button, problem.isEmpty() ? QString()
                                                     : QStringLiteral("Settings are not being saved: ") +
                                                           escape_control_characters(problem));
    });
}

void VartelRNG::save_settings()
{
    // Into the store's schedule, which writes them: the store itself only
    // read them at start.
    store_schedule->set(QStringLiteral("min"), min_input->text());
    store_schedule->set(QStringLiteral("max"), max_input->text());
    store_schedule->set(QStringLiteral("interval"), interval_input->text());
    store_schedule->set(QStringLiteral("hotkey"), hotkey_input->text());
    store_schedule->set(QStringLiteral("click_update"), click_update->isChecked());
    store_schedule->set(QStringLiteral("color_gradient"), color_gradient->isChecked());
    store_schedule->set(QStringLiteral("inverse_gradient"), inverse_gradient->isChecked());
    store_schedule->set(QStringLiteral("font_size"), font_size_slider->value());
    store_schedule->set(QStringLiteral("settings_visible"), !settings_frame->isHidden());
    card_place->save();
}

QString VartelRNG::stored_hotkey() const
{
    return stored_text(store_schedule->value(QStringLiteral("hotkey")), DEFAULT_HOTKEY);
}

void VartelRNG::close_application()
{
    // Closes the window first (closeEvent saves and releases the hotkey),
    // then the event loop returns 0.
    QCoreApplication::quit();
}

void VartelRNG::closeEvent(QCloseEvent *event)
{
    save_settings();
    hotkey_binding->release();
    QWidget::closeEvent(event);
}

void VartelRNG::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWindow *handle = windowHandle();
    if (!handle || handle == watched_window)
        return;
    watched_window = handle;
    // Another client destroyed the window: the card ends as a close ends it.
    desktop::when_destroyed_by_others(handle, this, [this] { close(); });
    // The native window's own move events carry what the windowing system
    // reports; the widget sees only the moves that Qt did not expect. Only
    // that report says where the window is: a move the program asks for may
    // be refused, changed or not yet done. One before the window is first
    // exposed is where the windowing system put it as it appeared.
    if (drag::window_manager_places_windows(handle))
        card_place->windowing_system_places();
    const auto exposed = std::make_shared<bool>(false);
    on_first_event(handle, QEvent::Expose, this, [exposed](QEvent *) { *exposed = true; });
    on_event(handle, QEvent::Move, this, [this, exposed](QEvent *event) {
        const QPoint at = static_cast<QMoveEvent *>(event)->pos();
        if (*exposed)
            card_place->reported(at, pixels_beyond(at));
        else
            card_place->placed(at);
    });
    // The windowing system has resized the window (the widget's own resize
    // came earlier, when it was asked for). Qt repaints only what it thinks
    // changed, and a compositor that took the window's new picture before
    // that has been seen to keep the old corner showing the desktop; one
    // whole repaint after the resize mends it.
    on_event(handle, QEvent::Resize, this, [this](QEvent *) { update(); });
    connect(handle, &QWindow::screenChanged, this, &VartelRNG::refit_to_screen);
    desktop::keep_device_place(handle);
    // Qt has put the window at its logical place; the stored place in the
    // screen's own pixels may be a pixel beside it.
    if (const std::optional<QPoint> pixels = card_place->own_pixels()) {
        if (desktop::move_in_device_pixels(handle, *pixels))
            keep_on_screen();
    }
}

void VartelRNG::bring_to_front()
{
    // A card hidden by "show the desktop" comes back too.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void VartelRNG::mousePressEvent(QMouseEvent *event)
{
    drag->press_seen();
    // A click on a card that is already the active window brings no
    // activation; the press itself asks again for a hotkey found taken.
    hotkey_binding->retry_if_taken();
    drag->set_moves_refused(card_place->placed_by_windowing_system());
    if (event->button() == Qt::LeftButton) {
        oldPos = pointer_place(*event);
        drag->press(oldPos->toPoint());
    } else if (event->button() == Qt::RightButton) {
        toggle_settings();
    }
}

void VartelRNG::mouseMoveEvent(QMouseEvent *event)
{
    // After the hand-over to the window manager a step with the button held
    // is still the drag's, even after the anchor went with the end of the
    // manager's move: it came before the manager held the pointer.
    const bool held = event->buttons().testFlag(Qt::LeftButton);
    if (drag->handed_over() ? !held : !oldPos)
        return;
    // A card moved by hand stays where the user put it when the panel closes.
    card_place->moved_by_hand();
    checked_move->cancel();
    const QPointF pointer = pointer_place(*event);
    switch (drag->follow(oldPos.value_or(pointer), pointer, held)) {
    case CardDrag::Step::Compositor:
        oldPos.reset();
        return;
    case CardDrag::Step::Moved:
        oldPos = pointer;
        save_settings();
        return;
    case CardDrag::Step::Ignored:
        return;
    }
}

void VartelRNG::mouseReleaseEvent(QMouseEvent *event)
{
    oldPos.reset();
    if (drag->release(event->button() == Qt::LeftButton, pointer_place(*event)) && click_update->isChecked())
        generate_number();
}

void VartelRNG::watch_drag()
{
    drag = new CardDrag(window_for_drag(*this), QGuiApplication::styleHints()->startDragDistance(), this);
    // The end of a drag the window manager had, which no release reported.
    connect(drag, &CardDrag::manager_move_ended, this, [this](bool on_card) {
        oldPos.reset();
        if (on_card && click_update->isChecked())
            generate_number();
    });
    connect(drag, &CardDrag::position_read, this, [this](QPoint at) {
        // In the screen's pixels where the drag places the window in them.
        const QPoint logical = desktop::reads_device_pointer(windowHandle()) ? logical_place(at) : at;
        card_place->reported(logical, pixels_beyond(logical));
    });
}

void VartelRNG::initUI()
{
    setWindowTitle(QString::fromUtf8(identity::display_name));
    // Sized for the primary screen, where a first run opens.
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        move(primary->availableGeometry().topLeft());
    adjust_window_size();
    // (0, 0) is an ordinary place: only a missing "pos" means a first run.
    const std::optional<QPoint> stored = stored_point(stored_value(settings, QStringLiteral("pos")));
    if (stored) {
        move(*stored);
        // Capped for the screen it is on now, which may be another one.
        adjust_window_size();
    }
    if (!stored || !is_window_fully_visible_on_any_screen())
        center_window();
    // The place in the screen's pixels is taken only along with the "pos" it
    // belongs to, at the scale it was stored at.
    std::optional<QPoint> pixels;
    if (stored && pos() == *stored) {
        pixels = stored_point(stored_value(settings, QStringLiteral("device_pos")));
        if (pixels && (!names(*stored, *pixels) || *pixels == qt_pixels(*stored)))
            pixels.reset();
    }
    card_place->start(pos(), pixels);
    watch_screens();
}

bool VartelRNG::is_window_fully_visible_on_any_screen() const
{
    const QRect frame = frameGeometry();
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&frame](const QScreen *screen) { return screen->availableGeometry().contains(frame); });
}

void VartelRNG::center_window()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(screen->availableGeometry().topLeft());
    adjust_window_size();
    const QRect area = screen->availableGeometry();
    // The window fits the area, so plain division rounds its place down.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

const QScreen *VartelRNG::window_screen() const
{
    return desktop::screen_fit::screen_holding(frameGeometry(), screen());
}

QSize VartelRNG::largest_window_size() const
{
    return desktop::screen_fit::largest_size_on(window_screen(), QSize(MAX_WINDOW_SIDE, MAX_WINDOW_SIDE));
}

void VartelRNG::keep_on_screen()
{
    QWindow *handle = windowHandle();
    // Not yet seen by the windowing system: nothing to check or to refuse.
    if (!handle || !handle->handle()) {
        const QRect frame = frameGeometry();
        move(pos() + (desktop::screen_fit::place_inside(frame, window_screen()) - frame.topLeft()));
        return;
    }
    const std::optional<QRect> pixels = desktop::device_geometry(handle);
    const std::optional<QRect> area = desktop::device_available_area(handle);
    if (pixels && area) {
        const QPoint inside = desktop::screen_fit::place_inside(*pixels, *area);
        if (inside != pixels->topLeft())
            checked_move->move_to(inside);
        return;
    }
    const QRect frame = frameGeometry();
    const QPoint inside = desktop::screen_fit::place_inside(frame, window_screen());
    if (inside != frame.topLeft())
        checked_move->move_to(pos() + (inside - frame.topLeft()));
}

void VartelRNG::watch_screens()
{
    screens = new desktop::ScreenWatch(this);
    connect(screens, &desktop::ScreenWatch::changed, this, [this] {
        card_place->screens_changed();
        if (card_place->holds_own_place())
            keep_own_place_on_screen();
        adjust_window_size();
        keep_on_screen();
    });
}

void VartelRNG::keep_own_place_on_screen()
{
    // The closed card at its own place, moved as keep_on_screen moves it:
    // a quit with the panel open stores the place a closed card would have.
    const QSize margins(2 * shadow_padding, 2 * shadow_padding);
    const int side = std::max(calculate_max_width(), number_label->fontMetrics().height());
    QRect closed(card_place->own(), QSize(side, side) + QSize(2 * padding, 2 * padding) + margins);
    const QScreen *screen = desktop::screen_fit::screen_holding(closed, QGuiApplication::primaryScreen());
    closed.setSize(
        closed.size().boundedTo(desktop::screen_fit::largest_size_on(screen, QSize(MAX_WINDOW_SIDE, MAX_WINDOW_SIDE))));
    const QPoint inside = desktop::screen_fit::place_inside(closed, screen);
    if (inside != closed.topLeft())
        card_place->own_place_refitted(inside);
}

void VartelRNG::refit_to_screen()
{
    if (screens)
        screens->changed_now();
}

const QScreen *VartelRNG::scale_screen(QPoint at) const
{
    if (const QWindow *handle = windowHandle(); handle && handle->screen())
        return handle->screen();
    const QScreen *at_screen = QGuiApplication::screenAt(at);
    return at_screen ? at_screen : QGuiApplication::primaryScreen();
}

QPoint VartelRNG::qt_pixels(QPoint at) const
{
    const QScreen *scale = scale_screen(at);
    if (!scale)
        return at;
    const QPoint origin = scale->geometry().topLeft();
    const qreal ratio = scale->devicePixelRatio();
    return {desktop::screen_fit::native_start(at.x(), origin.x(), ratio),
            desktop::screen_fit::native_start(at.y(), origin.y(), ratio)};
}

QPoint VartelRNG::logical_place(QPoint pixels) const
{
    const QScreen *scale = scale_screen(pixels);
    if (!scale)
        return pixels;
    const QPoint origin = scale->geometry().topLeft();
    const qreal ratio = scale->devicePixelRatio();
    return {desktop::screen_fit::logical_start(pixels.x(), origin.x(), ratio),
            desktop::screen_fit::logical_start(pixels.y(), origin.y(), ratio)};
}

bool VartelRNG::names(QPoint at, QPoint pixels) const
{
    return logical_place(pixels) == at;
}

std::optional<QPoint> VartelRNG::pixels_beyond(QPoint at) const
{
    const std::optional<QRect> pixels = desktop::device_geometry(windowHandle());
    // A report that a later move has overtaken says nothing of the pixels.
    if (!pixels || !names(at, pixels->topLeft()) || pixels->topLeft() == qt_pixels(at))
        return std::nullopt;
    return pixels->topLeft();
}

QPointF VartelRNG::pointer_place(const QMouseEvent &event) const
{
    const QPointF pointer = desktop::pointer_position(*this, event);
    const std::optional<QPoint> pixels = desktop::device_pointer(windowHandle(), event.timestamp());
    const QScreen *scale = scale_screen(pointer.toPoint());
    if (!pixels || !scale)
        return pointer;
    const QPoint origin = scale->geometry().topLeft();
    const qreal ratio = scale->devicePixelRatio();
    return {desktop::pixel_scale::exact_logical(pixels->x(), origin.x(), ratio),
            desktop::pixel_scale::exact_logical(pixels->y(), origin.y(), ratio)};
}

QPoint VartelRNG::system_position() const
{
    const std::optional<QRect> pixels = desktop::device_geometry(windowHandle());
    return pixels ? pixels->topLeft() : pos();
}

void VartelRNG::move_in_system_pixels(QPoint at)
{
    if (!desktop::move_in_device_pixels(windowHandle(), at))
        move(at);
}

QPoint VartelRNG::system_place(QPoint at, std::optional<QPoint> pixels) const
{
    if (!desktop::device_geometry(windowHandle()))
        return at;
    return pixels.value_or(qt_pixels(at));
}
