#!/usr/bin/python3
"""The system-wide hotkey of the real program under a real X server: XTest
presses (xdotool), another X client's own grabs, the program's standard
output and its store.

Run inside tests/xsession and dbus-run-session (see card.py), one case a run:
    test_hotkey.py VARTEL_RNG press | edit | taken | reset | reset_unregistrable

Draws are counted from the accessibility bus: every draw of a new number
changes the label's accessible name, and each change is one event, sent in
the order of the draws. The ranges are wide (0 to 999999999), so every draw
shows another number.
"""

import argparse
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from Xlib import X, XK, Xutil, display as xdisplay, error as xerror  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import QUIET, Home, Program, check, store_text, xtools  # noqa: E402

DEFAULTS = dict(min="0", max="99", interval="3", hotkey="ctrl+alt+r", click_update="false",
                color_gradient="false", inverse_gradient="false", font_size="40")
LOCK_STATES = [(), ("numlock",), ("capslock",), ("numlock", "capslock")]
# How long a count of draws must stay put before it is taken as final. Only
# the last press of a series needs it: the facility handles its key events in
# order, so whatever one press draws comes before the next press's draws.
QUIET_PERIOD = 1.0


class Run(Program):
    """A run of the program whose standard output the checks read: each line
    is flushed as it is printed, and the runner keeps it in a file, so what
    the program printed before an effect seen outside is there to read."""


class Draws:
    """Counts the number label's changes reported on the accessibility bus.
    Listening starts before the program does, so that it knows of the
    listener from its first event on."""

    def __init__(self):
        self.count = 0
        self._context = GLib.MainContext.default()
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:property-change:accessible-name")

    def _on_event(self, event):
        try:
            if event.source is not None and event.source.get_role() == Atspi.Role.LABEL:
                self.count += 1
        except GLib.Error:
            pass  # the program went away meanwhile

    def _pump(self):
        if not self._context.iteration(False):
            time.sleep(card.POLL)

    def wait(self, count, timeout=card.TIMEOUT):
        """Whether the count reaches count within timeout seconds."""
        deadline = time.monotonic() + timeout
        while self.count < count:
            if time.monotonic() >= deadline:
                return False
            self._pump()
        return True

    def settle(self):
        """The count once it has stayed put for QUIET_PERIOD."""
        while True:
            seen = self.count
            deadline = time.monotonic() + QUIET_PERIOD
            while time.monotonic() < deadline and self.count == seen:
                self._pump()
            if self.count == seen:
                return seen


class OtherClient:
    """Another X client on a connection of its own: it tries its own grabs
    of combinations and owns a window that can take the focus."""

    def __init__(self):
        self.d = xdisplay.Display()
        self.root = self.d.screen().root
        rows = self.d.get_modifier_mapping()

        def bit_of(keysym_name):
            keycode = self.keycode(keysym_name)
            for i, row in enumerate(rows):
                if keycode in row:
                    return 1 << i
            raise LookupError(f"{keysym_name} is on no modifier")

        # Alt's and NumLock's bits are read from the server, as any client must.
        self.modifiers = {"ctrl": X.ControlMask, "alt": bit_of("Alt_L"), "shift": X.ShiftMask}
        self.locks = {"capslock": X.LockMask, "numlock": bit_of("Num_Lock")}
        self.window = None

    def close(self):
        self.d.close()

    def keycode(self, keysym_name):
        keycode = self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        if not keycode:
            raise LookupError(f"no key for {keysym_name}")
        return keycode

    def _key(self, text, locks):
        *modifiers, key = text.split("+")
        mask = 0
        for name in modifiers:
            mask |= self.modifiers[name]
        for name in locks:
            mask |= self.locks[name]
        return self.keycode(key), mask

    def grab(self, text, locks=()):
        """Grabs the combination on the root; False when the server refuses
        it with BadAccess (another client holds it)."""
        keycode, mask = self._key(text, locks)
        caught = xerror.CatchError(xerror.BadAccess)
        self.root.grab_key(keycode, mask, True, X.GrabModeAsync, X.GrabModeAsync, onerror=caught)
        self.d.sync()
        return caught.get_error() is None

    def ungrab(self, text, locks=()):
        keycode, mask = self._key(text, locks)
        self.root.ungrab_key(keycode, mask)
        self.d.sync()

    def free(self, text, locks=()):
        """Whether this client can grab the combination (it lets go again)."""
        if not self.grab(text, locks):
            return False
        self.ungrab(text, locks)
        return True

    def free_states(self, text):
        """For each lock state, whether the combination is free in it."""
        return {"+".join(locks) or "no lock": self.free(text, locks) for locks in LOCK_STATES}

    def focus_own_window(self, session):
        """Maps a small window of its own, has the window manager activate
        it and waits until it holds the keyboard focus."""
        if self.window is None:
            screen = self.d.screen()
            self.window = self.root.create_window(
                40, 40, 240, 120, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                background_pixel=screen.white_pixel)
            self.window.set_wm_name("another application")
            self.window.set_wm_hints(flags=Xutil.InputHint, input=1)
            self.window.map()
            self.d.sync()
            session.wait_mapped("another application")
        card.xdotool("windowactivate", "--sync", self.window.id)
        return session.wait_until(lambda: self.has_focus(session), card.TIMEOUT,
                                  "the other window to take the focus")

    def has_focus(self, session):
        focus = session.d.get_input_focus().focus
        return self.window is not None and getattr(focus, "id", focus) == self.window.id


