#!/usr/bin/python3
"""Draws the wizard's bitmaps and writes them as BMP files.

    /usr/bin/python3 tools/draw-bitmaps.py [OUTPUT-DIR]

OUTPUT-DIR defaults to resources/data/bitmap beside this script. Writes
  REG256.bmp         119 x 258, 8 bits per pixel: the product box, the side
                     picture of the pages and dialogs
  REG256@2x.bmp      the same drawn at 238 x 516, for screens of two device
                     pixels to a pixel
  1STSCREENBOLD.bmp  245 x 16, 4 bits per pixel: the bold heading of the
                     intro dialog
  2027.bmp           582 x 529, 1 bit per pixel: the tri-fold self-mailer
                     form of the print view
Only the standard library is used; the text comes from a 5 x 7 pixel font
kept below, so the output is the same on every machine.
"""

import os
import struct
import sys

# 5 x 7 capitals, digits and a few signs; each row is five bits, left first.
FONT = {
    "A": "01110 10001 10001 11111 10001 10001 10001",
    "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110",
    "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111",
    "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111",
    "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110",
    "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001",
    "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001",
    "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110",
    "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101",
    "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110",
    "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110",
    "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010",
    "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 01010 00100 00100 00100 00100",
    "Z": "11111 00001 00010 00100 01000 10000 11111",
    "0": "01110 10001 10011 10101 11001 10001 01110",
    "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111",
    "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010",
    "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110",
    "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110",
    "9": "01110 10001 10001 01111 00001 00010 01100",
    " ": "00000 00000 00000 00000 00000 00000 00000",
    ".": "00000 00000 00000 00000 00000 01100 01100",
    ",": "00000 00000 00000 00000 01100 00100 01000",
    ":": "00000 01100 01100 00000 01100 01100 00000",
    "-": "00000 00000 00000 11111 00000 00000 00000",
    "/": "00000 00001 00010 00100 01000 10000 00000",
    "&": "01100 10010 10100 01000 10101 10010 01101",
    "'": "01100 00100 01000 00000 00000 00000 00000",
    "#": "01010 01010 11111 01010 11111 01010 01010",
}


