#!/usr/bin/python3
"""Without a compositor the window is cut to the card's rounded shape; with
one it keeps its translucent margin and the card's shadow; the program
follows a compositor that starts and stops while it runs.

    test_card_shape.py VARTEL_RNG OUT_DIR

Run inside tests/xsession without XSESSION_COMPOSITOR: the test
starts and stops picom itself. Leaves card-no-compositor.png and
card-compositor.png (the card enlarged three times) in OUT_DIR.
"""

import os
import subprocess
import sys
import tempfile

from desktop_checks import (CORNER_RADIUS, SHADOW_PADDING, TIMEOUT, Program, background, check,
                            close_enough, finish, screenshot, wait_mapped, wait_steady, xtools)

CM_SELECTION = "_NET_WM_CM_S0"


def start_picom(session):
    config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    config.close()
    picom = subprocess.Popen(["picom", "--backend", "xrender", "--config", config.name],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.wait_selection_owner(CM_SELECTION, TIMEOUT, alive=lambda: picom.poll() is None)
    return picom


def main():
    binary, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    desk = background()
    session = xtools.Session()
    if not check("no compositor runs at the start", session.selection_owner(CM_SELECTION) is None):
        return finish()

    program = Program([binary])
    win = wait_mapped(session, program)
    if win is None:
        return finish()
    rect = x, y, w, h = session.root_geometry(win)
    card_left = (SHADOW_PADDING + 6, h // 2)
    margin = (SHADOW_PADDING - 4, h // 2)
    cut_corner = (SHADOW_PADDING + 1, SHADOW_PADDING + 1)
    inner_corner = (SHADOW_PADDING + CORNER_RADIUS, SHADOW_PADDING + CORNER_RADIUS)

    def at(shot, point):
        return shot[point[1]][point[0]]

    def masked(shot):
        return at(shot, card_left) != desk and at(shot, margin) == desk

    shot = wait_steady(session, rect, masked, "without a compositor, the margin shows the desktop", program)
    if shot:
        check("without a compositor, the margin shows the desktop, not black", True)
        check("without a compositor, the card's corners are cut round",
              at(shot, cut_corner) == desk, f"{at(shot, cut_corner)}")
        check("without a compositor, the card is filled up to its rounded corner",
              close_enough(at(shot, inner_corner), at(shot, card_left), 4),
              f"{at(shot, inner_corner)} vs {at(shot, card_left)}")
        check("without a compositor, the card is dark", sum(at(shot, card_left)) < 120, f"{at(shot, card_left)}")
        screenshot(os.path.join(out_dir, "card-no-compositor.png"), rect)

    picom = start_picom(session)
    try:
        def shadowed(shot):
            shade = at(shot, margin)
            return sum(at(shot, card_left)) < sum(shade) < sum(desk) - 12

        shot = wait_steady(session, rect, shadowed, "with a compositor, the shadow comes back", program)
        if shot:
            check("with a compositor, the shadow comes back", True)
            inside = at(shot, card_left)
            check("with a compositor, the card is translucent (the desktop's hue shows through)",
                  inside[2] - inside[0] >= 8, f"{inside}")
            check("with a compositor, the window's corner is transparent",
                  close_enough(at(shot, (1, 1)), desk, 8), f"{at(shot, (1, 1))}")
            screenshot(os.path.join(out_dir, "card-compositor.png"), rect)
    finally:
        picom.terminate()
        picom.wait(timeout=TIMEOUT)
    try:
        session.wait_until(lambda: session.selection_owner(CM_SELECTION) is None, TIMEOUT,
                           "the compositor to go")
    except xtools.Timeout as e:
        check("the compositor goes", False, str(e))

    shot = wait_steady(session, rect, masked, "after the compositor stops, the mask is back", program)
    if shot:
        check("after the compositor stops, the mask is back", True)
        check("after the compositor stops, the corners are cut round again",
              at(shot, cut_corner) == desk, f"{at(shot, cut_corner)}")

    status = program.close()
    check("closing through the window manager exits with status 0", status == 0,
          f"status {status}; output {program.printed()!r}")
    session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
