// The settings panel inside the card, its layout on a short screen, and the
// reset to defaults.

#include "vartel_rng.h"

#include "card_place.h"
#include "escape_line_edit.h"
#include "hotkey_binding.h"
#include "hotkey_facility.h"
#include "move_check.h"
#include "rounded_widget.h"
#include "screen_fit.h"
#include "whole_number_text.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

namespace {

const QString panel_style_sheet = QStringLiteral(
    "QFrame { background-color: rgba(30, 30, 30, 180); border-radius: 15px; padding: 5px; }"
    "QLabel { color: rgba(255, 255, 255, 180); font-size: 13px; background-color: transparent; }"
    "QLabel#bold { font-weight: bold; }"
    "QLineEdit { background-color: rgba(60, 60, 60, 150); border: none; border-radius: 6px; color: white;"
    " padding: 4px; font-size: 13px; text-align: center; }"
    "QCheckBox { color: rgba(255, 255, 255, 180); font-size: 13px; padding-left: 9px; }"
    "QCheckBox::indicator { width: 15px; height: 15px; border-radius: 1px;"
    " border: 2px solid rgba(255, 255, 255, 100); }"
    "QCheckBox::indicator:unchecked { background-color: rgba(60, 60, 60, 150); }"
    "QCheckBox::indicator:checked { background-color: rgba(255, 255, 255, 180);"
    " border: 2px solid rgba(255, 255, 255, 180); }"
    "QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 40); border-radius: 2px; }"
    "QSlider::handle:horizontal { background: white; width: 18px; height: 18px; margin: -7px 0;"
    " border-radius: 9px; }"
    "QPushButton { background-color: rgba(60, 60, 60, 150); border: none; border-radius: 15px; color: white;"
    " font-size: 13px; padding: 8px; min-width: 100px; min-height: 30px; }"
    "QPushButton:hover { background-color: rgba(80, 80, 80, 200); }"
    "QPushButton:pressed { background-color: rgba(100, 100, 100, 220); }"
    // A field whose text the program cannot use, or can use only in part.
    // The border takes its room from the padding: a field that gains or
    // loses a mark keeps its size, and the window refitted before it fits.
    "QLineEdit[problem=\"true\"] { border: 2px solid rgb(255, 92, 92); padding: 2px; }"
    "QLineEdit[problem=\"limited\"] { border: 2px solid rgb(240, 180, 60); padding: 2px; }"
    // The close button, while the settings cannot be saved.
    "QPushButton[problem=\"true\"] { border: 2px solid rgb(255, 92, 92); padding: 6px; }");

QLabel *bold_label(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("bold"));
    return label;
}

QWidget *row_container(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    layout->addStretch();
    return row;
}

} // namespace

QFrame *VartelRNG::create_settings_frame()
{
    // The style sheet comes later (style_panel): polishing every control by
    // it would cost the first frame more than the rest of the window.
    auto *frame = new QFrame(this);

    auto *grid = new QGridLayout(frame);
    grid->setVerticalSpacing(PANEL_ROW_SPACING);
    grid->setHorizontalSpacing(20);

    auto *dash = new QLabel(QStringLiteral("-"));
    dash->setFixedWidth(15);
    dash->setAlignment(Qt::AlignCenter);

    // Each row label is its field's buddy: screen readers take it as the
    // field's label.
    auto labelled = [](const QString &text, QWidget *field) {
        QLabel *label = bold_label(text);
        label->setBuddy(field);
        return label;
    };
    grid->addWidget(labelled(QStringLiteral("Range"), min_input), 0, 0, Qt::AlignLeft);
    grid->addWidget(row_container({min_input, dash, max_input}), 0, 1);
    grid->addWidget(labelled(QStringLiteral("Interval"), interval_input), 1, 0, Qt::AlignLeft);
    grid->addWidget(row_container({interval_input, new QLabel(QStringLiteral("seconds"))}), 1, 1);
    grid->addWidget(labelled(QStringLiteral("Hotkey"), hotkey_input), 2, 0, Qt::AlignLeft);
    grid->addWidget(hotkey_input, 2, 1);
    grid->addWidget(click_update, 3, 0, 1, 2);
    grid->addWidget(color_gradient, 4, 0, 1, 2);
    grid->addWidget(inverse_gradient, 5, 0, 1, 2);
    grid->addWidget(labelled(QStringLiteral("Font Size"), font_size_slider), 6, 0, Qt::AlignLeft);
    grid->addWidget(font_size_slider, 6, 1);
    grid->addWidget(close_button, 7, 0, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(reset_button, 7, 1, Qt::AlignRight | Qt::AlignBottom);

    // Keyboard order follows the rows, not the order the controls were made in.
    QWidget *const order[] = {min_input,      max_input,        interval_input,   hotkey_input, click_update,
                              color_gradient, inverse_gradient, font_size_slider, close_button, reset_button};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);

    frame->hide();
    return frame;
}

void VartelRNG::style_panel()
{
    if (!settings_frame->styleSheet().isEmpty())
        return;
    settings_frame->setStyleSheet(panel_style_sheet);
    // Polished and measured while hidden, the controls load their fonts now
    // rather than at the right click.
    settings_frame->ensurePolished();
    for (QWidget *child : settings_frame->findChildren<QWidget *>())
        child->ensurePolished();
    settings_frame->layout()->activate();
}