class Canvas:
    """A picture of palette indexes, row 0 at the top."""

    def __init__(self, width, height, fill=0):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, color):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = color

    def rect(self, x0, y0, x1, y1, color):
        """Fills x0..x1-1, y0..y1-1."""
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.pixels[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = color

    def frame(self, x0, y0, x1, y1, color, thickness=1):
        self.rect(x0, y0, x1, y0 + thickness, color)
        self.rect(x0, y1 - thickness, x1, y1, color)
        self.rect(x0, y0, x0 + thickness, y1, color)
        self.rect(x1 - thickness, y0, x1, y1, color)

    def hline(self, x0, x1, y, color, dash=0):
        for x in range(x0, x1):
            if dash == 0 or (x // dash) % 2 == 0:
                self.put(x, y, color)

    def text(self, x, y, words, color, scale=1, bold=False):
        """Draws `words` with its top left at (x, y); returns the width. A
        bold text is `bold` pixels wider a stroke (True: one)."""
        advance = 6 * scale + int(bold)
        for i, ch in enumerate(words.upper()):
            glyph = FONT.get(ch, FONT[" "]).split()
            for gy, bits in enumerate(glyph):
                for gx, bit in enumerate(bits):
                    if bit != "1":
                        continue
                    px = x + i * advance + gx * scale
                    py = y + gy * scale
                    self.rect(px, py, px + scale + int(bold), py + scale, color)
        return len(words) * advance - (scale if words else 0)


def text_width(words, scale=1, bold=False):
    advance = 6 * scale + int(bold)
    return len(words) * advance - (scale if words else 0)


def write_bmp(path, canvas, bits, palette):
    """Writes a bottom-up, uncompressed BMP with a 40-byte header."""
    colors = 1 << bits
    assert len(palette) == colors
    stride = ((canvas.width * bits + 31) // 32) * 4
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray(stride)
        for x, index in enumerate(canvas.pixels[y]):
            if bits == 8:
                row[x] = index
            elif bits == 4:
                row[x // 2] |= (index & 0xF) << (4 if x % 2 == 0 else 0)
            else:
                row[x // 8] |= (index & 1) << (7 - x % 8)
        rows.append(bytes(row))
    image = b"".join(rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    # 2835 pixels per metre is 72 dots per inch.
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, bits, 0,
                       len(image), 2835, 2835, colors, colors)
    with open(path, "wb") as out:
        out.write(header + info + table + image)


def blend(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def draw_reg256(path, s=1):
    """The box picture, drawn at s pixels to each of its 119 x 258 (s = 2:
    the picture for screens of two device pixels to a pixel)."""
    # Palette: 64 steps each of sky, box red, box side, and light/gold.
    sky = [blend((16, 40, 112), (176, 208, 240), i / 63) for i in range(64)]
    red = [blend((96, 8, 16), (232, 56, 48), i / 63) for i in range(64)]
    side = [blend((24, 24, 40), (120, 120, 150), i / 63) for i in range(64)]
    gold = [blend((120, 88, 16), (255, 248, 208), i / 63) for i in range(64)]
    palette = sky + red + side + gold
    SKY, RED, SIDE, GOLD = 0, 64, 128, 192
    width, height = 119 * s, 258 * s
    c = Canvas(width, height)
    for y in range(height):
        c.rect(0, y, width, y + 1, SKY + 63 - (y * 63) // (height - 1))

    # The box: front face, right side in perspective, lid on top.
    fx0, fx1, fy0, fy1, depth = 12 * s, 88 * s, 40 * s, 214 * s, 18 * s
    for y in range(fy0, fy1):
        shade = 20 + (y - fy0) * 40 // (fy1 - fy0)
        c.rect(fx0, y, fx1, y + 1, RED + 63 - shade)
    for x in range(depth):
        top = fy0 - x * 2 // 3
        bottom = fy1 - x * 2 // 3
        c.rect(fx1 + x, top, fx1 + x + 1, bottom, SIDE + 30 - x // s)
    lid = depth * 2 // 3
    for y in range(lid):
        c.rect(fx0 + (lid - y) * 3 // 2, fy0 - 1 - y, fx1 + depth - y * 3 // 2,
               fy0 - y, RED + 63 - y // s)
    c.frame(fx0, fy0, fx1, fy1, RED + 5, s)

    # Label of the box.
    bold = True if s == 1 else s
    c.rect(fx0 + 4 * s, fy0 + 10 * s, fx1 - 4 * s, fy0 + 12 * s, GOLD + 50)
    for i, word in enumerate(("STONE", "WARDEN")):
        w = text_width(word, 2 * s, bold=bold)
        c.text(fx0 + (fx1 - fx0 - w) // 2, fy0 + (20 + i * 20) * s, word, GOLD + 63, 2 * s,
               bold=bold)
    c.rect(fx0 + 4 * s, fy0 + 62 * s, fx1 - 4 * s, fy0 + 64 * s, GOLD + 50)
    w = text_width("SPECIAL EDITION", s)
    c.text(fx0 + (fx1 - fx0 - w) // 2, fy0 + 70 * s, "SPECIAL EDITION", GOLD + 60, s)
    # A shield emblem.
    cx, top = (fx0 + fx1) // 2, fy0 + 88 * s
    for dy in range(46 * s):
        half = 18 * s if dy < 26 * s else max(0, 18 * s - (dy - 26 * s))
        c.rect(cx - half, top + dy, cx + half, top + dy + 1, GOLD + 20 + dy // (2 * s))
    c.rect(cx - 2 * s, top + 6 * s, cx + 2 * s, top + 38 * s, RED + 40)
    c.rect(cx - 12 * s, top + 16 * s, cx + 12 * s, top + 20 * s, RED + 40)
    w = text_width("LUMBERVALE", s)
    c.text(fx0 + (fx1 - fx0 - w) // 2, fy1 - 16 * s, "LUMBERVALE", GOLD + 63, s)

    # Floor and shadow.
    for y in range(fy1, height):
        c.rect(0, y, width, y + 1, SIDE + 50 - (y - fy1) // (2 * s))
    for y in range(fy1, fy1 + 10 * s):
        c.rect(fx0 + (y - fy1), y, fx1 + depth - (y - fy1) // 2, y + 1, SIDE + 10)
    w = text_width("REGISTER", s)
    c.text((width - w) // 2, 14 * s, "REGISTER", GOLD + 63, s)
    c.text((width - text_width("TODAY", s)) // 2, 24 * s, "TODAY", GOLD + 63, s)
    write_bmp(path, c, 8, palette)


# The 16 colours of the standard VGA palette, in their usual order.
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def draw_heading(path):
    width, height = 245, 16
    c = Canvas(width, height, fill=7)  # dialog grey
    words = "ONLINE REGISTRATION"
    w = text_width(words, 2, bold=True)
    x = (width - w) // 2
    c.text(x + 1, 2, words, 8, 2, bold=True)  # shadow
    c.text(x, 1, words, 4, 2, bold=True)      # navy
    write_bmp(path, c, 4, VGA16)


def draw_mailer(path):
    width, height = 582, 529
    BLACK, WHITE = 0, 1
    c = Canvas(width, height, fill=WHITE)
    c.frame(0, 0, width, height, BLACK, 2)
    third = height // 3
    for y in (third, 2 * third):
        c.hline(8, width - 8, y, BLACK, dash=6)
        c.text(width - 8 - text_width("FOLD HERE"), y - 10, "FOLD HERE", BLACK)

    # Top panel: the sender.
    c.text(16, 14, "FROM:", BLACK, 2, bold=True)
    for i in range(4):
        c.hline(16, 300, 50 + i * 26, BLACK)
    c.frame(width - 96, 14, width - 16, 104, BLACK, 2)
    for i, line in enumerate(("PLACE", "STAMP", "HERE")):
        c.text(width - 56 - text_width(line) // 2, 36 + i * 14, line, BLACK)

    # Middle panel: the address of the registration service.
    y0 = third + 20
    title = "BUSINESS REPLY MAIL"
    c.text((width - text_width(title, 3, True)) // 2, y0, title, BLACK, 3, bold=True)
    sub = "POSTAGE WILL BE PAID BY ADDRESSEE"
    c.text((width - text_width(sub)) // 2, y0 + 32, sub, BLACK)
    for i, line in enumerate(("LUMBERVALE", "ATTN: PRODUCT REGISTRATION")):
        c.text(180, y0 + 60 + i * 22, line, BLACK, 2, bold=(i == 0))
    for i in range(64):
        tall = 16 if i % 3 == 0 else 8
        c.rect(150 + i * 4, y0 + 128 - tall, 152 + i * 4, y0 + 128, BLACK)
    for i in range(6):
        c.rect(24, y0 + 60 + i * 10, 140, y0 + 65 + i * 10, BLACK)

    # Bottom panel: the registration form.
    y0 = 2 * third + 14
    heading = "REGISTRATION FORM"
    c.text((width - text_width(heading, 2, True)) // 2, y0, heading, BLACK, 2, bold=True)
    labels = [("NAME", "COMPANY"), ("ADDRESS", ""), ("CITY", "STATE"), ("ZIP", "COUNTRY"),
              ("PHONE", "E-MAIL")]
    for row, (left, right) in enumerate(labels):
        y = y0 + 30 + row * 26
        c.text(16, y, left, BLACK)
        c.hline(80, 280 if right else width - 16, y + 8, BLACK)
        if right:
            c.text(296, y, right, BLACK)
            c.hline(360, width - 16, y + 8, BLACK)
    write_bmp(path, c, 1, [(0, 0, 0), (255, 255, 255)])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "data",
                                                             "bitmap")
    os.makedirs(out, exist_ok=True)
    draw_reg256(os.path.join(out, "REG256.bmp"))
    draw_reg256(os.path.join(out, "REG256@2x.bmp"), 2)
    draw_heading(os.path.join(out, "1STSCREENBOLD.bmp"))
    draw_mailer(os.path.join(out, "2027.bmp"))


if __name__ == "__main__":
    main()
