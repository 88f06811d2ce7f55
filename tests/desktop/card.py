"""The running program as a user meets it: its window, its controls and its
store, driven with real XTest input and read from outside.

The controls are found through the accessibility bus (AT-SPI): each one's
role, name, place on screen and focus, and the number on display (the
label's accessible name is its text). So the tests press where a user sees
a control, whatever fonts and style make of the layout, and see a draw
without comparing pixels. The scripts that use this module run inside
tests/xsession with a session bus of its own (XSESSION_BUS=1), on which the
accessibility bus is started on demand.
"""

import os
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xsession  # noqa: E402
from xsession import POLL, TIMEOUT, TITLE, Home, check, finish, poll, xdotool, xtools  # noqa: E402,F401 (the tests take them from here)

APP_NAME = "VartelRNG"


def store_text(**values):
    """A store file with these keys, typed as the program writes them."""
    lines = ["[General]"]
    for key, value in values.items():
        if isinstance(value, bool):
            value = "true" if value else "false"
        elif isinstance(value, tuple):
            value = f"@Point({value[0]} {value[1]})"
        lines.append(f"{key}={value}")
    return "\n".join(lines) + "\n"


# The range and timer most tests want: every draw gives another number
# (two draws agree once in a billion) and no draw comes from the timer.
QUIET = dict(min="0", max="999999999", interval="0")

# The panel's four fields, in the order of its rows.
FIELDS = ["lower bound", "upper bound", "interval", "hotkey"]
# The tests' names for the fields and the slider, by their accessible names.
FIELDS_BY_NAME = {"Range lower bound": "lower bound", "Range upper bound": "upper bound",
                  "Interval": "interval", "Hotkey": "hotkey", "Font Size": "font size"}
# The number label's accessible description.
NUMBER_DESCRIPTION = "Random number"


def stored_pos(x, y):
    return f"@Point({x} {y})"


class Program(xsession.Program):
    """One run of the program (xsession's runner) in a home, with its window
    and its accessibles; env is added to the accessibility's own."""

    def __init__(self, session, binary, home, env=None):
        super().__init__(binary, home=home, env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", **(env or {})})
        self.session = session
        self.map(session)
        self.app = poll(self._find_app)
        if self.app is None:
            raise xtools.Timeout("the program did not appear on the accessibility bus")
        # Every read asks the program: its state changes under our input.
        self.app.set_cache_mask(Atspi.Cache.NONE)

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            except gi.repository.GLib.Error:
                continue
        return None

    def finish(self, timeout=TIMEOUT):
        """Waits for the exit; returns the status, or None on a time-out."""
        return self.wait_exit(timeout)

    @classmethod
    def guarded(cls, name, checks, *args):
        """Runs checks(*args); a time-out or a control not found fails the
        check name instead of ending the test. Every run still going is
        ended afterwards."""
        try:
            checks(*args)
        except (xtools.Timeout, LookupError) as e:
            check(name, False, str(e))
        finally:
            cls.kill_all()

    # The window ----------------------------------------------------------

    def geometry(self, session=None):
        return (session or self.session).root_geometry(self.win)

    def wait_geometry(self, condition, what):
        """The window's (x, y, width, height) once condition holds for it; a
        timeout says where the window was last."""
        last = []

        def holds():
            last[:] = [self.geometry()]
            return condition(last[0]) and last[0]
        try:
            return self.session.wait_until(holds, TIMEOUT, what, self.alive)
        except xtools.Timeout as timeout:
            raise xtools.Timeout(f"{timeout} (the window at {last[0] if last else None})") from None

    # The controls --------------------------------------------------------

    def _walk(self, acc):
        yield acc
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                yield from self._walk(child)

    def controls(self):
        """The panel's controls by the names a user would give them: check
        boxes and buttons by their text, the four fields and the slider by
        the names of FIELDS_BY_NAME. Found by their accessible names, which
        the program sets, rather than by where they sit in the tree: the
        roles of the containers differ between Qt versions."""
        found = {}
        for acc in self._walk(self.app):
            role = acc.get_role()
            if role in (Atspi.Role.CHECK_BOX, Atspi.Role.PUSH_BUTTON):
                found[acc.get_name()] = acc
            elif role in (Atspi.Role.TEXT, Atspi.Role.SLIDER):
                name = FIELDS_BY_NAME.get(acc.get_name())
                if name is not None:
                    found[name] = acc
        return found

    def control(self, name):
        controls = self.controls()
        if name not in controls:
            raise LookupError(f"no control {name!r} among {sorted(controls)}")
        return controls[name]

    def number_label(self):
        # Its name is the number itself; its description says what it is.
        for acc in self._walk(self.app):
            if acc.get_role() == Atspi.Role.LABEL and acc.get_description() == NUMBER_DESCRIPTION:
                return acc
        raise LookupError("no number label")

    def number(self):
        """The number on display, as text."""
        return self.number_label().get_name()

    def focused(self):
        """The name (as controls() gives it) of the control that has the
        keyboard focus, or None."""
        for name, acc in self.controls().items():
            if acc.get_state_set().contains(Atspi.StateType.FOCUSED):
                return name
        return None

    @staticmethod
    def centre(acc):
        box = acc.get_extents(Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2

    @staticmethod
    def extents(acc):
        box = acc.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def screen_scale(self):
        """How many screen pixels an accessible's extents count as one: Qt 6.4
        reports them in its logical pixels, which QT_SCALE_FACTOR makes
        larger than the screen's. Learnt from the window itself."""
        window = self.app.get_child_at_index(0)
        width = window.get_extents(Atspi.CoordType.SCREEN).width if window is not None else 0
        return self.geometry()[2] / width if width > 0 else 1.0

    def screen_extents(self, acc):
        """extents(acc) in the screen's pixels."""
        scale = self.screen_scale()
        x, y, w, h = self.extents(acc)
        return round(x * scale), round(y * scale), round(w * scale), round(h * scale)

    def screen_centre(self, acc):
        x, y, w, h = self.screen_extents(acc)
        return x + w // 2, y + h // 2

    # Input ---------------------------------------------------------------

    def right_click_number(self):
        """A right click on the number: opens or closes the panel. Returns
        the window's geometry once it has refitted."""
        before = self.geometry()
        x, y = self.centre(self.number_label())
        xdotool("mousemove", x, y, "click", 3)
        return self.wait_geometry(lambda g: g[2:] != before[2:], "the window to refit")


# Between two steps of a drag, in seconds: none, as a mouse that reports
# every millisecond or faster gives them, unless DRAG_STEP_PAUSE_MS says.
STEP_PAUSE = float(os.environ.get("DRAG_STEP_PAUSE_MS", "0")) / 1000


def drag(start, offset, steps=4, button=1):
    """Press at start, move by offset in steps, release."""
    x, y = start
    dx, dy = offset
    args = ["mousemove", x, y, "mousedown", button]
    for i in range(1, steps + 1):
        args += ["sleep", STEP_PAUSE, "mousemove", x + dx * i // steps, y + dy * i // steps]
    args += ["sleep", STEP_PAUSE, "mouseup", button]
    xdotool(*args)


def is_number(text):
    return text is not None and re.fullmatch(r"-?\d+", text) is not None
