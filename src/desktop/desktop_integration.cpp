// The program's place in the desktop; see desktop_integration.h.

#include "desktop_integration.h"

#include "application_identity.h"
#include "card_overlay.h"
#include "compositor_watch.h"
#include "rounded_widget.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSysInfo>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace desktop {

namespace {

bool names_a_platform(int argc, const char *const *argv)
{
    // Qt reads its own options with one dash or two.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

} // namespace

StartPlatform start_platform(const QByteArray &wayland_display, const QByteArray &x11_display,
                             const QByteArray &qt_qpa_platform, int argc, const char *const *argv, bool overlay_offered)
{
    // Qt takes an empty QT_QPA_PLATFORM for an unset one.
    if (wayland_display.isEmpty() || !qt_qpa_platform.isEmpty() || names_a_platform(argc, argv))
        return StartPlatform::Unchanged;
    if (overlay_offered)
        return StartPlatform::Wayland;
    return x11_display.isEmpty() ? StartPlatform::Unchanged : StartPlatform::X11;
}

void choose_platform(int argc, const char *const *argv)
{
    // Only a Linux build has the X11 platform to go to; the Windows program
    // under wine on a Wayland desktop sees the same variables.
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        return;
    switch (start_platform(qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"), qgetenv("QT_QPA_PLATFORM"), argc, argv,
                           compositor_offers_overlay())) {
    case StartPlatform::Unchanged:
        return;
    case StartPlatform::Wayland:
        // X11 where Qt's Wayland platform is not installed.
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
        return;
    case StartPlatform::X11:
        qputenv("QT_QPA_PLATFORM", "xcb");
        return;
    }
}

void identify_application()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(identity::application_id));
}

void describe_for_assistive_technology(const WindowParts &parts)
{
    // The number label keeps its text as its accessible name, so that a
    // screen reader reads the number itself, and Qt tells assistive
    // technology of every new text (a name change); the description says
    // what the number is.
    parts.number->setAccessibleDescription(QStringLiteral("Random number"));
    parts.min_input->setAccessibleName(QStringLiteral("Range lower bound"));
    parts.max_input->setAccessibleName(QStringLiteral("Range upper bound"));
    parts.interval_input->setAccessibleName(QStringLiteral("Interval"));
    parts.interval_input->setAccessibleDescription(QStringLiteral("Seconds between draws"));
    parts.hotkey_input->setAccessibleName(QStringLiteral("Hotkey"));
    parts.font_size_slider->setAccessibleName(QStringLiteral("Font Size"));
}

bool start_system_move(QWidget *window)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || is_overlay(*window))
        return false;
    QWindow *handle = window->windowHandle();
    return handle && handle->startSystemMove();
}

QRegion rounded_region(const QRect &card, int radius)
{
    // One strip per row of the rounded corners, each covering the pixels
    // whose centres lie inside the painted shape, and one block between them.
    radius = std::min({radius, card.width() / 2, card.height() / 2});
    QRegion region(card.adjusted(0, radius, 0, -radius));
    for (int row = 0; row < radius; ++row) {
        const double dy = radius - (row + 0.5);
        const double inset = radius - std::sqrt(double(radius) * radius - dy * dy);
        const int left = static_cast<int>(std::ceil(inset - 0.5));
        const int width = card.width() - 2 * left;
        if (width <= 0)
            continue;
        region += QRect(card.left() + left, card.top() + row, width, 1);
        region += QRect(card.left() + left, card.bottom() - row, width, 1);
    }
    return region;
}

CardShape::CardShape(QWidget *window, QWidget *card, std::unique_ptr<CompositorWatch> watch)
    : QObject(window)
    , window(window)
    , card(card)
    , watch(std::move(watch))
{
    connect(this->watch.get(), &CompositorWatch::compositing_changed, this, &CardShape::apply);
    // Every refit resizes the card (and the window's layout places it), so
    // following the card's own geometry keeps the mask in step with them all.
    card->installEventFilter(this);
    apply(this->watch->is_compositing());
}

CardShape::~CardShape() = default;

bool CardShape::eventFilter(QObject *watched, QEvent *event)
{
    if (masked && watched == card && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        update_mask();
    return QObject::eventFilter(watched, event);
}

void CardShape::apply(bool compositing)
{
    masked = !compositing;
    update_shadow();
    if (masked)
        update_mask();
    else
        window->clearMask();
}

void CardShape::update_shadow()
{
    if (QGraphicsEffect *shadow = card->graphicsEffect())
        shadow->setEnabled(!masked);
}

void CardShape::update_mask()
{
    window->setMask(rounded_region(card->geometry(), RoundedWidget::CORNER_RADIUS));
}

void integrate_window(const WindowParts &parts)
{
    describe_for_assistive_technology(parts);
    make_overlay(*parts.window, *parts.panel);
    new CardShape(parts.window, parts.card, create_platform_compositor_watch());
}

} // namespace desktop
