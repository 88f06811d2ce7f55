#!/usr/bin/python3
"""Where the card is stored and put back around the settings panel, and
while the window manager drags it, on an ordinary screen (1600x900 under
openbox), with real XTest input:
- quitting with the panel open, by "Close window" or by the window
  manager's close, stores the card's own place, not the panel's;
- a card that hangs over an edge comes back exactly where it stood when the
  panel closes;
- while the window manager moves the card, the store follows the drag, so
  that a kill mid-drag keeps the drag's place.

Run inside tests/xsession and dbus-run-session (see card.py):
    test_card_place.py VARTEL_RNG
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import Home, Program, check, stored_pos, store_text  # noqa: E402

# The default range, so that the card is the small square users know.
SETTINGS = dict(min="0", max="99", interval="0")


def card_size(session, binary):
    program = Program(session, binary, Home(store_text(**SETTINGS)))
    size = program.geometry()[2:]
    program.kill()
    return size


def quit_with_panel_open_checks(session, binary, corner, how):
    home = Home(store_text(**SETTINGS, pos=corner))
    program = Program(session, binary, home)
    check(f"{how}: the card opens in the bottom-right corner", program.geometry()[:2] == corner,
          f"{program.geometry()}, expected {corner}")
    opened = program.right_click_number()
    check(f"{how}: the open panel was moved onto the screen", opened[:2] != corner, f"{opened}")
    if how == "Close window":
        card.xdotool("mousemove", *program.screen_centre(program.control("Close window")), "click", 1)
    else:
        subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    status = program.finish()
    check(f"{how}: the program exits with status 0", status == 0, f"status {status}")
    check(f"{how}: the store keeps the card's own place", home.settings().get("pos") == stored_pos(*corner),
          f"{home.settings().get('pos')}, expected {stored_pos(*corner)}")


def over_the_edge_checks(session, binary, width):
    home = Home(store_text(**SETTINGS))
    program = Program(session, binary, home)
    square = program.geometry()
    # Partly beyond the right edge, where only a drag or a move puts it.
    over = (width - square[2] // 2, 350)
    subprocess.run(["xdotool", "windowmove", str(program.win.id), *map(str, over)], check=True)
    program.wait_geometry(lambda g: g[:2] == over, "the window to hang over the edge")
    check("the place over the edge is stored", home.wait_stored("pos", stored_pos(*over)),
          f"{home.settings().get('pos')}")
    opened = program.right_click_number()
    check("the open panel is moved onto the screen", opened[0] + opened[2] <= width, f"{opened}")
    closed = program.right_click_number()
    check("closing the panel puts the card back exactly where it hung", closed == (*over, *square[2:]),
          f"{closed}, expected {(*over, *square[2:])}")
    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    program.finish()
    check("and the store keeps that place", home.settings().get("pos") == stored_pos(*over),
          f"{home.settings().get('pos')}")


def drag_store_checks(session, binary):
    home = Home(store_text(**SETTINGS))
    program = Program(session, binary, home)
    x, y, _, _ = program.geometry()
    px, py = Program.centre(program.number_label())
    # Well past the drag distance, so that the window manager has the drag,
    # then held still mid-way with the button down.
    args = ["mousemove", px, py, "mousedown", 1]
    for i in range(1, 31):
        args += ["sleep", card.STEP_PAUSE, "mousemove", px + 5 * i, py + 2 * i]
    card.xdotool(*args)
    held = program.wait_geometry(lambda g: g[:2] == (x + 150, y + 60), "the window to follow the drag")
    stored = home.wait_stored("pos", stored_pos(*held[:2]))
    program.kill()
    card.xdotool("mouseup", 1)
    check("during the window manager's drag the store follows the card", stored,
          f"{home.settings().get('pos')}, the window at {held[:2]}")
    check("a kill mid-drag keeps the drag's place", home.settings().get("pos") == stored_pos(*held[:2]),
          f"{home.settings().get('pos')}")


def main():
    binary = xtools.command_line(__doc__).binary
    session = xtools.Session()
    try:
        width, height = session.screen_size()
        size = []
        Program.guarded("the card's size", lambda: size.extend(card_size(session, binary)))
        if size:
            corner = (width - size[0], height - size[1])
            for how in ("Close window", "the window manager's close"):
                Program.guarded(f"{how} with the panel open", quit_with_panel_open_checks, session, binary,
                                corner, how)
        Program.guarded("a card over the edge", over_the_edge_checks, session, binary, width)
        Program.guarded("the window manager's drag", drag_store_checks, session, binary)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
