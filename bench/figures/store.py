"""The card while its store writes under heavy disk load: a hotkey press to
the new number painted, with the window moved between presses so that the
store writes its place (at most four times a second) all along, while disk
hogs that the benchmark starts and stops itself fill the disk's queue."""

import contextlib
import os
import signal
import subprocess
import time

from Xlib import X, XK
from Xlib.ext import damage, xtest

from .common import Launched, wait_events
from .drag import STRACE_CALLS, parse_strace

# A press that draws nothing this long counts as this long.
DEADLINE_S = 2.0


class DiskHog:
    """Writers of large files with an fsync at each end, in the benchmark's
    own folder (the homes' file system), started and stopped with the figure,
    however it ends."""

    def __init__(self, folder, writers=2, megabytes=256):
        self.processes = []
        for i in range(writers):
            target = folder / f"disk-hog-{i}"
            script = (f"while :; do dd if=/dev/zero of='{target}' bs=1M count={megabytes} conv=fsync "
                      "status=none; done")
            self.processes.append(subprocess.Popen(["bash", "-c", script], start_new_session=True,
                                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
        self.targets = [folder / f"disk-hog-{i}" for i in range(writers)]

    def __enter__(self):
        time.sleep(1.0)  # the disk's queue fills
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        for target in self.targets:
            with contextlib.suppress(FileNotFoundError):
                target.unlink()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * (len(ordered) - 1) + 0.5))] if ordered else None


def measure_store_stall(bin_dir, server, homes, presses, workdir):
    """XTest key press to the next damage of the window (the program's global
    hotkey; the floor's plain key press), each press after a 1-pixel move of
    the window by the window manager. "before" writes the store on the
    window's thread, as QSettings would at each change."""
    d = server.display
    keycode = {name: d.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Control_L", "Alt_L", "r")}
    variants = {
        "program": [str(bin_dir / "vartel-rng")],
        "before": [str(bin_dir / "vartel-rng-unscheduled")],
        "floor": [str(bin_dir / "vartel-floor"), "--key"],
    }
    results = {}
    with DiskHog(workdir):
        for name, command in variants.items():
            env, home = homes.env(server, "0", max="999999999999")
            trace = home / "strace.log"
            launched = Launched(["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-y", "-e",
                                 f"trace={STRACE_CALLS}", "-o", str(trace), "--"] + command, env, server)
            time.sleep(0.5)
            x, y, width, height = launched.geometry()
            xtest.fake_input(d, X.MotionNotify, x=x + width // 2, y=y + height // 2)
            launched.window.set_input_focus(X.RevertToParent, X.CurrentTime)
            watch = launched.window.damage_create(damage.DamageReportNonEmpty)
            d.sync()
            samples = []
            start = time.time()
            for i in range(presses):
                # The window manager moves the window: the store writes its place.
                launched.window.configure(x=x + i % 2, y=y)
                xtest.fake_input(d, X.KeyPress, keycode["Control_L"])
                xtest.fake_input(d, X.KeyPress, keycode["Alt_L"])
                d.sync()
                time.sleep(0.1)  # the move's and the modifiers' own repaints
                wait_events(d, 0.0)
                d.damage_subtract(watch)
                d.sync()
                wait_events(d, 0.0)
                pressed = time.monotonic()
                xtest.fake_input(d, X.KeyPress, keycode["r"])
                d.flush()
                painted = None
                deadline = pressed + DEADLINE_S
                while painted is None and time.monotonic() < deadline:
                    for event in wait_events(d, deadline - time.monotonic()):
                        if painted is None and event.type == d.extension_event.DamageNotify:
                            painted = time.monotonic()
                for key in ("r", "Alt_L", "Control_L"):
                    xtest.fake_input(d, X.KeyRelease, keycode[key])
                d.sync()
                samples.append(((painted or deadline) - pressed) * 1000.0)
                time.sleep(0.05)
            end = time.time()
            d.damage_destroy(watch)
            d.sync()
            launched.stop()
            counts = parse_strace(trace, start, end)
            results[name] = {"samples": samples, "writes": counts["renames_in"]}
    return results
