#!/usr/bin/python3
"""The hotkey on GNOME Shell 48 and later, whose portal has GlobalShortcuts
and asks the user in a dialog before it binds, with the program installed
as a user has it (its desktop entry in the home, its binary on PATH).

    test_gnome_shell_hotkey.py

Run inside tests/wayland/portal_session.sh gnome-shell, with
PORTAL_SESSION_INSTALL naming the program to install. Keys go through the
shell's RemoteDesktop D-Bus API, the dialog's buttons are pressed over
AT-SPI, draws are counted from the number label's name changes there.

- the first start: the dialog opens, and the field says the desktop is
  asking as soon as it shows, not after the program's wait for the
  portal's answer (5 s); Cancel gives the refusal mark;
- the next start asks again; Add binds: the field clears, and with no X11
  window holding the keyboard, 3 presses of Ctrl+Alt+R draw exactly 3
  numbers;
- a start after that binds without a dialog, and the hotkey draws.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import QUIET, Home, check  # noqa: E402
from test_gnome_hotkey import presses, run_checks, x11_client_focused  # noqa: E402
from test_hotkey import Run  # noqa: E402
from test_kwin_hotkey import ASKING, dialog_button, press_dialog_button, wait_field  # noqa: E402

DECLINED = "the shortcut was declined in the desktop's dialog"


def keyboard_away_from_x11(session, keyboard):
    """A weston-terminal opened, and the keyboard taken from every X11
    window. GNOME Shell headless here passes the portal's shortcuts on only
    while its overview (Super) has the keyboard, a bare client of the portal
    the same; there no X11 window has the focus, so a draw can only come
    through the portal."""
    terminal = subprocess.Popen(["weston-terminal"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    # Super toggles the overview; a press may land while it still opens.
    for _ in range(4):
        keyboard.tap("super")
        try:
            if session.wait_until(lambda: not x11_client_focused(session), 2.0, "the focus to move"):
                return terminal, True
        except xtools.Timeout:
            continue
    return terminal, False


def close(program):
    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    return program.finish()


def checks(session, binary, draws, keyboard):
    home = Home(card.store_text(**QUIET))

    program = Run(session, binary, home)
    shown = card.poll(lambda: dialog_button("Cancel"), 15) and time.monotonic()
    problem = wait_field(program, lambda text: text.startswith(ASKING), 15)
    late = shown and time.monotonic() - shown
    check("at the first start the field says the desktop is asking", problem.startswith(ASKING), problem)
    check("... within 2 s of the dialog's showing", shown and late < 2, f"{late:.1f} s" if shown else "no dialog")
    check("the dialog's Cancel is pressed", press_dialog_button("Cancel"))
    problem = wait_field(program, lambda text: DECLINED in text)
    check("Cancel gives the refusal mark", DECLINED in problem, problem)
    check("closed, the program exits with status 0", close(program) == 0)

    program = Run(session, binary, home)
    problem = wait_field(program, lambda text: text.startswith(ASKING), 15)
    check("the next start asks again", problem.startswith(ASKING), problem)
    check("the dialog's Add is pressed", press_dialog_button("Add"))
    problem = wait_field(program, lambda text: text == "")
    check("Add binds: the field shows no problem", problem == "", problem)
    terminal, focused = keyboard_away_from_x11(session, keyboard)
    try:
        if check("no X11 window has the keyboard", focused):
            count = presses(keyboard, draws, 3)
            check("3 presses of Ctrl+Alt+R draw exactly 3 numbers", count == 3,
                  f"three presses drew {count}")
    finally:
        # The overview closed, as it was.
        keyboard.tap("esc")
        terminal.kill()
        terminal.wait()
    check("closed, the program exits with status 0", close(program) == 0)

    program = Run(session, binary, home)
    problem = wait_field(program, lambda text: text == "", 4)
    check("a start after that binds at once", problem == "", problem)
    check("... without a dialog", dialog_button("Add") is None and dialog_button("Cancel") is None)
    terminal, focused = keyboard_away_from_x11(session, keyboard)
    try:
        if check("no X11 window has the keyboard", focused):
            count = presses(keyboard, draws, 1)
            check("and Ctrl+Alt+R draws one number", count == 1, f"the press drew {count}")
    finally:
        # The overview closed, as it was.
        keyboard.tap("esc")
        terminal.kill()
        terminal.wait()
    check("closed, the program exits with status 0", close(program) == 0)


def main():
    binary = shutil.which("vartel-rng")
    if os.environ.get("XDG_CURRENT_DESKTOP") != "GNOME" or not binary:
        print("run inside tests/wayland/portal_session.sh gnome-shell, with PORTAL_SESSION_INSTALL")
        return 2
    return run_checks("the hotkey on GNOME Shell with the portal's shortcuts", checks, binary)


if __name__ == "__main__":
    sys.exit(main())
