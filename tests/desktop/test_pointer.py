#!/usr/bin/python3
"""The pointer on the card and where the window reopens, with real XTest
input under a window manager (which takes a drag over past the drag
distance) or, with XSESSION_WINDOW_MANAGER=none, without one.

Run inside tests/xsession and dbus-run-session (see card.py):
    test_pointer.py VARTEL_RNG
"""

import os
import signal
import sys
import time

from Xlib import X

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import QUIET, Home, Program, check, drag, stored_pos, store_text, xtools  # noqa: E402


def panel_toggle_checks(session, binary):
    program = Program(session, binary, Home(store_text(**QUIET)))
    square = program.geometry()
    opened = program.right_click_number()
    check("a right click opens the panel and the window grows from its top-left corner",
          opened[:2] == square[:2] and opened[2] > square[2] and opened[3] > square[3],
          f"{square} -> {opened}")
    closed = program.right_click_number()
    check("a second right click gives back exactly the same square", closed == square,
          f"{square} -> {closed}")

    # Held long and moved while held, one press toggles once, at the press,
    # and a right-button drag does not move the window.
    x, y = Program.centre(program.number_label())
    card.xdotool("mousemove", x, y, "mousedown", 3)
    held = program.wait_geometry(lambda g: g[2:] != square[2:], "the panel to open at the press")
    card.xdotool("mousemove", x + 40, y + 30, "sleep", 0.5, "mousemove", x + 80, y + 10)
    still = card.poll(lambda: program.geometry() != held, 0.5) or False
    card.xdotool("mouseup", 3)
    # The next right click is the barrier: once it has refitted the window,
    # the release before it has been handled too.
    after_release = program.geometry()
    closed = program.right_click_number()
    check("a held right press toggles once; moving while it is held does not drag",
          not still and after_release == held and closed == square,
          f"square {square}, held {held}, after release {after_release}, then {closed}")
    program.kill()


def drag_checks(session, binary):
    home = Home(store_text(**QUIET, click_update=False))
    program = Program(session, binary, home)
    x, y, w, h = program.geometry()
    number = program.number()
    offset = (137, -61)
    drag(Program.centre(program.number_label()), offset, steps=6)
    moved = program.wait_geometry(lambda g: g[:2] != (x, y), "the window to move")
    # Moves may still be on their way: wait for the end of the drag.
    end = (x + offset[0], y + offset[1])
    moved = card.poll(lambda: program.geometry()[:2] == end and program.geometry(), 2) or program.geometry()
    check("a left drag moves the window by the pointer's offset", moved == (*end, w, h),
          f"from {(x, y, w, h)} to {moved}, expected {(*end, w, h)}")
    check("the store's pos follows the drag", home.wait_stored("pos", stored_pos(*end)),
          f"pos {home.settings().get('pos')!r}")
    check("with \"Click to update\" off, the drag draws nothing", program.number() == number,
          f"{number} -> {program.number()}")

    # A left click, then a drag as a barrier: neither draws.
    cx, cy = Program.centre(program.number_label())
    card.xdotool("mousemove", cx, cy, "click", 1)
    drag((cx, cy), (-20, 10))
    end = (end[0] - 20, end[1] + 10)
    program.wait_geometry(lambda g: g[:2] == end, "the window to move back")
    check("with \"Click to update\" off, a left click draws nothing", program.number() == number,
          f"{number} -> {program.number()}")

    # "Close window", pressed with the pointer, saves at close; the next
    # start opens where the drag ended.
    program.right_click_number()
    close = program.control("Close window")
    card.xdotool("mousemove", *Program.centre(close), "click", 1)
    status = program.finish()
    check("\"Close window\" clicked with the pointer ends the program with status 0", status == 0,
          f"status {status}")
    check("the store holds where the drag ended", home.settings().get("pos") == stored_pos(*end),
          f"pos {home.settings().get('pos')!r}, expected {stored_pos(*end)}")
    program = Program(session, binary, home)
    check("a restart reopens where the drag ended", program.geometry() == (*end, w, h),
          f"at {program.geometry()}, expected {(*end, w, h)}")
    program.kill()


def click_to_update_checks(session, binary):
    program = Program(session, binary, Home(store_text(**QUIET, click_update=True)))
    x, y, w, h = program.geometry()
    first = program.number()
    start = Program.centre(program.number_label())
    card.xdotool("mousemove", *start, "click", 1)
    second = card.poll(lambda: (n := program.number()) != first and n)
    check("with \"Click to update\" on, a left click draws a new number",
          card.is_number(second), f"{first} -> {second}")

    # Press, drag, and only then release: the number changes at the release.
    card.xdotool("mousemove", *start, "mousedown", 1, "sleep", card.STEP_PAUSE, "mousemove", start[0] + 15,
                 start[1] + 5, "sleep", card.STEP_PAUSE, "mousemove", start[0] + 30, start[1] + 10)
    program.wait_geometry(lambda g: g[:2] == (x + 30, y + 10), "the window to follow the drag")
    during = program.number()
    card.xdotool("mouseup", 1)
    third = card.poll(lambda: (n := program.number()) != second and n)
    check("during a drag nothing is drawn; the release after it draws", during == second and third,
          f"{second}, during the drag {during}, after the release {third}")
    program.kill()


