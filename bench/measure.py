#!/usr/bin/env python3
"""Measures Vartel RNG next to its floor and prints the table.

Run by bench/run.sh, which builds the programs first. Every figure is a
median over repeated runs, and each is taken side by side with its floor in
the same run, since only the ratio of two figures taken together holds on a
noisy machine. Needs Xvfb, openbox, picom, dbus-daemon, strace, valgrind,
gnuplot and python3-xlib (scripts/setup.sh installs them).
"""

import argparse
import contextlib
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from Xlib import X, display as xdisplay
from Xlib.ext import damage, xfixes, xtest  # noqa: F401 (registers the extensions)
from Xlib import XK

SCREEN = "1920x1080x24"
FRAME_MS = 1000.0 / 60.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


STARTED = time.monotonic()


def log(message):
    print(f"[{time.monotonic() - STARTED:5.0f} s] {message}", file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


# ---------------------------------------------------------------- X servers


class SessionBus:
    """A private session bus. The program claims a name on it to stay the
    only instance, so runs side by side each need a bus of their own, and
    none may meet the caller's."""

    def __init__(self, workdir):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}",
             f"--address=unix:dir={workdir}"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            ready, _, _ = select.select([pipe], [], [], 30)
            self.address = pipe.readline().strip() if ready else ""
        if not self.address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class XServer:
    """An Xvfb of our own (-displayfd, so parallel runs never collide), with
    openbox and picom when a figure needs a desktop."""

    def __init__(self, workdir, desktop=False):
        self.processes = []
        self.workdir = workdir
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(workdir / f"Xvfb-{id(self)}.log", "w"))
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            ready, _, _ = select.select([pipe], [], [], 30)
            number = pipe.readline().strip() if ready else ""
        if not number.isdigit():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.bus = SessionBus(workdir)
        self.display = xdisplay.Display(self.name)
        self.root = self.display.screen().root
        # Extensions answer only clients that asked for their version first.
        self.display.xfixes_query_version()
        self.display.damage_query_version()
        if desktop:
            self._start_desktop()

    def env(self):
        return {"DISPLAY": self.name, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def _wait_selection(self, name, process, timeout=30):
        atom = self.display.intern_atom(name)
        self.display.xfixes_select_selection_input(self.root, atom, xfixes.XFixesSetSelectionOwnerNotifyMask)
        self.display.sync()
        deadline = time.monotonic() + timeout
        while self.display.get_selection_owner(atom) == X.NONE:
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{name} was never taken")
            wait_events(self.display, 0.5)

    def _start_desktop(self):
        env = dict(os.environ, DISPLAY=self.name)
        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=open(self.workdir / f"openbox-{id(self)}.log", "w"))
        self.processes.append(openbox)
        self._wait_selection("WM_S0", openbox)
        # An empty config: the compositor's own shadows and fades stay off.
        config = self.workdir / f"picom-{id(self)}.conf"
        config.write_text("")
        picom = subprocess.Popen(["picom", "--backend", "xrender", "--config", str(config)], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=open(self.workdir / f"picom-{id(self)}.log", "w"))
        self.processes.append(picom)
        self._wait_selection("_NET_WM_CM_S0", picom)

    def close(self):
        with contextlib.suppress(Exception):
            self.display.close()
        if getattr(self, "bus", None):
            self.bus.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def wait_events(display, timeout):
    """Events that arrive within `timeout` seconds (at least the pending)."""
    events = []
    deadline = time.monotonic() + timeout
    while True:
        while display.pending_events():
            events.append(display.next_event())
        if events:
            return events
        left = deadline - time.monotonic()
        if left <= 0:
            return events
        select.select([display], [], [], left)


# ---------------------------------------------------------------- processes


def process_family(pid):
    """pid and all its descendants."""
    family = {pid}
    changed = True
    while changed:
        changed = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in family:
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if parent in family:
                family.add(int(entry))
                changed = True
    return family


