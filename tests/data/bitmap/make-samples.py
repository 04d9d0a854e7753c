#!/usr/bin/python3
"""Writes the small bitmap samples of the picture tests into this folder.

    /usr/bin/python3 tests/data/bitmap/make-samples.py

Good samples are 2 x 2 pictures: red top left, green top right, blue bottom
left, white bottom right. Damaged ones are each wrong in one way.
"""

import os
import struct

RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
TOP, BOTTOM = (RED, GREEN), (BLUE, WHITE)


def file_header(body, bits_offset):
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + bits_offset)


def info(width, height, bits, compression=0, image=0, used=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image, 0, 0,
                       used, 0)


def table(colors, entry=4):
    return b"".join(bytes((b, g, r, 0)[:entry]) for (r, g, b) in colors)


def rows8(lines):
    return b"".join(bytes(line) + b"\0\0" for line in lines)  # 2 bytes padded to 4


def bmp(header, colors, bits):
    body = header + colors + bits
    return file_header(body, len(header) + len(colors)) + body


def write(name, data):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as out:
        out.write(data)


palette4 = [RED, GREEN, BLUE, WHITE]
# 8 bits, bottom-up (the last row first), four colours used.
good8 = bmp(info(2, 2, 8, used=4), table(palette4), rows8([[2, 3], [0, 1]]))
write("good-8bit.bmp", good8)
# Top-down (negative height).
write("top-down.bmp", bmp(info(2, -2, 8, used=4), table(palette4), rows8([[0, 1], [2, 3]])))
# 24 bits, no colour table.
row24 = lambda px: b"".join(bytes((b, g, r)) for (r, g, b) in px) + b"\0\0"
write("good-24bit.bmp", bmp(info(2, 2, 24), b"", row24(BOTTOM) + row24(TOP)))
# The older 12-byte core header with 3-byte colour entries, 1 bit per pixel.
core = struct.pack("<IHHHH", 12, 2, 2, 1, 1)
write("core-1bit.bmp", bmp(core, table([(0, 0, 0), WHITE], 3), b"\x40\0\0\0\x80\0\0\0"))
# 4 bits with the full 16-entry table that device bitmaps take.
pal16 = palette4 + [(0, 0, 0)] * 12
write("good-4bit.bmp", bmp(info(2, 2, 4), table(pal16), b"\x23\0\0\0\x01\0\0\0"))

# Damaged.
write("not-a-bitmap.bmp", b"XX" + good8[2:])
write("truncated.bmp", good8[:-3])
write("header-only.bmp", good8[:14 + 20])
write("unknown-header.bmp", bmp(struct.pack("<I", 56) + info(2, 2, 8, used=4)[4:] + b"\0" * 16,
                                table(palette4), rows8([[2, 3], [0, 1]])))
write("compressed.bmp", bmp(info(2, 2, 8, compression=1, used=4), table(palette4),
                            b"\x02\x02\x00\x00\x02\x00\x00\x01"))
write("huge-colour-count.bmp", bmp(info(2, 2, 8, used=0xFFFFFFFF), table(palette4),
                                   rows8([[2, 3], [0, 1]])))
write("zero-width.bmp", bmp(info(0, 2, 8, used=4), table(palette4), rows8([[2, 3], [0, 1]])))
write("huge-size.bmp", bmp(info(0x7FFFFFFF, 0x7FFFFFFF, 8, used=4), table(palette4),
                           rows8([[2, 3], [0, 1]])))
write("odd-depth.bmp", bmp(info(2, 2, 7, used=4), table(palette4), rows8([[2, 3], [0, 1]])))