def later_press_checks(session, binary):
    """Past the drag distance the window manager moves the card, and the
    release goes to the manager: the card still sees the drag's end, and the
    next click and drag behave as ever."""
    program = Program(session, binary, Home(store_text(**QUIET, click_update=True)))
    x, y, w, h = program.geometry()
    number = program.number()
    drag(Program.centre(program.number_label()), (90, 45), steps=5)
    program.wait_geometry(lambda g: g[:2] == (x + 90, y + 45), "the window to follow the drag")
    after_drag = card.poll(lambda: (n := program.number()) != number and n)
    check("the drag's release draws, though the window manager had the pointer", card.is_number(after_drag),
          f"{number} -> {after_drag}")
    card.xdotool("mousemove", *Program.centre(program.number_label()), "click", 1)
    after_click = card.poll(lambda: (n := program.number()) != after_drag and n)
    check("a click after the drag draws", card.is_number(after_click), f"{after_drag} -> {after_click}")
    drag(Program.centre(program.number_label()), (-130, 70), steps=5)
    moved = program.wait_geometry(lambda g: g[:2] == (x - 40, y + 115), "the window to follow the second drag")
    check("a second drag moves the window by the pointer's travel", moved == (x - 40, y + 115, w, h), f"{moved}")

    # Released in the same instant as the last step, before the window
    # manager holds the pointer: the manager must not go on moving the card
    # with no button held, so the next right click reaches the card.
    start = Program.centre(program.number_label())
    card.xdotool("mousemove", *start, "mousedown", 1, "mousemove", start[0] + 30, start[1] + 20,
                 "mousemove", start[0] + 60, start[1] + 40, "mouseup", 1)
    opened = program.right_click_number()
    check("a drag released at once leaves no move of the window manager behind", opened[2:] != (w, h),
          f"{opened}")
    program.kill()


class MoveRequests:
    """The _NET_WM_MOVERESIZE moves that programs ask the window manager
    for, seen as it sees them: sent to the root for whoever selects its
    substructure, on a connection of its own."""

    MOVE = 8

    def __init__(self):
        self.session = xtools.Session()
        self.type = self.session.atom("_NET_WM_MOVERESIZE")

    def close(self):
        self.session.close()

    def moves(self):
        """How many moves were asked for since the last call."""
        self.session.d.sync()
        count = 0
        while self.session.d.pending_events():
            event = self.session.d.next_event()
            if (event.type == X.ClientMessage and event.client_type == self.type
                    and event.data[1][2] == self.MOVE):
                count += 1
        return count


def released_unseen_checks(session, binary):
    """A drag that reaches the card only after its release, as on a loaded
    machine, asks the window manager for no move: the manager would hold
    the keyboard until the card's cancel came, and keys typed right after
    the drag would go to the manager. The card moves itself instead."""
    program = Program(session, binary, Home(store_text(**QUIET)))
    requests = MoveRequests()
    try:
        x, y, w, h = program.geometry()
        start = Program.centre(program.number_label())
        if session.root_property("_NET_SUPPORTING_WM_CHECK") is not None:
            # The probe sees the move a drag with the button held asks for.
            card.xdotool("mousemove", *start, "mousedown", 1, "mousemove", start[0] + 30, start[1] + 20)
            asked = card.poll(requests.moves)
            card.xdotool("mouseup", 1)
            check("a drag with the button held hands the card to the window manager", asked == 1,
                  f"{asked} moves asked for")
            x, y = program.wait_geometry(lambda g: True, "the window")[:2]
            program.session.wait_until_still(program.geometry, card.TIMEOUT, program.alive)
            x, y = program.geometry()[:2]
            requests.moves()
            start = Program.centre(program.number_label())

        os.kill(program.proc.pid, signal.SIGSTOP)
        try:
            card.xdotool("mousemove", *start, "mousedown", 1, "mousemove", start[0] + 30, start[1] + 20,
                         "mousemove", start[0] + 60, start[1] + 40, "mouseup", 1)
        finally:
            os.kill(program.proc.pid, signal.SIGCONT)
        moved = program.wait_geometry(lambda g: g[:2] == (x + 60, y + 40), "the window to follow the drag")
        # The panel's opening is the barrier: the drag has been handled.
        program.right_click_number()
        asked = requests.moves()
        check("a drag seen only after its release asks the window manager for no move, and the card "
              "moves by the pointer's travel", asked == 0 and moved[:2] == (x + 60, y + 40),
              f"{asked} moves asked for, at {moved[:2]}, expected {(x + 60, y + 40)}")
    finally:
        requests.close()
        program.kill()


