#pragma once

#include <QPoint>

#include <optional>

class StoreSchedule;

// Where the card belongs, and the only writer of "pos" and "device_pos". The
// store holds the
// card's own place: where the windowing system last reported the window,
// except while the settings panel is open, when the window may stand
// somewhere else for the panel's sake (moved onto the screen) and the card's
// own place is where it stood before. Dragging the open panel makes the
// window's place the card's own again.
//
// Some windowing systems place the window themselves, whatever the program
// asks: sway centres a floating X11 window as it appears and at every move
// or resize the program asks for. There only the user's drags move the
// card, and the store holds where the last drag left it, or the place it
// had when the program started.
//
// "pos" holds the place in Qt's logical pixels. At 125 % or 150 % (Windows, X11)
// these stand 1.25 or 1.5 of the screen's pixels apart and Qt rounds, so a
// place in the screen's pixels (a drag's, or one against an edge) may have
// no logical place that Qt puts there: "device_pos" then holds it in the
// screen's pixels as well, and is absent whenever "pos" says it all.
class CardPlace {
  public:
    // `store` holds the card's values and must outlive the place.
    explicit CardPlace(StoreSchedule &store);

    // The place the card opens at; stored as it is, nothing is written.
    // `pixels`, as in each place below: where it is in the screen's own
    // pixels, given only when Qt would not put `at` there.
    void start(QPoint at, std::optional<QPoint> pixels = std::nullopt);

    // The windowing system reports the window at `at`.
    void reported(QPoint at, std::optional<QPoint> pixels = std::nullopt);
    // The windowing system put the window at `at` as it appeared. Elsewhere
    // than the card's own place, it places the window itself.
    void placed(QPoint at);
    // The windowing system is known to place the window itself.
    void windowing_system_places();
    bool placed_by_windowing_system() const { return windowing_system_placed; }

    // The panel opens: the card's own place is where the window was last
    // reported (a move asked for may have been refused).
    void panel_opened();
    // The user moves the window by hand.
    void moved_by_hand();
    // A screen came, went or changed while the panel was open.
    void screens_changed();
    // The panel is open and the card's own place is not where the window is.
    bool holds_own_place() const { return panel_open && !follows_window; }
    // A screen change moved the card's own place while the panel was open,
    // as it moves a closed card: the store holds `at` from here on.
    void own_place_refitted(QPoint at);

    // Where the card goes back to as the panel closes (none: it stays where
    // the window is), and whether it must be moved onto the screen there.
    struct Return {
        QPoint at;
        std::optional<QPoint> pixels;
        bool keep_on_screen = false;
    };
    std::optional<Return> panel_closed();

    // The card's own place.
    QPoint own() const { return own_place; }
    std::optional<QPoint> own_pixels() const { return own_place_pixels; }

    // Sets "pos" (and "device_pos") to the card's own place, as every save does.
    void save();

  private:
    void follow(QPoint at, std::optional<QPoint> pixels);

    void set(QPoint at, std::optional<QPoint> pixels);

    StoreSchedule &store;
    QPoint own_place;
    std::optional<QPoint> own_place_pixels;
    bool panel_open = false;
    // The open panel was dragged: the window's place is the card's own.
    bool follows_window = true;
    bool screens_changed_while_open = false;
    bool windowing_system_placed = false;
    // A drag by hand moved the window since the program last changed its
    // place or size: where the windowing system places the window itself,
    // only its reports then are the card's own place.
    bool dragged = false;
};
