#!/usr/bin/python3
"""A scripted session of the sanitizer build, for its leak check at exit.

    /usr/bin/python3 tests/xsession tests/hardening/leak_session.py BUILD-ASAN/src/vartel-rng

Start, edits of every field, the check boxes and the slider, drags, hotkey
presses, reset, close. The program's LeakSanitizer runs when it exits and
makes the exit status non-zero on a leak; AddressSanitizer and
UndefinedBehaviorSanitizer stop it at the first fault. Either shows in the
status and in its standard error, which is printed on failure.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import App, check, xdotool  # noqa: E402

CHECK_BOXES = ("click_update", "color_gradient", "inverse_gradient")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    args = parser.parse_args()
    session = harness.xtools.Session()
    app = App(os.path.abspath(args.binary), "[General]\ninterval=1\n")
    responder = harness.Responder(session)
    try:
        app.map(session)
        app.toggle_panel(session)
        for field, text in (("min", "-5"), ("max", "123456"), ("interval", "x"),
                            ("hotkey", "ctrl+alt+t")):
            app.focus_control(session, field)
            xdotool("key", "ctrl+a")
            harness.type_text(text, 2)
        check("edits reach the store", app.wait_store("hotkey", "ctrl+alt+t")
              and app.wait_store("interval", "0"))
        for name in CHECK_BOXES:
            app.focus_control(session, name)
            xdotool("key", "space")
        app.focus_control(session, "font_size")
        xdotool("key", "--delay", "5", *(["Right"] * 15), *(["Left"] * 5))
        check("check boxes and slider reach the store", app.wait_store("font_size", "50")
              and all(app.wait_store(name, "true") for name in CHECK_BOXES), str(app.store()))
        # Back to the font size that the panel's layout was measured with.
        xdotool("key", "--delay", "5", *(["Left"] * 10))
        check("slider back at 40", app.wait_store("font_size", "40"))
        app.focus_control(session, "reset")
        xdotool("key", "space")
        check("reset reaches the store", app.wait_store("max", "99") and app.wait_store("hotkey", "ctrl+alt+r"),
              str(app.store()))
        x, y, _, _ = app.geometry(session)
        for i in range(5):
            xdotool("mousemove", x + 40, y + 40, "mousedown", "1",
                    "mousemove_relative", "--", 7, 3, "mousemove_relative", "--", -4, 5, "mouseup", "1")
            x, y, _, _ = app.geometry(session)
        for _ in range(20):
            xdotool("key", "ctrl+alt+r")
        app.toggle_panel(session)
        check("the program answered throughout", responder.settle(app.win, 30.0) is not None)
        status = app.close(120.0)
        stderr = app.stderr()
        reports = [line for line in stderr.splitlines()
                   if "Sanitizer" in line or "runtime error" in line]
        check("closes with status 0: no leak, no sanitizer report", status == 0 and not reports,
              f"status {status}\n{stderr[-6000:]}")
    finally:
        if app.alive():
            app.kill9()
        session.close()
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
