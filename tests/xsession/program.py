"""One run of the program, as every test from outside starts, watches and
ends it: a home of its own (Home), its standard output read line by line
with the time each line was first seen, its standard error in a file,
its window found by title and process, closed through the window manager
as a user closes it.

The program's own figures that the tests check against (the window's
largest side, the shadow's margin, the corner's radius) are read from its
sources by constant(), so that a test's bound is always the program's.
"""

import os
import re
import signal
import subprocess
import threading
import time

from . import POLL, Home, TIMEOUT, TITLE

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")

# The figure's name in the sources for each name the tests use.
_CONSTANTS = {
    "MAX_WINDOW_SIDE": r"\bMAX_WINDOW_SIDE\s*=\s*(\d+)\s*;",
    "SHADOW_PADDING": r"\bshadow_padding\s*=\s*(\d+)\s*;",
}
_found = {}


def constant(name):
    """An integer the program defines (`MAX_WINDOW_SIDE = 4096;`), read
    from its headers; LookupError when no header or more than one value
    has it, so that a renamed figure fails the test rather than passing
    it with a stale copy."""
    if name not in _found:
        pattern = re.compile(_CONSTANTS.get(name, rf"\b{re.escape(name)}\s*=\s*(\d+)\s*;"))
        values = set()
        for folder, _, files in os.walk(SOURCES):
            for file in files:
                if file.endswith(".h"):
                    with open(os.path.join(folder, file), encoding="utf-8") as f:
                        values.update(int(v) for v in pattern.findall(f.read()))
        if len(values) != 1:
            raise LookupError(f"the program's {name}: {sorted(values) or 'not found'} in {SOURCES}")
        _found[name] = values.pop()
    return _found[name]


class Program:
    """The program started from its home's folder (command: the binary, or
    a list with the binary last after a prefix such as a debugger), with
    env added to the home's environment (None removes a variable).

    Its standard output goes to a file in the home, so that whatever it
    printed before an effect the test saw outside is there to read; the
    lines are also stamped with when they were first seen (a watcher looks
    every POLL seconds, and every read looks too), for "what came after"."""

    started = []

    def __init__(self, command, home=None, settings=None, env=None, prefix="run-"):
        self.home = home if home is not None else Home(settings, prefix=prefix)
        command = [command] if isinstance(command, (str, os.PathLike)) else list(command)
        stamp = time.monotonic_ns()
        self.stdout_path = os.path.join(self.home.path, f"stdout-{stamp}.txt")
        self.stderr_path = os.path.join(self.home.path, f"stderr-{stamp}.txt")
        self.lines = []  # (monotonic time first seen, text)
        self._lock = threading.Lock()
        self._partial = b""
        self.started_at = time.monotonic()
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "w") as stderr:
            self.proc = subprocess.Popen(command, cwd=self.home.path, env=self.home.env(env),
                                         stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        self._stdout = open(self.stdout_path, "rb")
        self._watcher = threading.Thread(target=self._watch, daemon=True)
        self._watcher.start()
        self.win = None
        Program.started.append(self)

    def _take_new_lines(self):
        with self._lock:
            data = self._partial + self._stdout.read()
            *complete, self._partial = data.split(b"\n")
            now = time.monotonic()
            self.lines.extend((now, line.decode(errors="replace")) for line in complete)

    def _watch(self):
        while True:
            self._take_new_lines()
            if not self.alive():
                break
            time.sleep(POLL)
        self._take_new_lines()

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    # What it said ---------------------------------------------------------

    def output(self, since=0.0):
        """The lines of standard output first seen at or after since."""
        self._take_new_lines()
        with self._lock:
            return [text for t, text in self.lines if t >= since]

    def stdout(self):
        """Standard output so far, as text."""
        return "".join(line + "\n" for line in self.output())

    def wait_line(self, text, since=0.0, timeout=TIMEOUT):
        """Whether a line equal to text comes after since within timeout."""
        deadline = time.monotonic() + timeout
        while True:
            if text in self.output(since):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def wait_output(self, timeout):
        """Standard output once a whole line is there, or after timeout."""
        deadline = time.monotonic() + timeout
        while not self.output() and time.monotonic() < deadline and self.alive():
            time.sleep(0.02)
        return self.stdout()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    # Its window -----------------------------------------------------------

    def map(self, session, timeout=TIMEOUT):
        """The program's window once it is mapped (xtools.Timeout if it is
        not, or the program ends first)."""
        self.win = session.wait_mapped(TITLE, timeout, alive=self.alive)
        return self.win

    def geometry(self, session):
        return session.root_geometry(self.win)

    # Its end --------------------------------------------------------------

    def close(self, timeout=TIMEOUT):
        """Closes the window through the window manager, as its title bar's
        button would; the exit status, or None when it had to be killed."""
        target = ["-i", "-c", hex(self.win.id)] if self.win is not None else ["-c", TITLE]
        subprocess.run(["wmctrl", *target], capture_output=True)
        return self.wait_exit(timeout)

    def terminate(self, timeout=TIMEOUT):
        """SIGTERM, as a session's end sends it; the status, or None."""
        if self.alive():
            self.proc.terminate()
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=TIMEOUT):
        """The exit status, or None when the program was still running after
        timeout and had to be killed."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        self._watcher.join(5)
        return self.proc.returncode

    def kill(self):
        """SIGKILL, and the process reaped."""
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self._watcher.join(5)

    @classmethod
    def kill_all(cls):
        """Ends every run still going, e.g. after a check gave up on one."""
        while cls.started:
            cls.started.pop().kill()
