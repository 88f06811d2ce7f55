"""Driving the real program from outside, for the hardening tests.

Runs inside tests/xsession (a private Xvfb with openbox): each
App is one process of the program with a home folder of its own, its
standard output collected line by line with the time each line arrived.
Input goes through XTest (xdotool) and the clipboard (xclip), as a user's
would; what the program did is read back from its store, its output, its
window and /proc.
"""

import os
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xsession import MAX_WINDOW_SIDE, TIMEOUT, TITLE, Home, Program, check, finish, xdotool, xtools  # noqa: E402,F401

from Xlib import X  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

KEYS = {"min", "max", "interval", "hotkey", "click_update", "color_gradient",
        "inverse_gradient", "font_size", "settings_visible", "pos"}
BOOL_KEYS = ("click_update", "color_gradient", "inverse_gradient", "settings_visible")

# The open panel's controls in its focus chain, by their keys in the store
# and "close" and "reset" for the buttons: the order that the keyboard test
# (tests/desktop) reads over the accessibility bus. The tests confirm what
# they reach through the store before they rely on it.
PANEL_ORDER = ["min", "max", "interval", "hotkey", "click_update", "color_gradient", "inverse_gradient",
               "font_size", "close", "reset"]
FIELDS = PANEL_ORDER[:4]


def type_text(text, delay_ms=12):
    """Types text key by key into the focused window (from standard input,
    so that a text starting with "-" is not taken for an option)."""
    subprocess.run(["xdotool", "type", "--delay", str(delay_ms), "--file", "-"],
                   input=text.encode(), check=True)


# The store -----------------------------------------------------------------

