"""The drag: CPU per pointer move, and the store's writes during it."""

import time
from pathlib import Path

from Xlib import X
from Xlib.ext import xtest

from .common import Counters, Launched, log


STRACE_CALLS = "rename,renameat,renameat2,fsync,fdatasync"


def parse_strace(path, start, end):
    """Renames onto and syncs of the store's file: inside [start, end]
    (epoch seconds) and in all."""
    counts = {"renames": 0, "syncs": 0, "renames_in": 0, "syncs_in": 0}
    for line in Path(path).read_text(errors="replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or "Settings.conf" not in parts[2] or "= -1" in parts[2]:
            continue
        stamp, call = float(parts[1]), parts[2]
        kind = "renames" if call.startswith("rename") else "syncs" if "sync(" in call else None
        if kind:
            counts[kind] += 1
            if start <= stamp <= end:
                counts[kind + "_in"] += 1
    return counts


def measure_drag(bin_dir, server, homes, runs, moves=300, rate=120.0):
    """A paced XTest drag of the card. CPU is the process's over the drag
    and the second after; the store's writes come from strace (syscall stops
    on the traced calls only, through seccomp)."""
    variants = {
        "program": [str(bin_dir / "vartel-rng")],
        "before": [str(bin_dir / "vartel-rng-unscheduled")],
        "floor": [str(bin_dir / "vartel-floor"), "--drag"],
        "floor_system": [str(bin_dir / "vartel-floor"), "--system-move"],
        # The same floor with Qt's X11 platform as the program has it: the
        # program keeps XInput 2 from it, whose device events Qt would
        # otherwise handle all through the manager's move.
        "floor_system_no_xi2": ["env", "QT_XCB_NO_XI2=1", str(bin_dir / "vartel-floor"), "--system-move"],
    }
    d = server.display
    results = {name: [] for name in variants}
    for _ in range(runs):
        for name, command in variants.items():
            env, home = homes.env(server, "0")
            trace = home / "strace.log"
            launched = Launched(["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-y", "-e",
                                 f"trace={STRACE_CALLS}", "-o", str(trace), "--"] + command, env, server)
            time.sleep(0.5)  # placement by the window manager settles
            x, y, width, height = launched.geometry()
            # The card's middle; a long way from the screen's right edge.
            px, py = x + width // 2, y + height // 2
            xtest.fake_input(d, X.MotionNotify, x=px, y=py)
            d.sync()
            time.sleep(0.2)
            xtest.fake_input(d, X.ButtonPress, 1)
            d.sync()
            time.sleep(0.2)
            counters = Counters(launched.pid)
            start = time.time()
            paced = time.monotonic()
            for i in range(moves):
                paced += 1.0 / rate
                time.sleep(max(0.0, paced - time.monotonic()))
                xtest.fake_input(d, X.MotionNotify, x=px + i + 1, y=py + (i % 2))
                d.flush()
            end = time.time()
            xtest.fake_input(d, X.ButtonRelease, 1)
            d.sync()
            time.sleep(1.0)  # the last write after the moves stop
            cpu, _ = Counters(launched.pid).since(counters)
            moved = launched.geometry()[0] - x
            launched.stop()
            counts = parse_strace(trace, start, end)
            results[name].append({
                "cpu_per_move": cpu / moves,
                "writes_per_s": counts["renames_in"] / (end - start),
                "renames": counts["renames"],
                "syncs": counts["syncs"],
                "moved": moved,
            })
            if moved < moves // 2:
                log(f"  drag: {name} moved {moved} px of {moves}")
    return results
