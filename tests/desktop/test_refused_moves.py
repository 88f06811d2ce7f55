#!/usr/bin/python3
"""Where the card is stored when the window manager refuses to move it, as
some Wayland compositors do with X11 windows: a drag asks for moves that
never happen, and the store must keep the place the window really has.

Run inside tests/xsession and dbus-run-session (see card.py):
    test_refused_moves.py VARTEL_RNG

The test takes the screen over from openbox with a window manager of its
own that maps windows where they ask and keeps their sizes, but never their
moves; with --silent it does not even tell them so (no synthetic
ConfigureNotify).
"""

import argparse
import os
import sys
import threading
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import QUIET, Home, Program, check, drag, stored_pos, store_text, xtools  # noqa: E402


class StubbornWindowManager:
    """Takes WM_S0 from the running window manager and handles requests
    on a thread of its own until closed."""

    def __init__(self, silent):
        self.silent = silent
        self.d = xdisplay.Display()
        self.root = self.d.screen().root
        self.owner = self.root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, X.InputOnly)
        selection = self.d.intern_atom("WM_S0")
        previous = self.d.get_selection_owner(selection)
        self.owner.set_selection_owner(selection, X.CurrentTime)
        self.d.sync()
        # The previous manager lets go of the root's redirection on its way out.
        deadline = time.monotonic() + card.TIMEOUT
        while True:
            caught = xerror.CatchError(xerror.BadAccess)
            self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask,
                                        onerror=caught)
            self.d.sync()
            if caught.get_error() is None:
                break
            if time.monotonic() > deadline:
                raise xtools.Timeout(f"the window manager {previous} kept the screen")
            time.sleep(0.05)
        self.clients = []
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            while self.d.pending_events():
                self._handle(self.d.next_event())
            time.sleep(0.005)

    def _handle(self, e):
        if e.type == X.MapRequest:
            e.window.map()
            # What the tests find windows by, as any EWMH window manager keeps it.
            self.clients.append(e.window.id)
            self.root.change_property(self.d.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW, 32, self.clients)
        elif e.type == X.ConfigureRequest:
            geometry = e.window.get_geometry()
            changes = {}
            if e.value_mask & X.CWWidth:
                changes["width"] = e.width
            if e.value_mask & X.CWHeight:
                changes["height"] = e.height
            if changes:
                e.window.configure(**changes)
            if not self.silent:
                # ICCCM: a refused move is answered with where the window is.
                e.window.send_event(xevent.ConfigureNotify(
                    window=e.window, event=e.window, above_sibling=X.NONE, x=geometry.x, y=geometry.y,
                    width=changes.get("width", geometry.width), height=changes.get("height", geometry.height),
                    border_width=0, override=False), event_mask=X.StructureNotifyMask)
        self.d.flush()

    def close(self):
        self.stop = True
        self.thread.join(5)
        self.d.close()


def refused_drag_checks(session, binary):
    home = Home(store_text(**QUIET, pos=(200, 150)))
    program = Program(session, binary, home)
    placed = program.geometry()
    check("the card opens where it was left", placed[:2] == (200, 150), f"{placed}")
    drag(Program.centre(program.number_label()), (120, 80), steps=6)
    # Two right clicks come after the drag in the event stream: once they
    # have refitted the window, the drag's requests have been dealt with.
    program.right_click_number()
    program.right_click_number()
    actual = program.geometry()
    check("the window manager kept the card where it was", actual[:2] == placed[:2], f"{actual}")
    check("the store holds where the card is, not where the drag asked it to go",
          home.wait_stored("pos", stored_pos(*actual[:2])), f"pos {home.settings().get('pos')!r}, card at {actual}")
    program.kill()
    restarted = Program(session, binary, home)
    check("the next start opens where the card really was", restarted.geometry()[:2] == actual[:2],
          f"{restarted.geometry()}")
    restarted.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    session = xtools.Session()
    manager = StubbornWindowManager(args.silent)
    try:
        Program.guarded("refused moves", refused_drag_checks, session, binary)
    finally:
        manager.close()
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
