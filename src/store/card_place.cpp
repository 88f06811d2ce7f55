#include "card_place.h"

#include <QSettings>

namespace {

const QString POS_KEY = QStringLiteral("pos");

} // namespace

CardPlace::CardPlace(QSettings &store, std::function<void()> stored)
    : store(store)
    , stored(std::move(stored))
{
}

void CardPlace::start(QPoint at)
{
    own_place = at;
}

void CardPlace::reported(QPoint at)
{
    if (follows_window && (dragged || !windowing_system_placed))
        follow(at);
}

void CardPlace::placed(QPoint at)
{
    if (at != own_place)
        windowing_system_places();
}

void CardPlace::windowing_system_places()
{
    windowing_system_placed = true;
}

void CardPlace::panel_opened()
{
    dragged = false;
    panel_open = true;
    follows_window = false;
    screens_changed_while_open = false;
}

void CardPlace::moved_by_hand()
{
    follows_window = true;
    dragged = true;
}

void CardPlace::screens_changed()
{
    dragged = false;
    if (panel_open)
        screens_changed_while_open = true;
}

std::optional<CardPlace::Return> CardPlace::panel_closed()
{
    const bool was_held = panel_open && !follows_window;
    dragged = false;
    panel_open = false;
    follows_window = true;
    // A move back would only be answered with a place of the windowing
    // system's own.
    if (!was_held || windowing_system_placed)
        return std::nullopt;
    return Return{own_place, screens_changed_while_open};
}

void CardPlace::save()
{
    set(own_place);
}

void CardPlace::follow(QPoint at)
{
    own_place = at;
    // QSettings counts a key set to the value it holds as a change, and would
    // rewrite the whole file for a report of the place it already has.
    if (store.value(POS_KEY) != QVariant(at))
        set(at);
}

void CardPlace::set(QPoint at)
{
    store.setValue(POS_KEY, at);
    if (stored)
        stored();
}
