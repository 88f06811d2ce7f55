#!/usr/bin/env python3
"""Measures Vartel RNG next to its floor and prints the table.

Run by bench/run.sh, which builds the programs first. Every figure is a
median over repeated runs, and each is taken side by side with its floor in
the same run, since only the ratio of two figures taken together holds on a
noisy machine. Needs Xvfb, openbox, picom, dbus-daemon, strace, valgrind,
gnuplot and python3-xlib (scripts/setup.sh installs them). The figures live
in bench/figures/, one module a concern.
"""

import argparse
import os
import signal
import sys
import tempfile
from pathlib import Path
from types import SimpleNamespace

from figures.common import Homes, XServer, log
from figures.drag import measure_drag
from figures.draws import measure_draws, plot
from figures.hotkey import measure_hotkey
from figures.idle import Idle
from figures.panel import measure_panel
from figures.startup import measure_startup
from figures.store import measure_store_stall
from figures.table import build_rows, describe_run, markdown_table, text_table


def measure_pass(names, only, counts, bin_dir, bare, desktop, homes, out, indent=""):
    """Measures the figures named that --only keeps, in that order, into out."""
    steps = {
        # On a desktop the window manager maps the window (a frame around
        # it); on a bare server the program maps it itself.
        "startup": [(f"start-up and memory: {counts.runs} runs each, on a bare X server", "startup",
                     lambda: measure_startup(bin_dir, bare, homes, counts.runs)),
                    (f"start-up: {counts.runs} runs each, on the desktop", "startup_desktop",
                     lambda: measure_startup(bin_dir, desktop, homes, counts.runs))],
        "draws": [("draws and keystrokes (QBENCHMARK, then callgrind)", "draws",
                   lambda: measure_draws(bin_dir, desktop, homes, counts.repeats, counts.digits))],
        "drag": [(f"drag: {counts.drag_runs} runs each", "drag",
                  lambda: measure_drag(bin_dir, desktop, homes, counts.drag_runs))],
        "panel": [(f"first panel opening: {counts.runs} runs each", "panel",
                   lambda: measure_panel(bin_dir, desktop, homes, counts.runs))],
        "hotkey": [(f"hotkey: {counts.presses} presses each", "hotkey",
                    lambda: measure_hotkey(bin_dir, desktop, homes, counts.presses))],
        "store": [(f"hotkey while the store writes under a disk hog: {counts.store_presses} presses each", "store",
                   lambda: measure_store_stall(bin_dir, desktop, homes, counts.store_presses, homes.root))],
    }
    for name in names:
        if name in only:
            for message, key, measure in steps[name]:
                log(indent + message)
                out[key] = measure()


def main():
    # A terminated run still stops its X servers (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, type=Path, help="folder with the built programs")
    parser.add_argument("--quick", action="store_true", help="fewer runs and a 10 s idle window")
    parser.add_argument("--markdown", type=Path, help="write the table here")
    parser.add_argument("--commit", default="unknown", help="the commit measured, named in the table")
    parser.add_argument("--docs", type=Path,
                        help="a document whose table (between bench/run.sh's two marks) becomes this one")
    parser.add_argument("--plot", type=Path, help="write the digits plot here (PNG)")
    parser.add_argument("--only", default="startup,idle,draws,drag,panel,hotkey,store", help="figures to measure")
    parser.add_argument("--cores", default="auto",
                        help="cores of the pinned pass (start-up, drag, panel), e.g. 12,13; "
                             "'auto': the last two; 'none': no pinned pass")
    args = parser.parse_args()
    only = set(args.only.split(","))
    counts = SimpleNamespace(
        runs=5 if args.quick else 25,
        drag_runs=2 if args.quick else 5,
        presses=10 if args.quick else 30,
        store_presses=30 if args.quick else 100,
        repeats=1 if args.quick else 3,
        digits=[1, 10, 100, 1000, 32767] if args.quick else [1, 3, 10, 32, 100, 316, 1000, 3162, 10000, 32767])
    idle_runs, idle_seconds = (1, 10.0) if args.quick else (3, 60.0)

    bin_dir = args.bin.resolve()
    figures = {"idle_seconds": idle_seconds, "load": os.getloadavg()}
    if args.cores == "auto":
        available = sorted(os.sched_getaffinity(0))
        pinned_cores = available[-2:] if len(available) > 2 else []
    elif args.cores == "none":
        pinned_cores = []
    else:
        pinned_cores = [int(c) for c in args.cores.split(",")]
    with tempfile.TemporaryDirectory(prefix="vartel-bench-") as tmp:
        workdir = Path(tmp)
        homes = Homes(workdir)
        servers = []
        try:
            bare = XServer(workdir)
            servers.append(bare)
            desktop = XServer(workdir, desktop=True)
            servers.append(desktop)
            if "idle" in only:
                # First and alone: a busy machine turns an idle process's
                # waits into context switches it would not make otherwise.
                log(f"idle: {idle_runs} × 4 processes at once for {idle_seconds:.0f} s")
                idle_server = XServer(workdir)
                servers.append(idle_server)
                figures["idle"] = Idle(bin_dir, idle_server, homes, idle_runs, idle_seconds).finish()
            measure_pass(["startup", "draws", "drag", "panel", "hotkey", "store"], only, counts, bin_dir, bare,
                         desktop, homes, figures)
            if args.plot and "draws" in figures:
                plot(figures["draws"][0], args.plot.resolve(), workdir)
            if pinned_cores and only & {"startup", "drag", "panel"}:
                # Where users are slow: the benchmark, its X servers, window
                # manager, compositor and the programs share two cores.
                log(f"pinned to cores {pinned_cores}")
                os.sched_setaffinity(0, pinned_cores)
                figures["pinned_cores"] = pinned_cores
                pinned = figures["pinned"] = {}
                bare = XServer(workdir)
                servers.append(bare)
                desktop = XServer(workdir, desktop=True)
                servers.append(desktop)
                measure_pass(["startup", "drag", "panel"], only, counts, bin_dir, bare, desktop, homes, pinned,
                             indent="  ")
                if "drag" in only:
                    # The drag once more with everything on one core, where
                    # every bit of the program's work costs the window
                    # manager's and the X server's share.
                    log(f"pinned to core {pinned_cores[-1]}")
                    os.sched_setaffinity(0, pinned_cores[-1:])
                    one_core = figures["one_core"] = {}
                    desktop = XServer(workdir, desktop=True)
                    servers.append(desktop)
                    measure_pass(["drag"], only, counts, bin_dir, bare, desktop, homes, one_core, indent="  ")
        finally:
            for server in servers:
                server.close()

    figures["load_after"] = os.getloadavg()
    rows = build_rows(figures)
    print(text_table(rows))
    if args.markdown:
        args.markdown.write_text(describe_run(args, figures) + "\n\n" + markdown_table(rows) + "\n")
    if args.docs:
        replace_table(args.docs, markdown_table(rows))


def replace_table(path, table):
    """The table between the marks of the document at path becomes table."""
    begin, end = "<!-- bench/run.sh: the table begins -->\n", "<!-- bench/run.sh: the table ends -->"
    text = path.read_text()
    if begin not in text or end not in text:
        sys.exit(f"measure.py: {path} has no table marks")
    head, rest = text.split(begin, 1)
    path.write_text(head + begin + table.rstrip("\n") + "\n" + end + rest.split(end, 1)[1])


if __name__ == "__main__":
    main()