def set_locks(session, other, wanted):
    """Toggles NumLock and CapsLock with XTest until exactly `wanted` are on,
    as the server's modifier state shows."""
    keys = {"numlock": "Num_Lock", "capslock": "Caps_Lock"}
    for name, key in keys.items():
        bit = other.locks[name]
        if bool(session.root.query_pointer().mask & bit) != (name in wanted):
            card.xdotool("key", key)
    expected = sum(other.locks[name] for name in wanted)
    all_locks = sum(other.locks.values())
    return session.wait_until(lambda: session.root.query_pointer().mask & all_locks == expected,
                              card.TIMEOUT, f"locks {wanted}") is not None


def press(keys):
    """Presses a combination as a hand does: the modifiers down, the key
    down and up, then the modifiers up (xdotool's "key" lets go of the
    modifiers first)."""
    names = keys.split("+")
    args = []
    for name in names:
        args += ["keydown", name]
    for name in reversed(names):
        args += ["keyup", name]
    card.xdotool(*args)


def draws_per_press(draws, keys, presses=2):
    """Presses keys `presses` times, each once the previous press has drawn,
    and returns how many draws they made in all."""
    start = draws.count
    for i in range(1, presses + 1):
        press(keys)
        if not draws.wait(start + i):
            break
    return draws.settle() - start


def type_into(program, field, text):
    """Clicks into a field of the open panel, selects its text and types
    text over it, a key at a time as a user would."""
    card.xdotool("mousemove", *Program.centre(program.control(field)), "click", 1)
    if not card.poll(lambda: program.focused() == field, 5):
        raise LookupError(f"the {field} field did not take the focus")
    card.xdotool("key", "ctrl+a", "type", text)


def is_drawn(text, low, high):
    return card.is_number(text) and low <= int(text) <= high


def stored_defaults(home):
    def holds():
        stored = home.settings()
        return all(stored.get(key) == value for key, value in DEFAULTS.items())
    return card.poll(holds) or False


# The cases ------------------------------------------------------------------

def press_case(session, binary, draws, other):
    program = Run(session, binary, Home(store_text(**QUIET)))
    free = other.free_states("ctrl+alt+r")
    check("while the program runs, another client's grab of Ctrl+Alt+R fails in every lock state",
          not any(free.values()), free)
    check("the program printed nothing", program.output() == [], program.output())

    other.focus_own_window(session)
    for locks in LOCK_STATES:
        name = " and ".join(locks) or "no lock"
        if not check(f"{name} on", set_locks(session, other, locks)):
            continue
        count = draws_per_press(draws, "ctrl+alt+r")
        check(f"with another window focused and {name} on, each Ctrl+Alt+R draws exactly one number",
              count == 2, f"two presses drew {count} numbers")
    set_locks(session, other, ())
    check("the other window kept the focus", other.has_focus(session))

    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    status = program.finish()
    check("closed by the window manager, the program exits with status 0", status == 0,
          f"status {status}")
    free = other.free_states("ctrl+alt+r")
    check("after the window closed, another client can grab Ctrl+Alt+R in every lock state",
          all(free.values()), free)


# Typing "ctrl+alt+t" over the field's text tries every prefix in turn; the
# grammar accepts "ctrl+a" (Ctrl and the key A) and the whole text.
TYPED = "ctrl+alt+t"
REJECTED = ["c", "ct", "ctr", "ctrl", "ctrl+", "ctrl+al", "ctrl+alt", "ctrl+alt+"]


