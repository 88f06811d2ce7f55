#!/usr/bin/python3
"""The card on XWayland while input devices come and go, on KWin Wayland:
each client of KWin's fake-input protocol is an input device of its own,
which XWayland announces to its X clients as it connects (its first key
changes XWayland's keyboard) and as it leaves.

    test_kwin_devices.py VARTEL_RNG KWIN_INPUT

Run inside tests/wayland/portal_session.sh kwin, the card started before
any input device exists. Devices in turn: one that presses a key and leaves
at once (what Qt 6.8's X11 platform died of, with XInput 2), one that stays
while it clicks the card, another brief one, and one that stays: after
each, a click draws a new number, painted in the window; with the last
one, a drag moves the card as far as the pointer went and a right click
opens its panel.
"""

import os
import subprocess
import sys

from gi.repository import GLib
from Xlib import X

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import QUIET, Home, Program, check, store_text  # noqa: E402
from test_kwin_hotkey import FakeInput, click  # noqa: E402

START = (300, 200)
DRAG = (150, 90)


def window_image(program):
    """The window's own pixels: XWayland keeps them for each X window."""
    _, _, width, height = program.geometry()
    return program.win.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data


def visits(tool):
    """A device that comes, presses a key and goes."""
    subprocess.run([tool, "tap", "shift"], check=True)


def arrives(program, tool, round_):
    """A new device's first key and a click on the card: the draw that the
    click makes shows that the card has taken XWayland's news of this
    device and of those before, which all come before the click."""
    device = FakeInput(tool)
    device("tap", "shift")
    try:
        before_number = program.number()
        before_image = window_image(program)
        click(device, Program.centre(program.number_label()), "left")
        drawn = card.poll(lambda: program.number() != before_number)
    except GLib.Error:
        drawn = False  # the program went away meanwhile
    detail = f"the program ended with status {program.proc.poll()}" if not program.alive() else "no draw"
    if not check(f"device {round_}: the card is alive and a click draws a new number", drawn, detail):
        return device
    check(f"device {round_}: the new number is painted",
          card.poll(lambda: window_image(program) != before_image))
    return device


def checks(session, binary, tool):
    home = Home(store_text(**QUIET, click_update=True, pos=START))
    program = Program(session, binary, home)
    visits(tool)
    arrives(program, tool, 2).close()
    visits(tool)
    device = arrives(program, tool, 4)
    try:
        if not program.alive():
            return
        x, y, _, height = program.geometry()
        # From the number, where a press belongs to the card, in steps a hand
        # would make; past the drag distance the card hands the drag to KWin.
        px, py = Program.centre(program.number_label())
        steps = ["move", 100, 100, "wait", 100, "move", px, py, "wait", 300, "down", "left"]
        for i in range(1, 7):
            steps += ["wait", 20, "move", px + DRAG[0] * i // 6, py + DRAG[1] * i // 6]
        device(*steps, "wait", 100, "up", "left")
        moved = (x + DRAG[0], y + DRAG[1])
        check("a drag moves the card as far as the pointer went",
              card.poll(lambda: program.geometry()[:2] == moved), f"{program.geometry()}, not at {moved}")
        click(device, Program.centre(program.number_label()), "right")
        check("a right click opens the panel", card.poll(lambda: program.geometry()[3] > height),
              f"{program.geometry()}")
        check("the card is still running", program.alive())
    finally:
        device.close()


def main():
    binary, tool = map(os.path.abspath, sys.argv[1:3])
    if not os.environ.get("WAYLAND_DISPLAY"):
        print("run inside tests/wayland/portal_session.sh kwin")
        return 2
    # The XWayland card, asked for as a user would: where LayerShellQt is
    # there, the compositor's overlay layer would have the card otherwise.
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    session = xtools.Session()
    try:
        Program.guarded("input devices coming and going on KWin Wayland", checks, session, binary, tool)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
