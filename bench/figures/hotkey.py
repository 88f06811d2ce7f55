"""The hotkey: a key press to the new number painted."""

import time

from Xlib import X, XK
from Xlib.ext import damage, xtest

from .common import Launched, wait_events


def keycodes(d):
    return {name: d.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Control_L", "Alt_L", "r")}


def focus_and_watch(d, launched):
    """The launched window focused (the floor's plain key press goes to it)
    and its damage watched, once the window manager has placed it: the
    window's place and the watch."""
    time.sleep(0.5)
    x, y, width, height = launched.geometry()
    # Focus follows the pointer's window for the floor's plain key press.
    xtest.fake_input(d, X.MotionNotify, x=x + width // 2, y=y + height // 2)
    launched.window.set_input_focus(X.RevertToParent, X.CurrentTime)
    watch = launched.window.damage_create(damage.DamageReportNonEmpty)
    d.sync()
    return x, y, watch


def time_press(d, keycode, watch, deadline_s):
    """Ctrl+Alt+R, with the modifiers' own repaints past, to the next damage
    of the watched window: milliseconds, or None when nothing was painted
    within deadline_s."""
    xtest.fake_input(d, X.KeyPress, keycode["Control_L"])
    xtest.fake_input(d, X.KeyPress, keycode["Alt_L"])
    d.sync()
    time.sleep(0.1)  # what the modifiers themselves repaint
    wait_events(d, 0.0)
    d.damage_subtract(watch)
    d.sync()
    wait_events(d, 0.0)
    pressed = time.monotonic()
    xtest.fake_input(d, X.KeyPress, keycode["r"])
    d.flush()
    painted = None
    deadline = pressed + deadline_s
    while painted is None and time.monotonic() < deadline:
        for event in wait_events(d, deadline - time.monotonic()):
            if painted is None and event.type == d.extension_event.DamageNotify:
                painted = time.monotonic()
    for key in ("r", "Alt_L", "Control_L"):
        xtest.fake_input(d, X.KeyRelease, keycode[key])
    d.sync()
    return None if painted is None else (painted - pressed) * 1000.0


def measure_hotkey(bin_dir, server, homes, presses):
    """XTest key press to the next damage of the window: the program by its
    global hotkey, the floor by a plain key press in its focused window."""
    d = server.display
    keycode = keycodes(d)
    variants = {
        "program": [str(bin_dir / "vartel-rng")],
        "floor": [str(bin_dir / "vartel-floor"), "--key"],
    }
    results = {}
    for name, command in variants.items():
        # A wide range, so that no press draws the number already shown.
        env, _ = homes.env(server, "0", max="999999999999")
        launched = Launched(command, env, server)
        _, _, watch = focus_and_watch(d, launched)
        samples = []
        for _ in range(presses):
            samples.append(time_press(d, keycode, watch, 0.5))
            time.sleep(0.1)
        d.damage_destroy(watch)
        d.sync()
        launched.stop()
        results[name] = samples
    return results