def edit_case(session, binary, draws, other):
    home = Home(store_text(**QUIET))
    program = Run(session, binary, home)
    program.right_click_number()
    type_into(program, "hotkey", TYPED)
    check("the store takes the typed combination", home.wait_stored("hotkey", TYPED),
          f"hotkey {home.settings().get('hotkey')!r}")
    expected = [f"Failed to register new hotkey: {text}" for text in REJECTED]
    check("exactly the rejected intermediate texts are reported, in order",
          program.output() == expected, "\n".join(program.output()))
    check("Ctrl+Alt+R is free for others again", other.free("ctrl+alt+r"))
    check("so is Ctrl+A, accepted on the way and replaced by the next keystroke",
          other.free("ctrl+a"))
    check("the program holds Ctrl+Alt+T", not other.free("ctrl+alt+t"))

    other.focus_own_window(session)
    count = draws_per_press(draws, "ctrl+alt+t")
    check("with another window focused, each Ctrl+Alt+T draws exactly one number", count == 2,
          f"two presses drew {count} numbers")


def taken_case(session, binary, draws, other):
    holder = OtherClient()
    try:
        if not check("another client holds Ctrl+Alt+R before the start", holder.grab("ctrl+alt+r")):
            return
        program = Run(session, binary, Home(store_text(**QUIET, click_update=True)))
        check("the program reports the combination it could not register",
              program.output() == ["Failed to register hotkey: ctrl+alt+r"], program.output())
        # The lock variants other than the held one were granted to the
        # program before the refusal came back; none of them may stay behind.
        # The program asks again whenever its card is activated (the window
        # manager does so at the start), holding the variants for a round
        # trip each time, so the probe waits for them to be let go.
        def variants_free():
            return {state: other.free("ctrl+alt+r", locks)
                    for state, locks in (("numlock", ("numlock",)), ("capslock", ("capslock",)),
                                         ("both", ("numlock", "capslock")))}

        def all_free():
            seen = variants_free()
            return seen if all(seen.values()) else None
        free = card.poll(all_free, 10) or variants_free()
        check("the failed registration leaves no lock variant grabbed", all(free.values()), free)

        before = draws.count
        first = program.number()
        card.xdotool("mousemove", *Program.centre(program.number_label()), "click", 1)
        check("the program runs on: its window is mapped and a click draws",
              draws.wait(before + 1) and program.number() != first and program.alive(),
              f"{first} -> {program.number()}")

        # The other client lets go; a click on the card, which the click
        # above left the active window, asks again (the panel's opening and
        # an activation do too), and the hotkey then works without an edit.
        holder.ungrab("ctrl+alt+r")
        before = draws.count
        card.xdotool("mousemove", *Program.centre(program.number_label()), "click", 1)
        check("the click on the active card draws", draws.wait(before + 1))
        draws.settle()
        count = draws_per_press(draws, "ctrl+alt+r", 1)
        check("the combination let go, a click on the active card registers it: Ctrl+Alt+R draws", count == 1,
              f"{count} draws")
    finally:
        holder.close()


def problem_of(program, field):
    """What the field shows of its problem: its accessible description and
    whether its frame is drawn red on the screen (the panel's mark)."""
    acc = program.control(field)
    x, y, w, h = Program.extents(acc)
    red = sum(1 for row in program.session.pixels(x, y, w, h) for r, g, b in row
              if r > 200 and g < 140 and b < 140)
    return acc.get_description(), red > w


def wait_problem(program, field, starts):
    """Waits until the field's description starts with `starts` (or is empty,
    for None) and its look agrees; (description, red) as seen last."""
    def seen():
        description, red = problem_of(program, field)
        return (description.startswith(starts) and red) if starts else (description == "" and not red)
    card.poll(seen, 5)
    return problem_of(program, field)


def problems_case(session, binary, draws, other):
    """A taken hotkey, a nonsense one and a bound that is no number mark
    their fields, in look and description; mending them clears the mark."""
    holder = OtherClient()
    try:
        if not check("another client holds Ctrl+Alt+R before the start", holder.grab("ctrl+alt+r")):
            return
        program = Run(session, binary, Home(store_text(**dict(QUIET, min="x"))))
        program.right_click_number()
        for field, text, starts in (("hotkey", None, "Taken by another program"),
                                    ("lower bound", None, "Not a whole number"),
                                    ("hotkey", "ctrl+alt+q", None),
                                    ("hotkey", "ctrl+nonsense", "Not a key combination"),
                                    ("lower bound", "5", None),
                                    ("hotkey", "ctrl+alt+r", "Taken by another program")):
            if text is not None:
                type_into(program, field, text)
            description, red = wait_problem(program, field, starts)
            what = f"{field} {'typed ' + repr(text) if text else 'as stored'}"
            if starts:
                check(f"{what}: marked red, described as {starts!r}", description.startswith(starts) and red,
                      f"{description!r}, red {red}")
            else:
                check(f"{what}: no mark", description == "" and not red, f"{description!r}, red {red}")
    finally:
        holder.close()


