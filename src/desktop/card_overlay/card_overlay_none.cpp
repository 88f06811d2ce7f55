// Builds without LayerShellQt: the card is an ordinary window everywhere.

#include "card_overlay.h"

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

} // namespace desktop
