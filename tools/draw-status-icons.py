#!/usr/bin/env python3
"""Draws the icons of the modem progress dialog as 32x32, 16-colour .ico
files: resources/data/icon/<id>.ico for ids 2014, 2016, 2017 to 2021 and
2035. Plain Python, no imaging library: run it again after changing a
picture here and commit the files it writes.

  2014  telephone on a modem (checking for the modem, reply received)
  2016  the same with a lit indicator (connected)
  2035  the same with a further mark (network login done)
  2017, 2018  computer and telephone pole, outgoing flashes (sending)
  2019, 2020  the same with incoming flashes (receiving)
  2021  telephone with a red indicator (idle)
"""
import os
import struct
import sys

# The standard 16-colour palette (index: (r, g, b)).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARKRED, DARKGREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)
CLEAR = None
SIZE = 32


class Canvas:
    def __init__(self):
        self.px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), c)


def modem(cv, indicator):
    """A modem box with a telephone handset on top."""
    cv.rect(3, 19, 28, 27, SILVER)
    cv.frame(3, 19, 28, 27, BLACK)
    cv.line(4, 27, 28, 27, GREY)
    for i, x in enumerate(range(7, 25, 4)):
        cv.rect(x, 23, x + 1, 24, indicator if i == 0 else GREY)
    # Handset: two ear pieces joined by a grip.
    cv.rect(5, 13, 10, 17, BLACK)
    cv.rect(21, 13, 26, 17, BLACK)
    cv.rect(7, 10, 24, 12, BLACK)
    cv.line(8, 11, 23, 11, GREY)
    cv.rect(12, 15, 19, 18, DARKRED)


def telephone(cv, indicator):
    """A desk telephone with a dial and an indicator lamp."""
    cv.rect(5, 16, 26, 27, OLIVE)
    cv.frame(5, 16, 26, 27, BLACK)
    cv.rect(4, 10, 27, 13, BLACK)
    cv.rect(4, 13, 8, 16, BLACK)
    cv.rect(23, 13, 27, 16, BLACK)
    cv.frame(12, 18, 19, 25, BLACK)
    cv.rect(13, 19, 18, 24, WHITE)
    cv.rect(15, 21, 16, 22, BLACK)
    cv.rect(22, 23, 24, 25, indicator)


def computer_and_pole(cv, flashes, incoming):
    """A computer on the left, a telephone pole on the right, flashes."""
    cv.rect(1, 14, 12, 23, SILVER)
    cv.frame(1, 14, 12, 23, BLACK)
    cv.rect(3, 16, 10, 20, NAVY)
    cv.rect(0, 25, 13, 28, SILVER)
    cv.frame(0, 25, 13, 28, BLACK)
    cv.rect(25, 4, 26, 30, OLIVE)
    cv.rect(21, 7, 30, 8, OLIVE)
    cv.put(21, 6, BLACK)
    cv.put(30, 6, BLACK)
    cv.line(12, 26, 24, 29, BLACK)
    colour = YELLOW if not incoming else CYAN
    for i in range(3):
        x = 14 + i * 3 + (1 if flashes else 0)
        y = 12 - i * 2
        if incoming:
            cv.line(x + 2, y - 2, x, y + 2, colour)
            cv.put(x, y + 3, colour)
            cv.put(x - 1, y + 2, colour)
        else:
            cv.line(x, y + 2, x + 2, y - 2, colour)
            cv.put(x + 2, y - 3, colour)
            cv.put(x + 3, y - 2, colour)
    if flashes:
        cv.rect(14, 4, 15, 5, colour)
        cv.rect(20, 14, 21, 15, colour)


def icon_2014(cv): modem(cv, GREY)
def icon_2016(cv): modem(cv, GREEN)
def icon_2035(cv):
    modem(cv, GREEN)
    cv.rect(22, 1, 29, 8, BLUE)   # the login mark: a tick in a box
    cv.line(23, 5, 25, 7, WHITE)
    cv.line(25, 7, 28, 2, WHITE)
def icon_2017(cv): computer_and_pole(cv, False, False)
def icon_2018(cv): computer_and_pole(cv, True, False)
def icon_2019(cv): computer_and_pole(cv, False, True)
def icon_2020(cv): computer_and_pole(cv, True, True)
def icon_2021(cv): telephone(cv, RED)

ICONS = {2014: icon_2014, 2016: icon_2016, 2017: icon_2017, 2018: icon_2018,
         2019: icon_2019, 2020: icon_2020, 2021: icon_2021, 2035: icon_2035}


def ico_bytes(cv):
    """One 32x32 4-bit image: header, directory entry, BITMAPINFOHEADER,
    palette, XOR bits (bottom-up), AND mask (1 = transparent)."""
    xor = bytearray()
    mask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        row = cv.px[y]
        for x in range(0, SIZE, 2):
            a = row[x] if row[x] is not None else 0
            b = row[x + 1] if row[x + 1] is not None else 0
            xor.append((a << 4) | b)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                       len(xor) + len(mask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + bytes(mask)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return header + entry + image


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out = os.path.join(root, "resources", "data", "icon")
    os.makedirs(out, exist_ok=True)
    for ident, draw in sorted(ICONS.items()):
        cv = Canvas()
        draw(cv)
        with open(os.path.join(out, "%d.ico" % ident), "wb") as f:
            f.write(ico_bytes(cv))
    return 0


if __name__ == "__main__":
    sys.exit(main())