def unescape_ini(value):
    """A text value as QSettings' INI writer escaped it, back to its text."""
    if value.startswith("@String(") and value.endswith(")"):
        value = value[len("@String("):-1]
    elif value.startswith("@@"):
        value = value[1:]
    simple = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t",
              "v": "\v", '"': '"', "'": "'", "\\": "\\", "?": "?", ";": ";", ",": ","}
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == '"':  # the writer's own quotes; a quote in the text is escaped
            i += 1
            continue
        if c != "\\" or i + 1 == len(value):
            out.append(c)
            i += 1
            continue
        n = value[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", value[i + 2:])
            out.append(chr(int(m.group(0), 16)) if m else "x")
            i += 2 + (len(m.group(0)) if m else 0)
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", value[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(simple.get(n, n))
            i += 2
    return "".join(out)


def read_store(path, lenient=False):
    """The [General] keys of a settings file, as written (escaped), or None
    when the file is missing or is not text in the store's format. Lenient:
    a missing file gives {}, and other sections, undecodable bytes and odd
    lines that a garbage file leaves behind are skipped."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {} if lenient else None
    try:
        text = data.decode("utf-8", errors="replace" if lenient else "strict")
    except UnicodeDecodeError:
        return None
    # By hand rather than with configparser: values may end in white space
    # that only the writer's own reader keeps.
    keys, section = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif section == "General" and "=" in line:
            key, _, value = line.partition("=")
            keys[key.strip()] = value.strip(" \t")
        elif line.strip() and not lenient:
            return None
    if lenient:
        return keys
    return keys if section is not None or not keys else None


def store_problems(stored):
    """What is wrong with a store as the program writes it: all ten keys,
    each with the type it is written with."""
    if stored is None:
        return ["the file is missing or does not parse"]
    problems = []
    if set(stored) != KEYS:
        problems.append(f"keys {sorted(stored)}")
    for key in BOOL_KEYS:
        if key in stored and stored[key] not in ("true", "false"):
            problems.append(f"{key}={stored[key]!r} is not a boolean")
    if "font_size" in stored and not re.fullmatch(r"\d+", stored["font_size"]):
        problems.append(f"font_size={stored['font_size']!r} is not a number")
    if "pos" in stored and not re.fullmatch(r"@Point\(-?\d+ -?\d+\)", stored["pos"]):
        problems.append(f"pos={stored['pos']!r} is not a point")
    return problems


# One process ---------------------------------------------------------------

class App(Program):
    """One run of the program (xsession's runner) in a home below $HOME, or
    in the one at the path home, with the store's file written first when
    settings_text is given; prefix is a command the program runs under."""

    def __init__(self, binary, settings_text=None, home=None, prefix=(), env=None):
        own = Home(settings_text, prefix="run-", path=home)
        super().__init__([*prefix, binary], home=own, env=env)
        self.home, self.config, self.folder, self.settings_file = own.path, own.config, own.folder, own.settings_file
        self.started = self.started_at

    def store(self):
        return read_store(self.settings_file)

    def wait_store(self, key, value, timeout=5.0):
        """Waits until the file holds key=value (the store writes on a short
        schedule of its own)."""
        deadline = time.monotonic() + timeout
        while True:
            stored = self.store() or {}
            if key in stored and unescape_ini(stored[key]) == value:
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)

    def kill9(self):
        self.kill()

    # Input ---------------------------------------------------------------

    def click(self, session, dx, dy, button=1):
        x, y, _, _ = self.geometry(session)
        xdotool("mousemove", x + dx, y + dy, "click", button)

    def move_to(self, session, x, y):
        """Puts the window back on screen (a window manager may move a window
        that grew past the screen, and leaves it there when it shrinks)."""
        xdotool("windowmove", "--sync", self.win.id, x, y)
        session.wait_until(lambda: self.geometry(session)[:2] == (x, y), 5.0, "the window to move")

    def toggle_panel(self, session):
        """A right press on the card, away from every control: the number.
        Returns once the window has its new size and, when the panel would
        not fit where it was, its new place: a click meant for the panel's
        controls that came sooner would land beside them."""
        before = self.geometry(session)[2:]
        self.click(session, 40, 40, 3)
        session.wait_until(lambda: self.geometry(session)[2:] != before, TIMEOUT,
                           "the window to refit to the panel", self.alive)
        session.wait_until_still(lambda: self.geometry(session), TIMEOUT, self.alive)

    def focus_control(self, session, name):
        """Focuses a control of the open panel (named as in PANEL_ORDER) from
        the keyboard, wherever its fonts put it and wherever the focus is.
        Escape drops a field's focus, and Tab with nothing focused starts at
        the lower bound; on the other controls Escape need not do anything,
        and Tab goes on to the next, past the last to the lower bound. So
        Escape and Tab, once for each control that is not a field, end on
        the lower bound from anywhere, and the Tabs after them count from
        there. (These tests run without a session bus, so without the
        accessibility bus, to meet the instance's X11 path.)"""
        to_first = ["Escape", "Tab"] * (len(PANEL_ORDER) - len(FIELDS))
        xdotool("key", "--delay", "20", *to_first, *(["Tab"] * PANEL_ORDER.index(name)))


class Clipboard:
    """Offers bytes as the clipboard's text until it is closed."""

    def __init__(self, data):
        self.file = tempfile.NamedTemporaryFile(prefix="clip-", dir=os.environ["HOME"], delete=False)
        self.file.write(data.encode() if isinstance(data, str) else data)
        self.file.close()
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard",
                                      "-target", "UTF8_STRING", "-i", self.file.name],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # xclip owns the selection once it has created its window; until
        # then a paste would find the previous owner.
        session = xtools.Session()
        try:
            session.wait_until(lambda: session.selection_owner("CLIPBOARD"), 5.0,
                               "xclip to own the clipboard")
        finally:
            session.close()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        os.unlink(self.file.name)


def paste(data, answered):
    """Replaces the focused field's text with data through the clipboard.
    answered() waits for the program to get through the keys: it asks for
    the clipboard's text only when it handles them, which may be after
    xdotool is done."""
    clip = Clipboard(data)
    try:
        xdotool("key", "ctrl+a", "ctrl+v")
        return answered()
    finally:
        clip.close()


class Responder:
    """Measures how long the program's event loop takes to get through what
    was sent to it. Qt answers a _NET_WM_PING while it reads X events, but
    hands input on to the widgets only after the batch it read: so one ping
    sent after the input returns once the input has been read, and a second
    one, sent when the first returns, once the input has been handled too."""

    def __init__(self, session):
        self.session = session
        self.d = session.d
        self.root = session.root
        self.root.change_attributes(event_mask=X.PropertyChangeMask | X.SubstructureNotifyMask
                                    | X.StructureNotifyMask)
        self.protocols = session.atom("WM_PROTOCOLS")
        self.ping_atom = session.atom("_NET_WM_PING")
        self.serial = 1000

    def settle(self, win, timeout=TIMEOUT):
        """Seconds until the program has handled everything sent before, or
        None when it does not answer within timeout."""
        start = time.monotonic()
        for _ in range(2):
            if self.ping(win, start + timeout - time.monotonic()) is None:
                return None
        return time.monotonic() - start

    def ping(self, win, timeout=TIMEOUT):
        """Seconds until the program answers a ping, or None."""
        self.serial += 1
        stamp = self.serial
        message = xevent.ClientMessage(window=win, client_type=self.protocols,
                                       data=(32, [self.ping_atom, stamp, win.id, 0, 0]))
        start = time.monotonic()
        win.send_event(message, event_mask=0)
        self.d.flush()
        deadline = start + timeout
        while True:
            while self.d.pending_events():
                ev = self.d.next_event()
                if (ev.type == X.ClientMessage and ev.client_type == self.protocols
                        and ev.data[1][0] == self.ping_atom and ev.data[1][1] == stamp):
                    return time.monotonic() - start
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([self.d.fileno()], [], [], min(remaining, 0.1))
