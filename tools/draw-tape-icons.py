#!/usr/bin/python3
"""Draws the tape marks of the printed self-mailer as 32x32, 16-colour .ico
files:

    /usr/bin/python3 tools/draw-tape-icons.py [OUTPUT-DIR]

OUTPUT-DIR defaults to resources/data/icon beside this script. Writes
  2039.ico  a strip of tape across, with the word "Tape" (the top mark)
  2040.ico  the same strip turned a quarter left, "Tape" reading from the
            bottom up (the side marks)
The .ico form and the palette are those of draw-status-icons.py; only the
standard library is used, so the output is the same on every machine.
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "status_icons", os.path.join(HERE, "draw-status-icons.py"))
icons = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(icons)

# "Tape" in a 5 x 8 pixel face: a capital and three small letters, the "p"
# with its descender.
GLYPHS = {
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100", "00000"],
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111", "00000"],
    "p": ["00000", "00000", "11110", "10001", "10001", "11110", "10000", "10000"],
    "e": ["00000", "00000", "01110", "10001", "11111", "10000", "01110", "00000"],
}


def tape_across(cv):
    """A silver strip with a black edge across the middle, "Tape" on it."""
    cv.rect(1, 10, 30, 21, icons.SILVER)
    cv.frame(1, 10, 30, 21, icons.BLACK)
    # Torn ends: every other pixel of the outer columns left clear.
    for y in range(10, 22, 2):
        cv.put(1, y, icons.CLEAR)
        cv.put(30, y, icons.CLEAR)
    x = 5
    for ch in "Tape":
        for gy, bits in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(bits):
                if bit == "1":
                    cv.put(x + gx, 12 + gy, icons.BLACK)
        x += 6


def turned_left(cv):
    """tape_across turned a quarter to the left: tops of the letters face
    left and the word reads from the bottom up."""
    across = icons.Canvas()
    tape_across(across)
    for y in range(icons.SIZE):
        for x in range(icons.SIZE):
            cv.px[icons.SIZE - 1 - x][y] = across.px[y][x]


ICONS = {2039: tape_across, 2040: turned_left}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "resources", "data",
                                                             "icon")
    os.makedirs(out, exist_ok=True)
    for ident, draw in sorted(ICONS.items()):
        cv = icons.Canvas()
        draw(cv)
        with open(os.path.join(out, "%d.ico" % ident), "wb") as f:
            f.write(icons.ico_bytes(cv))
    return 0


if __name__ == "__main__":
    sys.exit(main())
