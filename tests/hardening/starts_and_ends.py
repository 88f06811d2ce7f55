#!/usr/bin/python3
"""Starts and ends that must never lose the card or a setting.

    /usr/bin/python3 tests/xsession [dbus-run-session --] tests/hardening/starts_and_ends.py \\
        VARTEL_RNG --only PART

- handover: close and start again at delays of 0 to 1000 ms while the disk
  is kept busy with fsyncs (dd loops the test starts and ends), and once
  more with the store's lock held 1.5 s past the close, as a disk that
  holds the last write up would: one card every time, and the new card
  has the closing card's last change;
- owner: the owner of the instance dies while a second start waits for
  its answer, played by the test itself on the display (deterministic) and
  by the real program stopped and then killed at delays: one card;
- together: eight starts at the same moment: one card;
- signals: SIGTERM, SIGHUP and SIGINT 100 ms after a change: exit status 0
  and the change in the file;
- hung_bus (under dbus-run-session): the session bus stopped with SIGSTOP:
  a card all the same, a second start ends and leaves one card, and once
  the bus goes on the draw action works;
- calls (under dbus-run-session): calls of 35 MB and a platform_data of a
  million keys are refused or answered, the service and second starts go
  on answering, and the memory goes back.
"""

import argparse
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus_wire  # noqa: E402
import harness  # noqa: E402
from harness import App, check, xdotool  # noqa: E402

from Xlib import X  # noqa: E402
from Xlib import error as Xerror  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

INVALID = "Invalid input in settings"
APP_ID = "org.vartelrng.VartelRNG"
OBJECT = "/org/vartelrng/VartelRNG"
QUIET = {"min": "0", "max": "99", "interval": "0"}


def store_text(**values):
    return "[General]\n" + "".join(f"{k}={v}\n" for k, v in values.items())


def cards(session):
    """The program's windows the window manager shows, by process."""
    found = {}
    for win in session.client_list():
        try:
            if session.title(win) == harness.TITLE and session.is_viewable(win):
                pid = session.cardinals_property(win, "_NET_WM_PID")
                found[win.id] = pid[0] if pid else None
        except (Xerror.BadWindow, Xerror.BadDrawable):
            pass  # a closing card's window, gone since the list was read
    return found


def wait_card_of(session, app, timeout=harness.TIMEOUT):
    """The window of this process once it is shown, else None."""
    try:
        return session.wait_until(lambda: [w for w, pid in cards(session).items() if pid == app.proc.pid],
                                  timeout, "the new card", app.alive)
    except harness.xtools.Timeout:
        return None


def settle(session, app):
    """Returns once the program has handled everything sent to it."""
    win = session.window(app.win.id) if app.win else None
    return win is not None and harness.Responder(session).settle(win, harness.TIMEOUT) is not None


def type_into(session, app, field, text):
    app.toggle_panel(session)
    app.focus_control(session, field)
    xdotool("key", "ctrl+a")
    harness.type_text(text)
    return settle(session, app)


