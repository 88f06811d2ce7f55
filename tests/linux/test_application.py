#!/usr/bin/python3
"""The program's application interface on the session bus, as a desktop and
gapplication (libglib2.0-bin) use it:

- `gapplication list-actions` lists the menu entry's action draw;
- with the program not running, `gapplication action ... draw` has the bus
  start it (the service file), one card;
- running, `gapplication action ... draw` draws exactly one number, an
  unknown action draws none and fails; org.gtk.Actions lists, describes
  (where the Qt can) and activates the same one action, and its
  introspection data is complete;
- Activate (`gapplication launch`) brings a minimized card back;
- a second start exits 0 within a second and leaves one window;
- with the running program hung (SIGSTOP), a second start still ends within
  a second, with status 0, says why on standard error and leaves one window;
  the program goes on afterwards.

    test_application.py VARTEL_RNG DATA_DIR QT_VERSION

Run inside tests/xsession under dbus-run-session, with DATA_DIR
(the menu entry under applications/, the service file under
dbus-1/services/, which points at VARTEL_RNG) first in XDG_DATA_DIRS, so
that both gapplication and the bus find them.
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import card  # noqa: E402
from card import QUIET, Home, Program, check, xtools  # noqa: E402
from test_hotkey import Draws, Run  # noqa: E402

APP_ID = "org.vartelrng.VartelRNG"
OBJECT = "/org/vartelrng/VartelRNG"


def run(*command, timeout=10):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def gapplication(*args):
    return run("gapplication", *args)


def actions(method, *args):
    return run("gdbus", "call", "--session", "--dest", APP_ID, "--object-path", OBJECT, "--method",
               f"org.gtk.Actions.{method}", *args)


def cards(session):
    return [w for w in session.client_list() if session.title(w) == card.TITLE]


def wait_for_pid_of_bus_name():
    """The process that owns the application's name on the bus, once one does."""
    def owner():
        result = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                     APP_ID)
        return int(result.stdout.strip().strip("(),").split()[-1]) if result.returncode == 0 else None
    return card.poll(owner)