def late_manager_checks(session, binary):
    """The button goes up before the window manager has handled the steps it
    got once it held the pointer (a loaded machine; here the manager is held
    still), after steps that reached the card before that: the card still
    ends where the pointer's travel puts it."""
    manager = os.environ.get("XSESSION_WINDOW_MANAGER_PID")
    if manager is None:
        return
    manager = int(manager)
    program = Program(session, binary, Home(store_text(**QUIET)))
    try:
        x, y, _, _ = program.geometry()
        sx, sy = Program.centre(program.number_label())
        dx, dy = -26, 14
        card.xdotool("mousemove", sx, sy, "mousedown", 1)
        # The press reaches the card through the manager's own click grab.
        time.sleep(0.3)
        os.kill(manager, signal.SIGSTOP)
        try:
            # The hand-over, then steps that reach the card before the
            # manager holds the pointer.
            card.xdotool("mousemove", sx + dx, sy + dy)
            time.sleep(0.3)
            card.xdotool("mousemove", sx + 2 * dx, sy + 2 * dy, "sleep", 0.02, "mousemove", sx + 3 * dx, sy + 3 * dy)
        finally:
            os.kill(manager, signal.SIGCONT)
        # The manager takes the pointer; the rest of the drag goes to it.
        time.sleep(0.03)
        os.kill(manager, signal.SIGSTOP)
        try:
            card.xdotool("mousemove", sx + 4 * dx, sy + 4 * dy, "mousemove", sx + 5 * dx, sy + 5 * dy,
                         "mouseup", 1)
            time.sleep(0.5)
        finally:
            os.kill(manager, signal.SIGCONT)
        end = (x + 5 * dx, y + 5 * dy)
        moved = program.session.wait_until_still(program.geometry, card.TIMEOUT, program.alive)
        check("a drag whose steps the window manager handles after the button is up moves the card by the "
              "pointer's travel", moved[:2] == end, f"at {moved[:2]}, expected {end}")
    finally:
        program.kill()


def panel_drag_checks(session, binary):
    """The open panel drags like the card, and stays where it was put."""
    home = Home(store_text(**QUIET))
    program = Program(session, binary, home)
    square = program.geometry()
    opened = program.right_click_number()
    drag(Program.centre(program.number_label()), (70, 50), steps=5)
    end = (opened[0] + 70, opened[1] + 50)
    moved = program.wait_geometry(lambda g: g[:2] == end, "the open panel to follow the drag")
    check("a drag of the open panel moves it by the pointer's travel", moved == (*end, *opened[2:]), f"{moved}")
    check("... and stores where it went", home.wait_stored("pos", stored_pos(*end)),
          f"pos {home.settings().get('pos')!r}")
    closed = program.right_click_number()
    check("closing the dragged panel leaves the card where the drag put it", closed == (*end, *square[2:]),
          f"{square} -> {closed}")
    program.kill()


def control_press_checks(session, binary):
    """Presses on the panel's controls go to the controls: they neither drag
    the window nor draw, even with "Click to update" on."""
    program = Program(session, binary, Home(store_text(**QUIET, click_update=True)))
    number = program.number()
    for name in ("lower bound", "hotkey", "Invert gradient", "font size", "Reset to default"):
        opened = program.right_click_number()
        target = Program.centre(program.control(name))
        # Pressed on the control, moved off it and released there, so that
        # neither the check box nor the button acts on the release.
        drag(target, (-60, 45), steps=5)
        # The right click that closes the panel comes after the release in
        # the X event stream: once the window has refitted, the release has
        # been handled.
        closed = program.right_click_number()
        check(f"a press and drag on {name!r} does not move the window",
              closed[:2] == opened[:2], f"{opened} -> {closed}")
        check(f"... and draws nothing", program.number() == number, f"{number} -> {program.number()}")
        number = program.number()
    program.kill()


def placement_checks(session, binary):
    # The first run learns the square, so that the cases can name places
    # relative to the screen's edges.
    first = Program(session, binary, Home(store_text(**QUIET)))
    _, _, w, h = first.geometry()
    first.kill()
    sw, sh = session.screen_size()
    centred = ((sw - w) // 2, (sh - h) // 2)
    cases = [
        ("wholly visible: restored", (100, 80), (100, 80)),
        ("touching the bottom-right corner: restored", (sw - w, sh - h), (sw - w, sh - h)),
        ("top-left corner (0, 0): restored", (0, 0), (0, 0)),
        ("off the screen: centred", (5000, 5000), centred),
        ("half over the right edge: centred", (sw - w // 2, 100), centred),
        ("half over the top edge: centred", (100, -h // 2), centred),
    ]
    for name, stored, expected in cases:
        program = Program(session, binary, Home(store_text(**QUIET, pos=stored)))
        placed = program.geometry()
        check(f"stored at {stored}, {name}", placed == (*expected, w, h),
              f"at {placed[:2]}, expected {expected}")
        program.kill()


def main():
    binary = xtools.command_line(__doc__).binary
    session = xtools.Session()
    try:
        for checks in (panel_toggle_checks, drag_checks, click_to_update_checks, later_press_checks,
                       released_unseen_checks, late_manager_checks, panel_drag_checks, control_press_checks,
                       placement_checks):
            Program.guarded(checks.__name__, checks, session, binary)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
