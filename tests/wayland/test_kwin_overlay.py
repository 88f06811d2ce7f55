#!/usr/bin/python3
"""The card on KWin 6's overlay layer, read over AT-SPI and by where clicks
land (KWin offers no screenshots to a plain client):

- it is no X11 window, and a click where it says its number is draws
  (the card is where it says it is);
- drags from the number move it by the pointer's travel, each of them:
  the store follows, and a click at its new place draws;
- a right click opens the panel and another closes it;
- Ctrl+Alt+R draws, through the desktop portal (Plasma 6.7's dialog
  answered with OK), with no X11 window anywhere.

    test_kwin_overlay.py VARTEL_RNG KWIN_INPUT
    test_kwin_overlay.py --no-overlay     skips: the build has no overlay

Run inside tests/wayland/portal_session.sh kwin, with the program installed
in the session's home (PORTAL_SESSION_INSTALL), as xdg-desktop-portal 1.22
binds only for programs it can name.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from gi.repository import Atspi  # noqa: E402
from test_kwin_hotkey import FakeInput, click, dialog_button, press_dialog_button  # noqa: E402
from test_overlay import STORED, Program, skip, store_text, stored  # noqa: E402
from xsession import TITLE, Home, check, finish, poll, xtools  # noqa: E402

DRAGS = [(150, 90), (-250, -120), (120, -50)]
STEP = 4
# Presses of the hotkey, a second apart, while the portal binds it.
HOTKEY_TRIES = 20


def number_centre(program):
    box = program.find(lambda a: a.get_role() == Atspi.Role.LABEL and a.get_description() == "Random number") \
        .get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def drag(tool, start, offset):
    x, y = start
    dx, dy = offset
    steps = max(1, -(-max(abs(dx), abs(dy)) // STEP))
    tool("move", 100, 100, "wait", 100, "move", x, y, "wait", 300, "down", "left")
    for i in range(1, steps + 1):
        tool("wait", 10, "move", x + dx * i // steps, y + dy * i // steps)
    tool("wait", 30, "up", "left")


def draws_at(program, tool, position):
    """Whether a left click at position draws ("Click to update")."""
    number = program.number()
    click(tool, position, "left")
    return poll(lambda: program.number() != number, 5)


def hotkey_draws(program, tool):
    """Whether Ctrl+Alt+R draws within the portal's binding time, a press
    every second, the desktop's dialog answered when it shows."""
    number = program.number()
    for _ in range(HOTKEY_TRIES):
        if dialog_button("OK") is not None:
            press_dialog_button("OK")
        tool("tap", "ctrl+alt+r")
        if poll(lambda: program.number() != number, 1):
            return True
    return False


def checks(binary, tool, x11):
    home = Home(store_text(pos=STORED))
    program = Program(binary, home)
    try:
        at = poll(lambda: number_centre(program))
        check("the card is no X11 window", x11.find_managed(TITLE) is None)
        check("a click where the card says its number is draws", draws_at(program, tool, at), f"{at}")
        place = STORED
        for offset in DRAGS:
            start = number_centre(program)
            drag(tool, start, offset)
            place = (place[0] + offset[0], place[1] + offset[1])
            check(f"drag {offset}: the store has the card moved by the pointer's travel",
                  home.wait_stored("pos", stored(*place)), home.settings().get("pos"))
            check(f"drag {offset}: a click at its new place draws",
                  draws_at(program, tool, (start[0] + offset[0], start[1] + offset[1])))
        click(tool, number_centre(program), "right")
        check("a right click opens the panel", home.wait_stored("settings_visible", "true"))
        click(tool, number_centre(program), "right")
        check("another closes it", home.wait_stored("settings_visible", "false"))
        check("Ctrl+Alt+R draws through the portal", hotkey_draws(program, tool))
        check("the program runs on", program.alive(), program.output())
    finally:
        program.stop()


def main():
    if sys.argv[1] == "--no-overlay":
        skip("the program is built without LayerShellQt for Qt 6")
    binary, tool = map(os.path.abspath, sys.argv[1:3])
    if not os.environ.get("WAYLAND_DISPLAY"):
        print("run inside tests/wayland/portal_session.sh kwin")
        return 2
    x11 = xtools.Session()
    keys = FakeInput(tool)
    try:
        checks(binary, keys, x11)
    except (LookupError, xtools.Timeout) as e:
        check("the overlay on KWin", False, str(e))
    finally:
        keys.close()
        x11.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
