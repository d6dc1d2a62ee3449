#!/usr/bin/env python3
"""Draws the device page's pictures into images/ (small PNGs, standard library only):
    python3 win/YQEUtility/res/make_images.py
- the drive tree's 18 x 18 icons (240-245): drive and cartridge, normal and selected;
- the busy animation's frames, small 20 x 20 (252-259) and large 39 x 39 (232-239): a ring of eight
  dots whose bright dot moves on by one place per frame;
- the message box's 32 x 32 icons (902 error, 903 information, 904 question, 905 warning);
- the media pane's cartridge picture (260, 210 x 210) and warning mark (261, 16 x 16);
- the drive pane's picture of the drive unit (164, 210 x 210);
- the program's mark (901, 32 x 32): a cartridge disc on a blue rounded square, as the skin's title
  icon shows it.
Bitmaps are 24-bit; black is their transparent colour, so no drawn part of them is pure black.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

BLACK = (0, 0, 0)
GREY = (0x8F, 0x8F, 0x8F)
LIGHT = (0xDC, 0xDC, 0xDC)
DARK = (0x3A, 0x3A, 0x3A)
ORANGE = (0x00, 0x78, 0xD8)[::-1]
BLUE = (0x2D, 0x6C, 0xDF)
RED = (0xD8, 0x2E, 0x2E)
YELLOW = (0xF0, 0xC0, 0x20)
GREEN = (0x3C, 0xB0, 0x5A)
WHITE = (0xFA, 0xFA, 0xFA)


class Picture:
    def __init__(self, w, h, back=BLACK, alpha=False):
        self.w, self.h, self.alpha = w, h, alpha
        fill = back + ((0,) if alpha else ())
        self.px = [[fill for _ in range(w)] for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c + ((255,) if self.alpha else ())

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1.0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, c)

    def triangle(self, c):
        for y in range(2, self.h - 2):
            half = (y - 2) * (self.w / 2 - 2) / (self.h - 4)
            self.rect(int(self.w / 2 - half), y, int(math.ceil(self.w / 2 + half)), y + 1, c)

    def save(self, name):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        colour = 6 if self.alpha else 2

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, colour, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


def drive(selected):
    p = Picture(18, 18)
    face = LIGHT if selected else GREY
    p.rect(1, 4, 17, 14, face)
    p.rect(2, 5, 16, 13, DARK)
    p.rect(4, 8, 14, 10, face)
    p.rect(13, 11, 15, 12, GREEN)
    return p


def cartridge(selected):
    p = Picture(18, 18)
    face = ORANGE if selected else LIGHT
    p.rect(3, 2, 15, 16, face)
    p.rect(5, 4, 13, 9, DARK)
    p.disc(9, 12, 2, DARK)
    return p


def ring(size, frame):
    p = Picture(size, size)
    centre = size / 2
    radius = size * 0.36
    dot = size * 0.09
    for i in range(8):
        angle = 2 * math.pi * i / 8 - math.pi / 2
        age = (frame - i) % 8
        colour = ORANGE if age == 0 else tuple(max(0x30, v - 0x18 * age) for v in LIGHT)
        p.disc(centre + radius * math.cos(angle), centre + radius * math.sin(angle), dot * (1.3 if age == 0 else 1), colour)
    return p


def icon(kind):
    p = Picture(32, 32, alpha=True)
    if kind == "warning":
        p.triangle(YELLOW)
        p.rect(15, 10, 18, 22, DARK)
        p.rect(15, 24, 18, 27, DARK)
        return p
    p.disc(16, 16, 14.5, {"error": RED, "information": BLUE, "question": BLUE}[kind])
    if kind == "error":
        p.line(10, 10, 22, 22, WHITE, 3.5)
        p.line(22, 10, 10, 22, WHITE, 3.5)
    elif kind == "information":
        p.disc(16, 9, 2.2, WHITE)
        p.rect(14, 13, 19, 25, WHITE)
    else:
        for i in range(0, 181, 6):
            a = math.radians(180 + i)
            p.disc(16 + 5 * math.cos(a), 12 + 5 * math.sin(a), 1.6, WHITE)
        p.line(21, 12, 16, 17, WHITE, 3)
        p.rect(15, 17, 18, 20, WHITE)
        p.disc(16.5, 24, 2, WHITE)
    return p


def cartridge_picture():
    p = Picture(210, 210, back=(0x26, 0x26, 0x26))
    p.rect(30, 20, 180, 190, (0x50, 0x50, 0x54))
    p.rect(36, 26, 174, 184, (0x6A, 0x6A, 0x70))
    p.rect(60, 40, 150, 100, DARK)
    p.rect(66, 46, 144, 94, (0x9A, 0xA0, 0xA8))
    p.disc(105, 145, 28, DARK)
    p.disc(105, 145, 10, GREY)
    p.rect(36, 26, 60, 40, ORANGE)
    return p


def drive_picture():
    p = Picture(210, 210, back=(0x26, 0x26, 0x26))
    p.rect(10, 60, 200, 150, (0x50, 0x50, 0x54))
    p.rect(14, 64, 196, 146, (0x6A, 0x6A, 0x70))
    p.rect(30, 90, 150, 104, DARK)
    p.rect(160, 88, 184, 100, GREY)
    p.disc(172, 124, 6, GREEN)
    p.rect(14, 64, 196, 70, (0x9A, 0xA0, 0xA8))
    return p


def warning_mark():
    p = Picture(16, 16)
    p.triangle(YELLOW)
    p.rect(7, 5, 9, 11, DARK)
    p.rect(7, 12, 9, 14, DARK)
    return p


def utility_mark():
    p = Picture(32, 32, alpha=True)
    p.rect(4, 0, 28, 32, BLUE)
    p.rect(0, 4, 32, 28, BLUE)
    for cx, cy in ((4, 4), (28, 4), (4, 28), (28, 28)):
        p.disc(cx, cy, 4, BLUE)
    p.disc(16, 16, 12, WHITE)
    p.disc(16, 16, 8.8, BLUE)
    p.disc(16, 16, 3.2, WHITE)
    return p


def main():
    os.makedirs(OUT, exist_ok=True)
    drive(False).save("241-drive.png")
    drive(True).save("240-drive-selected.png")
    drive(False).save("242-drive-spare.png")
    cartridge(False).save("244-cartridge.png")
    cartridge(True).save("243-cartridge-selected.png")
    cartridge(False).save("245-cartridge-spare.png")
    for frame in range(8):
        ring(20, frame).save("%d-busy-small-%d.png" % (252 + frame, frame))
        ring(39, frame).save("%d-busy-large-%d.png" % (232 + frame, frame))
    for number, kind in ((902, "error"), (903, "information"), (904, "question"), (905, "warning")):
        icon(kind).save("%d-%s.png" % (number, kind))
    cartridge_picture().save("260-cartridge-picture.png")
    warning_mark().save("261-warning-mark.png")
    drive_picture().save("164-drive-picture.png")
    utility_mark().save("901-utility.png")


if __name__ == "__main__":
    main()
