"""Runs a command inside a private session and exits with its status.

    /usr/bin/python3 tests/xsession COMMAND [ARG...]

The session is an Xvfb server on a free display (chosen by the server
itself, so parallel sessions never collide), guarded by its own cookie,
with openbox as window manager and, when asked, picom as compositor and a
session bus of its own. HOME and the XDG folders point into a temporary
folder, so nothing run inside touches the real user's settings or desktop.
Everything is torn down when the command ends, however it ends.

Environment:
  XSESSION_SCREEN      Xvfb screen as WIDTHxHEIGHTxDEPTH (1280x800x24)
  XSESSION_COMPOSITOR  1: run picom too, for translucency and shadows
  XSESSION_WINDOW_MANAGER  openbox (the default), or none: no window
                       manager at all, so windows place and move themselves
  XSESSION_BUS         1: a private session bus (DBUS_SESSION_BUS_ADDRESS)
  XSESSION_BACKGROUND  colour of the desktop behind the windows (#4682b4)
  XSESSION_TIMEOUT     seconds each part may take to come up (20)
  XSESSION_KEEP        1: keep the session folder (logs, home) and name it

The command finds the session's DISPLAY, XAUTHORITY, HOME and, with a
window manager, XSESSION_WINDOW_MANAGER_PID in its environment.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

if __package__ in (None, ""):  # run as a folder (/usr/bin/python3 tests/xsession) or a file
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from xsession import servers, xtools  # noqa: E402


class Stopped(Exception):
    """A signal asked the session to end; the exit status a shell gives."""

    def __init__(self, signum):
        super().__init__(signum)
        self.status = 128 + signum


def _stopped(signum, _frame):
    raise Stopped(signum)


def private_environment(folder):
    """The caller's environment with a home inside folder, away from the
    caller's desktop and session bus."""
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "DESKTOP_STARTUP_ID"):
        env.pop(name, None)
    home = os.path.join(folder, "home")
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"),
               XDG_RUNTIME_DIR=os.path.join(folder, "runtime"), QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        os.makedirs(env[name])
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    return env


def main(argv):
    if not argv:
        print("usage: /usr/bin/python3 tests/xsession COMMAND [ARG...]", file=sys.stderr)
        return 2
    window_manager = os.environ.get("XSESSION_WINDOW_MANAGER", "openbox")
    if window_manager not in ("openbox", "none"):
        print(f"xsession: unknown XSESSION_WINDOW_MANAGER {window_manager}", file=sys.stderr)
        return 2
    options = dict(window_manager=None if window_manager == "none" else window_manager,
                   compositor=os.environ.get("XSESSION_COMPOSITOR", "0") == "1",
                   bus=os.environ.get("XSESSION_BUS", "0") == "1")
    for tool in servers.missing_tools(**options):
        print(f"xsession: {tool} not found; run scripts/setup.sh", file=sys.stderr)
        return 2
    keep = os.environ.get("XSESSION_KEEP", "0") == "1"

    signal.signal(signal.SIGTERM, _stopped)
    signal.signal(signal.SIGINT, _stopped)
    folder = tempfile.mkdtemp(prefix="xsession.")  # in $TMPDIR, as any temporary folder
    server = command = None
    try:
        env = private_environment(folder)
        try:
            server = servers.XServer(folder, os.environ.get("XSESSION_SCREEN", servers.DEFAULT_SCREEN),
                                     background=os.environ.get("XSESSION_BACKGROUND", xtools.DEFAULT_BACKGROUND),
                                     env=env, timeout=float(os.environ.get("XSESSION_TIMEOUT", "20")), **options)
        except (servers.StartError, xtools.Timeout) as e:
            print(f"xsession: {e}", file=sys.stderr)
            print(servers.log_tails(folder), file=sys.stderr)
            return 1
        env.update(server.env())
        if keep:
            print(f"xsession: DISPLAY={env['DISPLAY']} XAUTHORITY={env['XAUTHORITY']} HOME={env['HOME']}",
                  file=sys.stderr)
        try:
            command = subprocess.Popen(argv, env=env)
        except OSError as e:
            print(f"xsession: {argv[0]}: {e.strerror}", file=sys.stderr)
            return 127
        status = command.wait()
        command = None
        return status if status >= 0 else 128 - status
    except Stopped as e:
        return e.status
    finally:
        # A second signal while this runs is not allowed to cut it short.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if command is not None:
            servers.stop_process(command)
        if server is not None:
            server.close()
        if keep:
            print(f"xsession: kept {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
