#!/usr/bin/python3
"""Hostile text through the real panel: pasted and typed into the fields of
a running program, each edit timed, each answer checked.

    /usr/bin/python3 tests/xsession tests/hardening/hostile_input.py VARTEL_RNG

An answer is timed with a ping behind the input (see harness.Responder);
the times are printed, and only a hang (no answer within seconds) fails.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import App, check, xdotool  # noqa: E402

INVALID = "Invalid input in settings"
HANG = 5.0  # seconds without an answer that count as a hang
WHITESPACE = "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006" \
             "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"

# (name, text pasted into a range field, whether it reads as a whole number)
RANGE_CASES = [
    ("NUL before the digits", "\x005", False),
    ("NUL between the digits", "1\x002", False),
    ("right-to-left mark", "\u200f12", False),
    ("left-to-right and right-to-left marks around", "\u200e12\u200f", False),
    ("Arabic-Indic digits", "\u0661\u0662", False),
    ("Devanagari digits", "\u0967\u0968", False),
    ("fullwidth digits", "\uff11\uff12", False),
    ("'+-5'", "+-5", False),
    ("'--5'", "--5", False),
    ("white space of every kind around", WHITESPACE + "-12" + WHITESPACE, True),
    ("zero-width space (not white space)", "\u200b12", False),
]

# (name, text pasted into the interval field, what the field turns into)
INTERVAL_CASES = [
    ("NUL", "2\x003", "0"),
    ("right-to-left mark", "\u200f2", "0"),
    ("Arabic-Indic digit", "\u0662", "0"),
    ("'+-5'", "+-5", "0"),
    ("'--5'", "--5", "0"),
    ("white space of every kind around", WHITESPACE + "7" + WHITESPACE, WHITESPACE + "7" + WHITESPACE),
    ("beyond the timer's range", "9" * 40, "9" * 40),
]


class Run:
    def __init__(self, session, app):
        self.session = session
        self.app = app
        self.responder = harness.Responder(session)
        self.latencies = []

    def answer(self, what):
        """Times the program's answer to the input just sent."""
        latency = self.responder.settle(self.app.win, HANG)
        ok = check(f"{what}: the program answers", latency is not None and self.app.alive(),
                   f"{latency * 1000:.1f} ms" if latency is not None else "no answer")
        if latency is not None:
            self.latencies.append((what, latency))
        return ok

    def paste(self, text, what):
        return harness.paste(text, lambda: self.answer(what))

    def draw(self, expect_line=False):
        """Presses the hotkey; the lines printed by the draw it causes."""
        since = time.monotonic()
        xdotool("key", "ctrl+alt+r")
        self.answer("hotkey draw")
        # The activation comes through the hotkey layer's own connection, so
        # the ping does not order it: wait for the line, or for a quiet
        # moment when none is expected.
        self.app.wait_line(INVALID, since, 10.0 if expect_line else 1.0)
        return self.app.output(since)

    def window_within_limit(self, what):
        _, _, w, h = self.app.geometry(self.session)
        return check(f"{what}: the window stays within {harness.MAX_WINDOW_SIDE} a side",
                     0 < w <= harness.MAX_WINDOW_SIDE and 0 < h <= harness.MAX_WINDOW_SIDE,
                     f"{w}x{h}")


def confirm_field(run, name, probe):
    """Focuses a field and proves it through the store."""
    run.app.focus_control(run.session, name)
    xdotool("key", "ctrl+a")
    harness.type_text(probe)
    return check(f"the {name} field is focused from the keyboard",
                 run.app.wait_store(name, probe),
                 f"{harness.PANEL_ORDER.index(name)} Tabs on from the lower bound")


def range_checks(run):
    # A valid lower bound while the upper one is tried, so that a draw
    # prints a line exactly when the upper bound is not a whole number.
    if not confirm_field(run, "min", "0") or not confirm_field(run, "max", "42"):
        return
    for name, text, valid in RANGE_CASES:
        run.paste(text, f"max {name}")
        check(f"max {name}: stored exactly as pasted", run.app.wait_store("max", text),
              repr(harness.unescape_ini((run.app.store() or {}).get("max", ""))))
        lines = run.draw(expect_line=not valid)
        if valid:
            check(f"max {name}: reads as a number (no message on a draw)", INVALID not in lines,
                  repr(lines))
        else:
            check(f"max {name}: '{INVALID}' on the next draw", INVALID in lines, repr(lines))

    huge = "9" * 32767
    start = time.monotonic()
    run.paste(huge, "max 32767 digits pasted")
    check("max 32767 digits: stored whole", run.app.wait_store("max", huge, 10.0),
          f"{time.monotonic() - start:.2f} s to paste and store")
    run.window_within_limit("32767-digit upper bound")
    check("32767-digit upper bound: a draw prints nothing", INVALID not in run.draw())
    run.window_within_limit("a 32767-digit number drawn")
    xdotool("key", "ctrl+a", "BackSpace")
    run.answer("max cleared")
    run.paste("-" + huge, "max -(32767 digits) pasted")
    lines = run.draw()
    stored = harness.unescape_ini((run.app.store() or {}).get("max", ""))
    check("max -(32767 digits): a draw prints nothing", INVALID not in lines,
          f"{lines!r}, max holds {len(stored)} characters: {stored[:8]!r}...")
    # Typing on top of the huge text: each keystroke re-reads it.
    xdotool("key", "End")
    harness.type_text("1234567890", 5)
    run.answer("ten digits typed after 32767")
    xdotool("key", "ctrl+a")
    harness.type_text("99")
    run.answer("max back to 99")
    check("max back to 99: stored", run.app.wait_store("max", "99"))
    # The label still holds the huge number until the next draw.
    run.draw()
    _, _, w, h = run.app.geometry(run.session)
    check("after a small draw the window is small again", w < 1000 and h < 1000, f"{w}x{h}")
    run.app.move_to(run.session, 100, 100)
    confirm_field(run, "min", "x")


