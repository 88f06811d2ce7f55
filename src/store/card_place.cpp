#include "card_place.h"

#include "store_schedule.h"

namespace {

const QString POS_KEY = QStringLiteral("pos");
const QString PIXELS_KEY = QStringLiteral("device_pos");

} // namespace

CardPlace::CardPlace(StoreSchedule &store)
    : store(store)
{
}

void CardPlace::start(QPoint at, std::optional<QPoint> pixels)
{
    own_place = at;
    own_place_pixels = pixels;
}

void CardPlace::reported(QPoint at, std::optional<QPoint> pixels)
{
    if (follows_window && (dragged || !windowing_system_placed))
        follow(at, pixels);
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

void CardPlace::own_place_refitted(QPoint at)
{
    own_place = at;
    own_place_pixels.reset();
    set(own_place, own_place_pixels);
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
    return Return{own_place, own_place_pixels, screens_changed_while_open};
}

void CardPlace::save()
{
    set(own_place, own_place_pixels);
}

void CardPlace::follow(QPoint at, std::optional<QPoint> pixels)
{
    own_place = at;
    own_place_pixels = pixels;
    // A key set counts as a change even to the value it holds, and a report
    // of the place it has already would rewrite the whole file.
    if (store.value(POS_KEY) != QVariant(at) || store.value(PIXELS_KEY) != (pixels ? QVariant(*pixels) : QVariant()))
        set(at, pixels);
}

void CardPlace::set(QPoint at, std::optional<QPoint> pixels)
{
    store.set(POS_KEY, at);
    if (pixels)
        store.set(PIXELS_KEY, *pixels);
    else if (store.contains(PIXELS_KEY))
        store.remove(PIXELS_KEY);
}
