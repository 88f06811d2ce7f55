#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QTimer>

class QWidget;

#include <functional>
#include <memory>
#include <optional>

namespace drag {

// A left-button drag of the card, from the press to its end: the window
// follows the pointer, past the drag distance the window manager takes the
// drag over (where one does), and the drag ends by its release or, when the
// manager had the pointer and the release never reached the window, by the
// button seen up. The pointer handlers keep the drag's anchor (the pointer's
// last place) and call in here.
class CardDrag final : public QObject {
    Q_OBJECT

  public:
    // What the drag needs of the window and the windowing system. Places
    // are in the pixels the windowing system places the window in: the
    // screen's own where the program reads the pointer in them
    // (desktop::reads_device_pointer: X11 at 125 % or 150 %, where Qt's
    // logical places stand 1.25 or 1.5 of them apart), else Qt's logical ones.
    class Window {
      public:
        virtual ~Window() = default;
        virtual QPoint position() const = 0;
        // The pointer's logical global place `global` in those pixels.
        virtual QPoint system_point(const QPointF &global) const { return global.toPoint(); }
        // A left press on the card, before any of its moves.
        virtual void pressed() = 0;
        virtual void move_to(QPoint at) = 0;
        // Hands the drag to the compositor at its start (Wayland); true if it took it.
        virtual bool start_system_move() = 0;
        // Hands the drag under way to the window manager, the pointer at `pointer`.
        virtual bool hand_over(const QPointF &pointer) = 0;
        // A release reached the window after the hand-over; true if the
        // window is still where the drag left it, for the program to move.
        virtual bool cancel_hand_over() = 0;
        virtual bool button_held() const = 0;
        // Calls `released` from the event loop once the button is up, told
        // by the windowing system, until stopped; false where it tells no
        // such thing, and the drag then asks button_held() every
        // BUTTON_POLL_MS.
        virtual bool watch_release(std::function<void()> released) = 0;
        virtual void stop_watching_release() = 0;
        // Where the window really is during the manager's move, where its
        // reports do not say.
        virtual std::optional<QPoint> real_position() const = 0;
        // Where the pointer is now (global, in the pixels above).
        virtual QPoint pointer() const = 0;
    };

    // How often the button of a drag the window manager moves is looked at
    // where its release is not told: the end's draw of "Click to update"
    // comes at most this late.
    static constexpr int BUTTON_POLL_MS = 30;
    // How often the window's real place is read during the manager's move:
    // four times a second, as often as the store writes.
    static constexpr int POSITION_READ_MS = 250;

    CardDrag(std::unique_ptr<Window> window, int drag_distance, QObject *parent = nullptr);
    ~CardDrag() override;

    // The windowing system answers the program's moves of the window with
    // places of its own (sway centres a floating X11 window at each): the
    // drag then moves the window no step itself and only hands it to the
    // window manager past the drag distance.
    void set_moves_refused(bool refused) { moves_refused = refused; }

    // Any press: a drag the manager had and whose end went unnoticed ends.
    void press_seen();
    // A left press on the card itself, at `global`.
    void press(QPoint global);

    // How long a step that reached the window after the hand-over waits for
    // the window manager, which holds the pointer by then, to have placed the
    // window by a step of its own; if it has not, the step places it.
    static constexpr int STEP_CATCH_UP_MS = 100;

    enum class Step { Moved, Compositor, Ignored };
    // The pointer moved from `anchor` to `pointer` (logical, global, exact
    // to the screen's pixel: see desktop::device_pointer), the left button `held`
    // as the move reports it. Moved: the window followed it; Compositor: the
    // compositor has the drag and the anchor goes; Ignored: the manager has
    // the drag.
    Step follow(const QPointF &anchor, const QPointF &pointer, bool held);

    // A release of any button at `global`; true when it ends a left press on
    // the card (a click, or a drag's end).
    bool release(bool left, const QPointF &global);

    bool handed_over() const { return hand_over_point.has_value(); }
    bool manager_moving() const { return manager_move; }

  signals:
    // The window manager's drag ended unseen by the window: `on_card` when it
    // began with a left press on the card.
    void manager_move_ended(bool on_card);
    // The window's real place read during the manager's move, in the
    // window's pixels (above).
    void position_read(QPoint at);

  private:
    Q_DISABLE_COPY_MOVE(CardDrag)

    void stop_manager_move();
    void end_manager_move();
    void read_position();
    void catch_up();
    void reset();

    const std::unique_ptr<Window> window;
    const int drag_distance;
    bool moves_refused = false;
    // The left button went down on the card itself, not on one of its controls.
    bool press_on_card = false;
    // Where the left press was, until the drag is handed to the window
    // manager or that is refused: the drag distance is counted from it.
    std::optional<QPoint> press_at;
    // Where the drag has put the window so far. The window's position can
    // lag behind it: the window manager confirms each step later, and Qt
    // then reports the position of that step even when a newer one is on
    // its way.
    std::optional<QPoint> window_at;
    // Where the window and the pointer were when the drag was handed to the
    // window manager, until the next press: a release that still reaches
    // the window came before the manager took the pointer.
    struct HandOver {
        QPoint window;
        QPoint pointer;
    };
    std::optional<HandOver> hand_over_point;
    // From the hand-over until the move's end is seen.
    bool manager_move = false;
    // Where the steps that reached the window after the hand-over, or at the
    // move's end the pointer's travel, put it, until it is moved there or the
    // manager is seen to have moved it; and
    // where such a step last moved it, until the next press.
    std::optional<QPoint> step_to;
    std::optional<QPoint> stepped_to;
    QTimer button_watch;
    QTimer position_watch;
    QTimer catch_up_wait;
    std::optional<QPoint> last_read;
};

// The drag's window for `widget`, a top-level window, and the windowing
// system it is on.
std::unique_ptr<CardDrag::Window> window_for_drag(QWidget &widget);

} // namespace drag
