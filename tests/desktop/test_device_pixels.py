#!/usr/bin/python3
"""The card on the X server's own pixels at 125 % or 150 % (Xft.dpi 120 or
144, set here with xrdb before the program starts), under openbox with real
XTest drags: Qt's logical places stand 1.25 or 1.5 pixels apart, and the
card must still
- move by exactly the pointer's travel at each drag, odd offsets included,
  the program's own steps and the window manager's alike;
- come back on the same pixel after the panel and after a restart, where
  the pixel has no logical place of its own (against the right edge).

Run inside tests/xsession and dbus-run-session (see card.py), XFT_DPI
naming the resolution:
    test_device_pixels.py VARTEL_RNG
"""

import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from xsession import SHADOW_PADDING, xtools  # noqa: E402
from card import Home, Program, check, store_text  # noqa: E402

SETTINGS = dict(min="0", max="99", interval="0", click_update=False)
# Below the drag distance and past it, each axis odd and even, both signs.
STEPS = 6
OFFSETS = [(1, 1), (-37, -23), (101, 61), (-50, -1), (200, 133), (-339, -259)]


def settled(program, moved_from, end):
    """The window's place once a drag has moved it: end, or where it stopped
    short of it."""
    program.wait_geometry(lambda g: g[:2] != moved_from, "the window to move")
    # The window manager's last steps may still be on their way.
    return card.poll(lambda: program.geometry()[:2] == end and end, 2) or program.geometry()[:2]


def centre(program):
    # The window's own: the accessible extents are Qt's logical pixels.
    x, y, w, h = program.geometry()
    return x + w // 2, y + h // 2


def drag_from_centre(program, offset):
    before = program.geometry()[:2]
    x, y = centre(program)
    dx, dy = offset
    # A hand's pace: the race of steps with the hand-over is the pointer
    # test's; here each step counts.
    args = ["mousemove", x, y, "mousedown", 1]
    for i in range(1, STEPS + 1):
        args += ["sleep", 0.03, "mousemove", x + dx * i // STEPS, y + dy * i // STEPS]
    card.xdotool(*args, "sleep", 0.03, "mouseup", 1)
    return settled(program, before, (before[0] + offset[0], before[1] + offset[1]))


def on_number(program, ratio):
    # Just inside the card's top, over the number: the open panel's centre
    # may hold a control, whose right click is its own.
    x, y, w, _ = program.geometry()
    return x + w // 2, y + round((SHADOW_PADDING + 20) * ratio)


def right_click(program, ratio):
    before = program.geometry()
    card.xdotool("mousemove", *on_number(program, ratio), "click", 3)
    return program.wait_geometry(lambda g: g[2:] != before[2:], "the window to refit")


def travel_checks(session, binary):
    program = Program(session, binary, Home(store_text(**SETTINGS, pos=(300, 200))))
    for offset in OFFSETS:
        before = program.geometry()[:2]
        after = drag_from_centre(program, offset)
        travel = (after[0] - before[0], after[1] - before[1])
        check(f"a drag by {offset} moves the card by it", travel == offset, f"{before} -> {after}: {travel}")
    program.kill()


def named(pixel, ratio):
    """Whether a whole logical place is put on that pixel (Qt rounds halves
    away from zero)."""
    logical = math.floor(pixel / ratio + 0.5)
    return math.floor(logical * ratio + 0.5) == pixel


def edge_checks(session, binary, width, ratio):
    home = Home(store_text(**SETTINGS, pos=(300, 200)))
    program = Program(session, binary, home)
    x, y, w, h = program.geometry()
    edge = width - w
    # Down to a pixel that no whole logical place names.
    down = next(d for d in range(41, 45) if not named(y + d, ratio))
    after = drag_from_centre(program, (edge - x, down))
    check("the drag puts the card against the right edge", after == (edge, y + down),
          f"{after}, expected {(edge, y + down)}")
    right_click(program, ratio)
    closed = right_click(program, ratio)
    check("the panel gives the card back on its pixel", closed[:2] == after, f"{closed}, expected {after}")
    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    program.finish()
    stored = home.settings()
    check("the store keeps a logical @Point as \"pos\" and the pixel as \"device_pos\"",
          stored.get("pos", "").startswith("@Point(") and stored.get("device_pos") == f"@Point({after[0]} {after[1]})",
          f"{stored}")
    again = Program(session, binary, home)
    check("a restart opens the card on that pixel", again.geometry()[:2] == after,
          f"{again.geometry()}, expected {after}")
    again.kill()


def main():
    args = xtools.command_line(__doc__)
    subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {os.environ['XFT_DPI']}\n", text=True, check=True)
    session = xtools.Session()
    try:
        width, _ = session.screen_size()
        Program.guarded("the drags' travel", travel_checks, session, args.binary)
        Program.guarded("the place against the edge", edge_checks, session, args.binary, width,
                        int(os.environ["XFT_DPI"]) / 96)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
