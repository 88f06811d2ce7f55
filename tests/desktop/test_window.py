#!/usr/bin/python3
"""The program's window as the desktop sees it, checked from outside.

Run inside tests/xsession (a private Xvfb with openbox):
    test_window.py VARTEL_RNG              window, close and store checks,
                                           and the window destroyed by
                                           another client
    test_window.py VARTEL_RNG --screenshot OUT.png
                                           needs XSESSION_COMPOSITOR=1: checks
                                           the translucent card on screen and
                                           saves a screenshot
Each start of the program gets a home folder of its own below $HOME and runs
from a folder without icon.ico in it.
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xsession  # noqa: E402
from xsession import CORNER_RADIUS, SHADOW_PADDING, TIMEOUT, TITLE, Home, check, finish, xtools  # noqa: E402

SETTINGS_KEYS = {"min", "max", "interval", "hotkey", "click_update", "color_gradient",
                 "inverse_gradient", "font_size", "settings_visible", "pos"}


class Program(xsession.Program):
    """One run of the program (xsession's runner) with a private home."""

    def __init__(self, binary, settings_text=None):
        super().__init__(binary, settings=settings_text)

    def read_stdout(self, timeout):
        """What the program printed, waiting up to timeout seconds for a
        complete line when nothing is there yet."""
        return self.wait_output(timeout)

    def finish(self, timeout=TIMEOUT):
        """Waits for the exit; returns the status, or None on a time-out."""
        return self.wait_exit(timeout)

    def settings(self):
        """The stored keys of the [General] group, or None without a file."""
        return self.home.settings() if os.path.exists(self.home.settings_file) else None


def wm_close():
    return subprocess.run(["wmctrl", "-c", TITLE], capture_output=True, text=True)


def start_and_map(session, binary, settings_text=None):
    program = Program(binary, settings_text)
    try:
        win = session.wait_mapped(TITLE, TIMEOUT, alive=program.alive)
    except xtools.Timeout as e:
        check("window is mapped", False, f"{e}; stderr: {program.stderr()!r}")
        program.kill()
        return program, None
    return program, win


def close_and_check_exit(session, program, label):
    result = wm_close()
    check(f"{label}: wmctrl -c finds the window", result.returncode == 0,
          result.stderr.strip())
    status = program.finish()
    check(f"{label}: closing through the window manager exits with status 0",
          status == 0, f"status {status}; stderr: {program.stderr()!r}")
    return status


def window_checks(session, binary):
    program, win = start_and_map(session, binary)
    if win is None:
        return
    check("window is mapped", True)

    state = session.atoms_property(win, "_NET_WM_STATE")
    check("_NET_WM_STATE holds _NET_WM_STATE_ABOVE", "_NET_WM_STATE_ABOVE" in state,
          f"state {state}")

    x, y, w, h = session.root_geometry(win)
    extents = session.cardinals_property(win, "_NET_FRAME_EXTENTS")
    check("the window manager draws no frame (_NET_FRAME_EXTENTS all 0)",
          extents == [0, 0, 0, 0], f"extents {extents}")
    frame = session.root_geometry(session.frame_of(win))
    check("the frame's geometry is the client's", frame == (x, y, w, h),
          f"frame {frame}, client {(x, y, w, h)}")
    motif = session.cardinals_property(win, "_MOTIF_WM_HINTS")
    check("_MOTIF_WM_HINTS asks for no decorations",
          motif is not None and len(motif) >= 3 and motif[0] & 2 and motif[2] == 0,
          f"hints {motif}")

    # The program runs from a folder without icon.ico, so an icon here is
    # the one carried in the binary.
    # The desktop's icon theme would give a lone generic 48x48 image; the
    # program gives its window the 16, 32 and 48-pixel images of its icon.
    icon = session.cardinals_property(win, "_NET_WM_ICON") or []
    sizes, at = set(), 0
    while at + 2 <= len(icon) and icon[at] * icon[at + 1] > 0:
        sizes.add((icon[at], icon[at + 1]))
        at += 2 + icon[at] * icon[at + 1]
    check("the window has the program's own icon without icon.ico in its folder",
          sizes == {(16, 16), (32, 32), (48, 48)}, f"_NET_WM_ICON sizes {sorted(sizes)}")

    check("window is square", w == h and w > 2 * SHADOW_PADDING, f"size {w}x{h}")
    sw, sh = session.screen_size()
    expected = ((sw - w) // 2, (sh - h) // 2)
    check("window is centred on the screen", (x, y) == expected,
          f"at {(x, y)}, expected {expected} on {sw}x{sh}")

    close_and_check_exit(session, program, "first run")
    check("nothing on standard output in normal use", program.stdout() == "",
          repr(program.stdout()))
    stored = program.settings()
    check("the store holds all ten keys after closing",
          stored is not None and set(stored) == SETTINGS_KEYS,
          f"keys {sorted(stored) if stored is not None else 'no file'}")
    if stored:
        defaults = {"min": "0", "max": "99", "interval": "3", "hotkey": "ctrl+alt+r",
                    "click_update": "false", "color_gradient": "false",
                    "inverse_gradient": "false", "font_size": "40",
                    "settings_visible": "false"}
        wrong = {k: (stored.get(k), v) for k, v in defaults.items() if stored.get(k) != v}
        check("a first run stores the defaults", not wrong, f"(stored, expected): {wrong}")
        check("the stored position is where the window was",
              stored.get("pos") == f"@Point({x} {y})",
              f"pos {stored.get('pos')!r}, window at {(x, y)}")


def invalid_range_checks(session, binary):
    # The timer is off so that the only draw is the first one.
    program, win = start_and_map(session, binary, "[General]\nmin=abc\ninterval=0\n")
    if win is None:
        return
    first_line = program.read_stdout(TIMEOUT).partition("\n")[0]
    check("an invalid stored range prints the line at start, flushed at once",
          first_line == "Invalid input in settings", repr(program.stdout()))
    close_and_check_exit(session, program, "invalid range")
    check("and prints nothing else", program.stdout() == "Invalid input in settings\n",
          repr(program.stdout()))
    stored = program.settings() or {}
    check("the invalid text is kept in the store", stored.get("min") == "abc",
          f"min {stored.get('min')!r}")


def screenshot_checks(session, binary, out_path):
    if session.selection_owner("_NET_WM_CM_S0") is None:
        check("a compositor runs (XSESSION_COMPOSITOR=1)", False)
        return
    background = xtools.background()
    program, win = start_and_map(session, binary)
    if win is None:
        return
    x, y, w, h = session.root_geometry(win)
    card_left = (x + SHADOW_PADDING + 6, y + h // 2)

    # Mapped is not painted: wait until the card shows and the picture is
    # the same twice 0.2 s apart, so the compositor has caught up (under load
    # it takes the new window in after the card's first frame has shown).
    last = [None]

    def painted():
        if session.pixel(*card_left) == background:
            return False
        shot = session.pixels(x, y, w, h)
        steady = shot == last[0]
        last[0] = shot
        if not steady:
            time.sleep(0.2)
        return shot if steady else False

    try:
        shot = session.wait_until(painted, TIMEOUT, "the card to be painted", program.alive)
    except xtools.Timeout as e:
        check("the card is painted", False, str(e))
        shot = session.pixels(x, y, w, h)

    def at(px, py):
        return shot[py - y][px - x]

    subprocess.run(["import", "-window", "root", out_path], check=False)
    crop = os.path.splitext(out_path)[0] + "-card.png"
    subprocess.run(["convert", out_path, "-crop", f"{w + 40}x{h + 40}+{x - 20}+{y - 20}",
                    "+repage", "-filter", "point", "-resize", "300%", crop], check=False)
    print(f"# screenshot: {out_path}, enlarged card: {crop}")

    outside = session.pixel(x - 5, y + h // 2)
    check("the desktop shows around the window", xtools.close_enough(outside, background, 2),
          f"{outside} vs {background}")
    corner = at(x + 1, y + 1)
    check("the window itself is transparent (its corner shows the desktop)",
          xtools.close_enough(corner, background, 8), f"{corner} vs {background}")
    inside = at(*card_left)
    check("the card is dark", all(c < 0.6 * b for c, b in zip(inside, background)),
          f"{inside} over {background}")
    check("the card is translucent (the desktop's hue shows through it)",
          inside[2] - inside[0] >= 8 and max(inside) > 15, f"{inside}")
    cut = at(x + SHADOW_PADDING + 1, y + SHADOW_PADDING + 1)
    check("the card's corners are rounded", sum(cut) > sum(inside) + 60,
          f"corner {cut}, card {inside}")
    inner = at(x + SHADOW_PADDING + CORNER_RADIUS, y + SHADOW_PADDING + CORNER_RADIUS)
    check("the card is filled up to its rounded corner",
          xtools.close_enough(inner, inside, 12), f"{inner} vs {inside}")
    shade = at(x + SHADOW_PADDING - 3, y + h // 2)
    check("a shadow surrounds the card",
          sum(inside) < sum(shade) < sum(background) - 12, f"{shade}")
    whites = sum(1 for row in shot for p in row if min(p) > 220)
    check("the number is drawn in white", whites > 20, f"{whites} white pixels")

    close_and_check_exit(session, program, "screenshot run")


def destroyed_window_checks(session, binary):
    """Another client destroys the card's window (XDestroyWindow, as
    `xdotool windowclose` does): the program ends as a close ends it, and
    the next start shows a card again."""
    program, win = start_and_map(session, binary, "[General]\nmin=7\ninterval=0\n")
    if win is None:
        return
    win.destroy()
    session.d.sync()
    status = program.finish(timeout=10)
    check("a window destroyed by another client ends the program with status 0", status == 0,
          f"status {status}; stderr: {program.stderr()!r}")
    stored = program.settings()
    check("the program stored its settings as it ended",
          stored is not None and set(stored) == SETTINGS_KEYS and stored.get("min") == "7",
          f"{stored}")
    again, win = start_and_map(session, binary)
    if win is not None:
        check("the next start shows a card", True)
        close_and_check_exit(session, again, "the start after the destroyed window")


def main():
    args = xtools.command_line(__doc__, screenshot=True)
    session = xtools.Session()
    try:
        if args.screenshot:
            screenshot_checks(session, args.binary, args.screenshot)
        else:
            window_checks(session, args.binary)
            invalid_range_checks(session, args.binary)
            destroyed_window_checks(session, args.binary)
    finally:
        session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
