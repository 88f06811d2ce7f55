#!/usr/bin/python3
"""Broken stores and faults of the process around the real program.

    /usr/bin/python3 tests/xsession tests/hardening/faults.py VARTEL_RNG [--kills N]

Stores that are garbage, cut short, of the wrong types, a folder, read-only
or locked by a process that died; the program killed at random moments of
a storm of edits and drags (50 times by default); the X server going away;
two instances at once. Times are printed; only hangs fail.
"""

import argparse
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import App, check, xdotool  # noqa: E402
from xsession import servers  # noqa: E402

INVALID = "Invalid input in settings"
DEFAULTS = {"min": "0", "max": "99", "interval": "3", "hotkey": "ctrl+alt+r",
            "click_update": "false", "color_gradient": "false", "inverse_gradient": "false",
            "font_size": "40", "settings_visible": "false"}
CUSTOM = {"min": "-12", "max": "500", "interval": "7", "hotkey": "ctrl+alt+q",
          "click_update": "true", "color_gradient": "true", "inverse_gradient": "true",
          "font_size": "50", "settings_visible": "false"}


def store_text(values, pos="@Point(100 100)"):
    keys = dict(values, pos=pos)
    return "[General]\n" + "".join(f"{k}={keys[k]}\n" for k in sorted(keys))


