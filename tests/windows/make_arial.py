"""Writes arial.ttf and arialbd.ttf into a folder: Debian's Liberation Sans,
which has Arial's metrics, renamed to the family "Arial".

Wine has no Arial, and Qt 6.8's DirectWrite font database ignores wine's font
replacements, so under wine the program's "Arial" would fall back to a serif
face of other widths. Under the family's own name, DirectWrite finds the
stand-in as a Windows user's program finds Arial.

    make_arial.py OUTPUT_DIR
"""
import pathlib
import sys

from fontTools.ttLib import TTFont

LIBERATION = pathlib.Path("/usr/share/fonts/truetype/liberation2")
FACES = {"arial.ttf": ("LiberationSans-Regular.ttf", "Regular"),
         "arialbd.ttf": ("LiberationSans-Bold.ttf", "Bold")}


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    for name, (source, style) in FACES.items():
        font = TTFont(LIBERATION / source)
        full = "Arial" if style == "Regular" else f"Arial {style}"
        # Family, full name, PostScript name, and the typographic family.
        names = {1: "Arial", 4: full, 6: full.replace(" ", "-"), 16: "Arial", 3: f"{full} (Liberation Sans)"}
        for record in font["name"].names:
            if record.nameID in names:
                record.string = names[record.nameID]
        font.save(output / name)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
