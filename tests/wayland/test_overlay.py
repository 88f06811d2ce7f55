#!/usr/bin/python3
"""The card on the compositor's overlay layer (wlroots' layer shell), seen
in screenshots of the compositor's own output, with a white full-screen
native window (foot) behind it:

- it shows at the stored place, above the full-screen window, and is no
  X11 window;
- drags from the number move it by the pointer's travel, each of them, and
  the store follows; a click with "Click to update" draws;
- with XWayland there, the hotkey field says that the grab works only
  while an X11 window has the focus (no portal shortcuts here);
- the keyboard stays with the native window while the panel is closed;
- a right click opens the panel where the card is, typing in a field of
  the panel reaches it, and another right click closes it;
- the place stored on Wayland is where an X11 session opens the card, and
  the other way round;
- a second output: a drag onto it takes the card there, and when it goes
  away the card comes back onto the first one;
- at a scale of 1.25 the number is as sharp as at 1.

    test_overlay.py VARTEL_RNG WLR_POINTER
    test_overlay.py --no-overlay     skips: the build has no overlay

Run inside tests/wayland/sway_session.sh (sway 1.10 and later) or
labwc_session.sh (labwc 0.8 and later; there without the outputs, which
only sway's commands make). Exits 77 where the program is built without the
overlay or a tool of the test is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xsession import SHADOW_PADDING, TIMEOUT, TITLE, Home, check, finish, poll, xtools  # noqa: E402

WIDTH, HEIGHT = 1280, 800
STORED = (300, 200)
# The last leaves room below for the panel.
DRAGS = [(150, 90), (-250, -120), (6, 3), (120, -50)]
STEP = 4
QUIET = dict(min="0", max="999999999", interval="0", click_update="true")
NUMBER_DESCRIPTION = "Random number"
# wtype's first key after the keyboard moved to another client is now and
# then lost (its device's keymap reaching the client first): one that may
# go before each word the terminal must see.
WARM_UP = "x"
FIRST_OUTPUT = "HEADLESS-1"
# How much softer the number's outline may be at 1.25 than at 1: one drawn
# at 1 and stretched to 1.25 has twice the soft pixels (0.34 for each pixel
# of full text against 0.17 here).
SHARPNESS_SLACK = 1.3
# Dark runs narrower than this are the pointer's, not the card's.
MIN_RUN = 12


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(77)


def sway(*args):
    return subprocess.run(["swaymsg", *args], capture_output=True, text=True, check=True).stdout


def on_sway():
    return bool(os.environ.get("SWAYSOCK"))


def set_scale(scale):
    subprocess.run(["wlr-randr", "--output", FIRST_OUTPUT, "--scale", scale], check=True)


# Screenshots ---------------------------------------------------------------

class Shot:
    """One screenshot of an output (grim, in the output's own pixels)."""

    def __init__(self, output=None):
        command = ["grim", "-t", "ppm"] + (["-o", output] if output else []) + ["-"]
        data = subprocess.run(command, capture_output=True, check=True).stdout
        # P6, width, height, maxval, one whitespace byte each, then RGB.
        fields, offset = [], 0
        while len(fields) < 4:
            while data[offset:offset + 1].isspace():
                offset += 1
            end = offset
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[offset:end])
            offset = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[offset + 1:]

    def grey(self, x, y):
        i = 3 * (y * self.width + x)
        return sum(self.pixels[i:i + 3]) // 3

    def card(self):
        """The card's (x, y, width, height): the bounds of the dark runs of
        pixels over the white window behind (the shadow stays lighter, and
        the pointer's arrow is narrower); None without."""
        xs, ys = [], []
        for y in range(self.height):
            row = self.pixels[3 * y * self.width:3 * (y + 1) * self.width:3]
            x = 0
            while x < self.width:
                if row[x] >= 140:
                    x += 1
                    continue
                start = x
                while x < self.width and row[x] < 140:
                    x += 1
                if x - start >= MIN_RUN:
                    xs += (start, x - 1)
                    ys.append(y)
        if not ys:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


    def edge_ratio(self, box):
        """Pixels halfway between the card and the text, for each pixel of
        full text, inside the card's box: a number scaled after it was
        drawn has wide soft edges."""
        x0, y0, w, h = box
        text = soft = 0
        for y in range(y0 + h // 5, y0 + h - h // 5):
            for x in range(x0 + w // 5, x0 + w - w // 5):
                g = self.grey(x, y)
                if g > 230:
                    text += 1
                elif 120 < g <= 230:
                    soft += 1
        return round(soft / text, 3) if text else float("inf")


def card_box(output=None, expect=None, timeout=TIMEOUT):
    """The card's box once it is steady (and expect(box) holds)."""
    last = [None]

    def steady():
        box = Shot(output).card()
        settled = box is not None and box == last[0] and (expect is None or expect(box))
        last[0] = box
        if not settled:
            time.sleep(0.1)
        return settled and box
    return poll(steady, timeout) or last[0]


def window_place(box, scale=1.0):
    """The window's place (the store's "pos") for the card's box."""
    return round(box[0] / scale) - SHADOW_PADDING, round(box[1] / scale) - SHADOW_PADDING


# Input ---------------------------------------------------------------------

class Pointer:
    """A virtual pointer over a desktop of width x height logical pixels."""

    def __init__(self, tool, width, height):
        self.proc = subprocess.Popen([tool, str(width), str(height), "-"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def __call__(self, *args):
        self.proc.stdin.write(" ".join(map(str, args)) + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != "done":
            raise RuntimeError(f"wlr_pointer {' '.join(map(str, args))}: {answer or 'ended'}")

    def drag(self, start, offset):
        x, y = start
        dx, dy = offset
        steps = max(1, -(-max(abs(dx), abs(dy)) // STEP))
        self("move", x, y, "wait", 50, "down", "left")
        for i in range(1, steps + 1):
            self("wait", 10, "move", x + dx * i // steps, y + dy * i // steps)
        self("wait", 30, "up", "left")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def centre(box):
    return box[0] + box[2] // 2, box[1] + box[3] // 2


# The program -----------------------------------------------------------------

class Program:
    def __init__(self, binary, home, extra=None):
        env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": None}
        env.update(extra or {})
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary], cwd=home.path, env=home.env(env), stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def alive(self):
        return self.proc.poll() is None

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def app(self):
        def find():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == self.proc.pid:
                        return app
                except gi.repository.GLib.Error:
                    continue
            return None
        found = poll(find)
        if found is None:
            raise LookupError("the program is not on the accessibility bus")
        found.set_cache_mask(Atspi.Cache.NONE)
        return found

    def find(self, test):
        def walk(acc):
            yield acc
            for i in range(acc.get_child_count()):
                child = acc.get_child_at_index(i)
                if child is not None:
                    yield from walk(child)
        for acc in walk(self.app()):
            if test(acc):
                return acc
        raise LookupError("no such control")

    def number(self):
        return self.find(lambda a: a.get_role() == Atspi.Role.LABEL
                         and a.get_description() == NUMBER_DESCRIPTION).get_name()

    def field_centre(self, name):
        box = self.find(lambda a: a.get_role() == Atspi.Role.TEXT and a.get_name() == name).get_extents(
            Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2

    def stop(self):
        self.proc.terminate()
        try:
            return self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


class Terminal:
    """foot, full-screen and white, keeping what is typed into it."""

    def __init__(self, folder):
        self.typed = os.path.join(folder, "typed")
        # Newer foot (1.28 in Debian testing) names its colours by theme.
        try:
            with open("/etc/xdg/foot/foot.ini") as f:
                colours = "colors-dark" if "[colors-dark]" in f.read() else "colors"
        except OSError:
            colours = "colors"
        self.proc = subprocess.Popen(["foot", "--fullscreen", "-o", f"{colours}.background=ffffff",
                                      "-o", f"{colours}.foreground=ffffff",
                                      "sh", "-c", f"stty -echo; cat >{self.typed}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not poll(lambda: Shot().card() is None and Shot().grey(WIDTH // 2, HEIGHT // 2) > 250):
            raise LookupError("foot did not cover the output")

    def takes(self, word, tries=3):
        """Whether a word typed with wtype reaches the terminal. Each wtype
        is a new virtual keyboard, and the compositor may drop its first
        keys or two while it takes the keymap in, so a word lost whole is
        typed again; one that arrives at all shows where the keyboard is."""
        for _ in range(tries):
            type_keys(WARM_UP + word + "\n")
            if poll(lambda: word in self.text(), 2):
                return True
        return False

    def text(self):
        try:
            with open(self.typed) as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.proc.kill()
        self.proc.wait()


def type_keys(*args):
    subprocess.run(["wtype", *args], check=True)


# The checks --------------------------------------------------------------------

def placement_and_drags(binary, tool, terminal, home):
    program = Program(binary, home)
    pointer = Pointer(tool, WIDTH, HEIGHT)
    try:
        expected = (STORED[0] + SHADOW_PADDING, STORED[1] + SHADOW_PADDING)
        box = card_box(expect=lambda b: b[:2] == expected)
        if not check("the card shows at the stored place, above the full-screen window",
                     box is not None and box[:2] == expected, f"{box}, expected at {expected}"):
            return
        if on_sway():
            check("the card is no X11 window", "Vartel RNG" not in sway("-t", "get_tree"))

        for offset in DRAGS:
            before = card_box()
            pointer.drag(centre(before), offset)
            moved = (before[0] + offset[0], before[1] + offset[1])
            after = card_box(expect=lambda b: b[:2] == moved)
            check(f"drag {offset}: the card moves by the pointer's travel", after[:2] == moved,
                  f"{before} -> {after}")
            check(f"drag {offset}: the store follows",
                  home.wait_stored("pos", stored(*window_place(after))), home.settings().get("pos"))

        if os.environ.get("DISPLAY"):
            hotkey = program.find(lambda a: a.get_role() == Atspi.Role.TEXT and a.get_name() == "Hotkey")
            check("the hotkey field says what the XWayland grab leaves out",
                  "only while an X11 window has the keyboard focus" in hotkey.get_description(),
                  hotkey.get_description())
        number = program.number()
        pointer("move", *centre(card_box()), "wait", 50, "click", "left")
        check("a click with \"Click to update\" draws", poll(lambda: program.number() != number), number)
        pointer("move", 20, HEIGHT - 20, "wait", 50, "click", "left")
        check("the keyboard stays with the full-screen window", terminal.takes("away"), repr(terminal.text()))

        closed = card_box()
        pointer("move", *centre(closed), "wait", 50, "click", "right")
        opened = card_box(expect=lambda b: b[2:] != closed[2:])
        check("a right click opens the panel where the card is", opened[:2] == closed[:2] and opened[3] > closed[3],
              f"{closed} -> {opened}")
        pointer("move", *program.field_centre("Range upper bound"), "wait", 50, "click", "left")
        type_keys(*["-k", "BackSpace", "-k", "Delete"] * len(QUIET["max"]), "77")
        check("typing in the panel's field reaches it", home.wait_stored("max", "77"), home.settings().get("max"))
        pointer("move", *centre(closed), "wait", 50, "click", "right")
        shut = card_box(expect=lambda b: b[3] < opened[3])
        check("another right click closes it", shut[:2] == closed[:2] and shut[3] < opened[3], f"{shut}")
        pointer("move", 20, HEIGHT - 20, "wait", 50, "click", "left")
        check("then the keyboard is the full-screen window's again", terminal.takes("again"),
              f"{terminal.text()!r}, the field: {home.settings().get('max')}")
        check("the program runs on", program.alive(), program.output())
    finally:
        pointer.close()
        program.stop()


def outputs(binary, tool, home):
    """A second output to the right: a drag takes the card onto it, and
    when it goes the card comes back onto the first."""
    sway("create_output")
    second = [o["name"] for o in json.loads(sway("-t", "get_outputs")) if o["name"] != FIRST_OUTPUT][0]
    sway("output", second, "resolution", f"{WIDTH}x{HEIGHT}", "position", str(WIDTH), "0", "bg", "#ffffff",
         "solid_color")
    program = Program(binary, home)
    pointer = Pointer(tool, 2 * WIDTH, HEIGHT)
    try:
        start = card_box(FIRST_OUTPUT)
        if not check("with two outputs the card shows on the first", start is not None, f"{start}"):
            return
        pointer.drag(centre(start), (WIDTH, 0))
        there = card_box(second, expect=lambda b: b[:2] == start[:2])
        check("a drag onto the second output takes the card there, at the pointer",
              there is not None and there[:2] == start[:2], f"{start} on {FIRST_OUTPUT} -> {there} on {second}")
        check("and the store has its place on the desktop",
              home.wait_stored("pos", stored(*window_place((start[0] + WIDTH, start[1])))),
              home.settings().get("pos"))
        sway("output", second, "unplug")
        back = card_box(FIRST_OUTPUT)
        check("the second output gone, the card is back on the first, whole",
              back is not None and back[0] + back[2] <= WIDTH and back[1] + back[3] <= HEIGHT, f"{back}")
        check("and the store has that place", home.wait_stored("pos", stored(*window_place(back))),
              home.settings().get("pos"))
        check("the program runs on", program.alive(), program.output())
    finally:
        pointer.close()
        program.stop()


class X11:
    """An X server of the test's own without a window manager, as an X11
    session's card: it opens where it asks."""

    def __init__(self):
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                                      "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.display = ":" + self.proc.stdout.readline().strip()
        self.session = xtools.Session(self.display)

    def card(self, binary, home):
        """The card's window on X11 and its run."""
        program = Program(binary, home, {"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.display, "WAYLAND_DISPLAY": None})
        window = self.session.wait_mapped(TITLE, TIMEOUT, alive=program.alive)
        return program, window

    def close(self):
        self.session.close()
        self.proc.terminate()
        self.proc.wait()


def across_sessions(binary, home, x11):
    """The place a Wayland session stored is where an X11 session opens the
    card, and the other way round."""
    wayland_place = stored_place(home)
    program, window = x11.card(binary, home)
    try:
        at = x11.session.wait_until_still(lambda: x11.session.root_geometry(window), alive=program.alive)
        check("an X11 session opens the card where the Wayland session left it", at[:2] == wayland_place,
              f"{at} for {wayland_place}")
        moved = (wayland_place[0] + 200, wayland_place[1] + 100)
        window.configure(x=moved[0], y=moved[1])
        x11.session.d.sync()
        check("the X11 card moved, the store has its place", home.wait_stored("pos", stored(*moved)),
              home.settings().get("pos"))
    finally:
        program.stop()
    program = Program(binary, home)
    try:
        expected = (moved[0] + SHADOW_PADDING, moved[1] + SHADOW_PADDING)
        box = card_box(expect=lambda b: b[:2] == expected)
        check("and the Wayland card opens where the X11 one was left", box is not None and box[:2] == expected,
              f"{box}, expected at {expected}")
    finally:
        program.stop()


def fractional_scale(binary):
    """The same number at scales 1 and 1.25: as many soft pixels on its
    outline for each pixel of full text, give or take, not the blur of a
    picture stretched after it was drawn."""
    ratios = {}
    for scale in ("1", "1.25"):
        set_scale(scale)
        home = Home(store_text(pos=STORED, min="8", max="8"))
        program = Program(binary, home)
        try:
            factor = float(scale)
            expected = tuple(round((v + SHADOW_PADDING) * factor) for v in STORED)
            box = card_box(expect=lambda b: abs(b[0] - expected[0]) <= 1 and abs(b[1] - expected[1]) <= 1)
            if not check(f"at scale {scale} the card shows at the stored place", box is not None
                         and abs(box[0] - expected[0]) <= 1 and abs(box[1] - expected[1]) <= 1,
                         f"{box}, expected at {expected}"):
                return
            ratios[scale] = Shot().edge_ratio(box)
        finally:
            program.stop()
    set_scale("1")
    check("at scale 1.25 the number is as sharp as at 1", ratios["1.25"] <= ratios["1"] * SHARPNESS_SLACK,
          f"soft pixels for each of full text: {ratios}")


def stored(x, y):
    return f"@Point({x} {y})"


def stored_place(home):
    x, y = home.settings()["pos"].removeprefix("@Point(").removesuffix(")").split()
    return int(x), int(y)


def store_text(**values):
    lines = ["[General]"]
    for key, value in dict(QUIET, **values).items():
        lines.append(f"{key}=@Point({value[0]} {value[1]})" if isinstance(value, tuple) else f"{key}={value}")
    return "\n".join(lines) + "\n"


def main():
    if sys.argv[1] == "--no-overlay":
        skip("the program is built without LayerShellQt for Qt 6")
    binary, tool = map(os.path.abspath, sys.argv[1:3])
    if not os.environ.get("WAYLAND_DISPLAY"):
        print("run inside tests/wayland/sway_session.sh or labwc_session.sh")
        return 2
    for needed in ("grim", "foot", "wtype", "wlr-randr", "Xvfb"):
        if not shutil.which(needed):
            skip(f"{needed} is not installed")
    folder = tempfile.mkdtemp(dir=os.environ["HOME"])
    terminal = Terminal(folder)
    x11 = X11()
    try:
        home = Home(store_text(pos=STORED))
        for part in (lambda: placement_and_drags(binary, tool, terminal, home),
                     lambda: across_sessions(binary, home, x11),
                     # Outputs come and go through sway's own commands.
                     lambda: on_sway() and outputs(binary, tool, Home(store_text(pos=STORED))),
                     lambda: fractional_scale(binary)):
            try:
                part()
            except (LookupError, xtools.Timeout, subprocess.CalledProcessError) as e:
                check("the overlay's checks", False, str(e))
    finally:
        x11.close()
        terminal.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
