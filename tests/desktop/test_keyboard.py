#!/usr/bin/python3
"""The settings panel with the keyboard, with real XTest keys under a
window manager: the focus order, Space on check boxes and buttons, Escape
in the fields. The focus is read from the accessibility bus, the effect of
keys from the store.

Run inside tests/xsession and dbus-run-session (see card.py):
    test_keyboard.py VARTEL_RNG
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import QUIET, Home, Program, check, store_text, xtools  # noqa: E402

# The panel's controls in the order of its rows.
ORDER = card.FIELDS + ["Click to update", "Show color gradient", "Invert gradient", "font size",
                      "Close window", "Reset to default"]


def key(program, name, expected):
    """Presses a key and waits for the focus to land on expected; returns
    where it is then."""
    card.xdotool("key", name)
    card.poll(lambda: program.focused() == expected, 2)
    return program.focused()


def keyboard_checks(session, binary):
    home = Home(store_text(**QUIET, hotkey="ctrl+alt+r"))
    program = Program(session, binary, home)
    program.right_click_number()
    check("with the panel just opened, nothing has the focus", program.focused() is None,
          f"focus on {program.focused()}")
    focus = key(program, "Tab", ORDER[0])
    check("Tab puts the focus in the lower bound field", focus == ORDER[0], f"focus on {focus}")

    forward = [focus]
    for expected in ORDER[1:] + ORDER[:1]:
        forward.append(key(program, "Tab", expected))
    check("Tab moves through the panel's rows in order and wraps around",
          forward == ORDER + ORDER[:1], f"went {forward}")
    backward = [program.focused()]
    for expected in reversed(ORDER):
        backward.append(key(program, "shift+Tab", expected))
    check("Shift+Tab goes back the same way", backward == ORDER[:1] + ORDER[::-1],
          f"went {backward}")

    # Shift+Tab left the focus on the lower bound; Tab into it again
    # selects its text, so what is typed replaces it.
    key(program, "shift+Tab", ORDER[-1])
    key(program, "Tab", ORDER[0])
    card.xdotool("type", "7")
    check("keys go to the focused field", home.wait_stored("min", "7"),
          f"min {home.settings().get('min')!r}")

    geometry = program.geometry()
    focus = key(program, "Escape", None)
    check("Escape in a field drops its focus", focus is None, f"focus on {focus}")
    card.xdotool("type", "8")
    # The check box below is the barrier: once Space has toggled it, the 8
    # typed before has been handled as well.
    for expected in ORDER[:7]:
        focus = key(program, "Tab", expected)
    check("after Escape, Tab starts again at the first row", focus == ORDER[6], f"focus on {focus}")
    card.xdotool("key", "space")
    check("Space toggles the focused check box", home.wait_stored("inverse_gradient", "true"))
    stored = home.settings()
    check("... and Escape changed nothing else: the panel stays open, the text stays",
          program.geometry() == geometry and stored.get("min") == "7"
          and stored.get("settings_visible") == "true",
          f"geometry {geometry} -> {program.geometry()}, min {stored.get('min')!r}")
    card.xdotool("key", "space")
    check("Space toggles it back", home.wait_stored("inverse_gradient", "false"))

    focus = key(program, "shift+Tab", ORDER[5])
    card.xdotool("key", "space")
    check("Space on \"Show color gradient\" turns the gradient on", home.wait_stored("color_gradient", "true"))

    for expected in ORDER[6:]:
        focus = key(program, "Tab", expected)
    check("the focus reaches \"Reset to default\"", focus == ORDER[-1], f"focus on {focus}")
    card.xdotool("key", "space")
    check("Space presses the focused button: the reset restores the range and the gradient",
          home.wait_stored("min", "0") and home.wait_stored("color_gradient", "false"),
          f"store {home.settings()}")

    focus = key(program, "shift+Tab", ORDER[-2])
    card.xdotool("key", "space")
    status = program.finish()
    check("Space on \"Close window\" ends the program with status 0", status == 0, f"status {status}")


def main():
    binary = xtools.command_line(__doc__).binary
    session = xtools.Session()
    try:
        Program.guarded("keyboard checks", keyboard_checks, session, binary)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
