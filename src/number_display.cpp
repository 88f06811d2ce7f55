// Drawing the number, sizing the card around it and colouring it.

#include "vartel_rng.h"

#include "color_gradient.h"
#include "escape_line_edit.h"
#include "rounded_widget.h"
#include "whole_number.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <utility>

void VartelRNG::generate_number()
{
    const std::optional<QString> low = canonical_whole_number(min_input->text());
    const std::optional<QString> high = canonical_whole_number(max_input->text());
    if (!low || !high) {
        print_line(QStringLiteral("Invalid input in settings"));
        adjust_window_size();
        return;
    }
    number_label->setText(draw_uniform_text(*low, *high));
    // White, or the gradient for the new number over the ordered bounds.
    update_color();
    adjust_window_size();
}

int VartelRNG::calculate_max_width() const
{
    // Both bounds are measured: a lower bound such as -500, or bounds given
    // in reverse order, must fit in the card too.
    const QFontMetrics metrics = number_label->fontMetrics();
    // Shaping a 32767-digit text costs a frame; a prefix already wider than
    // any window gives the same window.
    constexpr qsizetype measured_prefix = 1024;
    constexpr int beyond_any_window = MAX_WINDOW_SIDE;
    const auto advance = [&](const QLineEdit *field) {
        const QString text = canonical_whole_number(field->text()).value_or(QStringLiteral("99"));
        if (text.size() > measured_prefix) {
            const int prefix = metrics.horizontalAdvance(text.first(measured_prefix));
            if (prefix > beyond_any_window)
                return prefix;
        }
        return metrics.horizontalAdvance(text);
    };
    return std::max(advance(min_input), advance(max_input));
}

void VartelRNG::adjust_window_size()
{
    const QSize margins(2 * shadow_padding, 2 * shadow_padding);
    // The window never outgrows the available area of its screen; a number
    // wider than the card is cut at the card's edges.
    const QSize largest_card = (largest_window_size() - margins).expandedTo(QSize(0, 0));
    QSize card;
    if (!settings_frame->isHidden()) {
        card = panel_card_size(largest_card);
    } else {
        restore_panel_layout();
        const int side = std::max(calculate_max_width(), number_label->fontMetrics().height());
        card = (QSize(side, side) + QSize(2 * padding, 2 * padding)).boundedTo(largest_card);
    }
    const QSize before = size();
    content_widget->setFixedSize(card);
    setFixedSize(card + margins);
    if (size() != before)
        keep_on_screen();
}

void VartelRNG::update_font_size()
{
    QFont font = number_label->font();
    font.setPointSize(font_size_slider->value());
    number_label->setFont(font);
    adjust_window_size();
}

template <class Number>
void VartelRNG::apply_color_gradient(const Number &number, const Number &min_val, const Number &max_val, bool inverse)
{
    set_label_color(label_style_sheet(gradient_color_for(number, min_val, max_val, inverse)));
}
template void VartelRNG::apply_color_gradient<WholeNumber>(const WholeNumber &, const WholeNumber &,
                                                           const WholeNumber &, bool);

void VartelRNG::update_color()
{
    if (!color_gradient->isChecked()) {
        set_label_color(label_style_sheet(std::nullopt));
        return;
    }
    const std::optional<WholeNumber> number = parse_whole_number(number_label->text());
    std::optional<WholeNumber> low = parse_whole_number(min_input->text());
    std::optional<WholeNumber> high = parse_whole_number(max_input->text());
    if (!number || !low || !high) {
        set_label_color(label_style_sheet(std::nullopt));
        return;
    }
    if (*low > *high)
        std::swap(*low, *high);
    apply_color_gradient(*number, *low, *high, inverse_gradient->isChecked());
}

namespace {

// QLabel drops its cached size hints at every style change, and a new hint
// shapes the whole text three times: 16 ms for a 32767-digit number, paid by
// the next refit (every keystroke in a range field, with the gradient on). A
// colour-only style sheet cannot change the label's size, so its style change
// is held back while the colour is set; the palette change that comes with
// it still repaints the label in the new colour.
class StyleChangeHold final : public QObject {
  public:
    explicit StyleChangeHold(QWidget *widget)
        : widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~StyleChangeHold() override { widget->removeEventFilter(this); }
    Q_DISABLE_COPY(StyleChangeHold)

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return watched == widget && event->type() == QEvent::StyleChange;
    }

  private:
    QWidget *const widget;
};

} // namespace

void VartelRNG::set_label_color(const QString &style_sheet)
{
    // Setting a style sheet re-polishes the label even when nothing changed.
    if (number_label->styleSheet() == style_sheet)
        return;
    const StyleChangeHold hold(number_label);
    number_label->setStyleSheet(style_sheet);
}
