#!/usr/bin/env python3
"""Draws the log page's pictures into images/ (small PNGs, standard library only):
    python3 win/YQEUtility/res/make_log_images.py
- the line kinds' 19 x 19 list icons: 229 information, 230 warning, 228 error, drawn on the list's
  transparent colour 0x3B3B3B;
- the same kinds' 16 x 16 icons of the detail dialog: 906 information, 907 warning, 908 error.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
BACK = (0x3B, 0x3B, 0x3B)
WHITE = (0xFA, 0xFA, 0xFA)
KINDS = {  # kind: colour, mark
    "information": ((0x2D, 0x6C, 0xDF), "i"),
    "warning": ((0xF0, 0xC0, 0x20), "!"),
    "error": ((0xD8, 0x2E, 0x2E), "x"),
}


def png(path, size, pixels, alpha):
    rows = b""
    for y in range(size):
        rows += b"\0" + b"".join(bytes(pixels[y][x]) for x in range(size))
    kind = 6 if alpha else 2

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, kind, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def mark_at(mark, x, y, c, size):
    u, v = x - c, y - c
    s = size / 19
    if mark == "i":
        return (abs(u) <= 1.2 * s and -1 * s <= v <= 5 * s) or (abs(u) <= 1.2 * s and -5 * s <= v <= -3 * s)
    if mark == "!":
        return (abs(u) <= 1.2 * s and -6 * s <= v <= 1 * s) or (abs(u) <= 1.2 * s and 3 * s <= v <= 5 * s)
    return abs(abs(u) - abs(v)) <= 1.2 * s and abs(u) <= 4.5 * s


def draw(name, size, kind, alpha):
    colour, mark = KINDS[kind]
    c = (size - 1) / 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            inside = (x - c) ** 2 + (y - c) ** 2 <= (size / 2 - 0.5) ** 2
            if not inside:
                row.append((0, 0, 0, 0) if alpha else BACK)
                continue
            rgb = WHITE if mark_at(mark, x, y, c, size) else colour
            row.append(rgb + (255,) if alpha else rgb)
        pixels.append(row)
    png(os.path.join(OUT, name), size, pixels, alpha)


os.makedirs(OUT, exist_ok=True)
for number, kind in ((229, "information"), (230, "warning"), (228, "error")):
    draw("%d-log-%s.png" % (number, kind), 19, kind, False)
for number, kind in ((906, "information"), (907, "warning"), (908, "error")):
    draw("%d-log-%s.png" % (number, kind), 16, kind, True)
