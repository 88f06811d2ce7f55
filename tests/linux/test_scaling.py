#!/usr/bin/python3
"""The window at device-pixel ratios 1, 1.5 and 2 (QT_SCALE_FACTOR): its
size follows the sizing formula in logical pixels, so on screen it is the
factor times the size at ratio 1; the card, its shadow margin and the
number scale with it, and the number's edges stay sharp (drawn at the
screen's resolution, not enlarged).

    test_scaling.py VARTEL_RNG OUT_DIR

Run inside tests/xsession with XSESSION_COMPOSITOR=1. Leaves
scale-1.png, scale-1.5.png and scale-2.png (the window at its real size) in
OUT_DIR.
"""

import os
import sys

from desktop_checks import (SHADOW_PADDING, Program, background, check, finish, screenshot, wait_mapped,
                            wait_steady, xtools)

FACTORS = (1, 1.5, 2)
# A range of one number, so that every run shows the same digits.
SETTINGS = "[General]\nmin=88\nmax=88\ninterval=0\n"


def luminance(pixel):
    r, g, b = pixel
    return (299 * r + 587 * g + 114 * b) // 1000


def measure(session, binary, factor, out_dir):
    program = Program([binary], env={"QT_SCALE_FACTOR": str(factor)}, settings=SETTINGS)
    win = wait_mapped(session, program)
    if win is None:
        return None
    rect = x, y, w, h = session.root_geometry(win)
    margin = round(SHADOW_PADDING * factor)
    desk = background()

    def painted(shot):
        return any(min(p) > 220 for row in shot for p in row) and shot[h // 2][margin + 2] != desk

    shot = wait_steady(session, rect, painted, f"the card is painted at {factor}", program)
    result = None
    if shot:
        card_edge = shot[h // 2][margin + max(2, round(2 * factor))]
        shadow = shot[h // 2][margin - max(2, round(3 * factor))]
        white_rows = [r for r, row in enumerate(shot) if any(min(p) > 220 for p in row)]
        jumps = max(abs(luminance(row[i]) - luminance(row[i + 1])) for row in shot for i in range(w - 1))
        result = {"size": (w, h), "card_edge": card_edge, "shadow": shadow,
                  "digit_height": white_rows[-1] - white_rows[0] + 1 if white_rows else 0, "jump": jumps}
        screenshot(os.path.join(out_dir, f"scale-{factor:g}.png"), rect, margin=10, zoom=100)
    status = program.close()
    check(f"at {factor:g}, closing exits with status 0", status == 0, f"status {status}")
    return result


def main():
    binary, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    session = xtools.Session()
    if not check("a compositor runs (XSESSION_COMPOSITOR=1)", session.selection_owner("_NET_WM_CM_S0")):
        return finish()

    results = {factor: measure(session, binary, factor, out_dir) for factor in FACTORS}
    base = results[1]
    if not check("the window is measured at every factor", all(results.values())):
        return finish()
    desk = background()
    for factor, r in results.items():
        w, h = r["size"]
        expected = base["size"][0] * factor
        # Font metrics are whole logical pixels at each factor, so the side
        # may differ from the exact product by a logical pixel.
        check(f"at {factor:g}, the window is {factor:g} times its size at 1 ({w}x{h})",
              w == h and abs(w - expected) <= factor + 0.5, f"{w}x{h}, expected about {expected:g}")
        check(f"at {factor:g}, the card starts {factor:g} x {SHADOW_PADDING} pixels in",
              sum(r["card_edge"]) < sum(r["shadow"]) < sum(desk),
              f"card {r['card_edge']}, shadow {r['shadow']}, desktop {desk}")
        check(f"at {factor:g}, the number is {factor:g} times as tall",
              abs(r["digit_height"] - base["digit_height"] * factor) <= 2 * factor,
              f"{r['digit_height']} rows, {base['digit_height']} at 1")
        # An enlarged picture blurs each edge over two pixels or more; drawn
        # at the screen's resolution, white meets the dark card within one.
        check(f"at {factor:g}, the number's edges are sharp", r["jump"] >= 170,
              f"largest step between neighbours {r['jump']}")
    session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