class Counters:
    """CPU time (ns) and voluntary context switches, per thread, so that a
    difference counts every thread, including those started in between."""

    def __init__(self, pid):
        self.threads = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                    cpu = int(schedstat.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/status") as status:
                    switches = next(int(line.split()[1]) for line in status
                                    if line.startswith("voluntary_ctxt_switches"))
            except (OSError, StopIteration):
                continue
            self.threads[tid] = (cpu, switches)

    def since(self, earlier):
        cpu = switches = 0
        for tid, (now_cpu, now_switches) in self.threads.items():
            then_cpu, then_switches = earlier.threads.get(tid, (0, 0))
            cpu += now_cpu - then_cpu
            switches += now_switches - then_switches
        return cpu / 1e6, switches  # milliseconds, count


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return None


class Launched:
    """A program started on a server, found again by the window it maps."""

    def __init__(self, command, env, server, timeout=30):
        self.server = server
        d = server.display
        # Map notifications of every top-level window (or of the frame the
        # window manager puts around it) come through the root.
        server.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        d.sync()
        while d.pending_events():
            d.next_event()
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = None
        self.window = None
        pid_atom = d.intern_atom("_NET_WM_PID")
        deadline = self.started + timeout
        while self.window is None:
            if self.process.poll() is not None:
                raise RuntimeError(f"{command[0]} exited with {self.process.returncode} before mapping")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"{command[0]} mapped no window")
            for event in wait_events(d, 1.0):
                if event.type == X.MapNotify and self.window is None:
                    found = self._client_of(event.window, pid_atom)
                    if found:
                        self.mapped = time.monotonic()
                        self.window, self.pid = found
        server.root.change_attributes(event_mask=X.NoEventMask)
        d.sync()

    def _client_of(self, window, pid_atom):
        family = process_family(self.process.pid)
        pending = [window]
        while pending:
            current = pending.pop()
            with contextlib.suppress(Exception):
                prop = current.get_full_property(pid_atom, X.AnyPropertyType)
                if prop and prop.value and int(prop.value[0]) in family:
                    return current, int(prop.value[0])
                pending.extend(current.query_tree().children)
        return None

    @property
    def startup_ms(self):
        return (self.mapped - self.started) * 1000.0

    def geometry(self):
        d = self.server.display
        g = self.window.get_geometry()
        origin = self.window.translate_coords(self.server.root, 0, 0)
        d.sync()
        return -origin.x, -origin.y, g.width, g.height

    def stop(self):
        if self.pid and self.pid != self.process.pid:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, signal.SIGTERM)
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Homes:
    """A fresh home (and store) per run; one font cache for all runs."""

    def __init__(self, root):
        self.root = root
        self.count = 0
        self.cache = root / "cache"
        self.cache.mkdir()

    def env(self, server, interval=None, **stored):
        self.count += 1
        home = self.root / f"home{self.count}"
        runtime = home / "runtime"
        runtime.mkdir(parents=True)
        runtime.chmod(0o700)
        if interval is not None:
            stored["interval"] = interval
        if stored:
            store = home / "config" / "Vartel RNG"
            store.mkdir(parents=True)
            lines = "".join(f"{key}={value}\n" for key, value in stored.items())
            (store / "Settings.conf").write_text("[General]\n" + lines)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_", "DBUS_"))}
        env.update(server.env(), HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_CACHE_HOME=str(self.cache), XDG_RUNTIME_DIR=str(runtime),
                   QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        return env, home


# ---------------------------------------------------------------- figures


def measure_startup(bin_dir, server, homes, runs):
    """Exec to MapNotify, and VmRSS one second after exec; the program and
    the floor alternate, so both see the same state of the machine."""
    programs = {"program": [str(bin_dir / "vartel-rng")], "floor": [str(bin_dir / "vartel-floor")]}
    startup = {name: [] for name in programs}
    rss = {name: [] for name in programs}
    for run in range(runs + 1):  # the first round only warms caches up
        for name, command in programs.items():
            env, _ = homes.env(server)
            launched = Launched(command, env, server)
            time.sleep(max(0.0, launched.started + 1.0 - time.monotonic()))
            memory = rss_mib(launched.pid)
            launched.stop()
            if run:
                startup[name].append(launched.startup_ms)
                rss[name].append(memory)
    return startup, rss


class Idle:
    """Voluntary context switches and CPU over a window with nothing
    happening. Every run goes at once, on a server of its own: idle
    processes do not disturb each other."""

    VARIANTS = {
        "program0": (["vartel-rng"], "0"),
        "floor0": (["vartel-floor"], None),
        "program3": (["vartel-rng"], "3"),
        "floor3": (["vartel-floor", "--tick", "3000"], None),
    }

    def __init__(self, bin_dir, server, homes, runs, seconds):
        self.seconds = seconds
        self.running = []
        # Several programs on one server: each has a bus of its own.
        self.buses = []
        for _ in range(runs):
            for name, (command, interval) in self.VARIANTS.items():
                env, home = homes.env(server, interval)
                self.buses.append(SessionBus(home))
                env["DBUS_SESSION_BUS_ADDRESS"] = self.buses[-1].address
                command = [str(bin_dir / command[0])] + command[1:]
                self.running.append((name, Launched(command, env, server)))
        time.sleep(2.0)  # let start-up's own events pass
        self.before = [Counters(launched.pid) for _, launched in self.running]
        self.ends = time.monotonic() + seconds

    def finish(self):
        time.sleep(max(0.0, self.ends - time.monotonic()))
        results = {name: [] for name in self.VARIANTS}
        for (name, launched), start in zip(self.running, self.before):
            results[name].append(Counters(launched.pid).since(start))
            launched.stop()
        for bus in self.buses:
            bus.close()
        return results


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


def measure_hotkey(bin_dir, server, homes, presses):
    """XTest key press to the next damage of the window: the program by its
    global hotkey, the floor by a plain key press in its focused window."""
    d = server.display
    keycode = {name: d.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Control_L", "Alt_L", "r")}
    variants = {
        "program": [str(bin_dir / "vartel-rng")],
        "floor": [str(bin_dir / "vartel-floor"), "--key"],
    }
    results = {}
    for name, command in variants.items():
        # A wide range, so that no press draws the number already shown.
        env, _ = homes.env(server, "0", max="999999999999")
        launched = Launched(command, env, server)
        time.sleep(0.5)
        x, y, width, height = launched.geometry()
        # Focus follows the pointer's window for the floor's plain key press.
        xtest.fake_input(d, X.MotionNotify, x=x + width // 2, y=y + height // 2)
        launched.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        watch = launched.window.damage_create(damage.DamageReportNonEmpty)
        d.sync()
        samples = []
        for _ in range(presses):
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
            deadline = pressed + 0.5
            while painted is None and time.monotonic() < deadline:
                for event in wait_events(d, deadline - time.monotonic()):
                    if painted is None and event.type == d.extension_event.DamageNotify:
                        painted = time.monotonic()
            for key in ("r", "Alt_L", "Control_L"):
                xtest.fake_input(d, X.KeyRelease, keycode[key])
            d.sync()
            samples.append(None if painted is None else (painted - pressed) * 1000.0)
            time.sleep(0.1)
        d.damage_destroy(watch)
        d.sync()
        launched.stop()
        results[name] = samples
    return results


def run_draw_bench(bin_dir, server, homes, functions, extra):
    env, home = homes.env(server)
    out = home / "bench.xml"
    command = [str(bin_dir / "vartel-draw-bench"), "-o", f"{out},xml"] + extra + functions
    # In its home: under -callgrind, Qt Test leaves its profile in the
    # working folder.
    completed = subprocess.run(command, env=env, cwd=home, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True)
    if completed.returncode != 0 or not out.exists():
        log(completed.stdout[-3000:] + completed.stderr[-3000:])
        raise RuntimeError("vartel-draw-bench failed")
    results = {}
    for function in ElementTree.parse(out).getroot().iter("TestFunction"):
        for result in function.iter("BenchmarkResult"):
            value = float(result.get("value"))  # already per iteration
            results[(function.get("name"), result.get("tag") or "")] = (result.get("metric"), value)
    return results


def measure_draws(bin_dir, server, homes, repeats, digits):
    def rows(*functions):
        return [f"{function}:{n}" for function in functions for n in digits]

    log("  time of the calls")
    timed = run_draw_bench(bin_dir, server, homes,
                           ["draw", "draw_floor"] + rows("draw_digits", "draw_digits_floor",
                                                         "keystroke_digits", "keystroke_digits_floor"),
                           ["-median", str(repeats)])
    log("  draws until painted")
    timed.update(run_draw_bench(bin_dir, server, homes, rows("frame_digits", "frame_digits_floor"),
                                ["-median", "1"]))
    log("  instructions under callgrind")
    # Warm iterations only: the first draw of a run also resolves symbols
    # and fills caches.
    counted = run_draw_bench(bin_dir, server, homes, ["draw", "draw_floor"], ["-callgrind", "-iterations", "200"])
    return timed, counted


# ---------------------------------------------------------------- report


def fmt(value, digits=2):
    if value is None:
        return "n/a"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def holds(ok):
    return "n/a" if ok is None else ("yes" if ok else "**no**")


def build_rows(figures):
    rows = []

    def add(figure, unit, program, floor, ratio, target, ok):
        rows.append([figure, unit, fmt(program), fmt(floor), ratio, target, holds(ok)])

    def ratio(a, b):
        return None if a is None or not b else a / b

    def ratio_text(a, b):
        r = ratio(a, b)
        return "n/a" if r is None else f"{r:.2f}×"

    def startup_rows(figures, where):
        d = figures.get("startup_desktop")
        s = figures.get("startup")
        if d:
            p, f = median(d[0]["program"]), median(d[0]["floor"])
            add(f"start-up: exec to MapNotify, desktop{where}", "ms", p, f, ratio_text(p, f), "≤ 1.10 × floor",
                ratio(p, f) <= 1.10)
        if s:
            p, f = median(s[0]["program"]), median(s[0]["floor"])
            add(f"start-up: exec to MapNotify, bare X server{where}", "ms", p, f, ratio_text(p, f),
                "≤ 1.10 × floor", ratio(p, f) <= 1.10)
            p, f = median(s[1]["program"]), median(s[1]["floor"])
            rows.append([f"resident memory 1 s after exec{where}", "MiB", fmt(p), fmt(f),
                         f"+{p - f:.2f} MiB", "≤ floor + 3 MiB", holds(p - f <= 3.0)])

    def drag_rows(g, where):
        p = median([r["cpu_per_move"] for r in g["program"]])
        f = median([r["cpu_per_move"] for r in g["floor"]])
        add(f"drag, 300 moves at 120 Hz: CPU{where}", "ms per move", p, f, ratio_text(p, f),
            "≤ 0.1 ms, ≤ 0.5 × floor", p <= 0.1 and ratio(p, f) <= 0.5)
        if "floor_system" in g:
            fs = median([r["cpu_per_move"] for r in g["floor_system"]])
            add(f"  the floor handing the move to the window manager{where}", "ms per move", p, fs,
                ratio_text(p, fs), "", None)
        if "before" in g:
            b = median([r["cpu_per_move"] for r in g["before"]])
            add(f"  same, before the store's schedule{where}", "ms per move", b, f, ratio_text(b, f), "", None)
        names = {"program": "program", "before": "before", "floor": "floor", "floor_system": "floor handing over"}
        moved = [f"{names[name]} {r['moved']}" for name in g for r in g[name] if r["moved"] != 300]
        if moved:
            rows.append([f"  (runs whose window did not move by the pointer's 300 px{where})", "px",
                         ", ".join(moved), "", "", "", "n/a"])

    def panel_rows(o, where):
        p, f = median(o["program"]), median(o["floor"])
        missed = sum(1 for v in o["program"] if v is None)
        note = "" if not missed else f" ({missed} of {len(o['program'])} opened nothing)"
        add(f"first panel opening: right press to its first frame{where}{note}", "ms", p, f, ratio_text(p, f),
            "≤ 16 ms", None if p is None else p <= 16.0)

    startup_rows(figures, "")

    i = figures.get("idle")
    if i:
        seconds = figures["idle_seconds"]
        per_minute = 60.0 / seconds
        p = median([w for _, w in i["program0"]]) * per_minute
        f = median([w for _, w in i["floor0"]]) * per_minute
        add("idle, interval 0: wake-ups", "per min", p, f, ratio_text(p, f), "≤ 2 per min", p <= 2)
        p = median([c for c, _ in i["program0"]]) * per_minute
        f = median([c for c, _ in i["floor0"]]) * per_minute
        add("idle, interval 0: CPU", "ms per min", p, f, ratio_text(p, f), "~0", p <= 1.0)
        ticks = seconds / 3.0
        p = median([w for _, w in i["program3"]]) / ticks
        f = median([w for _, w in i["floor3"]]) / ticks
        add("idle, interval 3: wake-ups", "per tick", p, f, ratio_text(p, f), "≤ 2 per tick", p <= 2)
        p = median([c for c, _ in i["program3"]]) / ticks
        f = median([c for c, _ in i["floor3"]]) / ticks
        add("idle, interval 3: CPU", "ms per tick", p, f, ratio_text(p, f), "", None)

    t = figures.get("draws")
    if t:
        timed, counted = t
        p, f = timed[("draw", "")][1] * 1000, timed[("draw_floor", "")][1] * 1000
        add("one draw, 0..99: time", "µs", p, f, ratio_text(p, f), "≤ 2 × floor", ratio(p, f) <= 2)
        p, f = counted.get(("draw", ""), (None, None))[1], counted.get(("draw_floor", ""), (None, None))[1]
        add("one draw, 0..99: instructions", "Ir", p, f, ratio_text(p, f), "≤ 2 × floor",
            None if ratio(p, f) is None else ratio(p, f) <= 2)
        p, f = timed[("keystroke_digits", "32767")][1], timed[("keystroke_digits_floor", "32767")][1]
        add("keystroke, bounds of 32767 digits", "ms", p, f, ratio_text(p, f), "≤ 16 ms", p <= FRAME_MS)
        p, f = timed[("draw_digits", "32767")][1], timed[("draw_digits_floor", "32767")][1]
        add("one draw, 32767 digits", "ms", p, f, ratio_text(p, f), "≤ 16 ms", p <= FRAME_MS)
        top = max(int(tag) for (name, tag) in timed if name == "frame_digits")
        p, f = timed[("frame_digits", str(top))][1], timed[("frame_digits_floor", str(top))][1]
        add(f"(one draw until painted, {top} digits)", "ms", p, f, ratio_text(p, f), "", None)

    g = figures.get("drag")
    if g:
        drag_rows(g, "")
        p = median([r["writes_per_s"] for r in g["program"]])
        b = median([r["writes_per_s"] for r in g["before"]])
        rows.append(["drag: writes of the store's file", "per s", fmt(p), "0", f"before: {fmt(b)}",
                     "≤ 4 per s", holds(p <= 4.0)])
        rp = median([r["renames"] for r in g["program"]])
        rb = median([r["renames"] for r in g["before"]])
        sp = median([r["syncs"] for r in g["program"]])
        sb = median([r["syncs"] for r in g["before"]])
        rows.append(["drag: renames / fsyncs in all", "count", f"{rp:.0f} / {sp:.0f}", "0 / 0",
                     f"before: {rb:.0f} / {sb:.0f}", "", "n/a"])
    o = figures.get("panel")
    if o:
        panel_rows(o, "")

    h = figures.get("hotkey")
    if h:
        p, f = median(h["program"]), median(h["floor"])
        missed = sum(1 for v in h["program"] if v is None)
        note = "" if not missed else f" ({missed} of {len(h['program'])} presses drew nothing)"
        add("hotkey to the new number painted" + note, "ms", p, f, ratio_text(p, f), "≤ 16.7 ms",
            None if p is None else p <= FRAME_MS)

    pinned = figures.get("pinned")
    if pinned:
        where = f", {len(figures['pinned_cores'])} cores"
        startup_rows(pinned, where)
        if pinned.get("drag"):
            drag_rows(pinned["drag"], where)
        if pinned.get("panel"):
            panel_rows(pinned["panel"], where)
    return rows


HEADER = ["figure", "unit", "program", "floor", "ratio", "target", "holds"]


def text_table(rows):
    widths = [max(len(str(r[i])) for r in rows + [HEADER]) for i in range(len(HEADER))]
    lines = ["  ".join(str(c).ljust(w) for c, w in zip(HEADER, widths))]
    lines.append("  ".join("-" * w for w in widths))
    lines += ["  ".join(str(c).ljust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(lines)


def markdown_table(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(lines)


def plot(timed, png, workdir):
    series = {name: sorted((int(tag), value) for (n, tag), (_, value) in timed.items() if n == name and tag)
              for name in ("draw_digits", "draw_digits_floor", "keystroke_digits", "keystroke_digits_floor",
                           "frame_digits", "frame_digits_floor")}
    titles = {
        "draw_digits": "draw (generate\\_number)",
        "draw_digits_floor": "floor: label text + style sheet",
        "keystroke_digits": "keystroke in a range field",
        "keystroke_digits_floor": "floor: keystroke in a bare line edit",
        "frame_digits": "draw until painted",
        "frame_digits_floor": "floor: label painted, same window size",
    }
    data = workdir / "digits.dat"
    plots = []
    with open(data, "w") as out:
        index = 0
        for name, points in series.items():
            if not points:
                continue
            out.write(f"# {name}\n" + "".join(f"{d} {v}\n" for d, v in points) + "\n\n")
            dash = "dt 2" if name.endswith("_floor") else "dt 1"
            plots.append(f"'{data}' index {index} with linespoints {dash} lw 2 title '{titles[name]}'")
            index += 1
    script = f"""
set terminal pngcairo size 1000,650 font 'Liberation Sans,11'
set output '{png}'
set logscale xy
set grid
set key bottom right box opaque
set xlabel 'digits of each bound'
set ylabel 'time (ms)'
set xrange [0.8:50000]
set title 'Cost of a draw and of a keystroke by the size of the range'
set arrow from 0.8,{FRAME_MS:.3f} to 50000,{FRAME_MS:.3f} nohead dt 3 lc rgb 'red'
set label 'one frame (16.7 ms)' at 1.2,{FRAME_MS * 0.75:.3f} tc rgb 'red'
plot {", ".join(plots)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def describe_run(args, figures):
    """Where and how the table was measured: figures of another machine
    compare only as ratios."""
    cpu = "unknown CPU"
    with contextlib.suppress(OSError):
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    qt = "unknown"
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        qt = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libqt6widgets6"], capture_output=True,
                            text=True).stdout.strip() or qt
    mode = "bench/run.sh --quick" if args.quick else "bench/run.sh"
    pinned = ""
    if figures.get("pinned_cores"):
        cores = ",".join(str(c) for c in figures["pinned_cores"])
        pinned = (f" Rows marked \"{len(figures['pinned_cores'])} cores\" come from a second pass with the "
                  f"benchmark, its X servers and the programs pinned to cores {cores} (`taskset`).")
    load = ", ".join(f"{a:.2f}" for a in figures.get("load", ()))
    return (f"Measured by `{mode}` on {time.strftime('%Y-%m-%d')}: {os.cpu_count()} × {cpu}, Qt {qt}, "
            f"Xvfb {SCREEN}; \"desktop\" is the same with openbox and picom, also used for the draws, "
            "the drag, the panel and the hotkey. "
            "Times are medians; each ratio is the program's figure over its floor's, taken in the same run."
            f"{pinned} Load average before the run: {load}.")


def main():
    # A terminated run still stops its X servers (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, type=Path, help="folder with the built programs")
    parser.add_argument("--quick", action="store_true", help="fewer runs and a 10 s idle window")
    parser.add_argument("--markdown", type=Path, help="write the table here")
    parser.add_argument("--plot", type=Path, help="write the digits plot here (PNG)")
    parser.add_argument("--only", default="startup,idle,draws,drag,panel,hotkey", help="figures to measure")
    parser.add_argument("--cores", default="auto",
                        help="cores of the pinned pass (start-up, drag, panel), e.g. 12,13; "
                             "'auto': the last two; 'none': no pinned pass")
    args = parser.parse_args()
    only = set(args.only.split(","))
    runs = 5 if args.quick else 25
    idle_runs, idle_seconds = (1, 10.0) if args.quick else (3, 60.0)
    drag_runs = 2 if args.quick else 5
    presses = 10 if args.quick else 30
    repeats = 1 if args.quick else 3
    digits = [1, 10, 100, 1000, 32767] if args.quick else [1, 3, 10, 32, 100, 316, 1000, 3162, 10000, 32767]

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
            if "startup" in only:
                # On a desktop the window manager maps the window (a frame
                # around it); on a bare server the program maps it itself.
                log(f"start-up and memory: {runs} runs each, on a bare X server")
                figures["startup"] = measure_startup(bin_dir, bare, homes, runs)
                log(f"start-up: {runs} runs each, on the desktop")
                figures["startup_desktop"] = measure_startup(bin_dir, desktop, homes, runs)
            if "draws" in only:
                log("draws and keystrokes (QBENCHMARK, then callgrind)")
                figures["draws"] = measure_draws(bin_dir, desktop, homes, repeats, digits)
            if "drag" in only:
                log(f"drag: {drag_runs} runs each")
                figures["drag"] = measure_drag(bin_dir, desktop, homes, drag_runs)
            if "panel" in only:
                log(f"first panel opening: {runs} runs each")
                figures["panel"] = measure_panel(bin_dir, desktop, homes, runs)
            if "hotkey" in only:
                log(f"hotkey: {presses} presses each")
                figures["hotkey"] = measure_hotkey(bin_dir, desktop, homes, presses)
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
                if "startup" in only:
                    log(f"  start-up and memory: {runs} runs each, on a bare X server")
                    pinned["startup"] = measure_startup(bin_dir, bare, homes, runs)
                    log(f"  start-up: {runs} runs each, on the desktop")
                    pinned["startup_desktop"] = measure_startup(bin_dir, desktop, homes, runs)
                if "drag" in only:
                    log(f"  drag: {drag_runs} runs each")
                    pinned["drag"] = measure_drag(bin_dir, desktop, homes, drag_runs)
                if "panel" in only:
                    log(f"  first panel opening: {runs} runs each")
                    pinned["panel"] = measure_panel(bin_dir, desktop, homes, runs)
        finally:
            for server in servers:
                server.close()

    rows = build_rows(figures)
    print(text_table(rows))
    if args.markdown:
        args.markdown.write_text(describe_run(args, figures) + "\n\n" + markdown_table(rows) + "\n")


if __name__ == "__main__":
    main()
