#!/usr/bin/python3
"""The settings panel on small screens, as a user opens it: from a first
run's centred card and from a card in the bottom-right corner, every
control of the panel is on the screen, above a taskbar, and "Reset to
default" does its job when clicked; closing the panel puts the card back.

Run inside tests/xsession (XSESSION_SCREEN sets the screen, QT_SCALE_FACTOR
the scale) and dbus-run-session (see card.py):
    test_screen_fit.py VARTEL_RNG [--taskbar PIXELS]
"""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import QUIET, Home, Program, check, store_text, xtools  # noqa: E402

CONTROLS = ["lower bound", "upper bound", "interval", "hotkey", "Click to update", "Show color gradient",
            "Invert gradient", "font size", "Close window", "Reset to default"]


def inside(box, area):
    x, y, w, h = box
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


def right_click(program):
    """A right click on the number; the window's geometry once it refitted."""
    before = program.geometry()
    card.xdotool("mousemove", *program.screen_centre(program.number_label()), "click", 3)
    return program.wait_geometry(lambda g: g[2:] != before[2:], "the window to refit")


def panel_checks(session, binary, area, where, stored, scale=1.0):
    settings = dict(QUIET, min="5", max="500", interval="0")
    if stored is not None:
        settings["pos"] = stored
    home = Home(store_text(**settings))
    program = Program(session, binary, home)
    square = program.geometry()
    if stored is not None:
        # Qt rounds halves away from zero, Python's round() to even.
        expected = tuple(math.floor(c * scale + 0.5) for c in stored)
        check(f"{where}: the card opens where it was left", square[:2] == expected, f"{square}, expected {expected}")
    opened = right_click(program)
    check(f"{where}: the open panel lies within the work area {area}", inside(opened, area), f"{opened}")
    controls = program.controls()
    for name in CONTROLS:
        box = program.screen_extents(controls[name]) if name in controls else None
        check(f"{where}: {name!r} is on the screen", box is not None and inside(box, area) and
              inside(box, opened), f"{box} in the window {opened}")
    reset = controls.get("Reset to default")
    if reset is not None:
        card.xdotool("mousemove", *program.screen_centre(reset), "click", 1)
        check(f"{where}: \"Reset to default\" clicked resets the range", home.wait_stored("min", "0") and
              home.wait_stored("max", "99"), f"{home.settings()}")
    # The reset made the range and so the square smaller; it stays where it stood.
    closed = right_click(program)
    check(f"{where}: closing the panel puts the card back", closed[:2] == square[:2], f"{square} -> {closed}")
    program.kill()
    return square


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--taskbar", type=int, default=0, metavar="PIXELS")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    session = xtools.Session()
    try:
        width, height = session.screen_size()
        area = session.add_taskbar(args.taskbar) if args.taskbar else (0, 0, width, height)
        squares = []
        Program.guarded("a first run", lambda: squares.append(panel_checks(session, binary, area, "a first run",
                                                                             None)))
        if squares:
            # The store holds Qt's logical pixels, which QT_SCALE_FACTOR enlarges on the screen.
            scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
            _, _, w, h = squares[0]
            corner = (round((area[0] + area[2] - w) / scale), round((area[1] + area[3] - h) / scale))
            Program.guarded("the bottom-right corner",
                            panel_checks, session, binary, area, "the bottom-right corner", corner, scale)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
