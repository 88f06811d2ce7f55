"""What every test that looks at the program from outside shares, and the
benchmark too: private sessions (servers), one connection to a session's X
server with its waits (xtools), a home folder of its own for each run of
the program, the run itself (program.Program), the program's own figures
(program.constant) and the report of the checks.

The tests run inside tests/xsession, which starts the session
(see __main__.py); the benchmark starts its own with servers.XServer.
"""

import configparser
import os
import subprocess
import tempfile
import time

from . import xtools  # noqa: F401 (the tests reach it through here)

TITLE = "Vartel RNG"
TIMEOUT = 20.0
POLL = 0.02

# Reporting ------------------------------------------------------------------

failures = []


def check(name, condition, detail=""):
    """One check on a line of its own, with what was seen; a failure does
    not end the test. Returns condition."""
    if condition:
        print(f"ok - {name}" + (f" ({detail})" if detail else ""), flush=True)
    else:
        print(f"FAIL - {name}" + (f": {detail}" if detail else ""), flush=True)
        failures.append(name)
    return condition


def finish():
    """The test's exit status: 1 when a check failed, after a line naming them."""
    if failures:
        print(f"{len(failures)} check(s) failed: {', '.join(failures)}", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


def poll(condition, timeout=TIMEOUT):
    """condition()'s first truthy result within timeout seconds, else its
    last result. For state that no X event reports: the store on disk, the
    accessibility tree."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(POLL)


def xdotool(*args):
    """XTest input and window requests, as a user's would come."""
    subprocess.run(["xdotool", *map(str, args)], check=True)


# A home of its own ----------------------------------------------------------

class Home:
    """A home folder of its own below $HOME (or the one at path), kept
    across runs of the program, with the store's file where the program
    looks for it; settings (text or bytes) is written there first."""

    def __init__(self, settings=None, prefix="home-", path=None):
        self.path = path or tempfile.mkdtemp(prefix=prefix, dir=os.environ["HOME"])
        self.config = os.path.join(self.path, ".config")
        self.folder = os.path.join(self.config, "Vartel RNG")
        self.settings_file = os.path.join(self.folder, "Settings.conf")
        if settings is not None:
            os.makedirs(self.folder, exist_ok=True)
            with open(self.settings_file, "wb") as f:
                f.write(settings.encode() if isinstance(settings, str) else settings)

    def env(self, extra=None):
        """The caller's environment for a run in this home; a value of None
        in extra removes that variable."""
        env = dict(os.environ, HOME=self.path, XDG_CONFIG_HOME=self.config)
        env.update(extra or {})
        return {name: value for name, value in env.items() if value is not None}

    def settings(self):
        """The keys of the store's [General] group ({} without a file, or
        when it does not parse: caught between the truncation and the write)."""
        parser = configparser.RawConfigParser()
        parser.optionxform = str
        try:
            parser.read(self.settings_file)
        except configparser.Error:
            return {}
        return dict(parser["General"]) if parser.has_section("General") else {}

    def wait_stored(self, key, value, timeout=TIMEOUT):
        """Whether the store holds value for key within timeout seconds."""
        return poll(lambda: self.settings().get(key) == value, timeout) or False


# Last: the runner builds on Home and the names above.
from .program import Program, constant  # noqa: E402,F401

# The card inside its window: the margin its shadow is drawn in, and the
# radius of its corners, in the window's logical pixels.
SHADOW_PADDING = constant("SHADOW_PADDING")
CORNER_RADIUS = constant("CORNER_RADIUS")
MAX_WINDOW_SIDE = constant("MAX_WINDOW_SIDE")
