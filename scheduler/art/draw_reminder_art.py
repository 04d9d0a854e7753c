#!/usr/bin/env python3
"""Draws the pictures of the reminder program.

- bitmap 129 (resources/data/bitmap/129.bmp): 421 x 116 pixels, 16 colours,
  blue bold text on the grey dialog colour, the reminder's message;
- the program icon (resources/data/icon/scheduler-128.png): 32 x 32 with
  an alpha channel, a bell over a clipboard.

Ghostscript rasterises the PostScript below (anti-aliased, 1 point = 1
pixel). The message is wrapped to the picture's width by the PostScript
itself; its anti-aliased edges map onto a 16-entry ramp from the grey to
the blue, written as a 4-bit Windows bitmap.

Usage: draw_reminder_art.py [RESOURCE_DATA_DIR]   (default: ../../resources/data)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 421, 116
GREY = (192, 192, 192)
BLUE = (0, 0, 160)

MESSAGE = ("This is to remind you to register your product.  Please take a moment to "
           "register now.  Registering this product entitles you to important warranty "
           "and update notifications you may not otherwise become aware of.")
CLOSING = " It only takes a minute, so register now!"


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def message_postscript():
    words = " ".join(ps_string(w) for w in MESSAGE.split(" "))
    return r"""
%%!PS
0.753 0.753 0.753 setrgbcolor 0 0 %(w)d %(h)d rectfill
0 0 0.627 setrgbcolor
/Helvetica-Bold findfont 12.5 scalefont setfont
/left 6 def /right %(w)d 6 sub def /lead 15 def
/y %(h)d 16 sub def
/x left def
/space ( ) stringwidth pop def
/newline { /y y lead sub def /x left def } def
/word {
  dup stringwidth pop x add right gt x left gt and { newline } if
  x y moveto dup show stringwidth pop x add space add /x exch def
} def
[ %(words)s ] { word } forall
newline newline
left y moveto %(closing)s show
showpage
""" % {"w": WIDTH, "h": HEIGHT, "words": words, "closing": ps_string(CLOSING)}


ICON_POSTSCRIPT = r"""
%!PS
% a clipboard
0.55 0.36 0.16 setrgbcolor 5 2 20 26 rectfill
1 1 1 setrgbcolor 7 4 16 20 rectfill
0.5 setgray 10 28 10 3 rectfill
0.2 0.2 0.6 setrgbcolor 1 setlinewidth
9 19 moveto 21 19 lineto 9 15 moveto 21 15 lineto 9 11 moveto 18 11 lineto stroke
% a bell
0.95 0.75 0.10 setrgbcolor
newpath 17 8 moveto 31 8 lineto 29 11 lineto 29 18 lineto
27 22 24 24 24 24 curveto 21 24 19 22 19 18 curveto 19 11 lineto closepath fill
0.55 0.40 0.05 setrgbcolor 0.8 setlinewidth
newpath 17 8 moveto 31 8 lineto 29 11 lineto 29 18 lineto
27 22 24 24 24 24 curveto 21 24 19 22 19 18 curveto 19 11 lineto closepath stroke
newpath 24 6.5 2 0 360 arc fill
showpage
"""


def gs(postscript, device, size, out):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.ps")
        with open(src, "w") as f:
            f.write(postscript)
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                        "-r72", "-g%dx%d" % size, "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                        "-sOutputFile=" + out, src], check=True)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        m = re.match(rb"\s*(\S+)\s", data[pos:])
        fields.append(m.group(1))
        pos += m.end()
    w, h = int(fields[1]), int(fields[2])
    return data[pos:pos + w * h * 3]


def write_bmp4(path, indices, pal):
    row = ((WIDTH * 4 + 31) // 32) * 4
    bits = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        line = bytearray(row)
        for x in range(WIDTH):
            v = indices[y * WIDTH + x]
            line[x // 2] |= v << 4 if x % 2 == 0 else v
        bits += line
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 0, len(bits), 3780, 3780, 16, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + bits)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources", "data")
    pal = [tuple(round(g + (b - g) * i / 15) for g, b in zip(GREY, BLUE)) for i in range(16)]
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "129.ppm")
        gs(message_postscript(), "ppmraw", (WIDTH, HEIGHT), ppm)
        rgb = read_ppm(ppm)
    indices = []
    for i in range(0, len(rgb), 3):
        t = 1.0 - rgb[i + 1] / GREY[1]  # how far the pixel went from grey towards the blue
        indices.append(max(0, min(15, round(t * 15))))
    os.makedirs(os.path.join(data, "bitmap"), exist_ok=True)
    write_bmp4(os.path.join(data, "bitmap", "129.bmp"), indices, pal)
    os.makedirs(os.path.join(data, "icon"), exist_ok=True)
    gs(ICON_POSTSCRIPT, "pngalpha", (32, 32), os.path.join(data, "icon", "scheduler-128.png"))


if __name__ == "__main__":
    main()
