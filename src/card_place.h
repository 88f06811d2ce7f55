#pragma once

#include <QPoint>

#include <optional>

class QSettings;

// Where the card belongs, and the only writer of "pos". The store holds the
// card's own place: where the windowing system last reported the window,
// except while the settings panel is open, when the window may stand
// somewhere else for the panel's sake (moved onto the screen) and the card's
// own place is where it stood before. Dragging the open panel makes the
// window's place the card's own again.
class CardPlace {
public:
    // `store` must outlive the place.
    explicit CardPlace(QSettings &store);

    // The place the card opens at; stored as it is, nothing is written.
    void start(QPoint at);

    // The windowing system reports the window at `at`.
    void reported(QPoint at);

    // The panel opens: the card's own place is where the window was last
    // reported (a move asked for may have been refused).
    void panel_opened();
    // The user moves the window by hand.
    void moved_by_hand();
    // A screen came, went or changed while the panel was open.
    void screens_changed();

    // Where the card goes back to as the panel closes (none: it stays where
    // the window is), and whether it must be moved onto the screen there.
    struct Return {
        QPoint at;
        bool keep_on_screen = false;
    };
    std::optional<Return> panel_closed();

    // The card's own place.
    QPoint own() const { return own_place; }

    // Sets "pos" to the card's own place, as every save does.
    void save();

private:
    void follow(QPoint at);

    QSettings &store;
    QPoint own_place;
    bool panel_open = false;
    // The open panel was dragged: the window's place is the card's own.
    bool follows_window = true;
    bool screens_changed_while_open = false;
};