def started_by_the_bus(session, home):
    # What the bus starts has the test's home and display.
    env = {"HOME": home.path, "XDG_CONFIG_HOME": home.config, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    subprocess.run(["dbus-update-activation-environment", *(f"{k}={v}" for k, v in env.items()),
                    "DISPLAY", "XAUTHORITY", "PATH"], check=True)
    result = gapplication("action", APP_ID, "draw")
    check("not running, gapplication action draw succeeds", result.returncode == 0, result.stderr)
    pid = wait_for_pid_of_bus_name()
    check("... the bus starts the program for it", pid is not None)
    try:
        session.wait_mapped(card.TITLE, card.TIMEOUT)
        check("... and its card maps, one card", len(cards(session)) == 1, f"{len(cards(session))} cards")
    finally:
        if pid:
            os.kill(pid, signal.SIGTERM)
            session.wait_gone(card.TITLE)


def running_checks(session, binary, draws, qt_version):
    home = Home(card.store_text(**QUIET))
    program = Run(session, binary, home)

    start = draws.count
    result = gapplication("action", APP_ID, "draw")
    drawn = draws.wait(start + 1) and draws.settle() - start
    check("gapplication action draw draws exactly one number", result.returncode == 0 and drawn == 1,
          f"status {result.returncode}, {drawn} draws; {result.stderr}")

    start = draws.count
    result = gapplication("action", APP_ID, "shuffle")
    check("an unknown action fails and draws nothing",
          result.returncode != 0 and draws.settle() == start, f"status {result.returncode}")

    result = actions("List")
    check("org.gtk.Actions lists the one action draw", result.stdout.strip() == "(['draw'],)", result.stdout)
    result = actions("Describe", "draw")
    introspected = run("gdbus", "introspect", "--session", "--dest", APP_ID, "--object-path", OBJECT).stdout
    check("the introspection data has org.gtk.Actions' signal Changed",
          re.search(r"Changed\(as removals,\s+a\{sb\} enable_changes,\s+a\{sv\} state_changes,"
                    r"\s+a\{s\(bgav\)\} additions\)", introspected) is not None, introspected)
    major, minor = map(int, qt_version.split(".")[:2])
    if (major, minor) >= (6, 8):
        # GLib 2.74's gdbus prints the empty signature as '', 2.84's as signature ''.
        check("... describes it: enabled, without parameter or state",
              re.fullmatch(r"\(\(true, (signature )?'', @av \[\]\),\)", result.stdout.strip()) is not None,
              result.stdout + result.stderr)
        result = actions("DescribeAll")
        check("... and describes all (the one) alike",
              re.fullmatch(r"\(\{'draw': \(true, (signature )?'', @av \[\]\)\},\)", result.stdout.strip())
              is not None, result.stdout + result.stderr)
        check("... both advertised", "Describe(" in introspected and "DescribeAll(" in introspected, introspected)
    else:
        # This Qt cannot send the empty signature of "no parameter".
        check(f"... and with Qt {qt_version} neither advertises Describe nor answers it",
              "Describe" not in introspected and "UnknownMethod" in result.stderr, result.stdout + result.stderr)
    start = draws.count
    result = actions("Activate", "draw", "[]", "{}")
    drawn = draws.wait(start + 1) and draws.settle() - start
    check("... and activating it draws exactly one number", result.returncode == 0 and drawn == 1,
          f"{drawn} draws; {result.stderr}")

    card.xdotool("windowminimize", "--sync", program.win.id)
    session.wait_until(lambda: not session.is_viewable(program.win), card.TIMEOUT, "the card to hide")
    result = gapplication("launch", APP_ID)
    shown = session.wait_until(lambda: session.is_viewable(program.win), 5.0, "the card to show", program.alive)
    check("Activate (gapplication launch) brings the minimized card back", result.returncode == 0 and shown,
          result.stderr)

    since = time.monotonic()
    second = subprocess.run([binary], cwd=home.path, capture_output=True, text=True, timeout=10,
                            env=dict(os.environ, HOME=home.path, XDG_CONFIG_HOME=home.config))
    took = time.monotonic() - since
    check("a second start exits with status 0 within a second", second.returncode == 0 and took < 1.0,
          f"status {second.returncode} after {took:.2f} s")
    check("... and leaves one window", len(cards(session)) == 1, f"{len(cards(session))} cards")

    # The running program hangs: nothing of it answers, AT-SPI neither.
    os.kill(program.proc.pid, signal.SIGSTOP)
    try:
        since = time.monotonic()
        second = subprocess.run([binary], cwd=home.path, capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, HOME=home.path, XDG_CONFIG_HOME=home.config))
        took = time.monotonic() - since
        check("with the running program hung, a second start still ends within a second, status 0",
              second.returncode == 0 and took < 1.0, f"status {second.returncode} after {took:.2f} s")
        check("... says on standard error that the running program did not answer",
              f"(process {program.proc.pid}) and did not answer" in second.stderr, second.stderr)
        check("... prints nothing on standard output", second.stdout == "", repr(second.stdout))
        check("... and leaves one window", len(cards(session)) == 1, f"{len(cards(session))} cards")
    finally:
        os.kill(program.proc.pid, signal.SIGCONT)
    start = draws.count
    result = gapplication("action", APP_ID, "draw")
    drawn = draws.wait(start + 1) and draws.settle() - start
    check("going on again, the program draws for gapplication", result.returncode == 0 and drawn == 1,
          f"{drawn} draws")

    subprocess.run(["wmctrl", "-c", card.TITLE], check=True)
    status = program.finish()
    check("closed, the program exits with status 0", status == 0, f"status {status}")


def main():
    binary, data_dir = map(os.path.abspath, sys.argv[1:3])
    qt_version = sys.argv[3]
    if not os.environ.get("XDG_DATA_DIRS", "").startswith(data_dir):
        print(f"XDG_DATA_DIRS must start with {data_dir}")
        return 2
    result = gapplication("list-actions", APP_ID)
    check("gapplication list-actions lists draw", result.stdout.split() == ["draw"], result.stdout + result.stderr)

    session = xtools.Session()
    try:
        Program.guarded("the program not running", started_by_the_bus, session, Home(card.store_text(**QUIET)))
        draws = Draws()
        Program.guarded("the running program", running_checks, session, binary, draws, qt_version)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
