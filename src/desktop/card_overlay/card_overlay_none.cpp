// Builds without LayerShellQt: the card is an ordinary window everywhere.

#include "card_overlay.h"

#include <QMouseEvent>

namespace desktop {

bool compositor_offers_overlay()
{
    return false;
}

bool make_overlay(QWidget &, QWidget &)
{
    return false;
}

bool is_overlay(const QWidget &)
{
    return false;
}

QPointF pointer_position(const QWidget &, const QMouseEvent &event)
{
    return event.globalPosition();
}

} // namespace desktop
