#!/usr/bin/python3
"""The card stays whole on screen while the panel opens and closes under a
compositor.

Run inside tests/xsession with XSESSION_COMPOSITOR=1:
    test_panel_repaint.py VARTEL_RNG

The panel is opened and closed many times with right clicks; after each
refit, once the picture on screen holds still, no pixel of the card may
show the desktop: picom has been seen to keep the area that the card had
before it grew showing the desktop, for good. The desktop is painted a
colour that nothing of the card comes near, even blended with it.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_window import close_and_check_exit, start_and_map  # noqa: E402
from xsession import CORNER_RADIUS, SHADOW_PADDING, TIMEOUT, check, finish, xtools  # noqa: E402

TOGGLES = 40
TOLERANCE = 40


def desktop_pixels_in_card(shot, w, h, background):
    """(x, y) within the window of each pixel of the card, its rounded
    corners left out, that shows the desktop."""
    left, top = SHADOW_PADDING, SHADOW_PADDING
    right, bottom = w - SHADOW_PADDING, h - SHADOW_PADDING
    found = []
    for py in range(top, bottom):
        for px in range(left, right):
            # The corner squares hold the rounding; the rest is all card.
            in_corner_x = px < left + CORNER_RADIUS or px >= right - CORNER_RADIUS
            in_corner_y = py < top + CORNER_RADIUS or py >= bottom - CORNER_RADIUS
            if in_corner_x and in_corner_y:
                continue
            if all(abs(c - b) <= TOLERANCE for c, b in zip(shot[py][px], background)):
                found.append((px, py))
    return found


def main():
    args = xtools.command_line(__doc__)
    session = xtools.Session()
    try:
        if session.selection_owner("_NET_WM_CM_S0") is None:
            check("a compositor runs (XSESSION_COMPOSITOR=1)", False)
            return finish()
        background = xtools.background()
        # No timer: the picture changes only when the panel does.
        program, win = start_and_map(session, args.binary, "[General]\ninterval=0\n")
        if win is None:
            return finish()

        def steady_shot(geometry):
            """The window's pixels once two looks half a second apart agree."""
            last = [None]

            def same_twice():
                shot = session.pixels(*geometry)
                steady = shot == last[0]
                last[0] = shot
                if not steady:
                    time.sleep(0.5)
                return shot if steady else False
            return session.wait_until(same_twice, TIMEOUT, "the picture to hold still", program.alive)

        def lasting_fault(geometry):
            """The card's pixels that show the desktop and still do two
            seconds later (a compositor that lags behind catches up)."""
            bad = desktop_pixels_in_card(steady_shot(geometry), geometry[2], geometry[3], background)
            if bad:
                time.sleep(2)
                bad = desktop_pixels_in_card(steady_shot(geometry), geometry[2], geometry[3], background)
            return bad

        faults = []
        try:
            geometry = session.root_geometry(win)
            # Mapped is not painted: the first look waits for the card.
            x, y, w, h = geometry
            session.wait_until(lambda: session.pixel(x + SHADOW_PADDING + 6, y + h // 2) != background,
                               TIMEOUT, "the card to be painted", program.alive)
            for toggle in range(TOGGLES + 1):
                bad = lasting_fault(geometry)
                if bad:
                    xs = [p[0] for p in bad]
                    ys = [p[1] for p in bad]
                    faults.append(f"look {toggle} ({geometry[2]}x{geometry[3]}): {len(bad)} pixels, "
                                  f"x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}")
                    if len(faults) == 1:
                        out = os.path.abspath("panel-repaint-fault.png")
                        subprocess.run(["import", "-window", "root", out], check=False)
                        print(f"# screenshot of the first fault: {out}")
                if toggle == TOGGLES:
                    break
                # Inside the card's left padding, level with the number: the
                # card itself, whether the panel is open or not.
                x, y, w, h = geometry
                subprocess.run(["xdotool", "mousemove", str(x + SHADOW_PADDING + 7),
                                str(y + SHADOW_PADDING + 30), "click", "3"], check=True)
                before = geometry
                session.wait_until(lambda: session.root_geometry(win)[2:] != before[2:],
                                   TIMEOUT, "the window to refit", program.alive)
                # A panel that would leave the screen moves the window too.
                geometry = session.wait_until_still(lambda: session.root_geometry(win), TIMEOUT,
                                                    program.alive)
        except xtools.Timeout as e:
            check("the panel opens and closes", False, str(e))
        check(f"no pixel of the card shows the desktop in {TOGGLES + 1} looks, "
              f"the panel opened and closed {TOGGLES} times",
              not faults, "; ".join(faults))
        close_and_check_exit(session, program, "repaint run")
    finally:
        session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
