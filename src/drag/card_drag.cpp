#include "card_drag.h"

#include "desktop_integration.h"
#include "device_pixels.h"
#include "pixel_scale.h"
#include "window_manager_move.h"

#include <QCursor>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace drag {

CardDrag::CardDrag(std::unique_ptr<Window> window, int drag_distance, QObject *parent)
    : QObject(parent)
    , window(std::move(window))
    , drag_distance(drag_distance)
{
    button_watch.setInterval(BUTTON_POLL_MS);
    connect(&button_watch, &QTimer::timeout, this, [this] {
        if (!this->window->button_held())
            end_manager_move();
    });
    position_watch.setInterval(POSITION_READ_MS);
    connect(&position_watch, &QTimer::timeout, this, &CardDrag::read_position);
    catch_up_wait.setInterval(STEP_CATCH_UP_MS);
    catch_up_wait.setSingleShot(true);
    connect(&catch_up_wait, &QTimer::timeout, this, &CardDrag::catch_up);
}

CardDrag::~CardDrag() = default;

void CardDrag::press_seen()
{
    if (manager_moving())
        end_manager_move();
    hand_over_point.reset();
    step_to.reset();
    stepped_to.reset();
    catch_up_wait.stop();
}

void CardDrag::press(QPoint global)
{
    window->pressed();
    press_at = global;
    press_on_card = true;
}

CardDrag::Step CardDrag::follow(const QPointF &anchor, const QPointF &pointer, bool held)
{
    if (hand_over_point) {
        // The manager carries the window by the pointer's travel from the
        // hand-over, from the first step it sees once it holds the pointer.
        // Steps before that still reach the window, and a drag that ends
        // with them would leave the window where the manager took it over.
        // The window is not moved at once: the manager may already have
        // placed it by a later step, which a move asked for now would undo.
        // A move without the button held is none of the drag's.
        if (!held || moves_refused)
            return Step::Ignored;
        step_to = hand_over_point->window + (window->system_point(pointer) - hand_over_point->pointer);
        if (manager_move)
            catch_up_wait.start();
        else
            catch_up();
        return Step::Ignored;
    }
    if (window->start_system_move())
        return Step::Compositor;
    const QPoint current = pointer.toPoint();
    // The travel in the window's own pixels: logical steps, each rounded,
    // would leave the window a pixel off the pointer's travel.
    window_at = window_at.value_or(window->position()) + (window->system_point(pointer) - window->system_point(anchor));
    if (!moves_refused)
        window->move_to(*window_at);
    // Past the drag distance the window manager moves the card: it follows
    // the pointer at no cost to the program, with the manager's own edge
    // resistance. The window has just followed the pointer to `current`,
    // which is where the manager takes over. Asked once a drag; a refusal
    // leaves the drag to the program.
    if (!press_at || (current - *press_at).manhattanLength() <= drag_distance)
        return Step::Moved;
    const QPoint pressed = *press_at;
    press_at.reset();
    // Where moves are refused, the window has stayed where it was at the
    // press, so the press is the pointer's place that the manager carries it
    // from (sway takes its own pointer's place instead: the card then keeps
    // behind the pointer by the drag distance).
    const HandOver from = moves_refused ? HandOver{window->position(), window->system_point(pressed)}
                                        : HandOver{*window_at, window->system_point(pointer)};
    // A manager that places windows itself may also take a move asked for
    // after the release, and then carries the window with no button held
    // until the next click, which it keeps: a button already up asks for none.
    if (moves_refused && !window->button_held())
        return Step::Moved;
    if (!window->hand_over(moves_refused ? QPointF(pressed) : pointer))
        return Step::Moved;
    hand_over_point = from;
    last_read = from.window;
    // The manager's moves arrive as the window's own move events where the
    // manager reports them; its release reaches only the manager.
    manager_move = true;
    if (!window->watch_release([this] { end_manager_move(); }))
        button_watch.start();
    position_watch.start();
    return Step::Moved;
}

bool CardDrag::release(bool left, const QPointF &global)
{
    if (hand_over_point && left) {
        // Released before the manager took the pointer: it would take a
        // drag with no button held, so it is called off, and the window
        // goes where the pointer's travel since the hand-over puts it.
        if (window->cancel_hand_over() && !moves_refused) {
            // Called off, the move puts the window back where the manager
            // took it over (openbox does): a place that steps since gave it
            // is asked for anew, which Qt would otherwise take for no move.
            if (stepped_to)
                window->move_to(hand_over_point->window);
            window->move_to(hand_over_point->window + (window->system_point(global) - hand_over_point->pointer));
        }
        hand_over_point.reset();
        step_to.reset();
        stepped_to.reset();
        catch_up_wait.stop();
    }
    stop_manager_move();
    reset();
    // A button or check box that was pressed and then left by the pointer
    // passes its release on to the window: that press was the control's.
    return left && std::exchange(press_on_card, false);
}

