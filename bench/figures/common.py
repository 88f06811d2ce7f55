"""What the figures share: the benchmark's X servers (from tests/xsession),
programs launched and found again by their window, their counters, and a
fresh home for each run.
"""

import contextlib
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X
from Xlib.ext import damage, xfixes  # noqa: F401 (registers the extensions)

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from xsession import servers, xtools  # noqa: E402


SCREEN = "1920x1080x24"
FRAME_MS = 1000.0 / 60.0

STARTED = time.monotonic()


def log(message):
    print(f"[{time.monotonic() - STARTED:5.0f} s] {message}", file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class XServer:
    """A private session of tests/xsession on the benchmark's screen: a bare
    Xvfb, or with openbox and picom when a figure needs a desktop; a bus of
    its own either way. The benchmark talks to it over one connection."""

    def __init__(self, workdir, desktop=False):
        folder = tempfile.mkdtemp(prefix="xserver-", dir=workdir)
        self.session = servers.XServer(folder, SCREEN, window_manager="openbox" if desktop else None,
                                       compositor=desktop, bus=True, timeout=30)
        self.display = xtools.open_display(self.session.display, self.session.xauthority)
        self.root = self.display.screen().root
        # Extensions answer only clients that asked for their version first.
        self.display.xfixes_query_version()
        self.display.damage_query_version()

    def env(self):
        return self.session.env()

    def close(self):
        with contextlib.suppress(Exception):
            self.display.close()
        self.session.close()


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
