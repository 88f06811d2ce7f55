"""What the Linux desktop tests share besides tests/xsession: one run of the
program with a private home, its output kept, and screenshots.

The tests run inside tests/desktop/xsession.sh."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xsession import CORNER_RADIUS, SHADOW_PADDING, TIMEOUT, TITLE, Home, check, finish, xtools  # noqa: E402,F401

background = xtools.background
close_enough = xtools.close_enough


class Program:
    """One run of the program with a home of its own below $HOME, started
    from that folder, its output kept in a file."""

    def __init__(self, command, env=None, settings_text=None):
        self.home = Home(settings_text, prefix="run-")
        self.output_path = os.path.join(self.home.path, "output.txt")
        with open(self.output_path, "w") as output:
            self.proc = subprocess.Popen(command, cwd=self.home.path, env=self.home.env(env),
                                         stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)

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
