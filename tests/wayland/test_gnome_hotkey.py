#!/usr/bin/python3
"""The hotkey in a GNOME session before GNOME 48 (mutter with XWayland, a
portal without GlobalShortcuts): no portal path, so the card keeps its
XWayland grab and says what that leaves out.

    test_gnome_hotkey.py VARTEL_RNG

Run inside tests/wayland/portal_session.sh gnome. Keys go through mutter's
own input path, its RemoteDesktop D-Bus API; draws are counted from the
number label's name changes on the accessibility bus.

- the program prints nothing (the grab holds) and the hotkey field is marked
  limited: it works only while an X11 window has the focus, and GNOME's
  keyboard settings can bind the draw action instead;
- with an X11 window focused, each Ctrl+Alt+R draws exactly one number;
- with a native Wayland client focused, Ctrl+Alt+R draws nothing, as the
  field says.
"""

import os
import subprocess
import sys

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import QUIET, Home, Program, check  # noqa: E402
from test_hotkey import Draws, OtherClient, Run  # noqa: E402
from test_kwin_hotkey import field_problem, hotkey_field, wait_field  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

KEYSYMS = {"ctrl": 0xFFE3, "alt": 0xFFE9, "shift": 0xFFE1, "super": 0xFFEB, "tab": 0xFF09, "esc": 0xFF1B, "r": 0x72}


class Keyboard:
    """Keys through a RemoteDesktop session of mutter's."""

    def __init__(self):
        bus = dbus.SessionBus()
        service = "org.gnome.Mutter.RemoteDesktop"
        path = bus.get_object(service, "/org/gnome/Mutter/RemoteDesktop").CreateSession(
            dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.session = dbus.Interface(bus.get_object(service, path), "org.gnome.Mutter.RemoteDesktop.Session")
        self.session.Start()
        # The first key of a new session's keyboard goes nowhere.
        self.tap("shift")

    def tap(self, keys):
        names = keys.split("+")
        for name in names:
            self.session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[name]), True)
        for name in reversed(names):
            self.session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[name]), False)


def presses(keyboard, draws, times):
    """Taps Ctrl+Alt+R `times` times, each once the one before has drawn
    (or the wait ran out), and returns how many draws they made."""
    start = draws.count
    for i in range(1, times + 1):
        keyboard.tap("ctrl+alt+r")
        draws.wait(start + i)
    return draws.settle() - start


def x11_focus(session):
    focus = session.d.get_input_focus().focus
    return getattr(focus, "id", focus)


def x11_client_focused(session):
    """Whether one of XWayland's managed windows (or a window inside one)
    has the keyboard focus; with a Wayland client focused, none has."""
    focus = x11_focus(session)
    for client in session.client_list():
        if focus == client.id or focus in [child.id for child in client.query_tree().children]:
            return True
    return False


def checks(session, binary, draws, keyboard):
    home = Home(card.store_text(**QUIET))
    program = Run(session, binary, home)
    problem = wait_field(program, lambda text: text != "")
    check("the program prints nothing: the XWayland grab holds", program.output() == [], program.output())
    check("the hotkey field says the hotkey works only while an X11 window has the focus",
          problem.startswith("Works only while an X11 window has the keyboard focus"), problem)
    check("... because the desktop's portal has no global shortcuts",
          "(the desktop's portal has no global shortcuts)" in problem, problem)
    check("... and how to bind the draw action in GNOME's keyboard settings",
          "gapplication action org.vartelrng.VartelRNG draw" in problem
          and "GNOME Settings > Keyboard" in problem, problem)

    # An X11 window of another client takes the focus.
    other = OtherClient()
    try:
        other.focus_own_window(session)
        count = presses(keyboard, draws, 2)
        check("with an X11 window focused, each Ctrl+Alt+R draws exactly one number", count == 2,
              f"two presses drew {count}")

        # A native client, given the focus by Alt+Tab, as mutter gives a
        # new window none by itself.
        terminal = subprocess.Popen(["weston-terminal"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        try:
            # Alt+Tab goes to the window used before; tried a few times, it
            # reaches the new one.
            moved = False
            for _ in range(5):
                keyboard.tap("alt+tab")
                try:
                    moved = session.wait_until(lambda: not x11_client_focused(session), 2.0, "the focus to move")
                    break
                except xtools.Timeout:
                    continue
            if check("Alt+Tab gives the native Wayland client the focus", moved):
                start = draws.count
                keyboard.tap("ctrl+alt+r")
                count = draws.settle() - start
                check("with a native Wayland client focused, Ctrl+Alt+R draws nothing, as the field says",
                      count == 0, f"the press drew {count}")
        finally:
            terminal.kill()
            terminal.wait()
    finally:
        other.close()


def run_checks(name, checks, binary):
    """checks(session, binary, draws, keyboard) in a GNOME session, with
    the report's exit status."""
    draws = Draws()
    session = xtools.Session()
    try:
        Program.guarded(name, checks, session, binary, draws, Keyboard())
    finally:
        session.close()
    return card.finish()


def main():
    binary = os.path.abspath(sys.argv[1])
    if os.environ.get("XDG_CURRENT_DESKTOP") != "GNOME":
        print("run inside tests/wayland/portal_session.sh gnome")
        return 2
    return run_checks("the hotkey on GNOME without the portal's shortcuts", checks, binary)


if __name__ == "__main__":
    sys.exit(main())
