"""The first opening of the panel: a right press to its first frame."""

import time

from Xlib import X
from Xlib.ext import damage, xtest

from .common import Launched, wait_events


def measure_panel(bin_dir, server, homes, runs):
    """A right press on a freshly started card to the first damage of its
    window at the grown size: the panel's first frame. The floor shows a
    second label and grows the same way."""
    d = server.display
    variants = {
        "program": [str(bin_dir / "vartel-rng")],
        "floor": [str(bin_dir / "vartel-floor"), "--panel"],
    }
    results = {name: [] for name in variants}
    for _ in range(runs):
        for name, command in variants.items():
            env, _ = homes.env(server, "0")
            launched = Launched(command, env, server)
            time.sleep(0.5)
            x, y, width, height = launched.geometry()
            xtest.fake_input(d, X.MotionNotify, x=x + width // 2, y=y + height // 2)
            watch = launched.window.damage_create(damage.DamageReportRawRectangles)
            d.sync()
            time.sleep(0.2)
            wait_events(d, 0.0)
            pressed = time.monotonic()
            xtest.fake_input(d, X.ButtonPress, 3)
            d.flush()
            painted = None
            deadline = pressed + 1.0
            while painted is None and time.monotonic() < deadline:
                for event in wait_events(d, deadline - time.monotonic()):
                    if (painted is None and event.type == d.extension_event.DamageNotify
                            and event.drawable_geometry.height > height):
                        painted = time.monotonic()
            xtest.fake_input(d, X.ButtonRelease, 3)
            d.damage_destroy(watch)
            d.sync()
            launched.stop()
            results[name].append(None if painted is None else (painted - pressed) * 1000.0)
    return results