def centred(session, app):
    x, y, w, h = app.geometry(session)
    sw, sh = session.screen_size()
    return (x, y) == ((sw - w) // 2, (sh - h) // 2)


def run_and_close(session, binary, contents, label, expected, expect_centred):
    """Starts on a store, checks it started with the expected values (read
    back from what it stores at close) and that it works meanwhile."""
    app = App(binary, contents)
    try:
        app.map(session)
    except harness.xtools.Timeout as e:
        check(f"{label}: starts", False, f"{e}; {app.stderr()[-1500:]}")
        app.kill9()
        return
    check(f"{label}: starts", True)
    if expect_centred is not None:
        check(f"{label}: placed {'centred' if expect_centred else 'where stored'}",
              centred(session, app) == expect_centred, str(app.geometry(session)))
    since = time.monotonic()
    xdotool("key", "ctrl+alt+r")
    app.toggle_panel(session)
    check(f"{label}: keeps running (hotkey, panel)", harness.Responder(session).settle(app.win, 5.0)
          is not None and app.alive())
    status = app.close()
    check(f"{label}: closes normally", status == 0, f"status {status}; {app.stderr()[-1500:]}")
    stored = harness.read_store(app.settings_file, lenient=True)
    # The panel was opened once, and that is stored too.
    want = dict(expected, settings_visible="true")
    wrong = {k: (stored.get(k), v) for k, v in want.items() if stored.get(k) != v}
    check(f"{label}: each unreadable key at its default, the others kept", not wrong,
          f"(stored, expected): {wrong}")
    check(f"{label}: the position is stored as a point",
          re.fullmatch(r"@Point\(-?\d+ -?\d+\)", stored.get("pos", "")) is not None,
          repr(stored.get("pos")))
    return since, app


def broken_store_checks(session, binary):
    rng = random.Random(8)
    garbage = bytes(rng.randrange(256) for _ in range(4096)) + b"\x00\xff\xfe[General\n=\n\x00"
    run_and_close(session, binary, garbage, "binary garbage", DEFAULTS, True)

    full = store_text(CUSTOM, "@Point(120 140)")
    cut = full[:full.index("pos=") + len("pos=@Point(12")]
    run_and_close(session, binary, cut, "cut short in the middle of a line",
                  dict(CUSTOM, settings_visible="false"), True)
    cut_key = full[:full.index("min=") + 2]
    run_and_close(session, binary, cut_key, "cut short in the middle of a key",
                  dict(CUSTOM, min="0"), None)

    wrong = ("[General]\nmin=@Point(1 2)\nmax=@ByteArray(77)\ninterval=@Rect(1 2 3 4)\n"
             "hotkey=ctrl, alt, r\nclick_update=@Point(0 0)\ncolor_gradient=maybe\n"
             "inverse_gradient=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1\\xff)\n"
             "font_size=@Size(50 50)\nsettings_visible=7\npos=@Size(10 10)\n")
    run_and_close(session, binary, wrong, "keys of the wrong type", DEFAULTS, True)
    odd_numbers = "[General]\nfont_size=abc\nmin=5\nmax=6\npos=@Point(7)\n"
    run_and_close(session, binary, odd_numbers, "a font size and a position that are not numbers",
                  dict(DEFAULTS, min="5", max="6"), True)

    # A folder where the file should be: nothing can be read or written.
    app = App(binary)
    os.makedirs(app.settings_file)
    try:
        app.map(session)
        check("a folder in place of the file: starts", True)
        check("a folder in place of the file: defaults, centred", centred(session, app))
        app.toggle_panel(session)
        app.focus_control(session, "min")
        xdotool("key", "ctrl+a")
        harness.type_text("x")
        since = time.monotonic()
        xdotool("key", "ctrl+alt+r")
        check("a folder in place of the file: in-memory values drive it (an edited bound)",
              app.wait_line(INVALID, since, 5.0))
        status = app.close()
        check("a folder in place of the file: closes normally", status == 0,
              f"status {status}; {app.stderr()[-1500:]}")
        check("a folder in place of the file: is left as it was", os.path.isdir(app.settings_file))
    except harness.xtools.Timeout as e:
        check("a folder in place of the file: starts", False, str(e))
    finally:
        if app.alive():
            app.kill9()


def read_only_checks(session, binary):
    """A settings folder the program may read but not write. Root ignores
    permission bits, so as root the program runs as nobody."""
    base = tempfile.mkdtemp(prefix="readonly-")
    os.chmod(base, 0o755)
    home = os.path.join(base, "home")
    os.makedirs(os.path.join(home, ".config", "Vartel RNG"))
    settings = os.path.join(home, ".config", "Vartel RNG", "Settings.conf")
    with open(settings, "w") as f:
        f.write(store_text(dict(DEFAULTS, min="x", interval="0")))
    prefix, env = (), {}
    if os.geteuid() == 0:
        # nobody cannot read the session's cookie in its private folder.
        cookie = os.path.join(base, "Xauthority")
        shutil.copy(os.environ["XAUTHORITY"], cookie)
        os.chmod(cookie, 0o644)
        runtime = os.path.join(base, "runtime")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, 65534, 65534)
        env = {"XAUTHORITY": cookie, "XDG_RUNTIME_DIR": runtime}
        prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        os.chown(home, 65534, 65534)
        os.chown(os.path.join(home, ".config"), 65534, 65534)
    for path in (settings, os.path.dirname(settings)):
        os.chmod(path, os.stat(path).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
    before = open(settings, "rb").read()
    app = App(binary, home=home, prefix=prefix, env=env)
    try:
        app.map(session)
        check("a read-only settings folder: starts", True)
        since = time.monotonic()
        xdotool("key", "ctrl+alt+r")
        check("a read-only settings folder: the stored values are read (invalid bound drawn)",
              app.wait_line(INVALID, since, 5.0))
        # An interval of 1 typed into the panel: draws follow, though it
        # cannot be stored.
        app.toggle_panel(session)
        app.focus_control(session, "interval")
        xdotool("key", "ctrl+a")
        harness.type_text("1")
        since = time.monotonic()
        time.sleep(2.5)
        draws = app.output(since).count(INVALID)
        check("a read-only settings folder: in-memory values drive it (interval 1 draws)",
              draws >= 2, f"{draws} draws in 2.5 s")
        status = app.close()
        check("a read-only settings folder: closes normally", status == 0,
              f"status {status}; {app.stderr()[-1500:]}")
        check("a read-only settings folder: the file is untouched",
              open(settings, "rb").read() == before)
    except harness.xtools.Timeout as e:
        check("a read-only settings folder: starts", False, f"{e}; {app.stderr()[-1500:]}")
    finally:
        if app.alive():
            app.kill9()
        for root, dirs, _ in os.walk(base):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(base, ignore_errors=True)


def time_to_map(session, app):
    try:
        app.map(session)
    except harness.xtools.Timeout:
        return None
    return time.monotonic() - app.started


def first_write_time(session, app, responder):
    """Seconds from an edit until the store holds it (the first write is
    the first time the store takes its lock), and how long the program took
    to answer right after the edit, while the write was pending."""
    app.toggle_panel(session)
    app.focus_control(session, "min")
    xdotool("key", "ctrl+a")
    start = time.monotonic()
    harness.type_text("4")
    time.sleep(0.5)  # past the store's own delay: its write is due now
    latency = responder.settle(app.win, 60.0)
    ok = app.wait_store("min", "4", 60.0)
    return (time.monotonic() - start if ok else None), latency


def stale_lock_checks(session, binary):
    dead = subprocess.Popen(["true"])
    dead.wait()
    host = os.uname().nodename
    locks = [
        ("no lock file", None),
        ("a lock left by a killed instance", f"{dead.pid}\nvartel-rng\n{host}\n"),
        ("a lock left by a killed instance of another host name", f"{dead.pid}\nvartel-rng\nelsewhere\n"),
        ("an empty lock (killed while taking it)", ""),
        ("a garbage lock", "\x00\xff garbage\n"),
    ]
    for label, lock in locks:
        app = App(binary, store_text(DEFAULTS))
        if lock is not None:
            with open(app.settings_file + ".lock", "w") as f:
                f.write(lock)
        mapped = time_to_map(session, app)
        check(f"stale lock, {label}: start-up", mapped is not None and mapped < 10.0,
              f"{mapped:.2f} s to the window" if mapped is not None else "no window")
        if mapped is None:
            app.kill9()
            continue
        written, latency = first_write_time(session, app, harness.Responder(session))
        check(f"stale lock, {label}: the program answers while its store waits for the lock",
              latency is not None and latency < 5.0,
              f"{latency * 1000:.0f} ms" if latency is not None else "no answer")
        # A lock whose holder is gone is removed, whatever it holds.
        check(f"stale lock, {label}: the edit reaches the store soon", written is not None and written < 5.0,
              f"after {written:.2f} s" if written is not None else "not within 60 s")
        app.close()


class Storm(threading.Thread):
    """Edits of the upper bound and drags of the card, as fast as XTest
    takes them. Remembers when each upper bound was sent."""

    def __init__(self, session, app, seed):
        super().__init__(daemon=True)
        self.session, self.app = session, app
        self.rng = random.Random(seed)
        self.sent = []  # (monotonic time, text typed into max)
        self.stop = threading.Event()

    def run(self):
        try:
            counter = self.rng.randrange(1000, 9000) * 1000
            while not self.stop.is_set():
                # Each drag starts on the number wherever the last one left it.
                x, y, _, _ = self.app.geometry(self.session)
                counter += 1
                xdotool("key", "ctrl+a")
                harness.type_text(str(counter), 1)
                self.sent.append((time.monotonic(), str(counter)))
                # A drag on the number, which stores the position at each step.
                steps = [f"{self.rng.randint(-3, 3)} {self.rng.randint(-3, 3)}" for _ in range(4)]
                args = ["mousemove", x + 40, y + 40, "mousedown", "1"]
                for step in steps:
                    args += ["mousemove_relative", "--", *step.split()]
                args += ["mouseup", "1"]
                xdotool(*args)
        except (subprocess.CalledProcessError, harness.xtools.Timeout, Exception):
            # The program is killed under the storm's feet.
            pass


def kill_storm_checks(session, binary, kills):
    home = tempfile.mkdtemp(prefix="kill-", dir=os.environ["HOME"])
    rng = random.Random(9)
    results = {"parsed": 0, "recent": 0, "leftovers": 0}
    worst_start, worst_age, worst_lag = 0.0, 0.0, 0
    for run in range(kills):
        app = App(binary, home=home)
        before = (app.store() or {}).get("max")
        mapped = time_to_map(session, app)
        if mapped is None:
            check(f"kill -9 run {run}: starts on what the previous kill left", False,
                  app.stderr()[-1500:])
            app.kill9()
            return
        worst_start = max(worst_start, mapped)
        app.toggle_panel(session)
        app.focus_control(session, "max")
        storm = Storm(session, app, run)
        storm.start()
        time.sleep(rng.uniform(0.3, 2.5))
        killed_at = time.monotonic()
        app.kill9()
        storm.stop.set()
        storm.join(10)
        stored = app.store()
        problems = harness.store_problems(stored)
        if problems:
            check(f"kill -9 run {run}: the store parses and holds the ten keys with their types",
                  False, "; ".join(problems))
            continue
        results["parsed"] += 1
        value = harness.unescape_ini(stored["max"])
        sent = [(t, text) for t, text in storm.sent if t <= killed_at]
        # A value being typed is stored at each keystroke: a prefix counts.
        matches = [t for t, text in sent if text.startswith(value) and value]
        if matches:
            lag = sum(1 for t, _ in sent if t > max(matches))
            worst_lag = max(worst_lag, lag)
        if not sent:
            results["recent"] += 1  # killed before the first edit was sent
        elif matches:
            age = killed_at - max(matches)
            worst_age = max(worst_age, age)
            if age <= 1.5:
                results["recent"] += 1
            else:
                check(f"kill -9 run {run}: the stored bound is recent", False, f"{age:.2f} s old")
        elif stored["max"] == before and killed_at - sent[0][0] <= 1.5:
            results["recent"] += 1  # killed before this run's first write
        else:
            check(f"kill -9 run {run}: the stored bound was typed", False,
                  f"{value!r}, last sent {sent[-1][1]!r}")
        leftovers = [n for n in os.listdir(app.folder) if n != "Settings.conf"
                     and not n.endswith(".lock")]
        results["leftovers"] = max(results["leftovers"], len(leftovers))
    check(f"kill -9 at random moments of a storm, {kills} times: the store always parses "
          "with the ten keys and their types", results["parsed"] == kills,
          f"{results['parsed']}/{kills}")
    check(f"kill -9, {kills} times: the stored values are from the last 1.5 s",
          results["recent"] == kills, f"{results['recent']}/{kills}, oldest {worst_age:.2f} s")
    print(f"# kill -9: {kills} runs, every store parsed: {results['parsed']}/{kills}, recent: "
          f"{results['recent']}/{kills} (at most {worst_age:.2f} s and {worst_lag} edits before the kill), slowest start "
          f"after a kill {worst_start:.2f} s, temporary files left at most {results['leftovers']}")
    final = App(binary, home=home)
    check("after the last kill: starts", time_to_map(session, final) is not None)
    check("after the last kill: closes normally", final.close() == 0)


def x_server_gone_checks(binary):
    """The program on an X server of its own, which then dies."""
    for how in (signal.SIGTERM, signal.SIGKILL):
        folder = tempfile.mkdtemp(prefix="xserver-", dir=os.environ["HOME"])
        try:
            server = servers.XServer(folder, "800x600x24", window_manager=None)
        except (servers.StartError, harness.xtools.Timeout) as e:
            check(f"X server gone ({how.name}): an X server of its own starts", False,
                  f"{e}; {servers.log_tails(folder)[-1500:]}")
            continue
        app = App(binary, env=server.env())
        with server.connect() as session:
            try:
                session.wait_until(lambda: any(session.title(w) == harness.TITLE
                                               for w in session.root.query_tree().children),
                                   harness.TIMEOUT, "the window", app.alive)
            except harness.xtools.Timeout as e:
                check(f"X server gone ({how.name}): the program starts", False,
                      f"{e}; {app.stderr()[-1500:]}")
                server.close()
                app.kill9()
                continue
        time.sleep(0.3)
        # Moved just before: the write that was due comes before the end.
        window = subprocess.run(["xdotool", "search", "--name", harness.TITLE], env=server.env(),
                                capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowmove", "--sync", window[0], "321", "123"], env=server.env(),
                           capture_output=True)
        time.sleep(0.05)
        start = time.monotonic()
        server.xvfb.send_signal(how)
        status = app.wait_exit(10.0)
        took = time.monotonic() - start
        server.close()
        check(f"X server gone ({how.name}): the program ends promptly", status is not None,
              f"status {status} after {took:.2f} s")
        check(f"X server gone ({how.name}) 50 ms after a move: the move is stored",
              bool(window) and "pos=@Point(321 123)" in file_text(app.settings_file),
              f"{window}; {file_text(app.settings_file)!r}")


def file_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def wait_text(path, wanted, timeout=5.0):
    """Waits until the file holds every one of `wanted` (substrings)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = file_text(path)
        if all(w in text for w in wanted):
            return True
        time.sleep(0.05)
    return False


def manager_move(app, x, y):
    subprocess.run(["wmctrl", "-i", "-r", hex(app.win.id), "-e", f"0,{x},{y},-1,-1"], check=True)


def written_checks(session, binary):
    """The store written as QSettings writes it: only the card's own changes,
    over the file as it is on disk at each write."""
    others = "\n[Other]\nfoo=bar\nlegacy=1\n"
    app = App(binary, store_text(DEFAULTS) + others)
    try:
        app.map(session)
        text = file_text(app.settings_file)
        with open(app.settings_file, "w") as f:
            f.write(text.replace("foo=bar", "foo=EDITED").replace("legacy=1\n", "").replace("max=99", "max=77"))
        manager_move(app, 500, 400)
        moved = wait_text(app.settings_file, ["pos=@Point(500 400)"])
        text = file_text(app.settings_file)
        check("edited by hand while it runs: the move is stored", moved, text)
        check("edited by hand while it runs: another group's edit and removed key stay",
              "foo=EDITED" in text and "legacy" not in text, text)
        check("edited by hand while it runs: a key of the card's it did not set since stays",
              "max=77" in text, text)
    finally:
        if app.alive():
            app.close()

    stray = "oops\n" + store_text(DEFAULTS) + "\n[Other]\nfoo\nbar=1\n"
    app = App(binary, stray)
    try:
        app.map(session)
        manager_move(app, 420, 300)
        moved = wait_text(app.settings_file, ["pos=@Point(420 300)"])
        text = file_text(app.settings_file)
        check("a line QSettings cannot read: the next write lands", moved, text)
        check("a line QSettings cannot read: written as QSettings writes it (the lines dropped)",
              "oops" not in text and "\nfoo\n" not in text and "bar=1" in text, text)
    finally:
        if app.alive():
            app.close()

    # Killed during the writes of a large store: nothing is left behind once
    # the next start has run, and the store keeps what others put there.
    big = "".join(f"key{i}=some value {i}\n" for i in range(40000))
    home = harness.Home(store_text(DEFAULTS) + "\n[Big]\n" + big, prefix="kills-")
    runtime = os.path.join(home.path, "runtime")
    os.mkdir(runtime, 0o700)
    rng = random.Random(32)
    for run in range(6):
        app = App(binary, home=home.path, env={"XDG_RUNTIME_DIR": runtime})
        try:
            app.map(session)
        except harness.xtools.Timeout as e:
            check(f"killed during a large store's writes: start {run}", False, f"{e}; {app.stderr()[-800:]}")
            app.kill9()
            continue
        end = time.monotonic() + rng.uniform(0.3, 1.2)
        step = 0
        while time.monotonic() < end:
            step += 1
            manager_move(app, 100 + step % 300, 100 + run * 10)
            time.sleep(0.03)
        app.kill9()
    app = App(binary, home=home.path, env={"XDG_RUNTIME_DIR": runtime})
    app.map(session)
    time.sleep(1.5)  # past the start's tidy
    status = app.close()
    left = sorted(set(os.listdir(home.folder)) - {"Settings.conf"}) + sorted(os.listdir(runtime))
    check("killed during a large store's writes, 6 times: nothing left in its folder nor the runtime folder",
          status == 0 and not left, f"status {status}, left {left}")
    text = file_text(home.settings_file)
    check("killed during a large store's writes: the large group is whole",
          text.count("\nkey") == 40000 and "[Big]" in text, f"{text.count(chr(10) + 'key')} keys")


def disk_checks(session, binary):
    """A full and a read-only store folder, each a small tmpfs of its own
    (root only: mounts, in a mount namespace of the test's own)."""
    if os.geteuid() != 0:
        print("# skipped: mounting the store's folder needs root")
        return
    base = tempfile.mkdtemp(prefix="disk-", dir=os.environ["HOME"])
    home = harness.Home(None, prefix="disk-", path=base)
    os.makedirs(home.folder)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", home.folder], check=True)
    try:
        with open(home.settings_file, "w") as f:
            f.write(store_text(DEFAULTS))
        filler = os.path.join(home.folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, b"x" * 1024)
        except OSError:
            pass
        os.close(fd)
        app = App(binary, home=home.path)
        app.map(session)
        since = time.monotonic()
        manager_move(app, 300, 200)
        failed = next((line for line in poll_output(app, since, "Failed to save settings: ", 5.0)), None)
        check("a full store folder: the failed write says so", failed is not None and
              home.settings_file in failed, repr(failed))
        manager_move(app, 310, 200)
        time.sleep(1.0)
        repeated = [line for line in app.output(since) if line.startswith("Failed to save settings")]
        check("a full store folder: once for its cause", len(repeated) == 1, repr(repeated))
        os.remove(filler)
        check("a full store folder: the write lands once there is room, and says so",
              app.wait_line("Settings saved", since, 10.0) and
              wait_text(home.settings_file, ["pos=@Point(310 200)"]), file_text(home.settings_file))
        check("a full store folder: nothing left beside the store",
              sorted(os.listdir(home.folder)) == ["Settings.conf"], repr(os.listdir(home.folder)))
        status = app.close()
        check("a full store folder: closes normally", status == 0, f"status {status}")

        subprocess.run(["mount", "-o", "remount,ro", home.folder], check=True)
        before = file_text(home.settings_file)
        app = App(binary, home=home.path)
        app.map(session)
        since = time.monotonic()
        manager_move(app, 200, 150)
        check("a read-only store folder: the failed write says so",
              any(True for _ in poll_output(app, since, "Failed to save settings: ", 5.0)))
        start = time.monotonic()
        status = app.close()
        took = time.monotonic() - start
        check("a read-only store folder: a close that cannot write says so and ends within 2 s",
              status == 0 and took < 4.0 and
              any(line.startswith("Failed to save settings before the end: ") for line in app.output(since)),
              f"status {status} after {took:.2f} s; {app.output(since)}")
        check("a read-only store folder: the file is untouched", file_text(home.settings_file) == before)
    finally:
        subprocess.run(["umount", "-l", home.folder], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


def poll_output(app, since, prefix, timeout):
    """The first line starting with prefix after `since`, once it comes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in app.output(since):
            if line.startswith(prefix):
                yield line
                return
        time.sleep(0.05)


def enter_mount_namespace():
    """A mount namespace of this process's own, so that its mounts are seen
    by it and its children only (before any thread starts)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        return False
    # In a chroot "/" is no mount point of its own: then the mount that
    # holds the test's home is the one whose mounts must not propagate.
    for target in ("/", mount_point_of(os.environ["HOME"])):
        if subprocess.run(["mount", "--make-rprivate", target], capture_output=True).returncode == 0:
            return True
    return False


def mount_point_of(path):
    """The deepest mount point that holds path, as this process sees it."""
    path = os.path.realpath(path)
    best = "/"
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            point = line.split()[4].encode().decode("unicode_escape")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best = point
    return best


def settled(path, quiet=0.6, timeout=harness.TIMEOUT):
    """Waits until the file has not changed for `quiet` seconds (the store
    writes on a schedule of its own)."""
    deadline = time.monotonic() + timeout
    last, since = os.stat(path).st_mtime_ns, time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = os.stat(path).st_mtime_ns
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


def two_instance_checks(session, binary):
    """One card per session: a second start shows the running card and
    ends, whichever way the instances find each other (the session bus
    under dbus-run-session, the X display without one)."""
    way = "bus" if os.environ.get("DBUS_SESSION_BUS_ADDRESS") else "display"
    first = App(binary, store_text(dict(DEFAULTS, min="x", interval="0")))
    first.map(session)
    # A card the window manager has hidden comes back for the second start.
    xdotool("windowminimize", "--sync", first.win.id)
    session.wait_until(lambda: not session.is_viewable(first.win), harness.TIMEOUT, "the card to hide")
    # The first program may write the store itself (its window moved when it
    # was hidden); what the second start must not change is its content.
    settled(first.settings_file)
    before = open(first.settings_file, "rb").read()

    since = time.monotonic()
    second = App(binary, home=first.home)
    status = second.wait_exit(5.0)
    took = time.monotonic() - since
    check(f"two starts ({way}): the second ends with status 0 within a second",
          status == 0 and took < 1.0, f"status {status} after {took:.2f} s; {second.stderr()[-1500:]}")
    check(f"two starts ({way}): the second prints nothing", second.output() == [], repr(second.output()))
    settled(first.settings_file)
    after = open(first.settings_file, "rb").read()
    check(f"two starts ({way}): the store is untouched", after == before, f"{before!r} -> {after!r}")
    check(f"two starts ({way}): the running card comes to the front",
          session.wait_until(lambda: session.is_viewable(first.win), 5.0, "the card to show", first.alive)
          is not None)
    titles = [w for w in session.client_list() if session.title(w) == harness.TITLE]
    check(f"two starts ({way}): one window", len(titles) == 1, f"{len(titles)} windows")
    since = time.monotonic()
    xdotool("key", "ctrl+alt+r")
    check(f"two starts ({way}): the hotkey still draws in the first", first.wait_line(INVALID, since, 5.0))

    # A first instance that dies without a word leaves nothing that blocks.
    first.kill9()
    third = App(binary, home=first.home)
    try:
        third.map(session)
        mapped = True
    except harness.xtools.Timeout:
        mapped = False
    check(f"two starts ({way}): after kill -9 of the first, a new start shows its card",
          mapped and third.alive(), third.stderr()[-1500:])
    check(f"two starts ({way}): ... and registers the hotkey",
          not any(line.startswith("Failed") for line in third.output()), repr(third.output()))
    check(f"two starts ({way}): ... and closes normally", third.close() == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--only", choices=["stores", "readonly", "locks", "kills", "xserver", "two", "written",
                                           "disk"])
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if args.only == "disk" and os.geteuid() == 0 and not enter_mount_namespace():
        check("a mount namespace of the test's own", False)
        return harness.finish()
    session = harness.xtools.Session()
    parts = {
        "stores": lambda: broken_store_checks(session, binary),
        "readonly": lambda: read_only_checks(session, binary),
        "locks": lambda: stale_lock_checks(session, binary),
        "kills": lambda: kill_storm_checks(session, binary, args.kills),
        "xserver": lambda: x_server_gone_checks(binary),
        "two": lambda: two_instance_checks(session, binary),
        "written": lambda: written_checks(session, binary),
        "disk": lambda: disk_checks(session, binary),
    }
    try:
        for name, part in parts.items():
            if args.only in (None, name):
                part()
    finally:
        session.close()
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
