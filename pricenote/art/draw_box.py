#!/usr/bin/env python3
"""Draws the retail box shown by Pricenote: 147 x 197 pixels, 256 colours.

The box is described in PostScript below and rasterised by Ghostscript
(anti-aliased, 1 point = 1 pixel); the colours are then mapped onto a fixed
256-entry palette (a 6x6x6 colour cube and a grey ramp) and written as an
8-bit Windows bitmap. The bottom-left pixel is the background colour, which
the form treats as transparent.

The same box at twice the size (294 x 394, 2 pixels to the point), for
screens of two device pixels to a pixel, goes to box@2x.bmp beside OUTPUT.

Usage: draw_box.py [OUTPUT]   (default: ../resources/box.bmp beside this file)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 147, 197

POSTSCRIPT = r"""
%!PS
/bg { 0.753 0.753 0.753 setrgbcolor } def
bg 0 0 147 197 rectfill
% box faces: front, right side, top (a slanted view)
/front { newpath 10 8 moveto 112 8 lineto 112 170 lineto 10 170 lineto closepath } def
/side  { newpath 112 8 moveto 136 22 lineto 136 186 lineto 112 170 lineto closepath } def
/top   { newpath 10 170 moveto 112 170 lineto 136 186 lineto 34 186 lineto closepath } def
0.06 0.30 0.20 setrgbcolor front fill
0.03 0.18 0.12 setrgbcolor side fill
0.20 0.48 0.34 setrgbcolor top fill
0 setgray 1 setlinewidth front stroke side stroke top stroke
% a lit band across the front
0.85 0.70 0.25 setrgbcolor 10 118 102 22 rectfill
0.60 0.45 0.10 setrgbcolor newpath 112 118 moveto 136 132 lineto 136 154 lineto 112 140 lineto closepath fill
% a shield emblem
0.90 0.90 0.86 setrgbcolor
newpath 61 108 moveto 45 102 lineto 45 78 lineto 61 62 lineto 77 78 lineto 77 102 lineto closepath fill
0.06 0.30 0.20 setrgbcolor
newpath 61 102 moveto 51 98 lineto 51 80 lineto 61 70 lineto 71 80 lineto 71 98 lineto closepath fill
/Helvetica-Bold findfont 15 scalefont setfont
0.06 0.30 0.20 setrgbcolor 17 124 moveto (Stonewarden) show
/Helvetica-Bold findfont 10 scalefont setfont
1 1 1 setrgbcolor 19 150 moveto (SPECIAL EDITION) show
/Helvetica findfont 9 scalefont setfont
0.85 0.85 0.80 setrgbcolor 34 40 moveto (LUMBERVALE) show
/Helvetica findfont 7 scalefont setfont
0.70 0.80 0.74 setrgbcolor 30 24 moveto (for the desktop) show
showpage
"""


def palette():
    """The 256 colours: a 6x6x6 cube, then 40 greys between its levels."""
    colours = []
    levels = [0, 51, 102, 153, 204, 255]
    for r in levels:
        for g in levels:
            for b in levels:
                colours.append((r, g, b))
    for i in range(40):
        v = round(i * 255 / 39)
        colours.append((v, v, v))
    colours[-1] = (192, 192, 192)  # the dialog grey of the background
    return colours


def render_ppm(scale):
    width, height = WIDTH * scale, HEIGHT * scale
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "box.ps")
        out = os.path.join(tmp, "box.ppm")
        with open(src, "w") as f:
            f.write(POSTSCRIPT)
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                        "-r%d" % (72 * scale), "-g%dx%d" % (width, height), "-dTextAlphaBits=4",
                        "-dGraphicsAlphaBits=4", "-sOutputFile=" + out, src], check=True)
        data = open(out, "rb").read()
    # "P6", width, height, maximum, each ended by white space; comments start with '#'
    fields, pos = [], 0
    while len(fields) < 4:
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        m = re.match(rb"\s*(\S+)\s", data[pos:])
        fields.append(m.group(1))
        pos += m.end()
    return data[pos:pos + width * height * 3]


def nearest(pal, rgb, cache):
    hit = cache.get(rgb)
    if hit is None:
        hit = min(range(len(pal)),
                  key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], rgb)))
        cache[rgb] = hit
    return hit


def write_bmp8(path, pixels_top_down, pal, width, height):
    row = (width + 3) & ~3
    bits = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        line = bytes(pixels_top_down[y * width:(y + 1) * width])
        bits += line + b"\0" * (row - width)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(bits), 3780, 3780,
                       256, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + bits)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "box.bmp")
    pal = palette()
    cache = {}
    for scale, path in ((1, out), (2, out[:-len(".bmp")] + "@2x.bmp")):
        rgb = render_ppm(scale)
        pixels = [nearest(pal, tuple(rgb[i:i + 3]), cache) for i in range(0, len(rgb), 3)]
        write_bmp8(path, pixels, pal, WIDTH * scale, HEIGHT * scale)


if __name__ == "__main__":
    main()
