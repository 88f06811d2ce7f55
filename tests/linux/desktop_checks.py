"""What the Linux desktop tests share besides tests/xsession: the run of the
program with a private home and its outputs kept, and screenshots.

The tests run inside tests/xsession."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xsession  # noqa: E402
from xsession import CORNER_RADIUS, SHADOW_PADDING, TIMEOUT, TITLE, Home, check, finish, xtools  # noqa: E402,F401

background = xtools.background
close_enough = xtools.close_enough


class Program(xsession.Program):
    """One run of the program (xsession's runner) with a home of its own
    below $HOME, the store's file written first when settings is given."""

    def __init__(self, command, env=None, settings=None, prefix="run-"):
        super().__init__(command, settings=settings, env=env, prefix=prefix)

    def printed(self):
        """Both its outputs so far, for a check's message."""
        return self.stdout() + self.stderr()


def wait_mapped(session, program):
    try:
        return session.wait_mapped(TITLE, TIMEOUT, alive=program.alive)
    except xtools.Timeout as e:
        check("the window is mapped", False, f"{e}; output: {program.printed()!r}")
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
