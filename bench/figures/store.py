"""The card while its store writes under heavy disk load: a hotkey press to
the new number painted, with the window moved between presses so that the
store writes its place (at most four times a second) all along, while disk
hogs that the benchmark starts and stops itself fill the disk's queue."""

import contextlib
import os
import signal
import subprocess
import time

from .common import Launched
from .drag import STRACE_CALLS, parse_strace
from .hotkey import focus_and_watch, keycodes, time_press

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
    keycode = keycodes(d)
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
            x, y, watch = focus_and_watch(d, launched)
            samples = []
            start = time.time()
            for i in range(presses):
                # The window manager moves the window: the store writes its place.
                launched.window.configure(x=x + i % 2, y=y)
                elapsed = time_press(d, keycode, watch, DEADLINE_S)
                samples.append(DEADLINE_S * 1000.0 if elapsed is None else elapsed)
                time.sleep(0.05)
            end = time.time()
            d.damage_destroy(watch)
            d.sync()
            launched.stop()
            counts = parse_strace(trace, start, end)
            results[name] = {"samples": samples, "writes": counts["renames_in"]}
    return results