void CardDrag::stop_manager_move()
{
    if (std::exchange(manager_move, false))
        window->stop_watching_release();
    button_watch.stop();
    position_watch.stop();
}

void CardDrag::end_manager_move()
{
    stop_manager_move();
    // The button is up, maybe before the manager handled the steps it got (a
    // loaded machine), so its place may still read as where it took the
    // window over. The window then goes by the pointer's travel, as the
    // manager puts it once it has handled them: the last step that reached
    // the window would undo them, since the manager takes this move after
    // its own.
    if (hand_over_point && !moves_refused)
        step_to = hand_over_point->window + (window->pointer() - hand_over_point->pointer);
    catch_up();
    read_position();
    reset();
    emit manager_move_ended(std::exchange(press_on_card, false));
}

void CardDrag::read_position()
{
    const std::optional<QPoint> at = window->real_position();
    if (!at || at == last_read)
        return;
    last_read = at;
    emit position_read(*at);
}

void CardDrag::catch_up()
{
    catch_up_wait.stop();
    if (!step_to || !hand_over_point)
        return;
    const QPoint to = *std::exchange(step_to, std::nullopt);
    // Where the window's real place cannot be read, the manager's is trusted.
    const std::optional<QPoint> at = window->real_position();
    if (!at)
        return;
    // Still where the manager took it over, or where these steps put it last
    // (a pixel apart at 125 % and 150 %): the manager has seen no step.
    const auto near = [at](QPoint place) {
        return std::abs(at->x() - place.x()) <= 1 && std::abs(at->y() - place.y()) <= 1;
    };
    if (!near(hand_over_point->window) && !(stepped_to && near(*stepped_to)))
        return;
    stepped_to = to;
    window->move_to(to);
}

void CardDrag::reset()
{
    press_at.reset();
    window_at.reset();
}

namespace {

class WidgetDragWindow final : public CardDrag::Window {
  public:
    explicit WidgetDragWindow(QWidget &widget)
        : widget(widget)
    {
    }

    QPoint position() const override
    {
        const std::optional<QRect> pixels = device ? desktop::device_geometry(widget.windowHandle()) : std::nullopt;
        return pixels ? pixels->topLeft() : widget.pos();
    }
    QPoint system_point(const QPointF &global) const override
    {
        const QScreen *screen = device ? widget.windowHandle()->screen() : nullptr;
        if (!screen)
            return global.toPoint();
        const QPoint origin = screen->geometry().topLeft();
        const qreal ratio = screen->devicePixelRatio();
        return {desktop::pixel_scale::to_pixels(global.x(), origin.x(), ratio),
                desktop::pixel_scale::to_pixels(global.y(), origin.y(), ratio)};
    }
    void move_to(QPoint at) override
    {
        if (!device || !desktop::move_in_device_pixels(widget.windowHandle(), at))
            widget.move(at);
    }
    void pressed() override
    {
        QWindow *handle = widget.windowHandle();
        device = handle && desktop::reads_device_pointer(handle);
        if (handle)
            drag::drag_pressed(handle);
    }
    bool start_system_move() override { return desktop::start_system_move(&widget); }
    bool hand_over(const QPointF &pointer) override
    {
        QWindow *handle = widget.windowHandle();
        return handle && drag::request_window_manager_move(handle, pointer);
    }
    bool cancel_hand_over() override
    {
        QWindow *handle = widget.windowHandle();
        return !handle || drag::cancel_window_manager_move(handle);
    }
    bool button_held() const override { return drag::left_button_held(); }
    bool watch_release(std::function<void()> released) override
    {
        release_watch = drag::watch_left_button_release(std::move(released));
        return release_watch != nullptr;
    }
    void stop_watching_release() override { release_watch.reset(); }
    std::optional<QPoint> real_position() const override
    {
        QWindow *handle = widget.windowHandle();
        if (device) {
            if (const std::optional<QRect> pixels = desktop::device_geometry(handle))
                return pixels->topLeft();
        }
        return handle ? drag::window_position(handle) : std::nullopt;
    }
    QPoint pointer() const override { return system_point(QCursor::pos()); }

  private:
    QWidget &widget;
    // The drag's places are in the screen's pixels: the pointer is read in
    // them. Asked at each press.
    bool device = false;
    std::unique_ptr<drag::ButtonReleaseWatch> release_watch;
};

} // namespace

std::unique_ptr<CardDrag::Window> window_for_drag(QWidget &widget)
{
    return std::make_unique<WidgetDragWindow>(widget);
}

} // namespace drag
