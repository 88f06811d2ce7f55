"""What the Linux desktop tests share: checks that report and go on, one run
of the program with a private home, and screenshots.

The tests run inside tests/desktop/xsession.sh, whose xtools module this one
puts on the path."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import xtools  # noqa: E402

TITLE = "Vartel RNG"
TIMEOUT = 20.0
SHADOW_PADDING = 20
CORNER_RADIUS = 15

failures = []


def check(name, condition, detail=""):
    print(("ok - " if condition else "FAIL - ") + name + ("" if condition or not detail else f": {detail}"))
    if not condition:
        failures.append(name)
    return condition


def finish():
    print(f"{len(failures)} check(s) failed" if failures else "all passed")
    return 1 if failures else 0


def background():
    return xtools.parse_colour(os.environ.get("XSESSION_BACKGROUND", "#4682b4"))


def close_enough(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Program:
    """One run of the program with a home of its own below $HOME, started
    from that folder, its output kept in a file."""

    def __init__(self, command, env=None, settings_text=None):
        self.home = tempfile.mkdtemp(prefix="run-", dir=os.environ["HOME"])
        config = os.path.join(self.home, ".config")
        if settings_text is not None:
            os.makedirs(os.path.join(config, "Vartel RNG"))
            with open(os.path.join(config, "Vartel RNG", "Settings.conf"), "w") as f:
                f.write(settings_text)
        full_env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=config)
        full_env.update(env or {})
        for name, value in list(full_env.items()):
            if value is None:
                del full_env[name]
        self.output_path = os.path.join(self.home, "output.txt")
        with open(self.output_path, "w") as output:
            self.proc = subprocess.Popen(command, cwd=self.home, env=full_env, stdin=subprocess.DEVNULL,
                                         stdout=output, stderr=subprocess.STDOUT)

    def alive(self):
        return self.proc.poll() is None

    def output(self):
        with open(self.output_path, errors="replace") as f:
            return f.read()

    def close(self):
        """Closes the window through the window manager; returns the exit
        status, or None when the program had to be killed."""
        subprocess.run(["wmctrl", "-c", TITLE], capture_output=True)
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def wait_mapped(session, program):
    try:
        return session.wait_mapped(TITLE, TIMEOUT, alive=program.alive)
    except xtools.Timeout as e:
        check("the window is mapped", False, f"{e}; output: {program.output()!r}")
        return None


def wait_steady(session, rect, condition, what, program):
    """The pixels of rect (x, y, w, h) once condition(pixels) holds and two
    looks in a row agree, so that a compositor has caught up; None when that
    does not happen in time."""
    last = [None]

    def ready():
        shot = session.pixels(*rect)
        steady = shot == last[0] and condition(shot)
        last[0] = shot
        return shot if steady else None

    try:
        return session.wait_until(ready, TIMEOUT, what, program.alive)
    except xtools.Timeout as e:
        check(what, False, str(e))
        return None


def screenshot(path, rect, margin=20, zoom=300):
    """Saves the screen around rect (x, y, w, h), enlarged without smoothing."""
    x, y, w, h = rect
    whole = path + ".screen.png"
    subprocess.run(["import", "-window", "root", whole], check=False)
    subprocess.run(["convert", whole, "-crop", f"{w + 2 * margin}x{h + 2 * margin}+{x - margin}+{y - margin}",
                    "+repage", "-filter", "point", "-resize", f"{zoom}%", path], check=False)
    os.remove(whole) if os.path.exists(whole) else None
    print(f"# screenshot: {path}")