QSize VartelRNG::panel_card_size(const QSize &largest_card)
{
    restore_panel_layout();
    const QSize card = content_widget->sizeHint() + QSize(2 * padding, 2 * padding);
    if (card.height() <= largest_card.height())
        return card.boundedTo(largest_card);
    // On a screen too short for the whole panel the card first gives up the
    // room it has beyond its layout, then the rows move closer together,
    // then the number gives up height (it is cut at the card's edge): every
    // row and both buttons stay inside the card.
    const int excess = content_widget->sizeHint().height() - largest_card.height();
    if (excess > 0) {
        const int rows = static_cast<QGridLayout *>(settings_frame->layout())->rowCount();
        set_panel_row_spacing(
            desktop::screen_fit::tightened_spacing(excess, rows - 1, PANEL_ROW_SPACING, PANEL_TIGHTEST_ROW_SPACING));
        const int left = content_widget->sizeHint().height() - largest_card.height();
        if (left > 0)
            number_label->setMaximumHeight(std::max(0, number_label->sizeHint().height() - left));
    }
    return QSize(card.width(), content_widget->sizeHint().height()).boundedTo(largest_card);
}

void VartelRNG::restore_panel_layout()
{
    set_panel_row_spacing(PANEL_ROW_SPACING);
    if (number_label->maximumHeight() != QWIDGETSIZE_MAX)
        number_label->setMaximumHeight(QWIDGETSIZE_MAX);
}

void VartelRNG::set_panel_row_spacing(int spacing)
{
    auto *grid = static_cast<QGridLayout *>(settings_frame->layout());
    if (grid->verticalSpacing() == spacing)
        return;
    grid->setVerticalSpacing(spacing);
    // The card's layout keeps the panel's size hint until the panel reports a
    // change; read before that, the card would be fitted to the old spacing,
    // and the number cut by what the rows have just given up.
    settings_frame->updateGeometry();
}

void VartelRNG::toggle_settings()
{
    const bool opening = settings_frame->isHidden();
    if (opening) {
        style_panel();
        card_place->panel_opened();
        hotkey_binding->retry_if_taken();
    }
    settings_frame->setVisible(opening);
    // The window grows from its top-left corner; adjust_window_size keeps it
    // on the screen. Closing puts the card back exactly where it stood, even
    // hanging over an edge, unless a screen changed meanwhile.
    adjust_window_size();
    if (!opening) {
        if (const std::optional<CardPlace::Return> back = card_place->panel_closed()) {
            checked_move->move_to(system_place(back->at, back->pixels));
            if (back->keep_on_screen)
                keep_on_screen();
        }
    }
    save_settings();
}

QString hotkey_problem_text(const hotkeys::HotkeyError &error)
{
    const QString reason = escape_control_characters(QString::fromStdString(error.reason));
    const auto with_reason = [&reason](const QString &summary) {
        return reason.isEmpty() ? summary : summary + QStringLiteral(": ") + reason;
    };
    switch (error.kind) {
    case hotkeys::HotkeyError::Kind::Invalid:
        return with_reason(QStringLiteral("Not a key combination this program understands (such as ctrl+alt+r)"));
    case hotkeys::HotkeyError::Kind::Taken:
        return QStringLiteral("Taken by another program: choose another combination");
    case hotkeys::HotkeyError::Kind::Unavailable:
        break;
    }
    return with_reason(QStringLiteral("No system-wide hotkeys on this desktop"));
}

QString range_problem_text(const QString &text)
{
    if (canonical_whole_number(text))
        return {};
    return QStringLiteral("Not a whole number: digits with an optional sign, such as -5 or 42");
}

void VartelRNG::show_problem(QWidget *field, const QString &problem, ProblemLevel level)
{
    QVariant mark(false);
    if (!problem.isEmpty())
        mark = level == ProblemLevel::Limited ? QVariant(QString::fromLatin1(PROBLEM_LIMITED)) : QVariant(true);
    // A field never marked counts as unmarked.
    const QVariant current = field->property(PROBLEM_PROPERTY);
    if ((current.isValid() ? current : QVariant(false)) == mark && field->toolTip() == problem)
        return;
    field->setProperty(PROBLEM_PROPERTY, mark);
    field->setToolTip(problem);
    field->setAccessibleDescription(problem);
    // A style sheet looks at properties only when the widget is polished;
    // the panel's, set later, polishes every field anyway.
    if (settings_frame->styleSheet().isEmpty())
        return;
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

void VartelRNG::show_range_problems()
{
    show_problem(min_input, range_problem_text(min_input->text()));
    show_problem(max_input, range_problem_text(max_input->text()));
}

bool VartelRNG::focusNextPrevChild(bool next)
{
    // With nothing focused (the panel just opened, or Escape dropped the
    // focus) Qt starts from the window's own place in the focus chain, which
    // comes before the buttons: reparenting the controls into the panel left
    // them there. Tab starts at the first row instead, Shift+Tab at the last.
    if (!focusWidget() && !settings_frame->isHidden()) {
        if (next)
            min_input->setFocus(Qt::TabFocusReason);
        else
            reset_button->setFocus(Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void VartelRNG::reset_to_default()
{
    min_input->setText(DEFAULT_MIN);
    max_input->setText(DEFAULT_MAX);
    interval_input->setText(DEFAULT_INTERVAL);
    hotkey_input->setText(DEFAULT_HOTKEY);
    click_update->setChecked(false);
    color_gradient->setChecked(false);
    inverse_gradient->setChecked(false);
    font_size_slider->setValue(DEFAULT_FONT_SIZE);
    update_hotkey(DEFAULT_HOTKEY);
    validate_interval(DEFAULT_INTERVAL);
    update_color();
    adjust_window_size();
    save_settings();
    generate_number();
}