class FsyncLoad:
    """Writes with fsync in loops, in a folder on the store's file system,
    until closed; the loops also end with the test's process."""

    def __init__(self, folder, loops=4, megabytes=16):
        self.processes = []
        for i in range(loops):
            target = os.path.join(folder, f"load-{i}")
            script = (f"while kill -0 {os.getpid()} 2>/dev/null; do "
                      f"dd if=/dev/zero of='{target}' bs=1M count={megabytes} conv=fsync status=none; done")
            self.processes.append(subprocess.Popen(["bash", "-c", script], start_new_session=True,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def close(self):
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class HeldStoreLock:
    """The store's lock file held as a live QLockFile holder holds it (the
    file, and a lock on it), for `seconds` from now: the last write of a
    closing card waits that long, as on a disk that holds writes up."""

    def __init__(self, settings_file, seconds):
        self.path = settings_file + ".lock"
        # Taken as a holder takes it, by making the file: the card may be
        # writing a change at this moment, and a file opened over its lock
        # would be its, removed under the test's feet when it is done.
        deadline = time.monotonic() + harness.TIMEOUT
        while True:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                break
            except FileExistsError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.file = os.fdopen(fd, "w")
        self.file.write(f"{os.getpid()}\nstarts_and_ends\n{os.uname().nodename}\n")
        self.file.flush()
        fcntl.flock(self.file, fcntl.LOCK_EX)
        # The timer's thread and close() both release; the first one does.
        self.guard = threading.Lock()
        self.timer = threading.Timer(seconds, self.release)
        self.timer.start()

    def release(self):
        with self.guard:
            if self.file.closed:
                return
            # Removed while still locked: a start that finds the file can
            # neither take it nor remove it as stale before it is gone.
            os.unlink(self.path)
            self.file.close()

    def close(self):
        self.timer.cancel()
        self.release()
        self.timer.join()


def handover_checks(session, binary, delays):
    home = tempfile.mkdtemp(prefix="handover-", dir=os.environ["HOME"])
    settings_file = os.path.join(home, ".config", "Vartel RNG", "Settings.conf")
    os.makedirs(os.path.dirname(settings_file))
    with open(settings_file, "w") as f:
        f.write(store_text(**QUIET))
    run = 0
    with FsyncLoad(home):
        for held in (0.0, 1.5):
            kept = one = 0
            way = f"the store's lock held {held:g} s past the close" if held else "under fsync load"
            for delay in delays:
                run += 1
                closing = App(binary, home=home)
                if closing.map(session) is None:
                    check(f"close-then-start after {delay * 1000:.0f} ms, {way}: the first card starts", False)
                    closing.kill9()
                    continue
                value = f"x{run}"
                type_into(session, closing, "min", value)
                lock = HeldStoreLock(settings_file, held) if held else None
                try:
                    # The change is in memory only: its write comes with the close.
                    subprocess.run(["wmctrl", "-i", "-c", hex(closing.win.id)], capture_output=True)
                    time.sleep(delay)
                    new = App(binary, home=home)
                    card = wait_card_of(session, new)
                    closed = closing.wait_exit()
                finally:
                    if lock:
                        lock.close()
                after_close = cards(session)
                shown = card is not None and list(after_close.values()) == [new.proc.pid]
                status = new.close() if card is not None else new.wait_exit(5.0)
                if new.alive():
                    new.kill9()
                stored = harness.unescape_ini((harness.read_store(settings_file, lenient=True) or {}).get("min", ""))
                one += shown
                kept += stored == value
                check(f"close-then-start after {delay * 1000:.0f} ms, {way}: one card, the new one",
                      shown and closed == 0 and status == 0,
                      f"cards {after_close}, closing status {closed}, new status {status}; {new.stderr()[-500:]}")
                check("... and it had the closing card's last change", stored == value,
                      f"min={stored!r}, changed to {value!r}")
            print(f"# close-then-start, {way}: one card in {one}/{len(delays)}, "
                  f"the last change kept in {kept}/{len(delays)}")


def owner_checks(session, binary, delays):
    """The owner goes away while a second start waits for its answer."""
    # Played by the test: it owns the display's instance, and when the
    # start's request comes, it dies without a word (its window goes), or
    # says it is closing and then goes. Without a session bus the
    # instance's selection has its plain name.
    for how in ("dies", "closes"):
        d = harness.xtools.xdisplay.Display()
        root = d.screen().root
        owner = root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
        owner.set_selection_owner(d.intern_atom("VARTEL_RNG_INSTANCE"), X.CurrentTime)
        request, answer = d.intern_atom("_VARTEL_RNG_ACTIVATE"), d.intern_atom("_VARTEL_RNG_ACTIVATED")
        d.sync()
        start = App(binary, store_text(**QUIET))
        asked = None
        deadline = time.monotonic() + harness.TIMEOUT
        while asked is None and time.monotonic() < deadline and start.alive():
            while d.pending_events():
                event = d.next_event()
                if event.type == X.ClientMessage and event.client_type == request:
                    asked = event.data[1][0]
            time.sleep(0.01)
        if asked and how == "closes":
            requester = d.create_resource_object("window", asked)
            requester.send_event(xevent.ClientMessage(window=requester, client_type=answer,
                                                      data=(32, [owner.id, 0, 0, 0, 0])), event_mask=0)
            d.sync()
            time.sleep(0.1)
        owner.destroy()
        d.close()
        card = wait_card_of(session, start)
        check(f"the owner {how} while a second start waits for it: the start becomes the card",
              asked is not None and card is not None, f"asked by {asked}; {start.stderr()[-500:]}")
        check(f"... and closes normally", start.close() == 0)

    # The real program, stopped, then killed while the start may still wait.
    shown = 0
    for delay in delays:
        running = App(binary, store_text(**QUIET))
        running.map(session)
        os.kill(running.proc.pid, signal.SIGSTOP)
        start = App(binary, home=running.home)
        time.sleep(delay)
        running.kill9()
        card = wait_card_of(session, start, 10.0)
        if card is None:
            # It gave up before the kill: a stopped owner is a hung one.
            check(f"the owner stopped and killed after {delay * 1000:.0f} ms: a start that gave up says why",
                  start.wait_exit(5.0) == 0 and "did not answer" in start.stderr(), start.stderr()[-500:])
            continue
        shown += 1
        check(f"the owner stopped and killed after {delay * 1000:.0f} ms: one card, the start's",
              list(cards(session).values()) == [start.proc.pid], str(cards(session)))
        check(f"... and it closes normally", start.close() == 0)
    check("a start outlived its killed owner at least once", shown > 0, f"{shown}/{len(delays)}")


def together_checks(session, binary, starts=8):
    """Starts at the same moment, on one store: one card, and the others end
    with status 0 without a word."""
    home = tempfile.mkdtemp(prefix="together-", dir=os.environ["HOME"])
    apps = [App(binary, store_text(**QUIET) if i == 0 else None, home=home) for i in range(starts)]
    try:
        session.wait_until(lambda: sum(app.alive() for app in apps) <= 1 and cards(session), harness.TIMEOUT,
                           "the starts to settle")
    except harness.xtools.Timeout:
        pass
    shown = cards(session)
    running = [app for app in apps if app.alive()]
    ended = [app.wait_exit(5.0) for app in apps if app not in running]
    check(f"{starts} starts at once: one card, of the one that runs",
          len(shown) == 1 and len(running) == 1 and list(shown.values()) == [running[0].proc.pid],
          f"cards {shown}, {len(running)} running")
    check("... the others end with status 0 and print nothing",
          ended == [0] * (starts - 1) and all(app.output() == [] for app in apps if app not in running),
          f"statuses {ended}")
    for app in running:
        check("... and the card closes normally", app.close() == 0)


def signal_checks(session, binary):
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        app = App(binary, store_text(**QUIET))
        app.map(session)
        value = f"{number.name.lower()}"
        handled = type_into(session, app, "min", value)
        time.sleep(0.1)
        app.proc.send_signal(number)
        status = app.wait_exit()
        stored = harness.unescape_ini((app.store() or {}).get("min", ""))
        check(f"{number.name} 100 ms after a change: exit status 0 and the change in the file",
              handled and status == 0 and stored == value,
              f"status {status}, min={stored!r}; {app.stderr()[-500:]}")


def bus():
    return dbus_wire.Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"])


def wait_name_owned(timeout=harness.TIMEOUT):
    deadline = time.monotonic() + timeout
    with_bus = bus()
    try:
        while time.monotonic() < deadline:
            reply = with_bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", "s", [APP_ID])
            if reply is not None and reply.body[:1] == b"\x01":
                return True
            time.sleep(0.05)
        return False
    finally:
        with_bus.close()


def draw_by_bus(app, connection, timeout=10.0):
    since = time.monotonic()
    reply = connection.call(APP_ID, OBJECT, "org.freedesktop.Application", "ActivateAction", "sava{sv}",
                            ["draw", [], {}], timeout=timeout)
    return reply is not None and reply.kind == dbus_wire.METHOD_RETURN and app.wait_line(INVALID, since, timeout)


def hung_bus_checks(session, binary):
    connection = bus()
    reply = connection.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", "s", ["org.freedesktop.DBus"])
    connection.close()
    daemon = reply.first_uint()
    os.kill(daemon, signal.SIGSTOP)
    try:
        since = time.monotonic()
        app = App(binary, store_text(min="x", max="99", interval="0"))
        card = wait_card_of(session, app, 60.0)
        took = time.monotonic() - since
        print(f"# with the session bus stopped, the card mapped after {took:.2f} s")
        check("with the session bus stopped, the card comes", card is not None,
              f"after {took:.2f} s; {app.stderr()[-500:]}")
        since = time.monotonic()
        second = App(binary, home=app.home)
        status = second.wait_exit(30.0)
        took = time.monotonic() - since
        print(f"# ... a second start ended after {took:.2f} s")
        check("... a second start ends with status 0 and prints nothing", status == 0 and second.output() == [],
              f"status {status} after {took:.2f} s; {second.stderr()[-500:]}")
        check("... and leaves one card", list(cards(session).values()) == [app.proc.pid], str(cards(session)))
    finally:
        os.kill(daemon, signal.SIGCONT)
    check("once the bus goes on, the program takes its name there", wait_name_owned())
    connection = bus()
    try:
        check("... and the draw action draws", draw_by_bus(app, connection))
    finally:
        connection.close()
    check("... and the program closes normally", app.close() == 0)


def rss_mib(app):
    kib = app.rss_kib()
    return kib / 1024.0 if kib is not None else None


def settled_rss(app, limit_mib, timeout=10.0):
    """The resident size once it is at most limit_mib, or the last one read."""
    deadline = time.monotonic() + timeout
    while True:
        rss = rss_mib(app)
        if rss is None or rss <= limit_mib or time.monotonic() > deadline:
            return rss
        time.sleep(0.1)


def call_checks(session, binary, memory=True):
    app = App(binary, store_text(min="x", max="99", interval="0"))
    app.map(session)
    check("the program takes its name on the bus", wait_name_owned())
    connection = bus()
    try:
        time.sleep(1.0)
        baseline = rss_mib(app)
        big = "x" * 35_000_000
        for interface, member, signature, values in (
                ("org.gtk.Actions", "SetState", "sva{sv}", [big, dbus_wire.Variant("s", big), {}]),
                ("org.freedesktop.Application", "ActivateAction", "sava{sv}",
                 [big, [dbus_wire.Variant("s", big)], {}])):
            since = time.monotonic()
            reply = connection.call(APP_ID, OBJECT, interface, member, signature, values, timeout=120.0)
            took = time.monotonic() - since
            text = reply.error_text() if reply is not None else None
            check(f"{member} with a 35 MB name and value: refused with a short error",
                  reply is not None and reply.kind == dbus_wire.ERROR and text is not None and len(text) < 300,
                  f"after {took:.2f} s: {(reply.error if reply else None)} {(text or '')[:300]!r}")
        since = time.monotonic()
        reply = connection.call(APP_ID, OBJECT, "org.freedesktop.Application", "Activate", "a{sv}",
                                body=dbus_wire.string_map(1_000_000), timeout=120.0)
        check("Activate with a platform_data of a million keys is answered",
              reply is not None and reply.kind == dbus_wire.METHOD_RETURN,
              f"after {time.monotonic() - since:.2f} s")
        if memory:
            after = settled_rss(app, baseline + 4.0)
            print(f"# resident memory: {baseline:.1f} MiB before the calls, {after:.1f} MiB after")
            check("... and the memory goes back to within 4 MiB", after is not None and after <= baseline + 4.0,
                  f"{baseline:.1f} -> {after:.1f} MiB")

        reply = connection.call(APP_ID, OBJECT, "org.freedesktop.DBus.Peer", "Ping", timeout=10.0)
        check("afterwards Peer.Ping answers", reply is not None and reply.kind == dbus_wire.METHOD_RETURN)
        check("... the draw action draws", draw_by_bus(app, connection))
        reply = connection.call(APP_ID, OBJECT, "org.freedesktop.Application", "Activate", "a{sv}", [{}],
                                timeout=10.0)
        check("... Activate answers", reply is not None and reply.kind == dbus_wire.METHOD_RETURN)
    finally:
        connection.close()
    second = App(binary, home=app.home)
    status = second.wait_exit(10.0)
    check("... a second start ends with status 0 and leaves one card",
          status == 0 and list(cards(session).values()) == [app.proc.pid], f"status {status}")
    check("no socket notifier was lost on the way", "QSocketNotifier" not in app.stderr(), app.stderr()[-500:])
    check("the program closes normally", app.close() == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--only", required=True,
                        choices=["handover", "owner", "together", "signals", "hung_bus", "calls"])
    parser.add_argument("--no-memory", action="store_true",
                        help="calls: leave out the memory check (a sanitizer's allocator keeps what was freed)")
    parser.add_argument("--delays", default="0,50,100,200,300,500,700,1000",
                        help="milliseconds between a close and the next start (handover), or between a start and "
                             "the kill of its stopped owner (owner: the first four)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    delays = [int(d) / 1000.0 for d in args.delays.split(",")]
    needs_bus = args.only in ("hung_bus", "calls")
    if needs_bus != bool(os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
        print(f"--only {args.only} runs {'under' if needs_bus else 'without'} dbus-run-session")
        return 2
    session = harness.xtools.Session()
    try:
        if args.only == "handover":
            handover_checks(session, binary, delays)
        elif args.only == "owner":
            owner_checks(session, binary, [d for d in delays if d <= 0.3][:4])
        elif args.only == "together":
            together_checks(session, binary)
        elif args.only == "signals":
            signal_checks(session, binary)
        elif args.only == "hung_bus":
            hung_bus_checks(session, binary)
        else:
            call_checks(session, binary, memory=not args.no_memory)
    finally:
        session.close()
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