def interval_checks(run):
    if not confirm_field(run, "interval", "8"):
        return
    for name, text, expected in INTERVAL_CASES:
        run.paste(text, f"interval {name}")
        check(f"interval {name}: the field holds {expected[:12]!r}",
              run.app.wait_store("interval", expected))
    # Typed one key at a time, each intermediate text is judged on its own:
    # '+' and then '-' turn the field into "0" and the 5 lands after it.
    for typed, keys, expected in (("+-5", ["plus", "minus", "5"], "05"),
                                  ("--5", ["minus", "minus", "5"], "05")):
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("key", "--delay", "20", *keys)
        run.answer(f"interval typed {typed!r}")
        check(f"interval typed {typed!r}: the field holds {expected!r}",
              run.app.wait_store("interval", expected))
    xdotool("key", "ctrl+a")
    harness.type_text("0")
    check("interval back to 0", run.app.wait_store("interval", "0"))


def hotkey_checks(run):
    if not confirm_field(run, "hotkey", "ctrl+alt+q"):
        return
    # (name, text pasted, as the line shows it: control characters escaped)
    for name, text, shown in (("NUL", "ctrl+alt+r\x00x", "ctrl+alt+r\\x00x"),
                              ("newline", "ctrl+alt+r\nInvalid input in settings",
                               "ctrl+alt+r\\nInvalid input in settings"),
                              ("escape sequence", "ctrl+\x1b[31malt", "ctrl+\\x1b[31malt"),
                              ("right-to-left mark", "ctrl+alt+\u200fr", "ctrl+alt+\u200fr"),
                              ("Arabic-Indic digit", "ctrl+alt+\u0661", "ctrl+alt+\u0661"),
                              ("fullwidth letter", "ctrl+alt+\uff52", "ctrl+alt+\uff52")):
        since = time.monotonic()
        run.paste(text, f"hotkey {name}")
        check(f"hotkey {name}: reported as not registered, on one line",
              run.app.wait_line("Failed to register new hotkey: " + shown, since, 5.0))
        check(f"hotkey {name}: no other line", run.app.output(since) == [
            "Failed to register new hotkey: " + shown], repr(run.app.output(since)))
    long_text = ("ctrl+" * 600)[:3000]
    since = time.monotonic()
    run.paste(long_text, "3000-character hotkey pasted")
    check("3000-character hotkey: reported as not registered",
          run.app.wait_line("Failed to register new hotkey: " + long_text, since, 5.0))
    check("3000-character hotkey: stored as it stands", run.app.wait_store("hotkey", long_text))

    # The same length typed: every intermediate text is tried in turn.
    xdotool("key", "ctrl+a", "BackSpace")
    since = time.monotonic()
    typed = ("alt+" * 750)[:3000]
    harness.type_text(typed, 1)
    run.answer("3000-character hotkey typed")
    check("3000-character hotkey typed: every keystroke answered in order",
          run.app.wait_line("Failed to register new hotkey: " + typed, since, 30.0),
          f"{time.monotonic() - since:.1f} s for 3000 keystrokes")

    xdotool("key", "ctrl+a")
    harness.type_text("ctrl+alt+r")
    run.answer("hotkey back to ctrl+alt+r")
    check("hotkey back to ctrl+alt+r: stored", run.app.wait_store("hotkey", "ctrl+alt+r"))
    # The range's lower bound is invalid here, so a draw shows as a line.
    check("and the hotkey draws again", INVALID in run.draw(expect_line=True))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    session = harness.xtools.Session()
    # No timer draws; an invalid lower bound makes every draw print a line,
    # so a draw can be seen from outside.
    app = App(binary, "[General]\nmin=x\ninterval=0\n")
    run = None
    try:
        app.map(session)
        run = Run(session, app)
        app.toggle_panel(session)
        run.answer("panel opened")
        range_checks(run)
        interval_checks(run)
        hotkey_checks(run)
        check("the program still runs", app.alive(), app.stderr()[-2000:])
        status = app.close()
        check("closes normally", status == 0, f"status {status}; {app.stderr()[-2000:]}")
        problems = harness.store_problems(app.store())
        check("the store holds the ten keys with their types", not problems, "; ".join(problems))

        # What the edits left behind starts again.
        again = App(binary, home=app.home)
        again.map(session)
        check("starts again from what the edits left", again.alive())
        check("and closes normally", again.close() == 0, again.stderr()[-2000:])
    finally:
        if app.alive():
            app.kill9()
        session.close()
    if run and run.latencies:
        worst = max(run.latencies, key=lambda item: item[1])
        times = sorted(t for _, t in run.latencies)
        print(f"# answers: {len(times)}, median {times[len(times) // 2] * 1000:.1f} ms, "
              f"slowest {worst[1] * 1000:.1f} ms ({worst[0]})")
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
