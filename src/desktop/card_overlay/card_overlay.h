#pragma once

class QMouseEvent;
class QPointF;
class QWidget;

// The card as a surface of the compositor's overlay layer (the layer-shell
// protocol, through LayerShellQt): a native Wayland client above every
// window, full-screen ones included, placed by its margins on the output it
// is on and moved by the program itself. One file a platform; CMake compiles
// the Wayland one where LayerShellQt is, and none elsewhere.
namespace desktop {

// Whether this build can put the card on the overlay layer and the Wayland
// compositor of WAYLAND_DISPLAY offers one. Asked once of the compositor (a
// connection and a round trip of its own), and the same answer after: it can
// be asked before the application exists.
bool compositor_offers_overlay();

// Makes `window`, a top-level widget not yet shown, a card on the overlay
// layer, where the program runs on Wayland and the compositor offers the
// layer. The window's position is then the card's place in the global
// coordinates of the desktop's outputs, as on X11: it lies on the output the
// surface is on, as the margins from that output's top-left corner. The
// card takes the keyboard only while `panel` shows, and only when clicked.
// Returns whether it did.
bool make_overlay(QWidget &window, QWidget &panel);

// Whether `window` is a card on the overlay layer, which the program moves
// itself: no compositor takes its drags.
bool is_overlay(const QWidget &window);

// Where the pointer of `event`, a pointer event of the top-level `window`,
// is on the desktop: its global position, counted from where the
// compositor reports it for the overlay card.
QPointF pointer_position(const QWidget &window, const QMouseEvent &event);

} // namespace desktop
