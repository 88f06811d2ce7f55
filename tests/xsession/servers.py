"""The servers of a private session: an Xvfb of its own, a window manager,
a compositor and a session bus. Each is waited for until it announces
itself (a display number on a pipe, a selection taken, a bus address
printed), never for a fixed time, and close() stops all of them, in the
reverse order of their start.
"""

import os
import select
import shutil
import subprocess
import time

from . import xtools

DEFAULT_SCREEN = "1280x800x24"
TIMEOUT = 20.0


class StartError(Exception):
    """A server of the session did not come up; the message says which."""


def stop_process(process, grace=5.0):
    """TERM, then KILL once the grace period is over; reaps the process."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _announced(read_fd, timeout):
    """The first line written to the pipe, or "" when the writer ended or
    the time ran out first."""
    deadline = time.monotonic() + timeout
    data = b""
    try:
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                break
            chunk = os.read(read_fd, 256)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read_fd)
    return data.partition(b"\n")[0].decode(errors="replace").strip()


def _start_announcing(command, flag, log, env, timeout):
    """Starts command with the arguments flag (formats that take the pipe's
    descriptor) and returns the process and the line it announces on that
    pipe."""
    read_fd, write_fd = os.pipe()
    try:
        process = subprocess.Popen(command + [f.format(write_fd) for f in flag], pass_fds=[write_fd], env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    except OSError:
        os.close(read_fd)
        raise
    finally:
        os.close(write_fd)
    return process, _announced(read_fd, timeout)


class Bus:
    """A private session bus. The program claims a name on it to stay the
    only instance, so runs side by side each need one, and none may meet
    the caller's."""

    def __init__(self, folder, env=None, timeout=TIMEOUT):
        with open(os.path.join(folder, "dbus-daemon.log"), "w") as log:
            self.process, self.address = _start_announcing(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:dir={folder}"],
                ["--print-address={}"], log, env, timeout)
        if not self.address:
            self.close()
            raise StartError("dbus-daemon did not start")

    def close(self):
        stop_process(self.process)


class XServer:
    """An Xvfb on a display it picks itself (-displayfd, so sessions side by
    side never collide), guarded by a cookie of its own, and what runs on
    it: a window manager (openbox, or None), picom when asked, a session
    bus when asked. Its logs and cookie stay in folder, which the caller
    owns. env is what the servers run with (os.environ by default)."""

    def __init__(self, folder, screen=DEFAULT_SCREEN, window_manager="openbox", compositor=False,
                 bus=False, background=None, env=None, timeout=TIMEOUT):
        self.folder = str(folder)
        self.timeout = timeout
        self.processes = []
        self.bus = None
        self.window_manager = None
        self.xauthority = os.path.join(self.folder, "Xauthority")
        try:
            self._start_xvfb(screen, env)
            env = dict(os.environ if env is None else env, **self.env())
            if background:
                with self.connect() as session:
                    xtools.set_background(session, xtools.parse_colour(background))
            if window_manager == "openbox":
                # Ready once it owns WM_S0 and has published its supporting
                # window, which wmctrl and other EWMH clients need.
                openbox = self._start("openbox", ["openbox", "--sm-disable"], env)
                self.window_manager = openbox
                self._wait(openbox, "openbox did not take over the screen",
                           lambda s, alive: s.wait_selection_owner("WM_S0", timeout, alive))
                self._wait(openbox, "openbox did not publish itself",
                           lambda s, alive: s.wait_root_property("_NET_SUPPORTING_WM_CHECK", timeout, alive))
            elif window_manager is not None:
                raise ValueError(f"unknown window manager {window_manager!r}")
            if compositor:
                # xrender needs no OpenGL; the config file is empty so that the
                # compositor's own shadows and fades stay off and only the
                # program's show.
                config = os.path.join(self.folder, "picom.conf")
                open(config, "w").close()
                picom = self._start("picom", ["picom", "--backend", "xrender", "--config", config], env)
                self._wait(picom, "picom did not start compositing",
                           lambda s, alive: s.wait_selection_owner("_NET_WM_CM_S0", timeout, alive))
            if bus:
                # Last, so that what the bus starts on demand sees the display.
                self.bus = Bus(self.folder, env, timeout)
        except BaseException:
            self.close()
            raise

    def _start_xvfb(self, screen, env):
        # The server accepts any cookie listed in its file whatever display
        # it is listed for, so the cookie can be written before the display
        # is known; clients look it up by their display.
        self.cookie = os.urandom(16).hex()
        open(self.xauthority, "w").close()
        self._xauth(":0")
        with open(os.path.join(self.folder, "Xvfb.log"), "w") as log:
            xvfb, number = _start_announcing(
                ["Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-auth", self.xauthority],
                ["-displayfd", "{}"], log, env, self.timeout)
        self.processes.append(xvfb)
        if not number.isdigit():
            raise StartError("Xvfb did not start")
        self.display = ":" + number
        self._xauth(self.display)

    def _xauth(self, display):
        subprocess.run(["xauth", "-q", "-f", self.xauthority, "add", display, "MIT-MAGIC-COOKIE-1", self.cookie],
                       check=True)

    def _start(self, name, command, env):
        with open(os.path.join(self.folder, f"{name}.log"), "w") as log:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.processes.append(process)
        return process

    def _wait(self, process, failure, wait):
        with self.connect() as session:
            try:
                wait(session, lambda: process.poll() is None)
            except xtools.Timeout as e:
                raise StartError(f"{failure} ({e})") from None

    @property
    def xvfb(self):
        return self.processes[0]

    def env(self):
        """What a client of this session needs in its environment."""
        env = {"DISPLAY": self.display, "XAUTHORITY": self.xauthority}
        if self.bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        if self.window_manager is not None:
            # For a test that holds the manager still, as a loaded machine does.
            env["XSESSION_WINDOW_MANAGER_PID"] = str(self.window_manager.pid)
        return env

    def connect(self):
        """An xtools.Session on this server; close it after use (or use it
        in a with statement)."""
        return xtools.Session(self.display, self.xauthority)

    def close(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        while self.processes:
            stop_process(self.processes.pop())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def missing_tools(window_manager="openbox", compositor=False, bus=False):
    """The programs such a session needs that are not installed."""
    tools = ["Xvfb", "xauth"]
    tools += ["openbox"] if window_manager == "openbox" else []
    tools += ["picom"] if compositor else []
    tools += ["dbus-daemon"] if bus else []
    return [tool for tool in tools if shutil.which(tool) is None]


def log_tails(folder, lines=20):
    """The last lines of each log in folder that has any, for a report of
    what did not come up."""
    text = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".log") and os.path.getsize(path):
            with open(path, errors="replace") as f:
                tail = f.read().splitlines()[-lines:]
            text.append(f"---- {name} ----\n" + "\n".join(tail))
    return "\n".join(text)
