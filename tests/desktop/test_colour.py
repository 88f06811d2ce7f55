#!/usr/bin/python3
"""The number's colour as it reaches the screen. The label's glyphs are
opaque where they are fully covered, so the cores of the digits carry the
exact colour even on the translucent card, with or without a compositor;
the number itself is read from the accessibility bus.

Run inside tests/xsession and dbus-run-session (see card.py):
    test_colour.py VARTEL_RNG [--screenshot OUT.png]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card  # noqa: E402
from card import Home, Program, check, store_text, xtools  # noqa: E402

WHITE = (255, 255, 255)
# The range 0 to 4 lands each number on one of the gradient's stops.
STOPS = [(255, 0, 0), (255, 128, 0), (255, 255, 0), (128, 255, 0), (0, 200, 0)]
# Fully covered pixels in a digit of the 40-point bold number: dozens.
ENOUGH = 30
DRAWS = 12


def counts(shot, colours):
    found = {c: 0 for c in colours}
    for row in shot:
        for pixel in row:
            if pixel in found:
                found[pixel] += 1
    return found


def shown(session, program, expected_colour):
    """The number on display and the count of each candidate colour in the
    label, once the label shows the colour that its number should have.
    expected_colour maps the number's text to that colour."""
    candidates = set(STOPS) | {WHITE}
    last = {}

    def consistent():
        label = program.number_label()
        number = label.get_name()
        x, y, w, h = Program.extents(label)
        shot = session.pixels(x, y, w, h)
        found = counts(shot, candidates)
        last.update(number=number, found=found, box=(x, y, w, h))
        return (found[expected_colour(number)] >= ENOUGH and label.get_name() == number
                and (number, found))

    result = card.poll(consistent, 5)
    return result or (last.get("number"), last.get("found"))


def gradient_checks(session, binary, inverse, screenshot):
    program = Program(session, binary, Home(store_text(
        min="0", max="4", interval="0", click_update=True, color_gradient=True,
        inverse_gradient=inverse)))
    stops = STOPS[::-1] if inverse else STOPS
    label = "inverted" if inverse else "not inverted"
    seen = set()
    wrong = []
    start = Program.centre(program.number_label())
    for draw in range(DRAWS):
        number, found = shown(session, program, lambda n: stops[int(n)])
        colour = stops[int(number)] if card.is_number(number) else None
        others = {c: k for c, k in (found or {}).items() if c != colour and k}
        if colour is None or found[colour] < ENOUGH or others:
            wrong.append((number, colour, found))
        seen.add(number)
        if draw == 0 and screenshot:
            save_card(session, program, screenshot)
        card.xdotool("mousemove", *start, "click", 1)
    check(f"{label}: each drawn number's digits carry its stop's exact colour, and no other stop's",
          not wrong, f"(number, expected, counts): {wrong}")
    check(f"{label}: several numbers were drawn", len(seen) >= 2, f"seen {sorted(seen)}")
    program.kill()


def one_value_checks(session, binary):
    program = Program(session, binary, Home(store_text(
        min="3", max="3", interval="0", color_gradient=True)))
    number, found = shown(session, program, lambda n: WHITE)
    check("a one-value range is drawn white with the gradient on",
          number == "3" and found[WHITE] >= ENOUGH and not any(found[c] for c in STOPS),
          f"number {number!r}, counts {found}")
    program.kill()


def save_card(session, program, out_path):
    x, y, w, h = program.geometry()
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", out_path],
                   check=False)
    print(f"# screenshot of the card: {out_path}")


def main():
    args = xtools.command_line(__doc__, screenshot=True)
    binary, screenshot = args.binary, args.screenshot

    def colour_checks(session):
        for inverse in (False, True):
            gradient_checks(session, binary, inverse, screenshot if not inverse else None)
        one_value_checks(session, binary)

    session = xtools.Session()
    composited = session.selection_owner("_NET_WM_CM_S0") is not None
    print(f"# {'with' if composited else 'without'} a compositor")
    try:
        Program.guarded("colour checks", colour_checks, session)
    finally:
        session.close()
    return card.finish()


if __name__ == "__main__":
    sys.exit(main())