def reset_case(session, binary, draws, other):
    home = Home(store_text(min="0", max="999999999", interval="0", hotkey="ctrl+alt+r",
                           click_update=False, color_gradient=False, inverse_gradient=False,
                           font_size=40))
    program = Run(session, binary, home)
    program.right_click_number()
    type_into(program, "upper bound", "99")
    if not check("the upper bound is back at its default", home.wait_stored("max", "99")):
        return
    shown = program.number()
    check("the number drawn at the start lies above the default range",
          is_drawn(shown, 100, 999999999), shown)

    # The interval goes back to 3 s last, and the reset is clicked at once:
    # its draw is the first change, long before that timer's first tick.
    reset = Program.centre(program.control("Reset to default"))
    before = draws.count
    started = time.monotonic()
    type_into(program, "interval", "3")
    card.xdotool("mousemove", *reset, "click", 1)
    drawn = draws.wait(before + 1)
    elapsed = time.monotonic() - started
    new = program.number()
    check("with every value at its default, the reset draws a new number from 0 to 99",
          drawn and elapsed < 3.0 and is_drawn(new, 0, 99),
          f"{shown} -> {new} after {elapsed:.2f} s")
    check("... and prints nothing: Ctrl+Alt+R was released before it was registered again",
          program.output() == [], program.output())
    check("the program holds Ctrl+Alt+R", not other.free("ctrl+alt+r"))
    check("the store holds the defaults", stored_defaults(home), home.settings())
    button = program.control("Reset to default")
    check("the panel stays open",
          button.get_state_set().contains(Atspi.StateType.SHOWING)
          and home.wait_stored("settings_visible", "true"))

    # A wide range and no timer again, so that every draw shows and only
    # presses draw; the hotkey stays as the reset left it.
    type_into(program, "interval", "0")
    type_into(program, "upper bound", "999999999")
    check("the range is wide again and the timer off",
          home.wait_stored("interval", "0") and home.wait_stored("max", "999999999"))
    other.focus_own_window(session)
    count = draws_per_press(draws, "ctrl+alt+r")
    check("after the reset, each Ctrl+Alt+R draws exactly one number", count == 2,
          f"two presses drew {count} numbers")
    # One edit releases the one registration there is.
    type_into(program, "hotkey", "ctrl+alt+t")
    home.wait_stored("hotkey", "ctrl+alt+t")
    check("after the reset, one edit of the field frees Ctrl+Alt+R", other.free("ctrl+alt+r"))


def reset_unregistrable_case(session, binary, draws, other):
    home = Home(store_text(**QUIET, hotkey="nonsense"))
    program = Run(session, binary, home)
    check("a stored hotkey that cannot be registered is reported at the start",
          program.output() == ["Failed to register hotkey: nonsense"], program.output())
    check("... and nothing is grabbed", other.free("ctrl+alt+r"))

    program.right_click_number()
    shown = program.number()
    before = draws.count
    started = time.monotonic()
    card.xdotool("mousemove", *Program.centre(program.control("Reset to default")), "click", 1)
    drawn = draws.wait(before + 1)
    elapsed = time.monotonic() - started
    # The reset starts the timer at 3 s: a draw before that is the reset's.
    check("the reset draws from 0 to 99", drawn and elapsed < 3.0 and is_drawn(program.number(), 0, 99),
          f"{shown} -> {program.number()} after {elapsed:.2f} s")
    check("the reset registers Ctrl+Alt+R without a failure",
          program.output() == ["Failed to register hotkey: nonsense"], program.output())
    check("the program holds Ctrl+Alt+R", not other.free("ctrl+alt+r"))
    check("the store holds ctrl+alt+r and the other defaults", stored_defaults(home), home.settings())

    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    status = program.finish()
    check("closed by the window manager, the program exits with status 0", status == 0,
          f"status {status}")
    program = Run(session, binary, home)
    check("after a restart the stored ctrl+alt+r is registered at once",
          program.output() == [] and not other.free("ctrl+alt+r"), program.output())


CASES = {
    "press": press_case,
    "edit": edit_case,
    "taken": taken_case,
    "reset": reset_case,
    "problems": problems_case,
    "reset_unregistrable": reset_unregistrable_case,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    draws = Draws()
    session = xtools.Session()
    other = OtherClient()
    try:
        CASES[args.case](session, binary, draws, other)
    except (xtools.Timeout, LookupError) as e:
        check(args.case, False, str(e))
    finally:
        Program.kill_all()
        other.close()
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
