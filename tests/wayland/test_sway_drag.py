#!/usr/bin/python3
"""The card on sway, which places X11 windows itself: it centres a floating
X11 window as it appears and at every move or resize the window asks for,
and moves one only in a drag it takes over (_NET_WM_MOVERESIZE).

    test_sway_drag.py VARTEL_RNG WLR_POINTER

Run inside tests/wayland/sway_session.sh. The pointer is a client of
wlroots' virtual-pointer protocol (WLR_POINTER, tests/wayland/
wlr_pointer.cpp), and weston-terminal, a native Wayland client, has the
focus when each drag begins.

- the card opens centred, and the store keeps the place it held;
- drags from the number, in steps a hand makes: the card ends under the
  pointer, as far as the pointer went give or take the drag distance, and
  a drag shorter than the drag distance leaves it where it was; the store
  then holds the card's place;
- after each drag a right click opens the panel and another closes it.
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from xsession import xtools  # noqa: E402
from card import QUIET, Home, Program, check, store_text, stored_pos  # noqa: E402

WIDTH, HEIGHT = 1280, 800
STORED = (200, 150)
# Qt's drag distance, past which the card hands the drag to sway.
DRAG_DISTANCE = 10
# Each drag's pointer travel, and the largest step of a hand's motion.
DRAGS = [(6, 3), (150, 90), (-300, -120), (120, 200)]
STEP = 4
TERMINAL = (150, 650)


class Pointer:
    """One virtual pointer for the whole test: sway's seat has a pointer
    only while a device is there, and XWayland follows only that."""

    def __init__(self, tool):
        self.proc = subprocess.Popen([tool, str(WIDTH), str(HEIGHT), "-"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def __call__(self, *args):
        self.proc.stdin.write(" ".join(map(str, args)) + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "done":
            raise RuntimeError(f"wlr_pointer {' '.join(map(str, args))}: {answer or 'ended'}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def sway_tree():
    return json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True, text=True,
                                     check=True).stdout)


def focused_name():
    def walk(node):
        if node.get("focused"):
            return node.get("name")
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = walk(child)
            if found is not None:
                return found
        return None
    return walk(sway_tree())


def terminal_mapped():
    return any(name and "Terminal" in name for name in names(sway_tree()))


def names(node):
    yield node.get("name")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from names(child)


def toggle_panel(program, pointer):
    """A right click on the number; True once the window has its new size."""
    before = program.geometry()
    x, y = Program.centre(program.number_label())
    pointer("move", x, y, "wait", 50, "click", "right")
    return card.poll(lambda: program.geometry()[2:] != before[2:])


def drag(pointer, start, offset):
    """Press at start, move by offset in steps of a hand's speed, release."""
    x, y = start
    dx, dy = offset
    steps = max(1, -(-max(abs(dx), abs(dy)) // STEP))
    pointer("move", x, y, "wait", 50, "down", "left")
    for i in range(1, steps + 1):
        pointer("wait", 20, "move", x + dx * i // steps, y + dy * i // steps)
    pointer("wait", 20, "up", "left")


def checks(session, binary, pointer):
    home = Home(store_text(**QUIET, pos=STORED))
    pointer("move", *TERMINAL)
    terminal = subprocess.Popen(["weston-terminal"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        if not check("weston-terminal is mapped", card.poll(terminal_mapped)):
            return
        program = Program(session, binary, home)
        opened = session.wait_until_still(program.geometry, alive=program.alive)
        check("sway centres the card", opened[:2] == ((WIDTH - opened[2]) // 2, (HEIGHT - opened[3]) // 2),
              f"{opened}")
        # The panel's opening saves every setting: the place among them.
        if toggle_panel(program, pointer) and home.wait_stored("settings_visible", "true"):
            check("the store keeps the place it held", home.settings().get("pos") == stored_pos(*STORED),
                  home.settings().get("pos"))
        check("a right click closes the panel", toggle_panel(program, pointer))

        for offset in DRAGS:
            pointer("move", *TERMINAL, "wait", 50, "click", "left")
            focused = card.poll(lambda: focused_name() and "Terminal" in focused_name())
            check(f"drag {offset}: the native client has the focus first", focused, focused_name())
            before = session.wait_until_still(program.geometry, alive=program.alive)
            grip = Program.centre(program.number_label())
            drag(pointer, grip, offset)
            after = session.wait_until_still(program.geometry, alive=program.alive)
            x, y, width, height = after
            end = (grip[0] + offset[0], grip[1] + offset[1])
            under = x <= end[0] < x + width and y <= end[1] < y + height
            if abs(offset[0]) + abs(offset[1]) <= DRAG_DISTANCE:
                check(f"drag {offset}: shorter than the drag distance, the card stays", after == before,
                      f"{before} -> {after}")
            else:
                travel = (x - before[0], y - before[1])
                short = abs(offset[0] - travel[0]) + abs(offset[1] - travel[1])
                check(f"drag {offset}: the card ends under the pointer, as far as it went",
                      under and short <= DRAG_DISTANCE + 2 * STEP,
                      f"{before} -> {after}, the pointer at {end}")
                check(f"drag {offset}: the store holds the card's place",
                      home.wait_stored("pos", stored_pos(x, y)), home.settings().get("pos"))
            check(f"drag {offset}: a right click then opens the panel", toggle_panel(program, pointer))
            check(f"drag {offset}: and another closes it", toggle_panel(program, pointer))
    finally:
        terminal.kill()
        terminal.wait()


def main():
    binary, tool = map(os.path.abspath, sys.argv[1:3])
    if not os.environ.get("SWAYSOCK"):
        print("run inside tests/wayland/sway_session.sh")
        return 2
    # The XWayland card, asked for as a user would: where LayerShellQt is
    # there, the compositor's overlay layer would have the card otherwise.
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    pointer = Pointer(tool)
    session = xtools.Session()
    try:
        Program.guarded("the card's drags on sway", checks, session, binary, pointer)
    finally:
        session.close()
        pointer.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
