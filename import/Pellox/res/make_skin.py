#!/usr/bin/env python3
"""Draws the control library's skin bitmaps (dark look) into skin/ and lists them in skin.rc2.

Every bitmap is a 24-bit PNG named after its resource id and role; skin.rc2 names each one for the
library's resource script. Only the standard library is used, so the script runs anywhere:
    python3 import/Pellox/res/make_skin.py
The colours follow the library's dark look: backgrounds 0x262626, text 0xDCDCDC, frames 0x4E4E4E,
the highlight 0xD87800 (a COLORREF: blue 0xD8, green 0x78, red 0x00). Black stands for "transparent"
in the images that image lists cut with black as their mask colour, so no drawn part uses pure black
there.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "skin")


def rgb(colorref):
    """A COLORREF (0x00BBGGRR) as an (r, g, b) triple."""
    return (colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF)


BACK = rgb(0x262626)
TEXT = rgb(0xDCDCDC)
FRAME = rgb(0x4E4E4E)
HIGHLIGHT = rgb(0xD87800)
DIM = rgb(0x8F8F8F)
DARK = rgb(0x1E1E1E)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def shade(c, d):
    return tuple(max(1, min(255, x + d)) for x in c)


class Canvas:
    def __init__(self, w, h, fill=BACK):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c, cover=1.0):
        if 0 <= x < self.w and 0 <= y < self.h and cover > 0:
            self.px[y][x] = c if cover >= 1 else mix(self.px[y][x], c, cover)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1):
            self.put(x, y0, c)
            self.put(x, y1 - 1, c)
        for y in range(y0, y1):
            self.put(x0, y, c)
            self.put(x1 - 1, y, c)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        n = max(1, y1 - y0 - 1)
        for y in range(y0, y1):
            c = mix(top, bottom, (y - y0) / n)
            for x in range(x0, x1):
                self.put(x, y, c)

    def hgradient(self, x0, y0, x1, y1, left, right):
        n = max(1, x1 - x0 - 1)
        for x in range(x0, x1):
            c = mix(left, right, (x - x0) / n)
            for y in range(y0, y1):
                self.put(x, y, c)

    def box(self, x0, y0, x1, y1, top, bottom, edge, round_corners=True):
        """A face: a vertical gradient inside a one-pixel frame, its corners softened."""
        self.vgradient(x0, y0, x1, y1, top, bottom)
        self.frame(x0, y0, x1, y1, edge)
        if round_corners:
            for x, y in ((x0, y0), (x1 - 1, y0), (x0, y1 - 1), (x1 - 1, y1 - 1)):
                self.put(x, y, mix(self.px[y][x], BACK, 0.6))

    def shape(self, inside, c, x0=0, y0=0, x1=None, y1=None):
        """Fills the pixels a predicate covers, with 4 x 4 samples a pixel for soft edges."""
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
                self.put(x, y, c, hits / 16)

    def polygon(self, points, c):
        def inside(px, py):
            sign = None
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
                if cross != 0:
                    s = cross > 0
                    if sign is None:
                        sign = s
                    elif s != sign:
                        return False
            return True
        self.shape(inside, c)

    def disc(self, cx, cy, r, c):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)

    def ring(self, cx, cy, r, width, c):
        self.shape(lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)

    def line(self, points, width, c):
        """A polyline of the given width."""
        def inside(px, py):
            for (ax, ay), (bx, by) in zip(points, points[1:]):
                dx, dy = bx - ax, by - ay
                t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy or 1)))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                if qx * qx + qy * qy <= (width / 2.0) ** 2:
                    return True
            return False
        self.shape(inside, c)

    def transposed(self):
        t = Canvas(self.h, self.w)
        for y in range(self.h):
            for x in range(self.w):
                t.px[x][y] = self.px[y][x]
        return t

    def png(self):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


BITMAPS = []  # (id, file name, canvas)


def emit(rid, role, canvas):
    BITMAPS.append((rid, "%d-%s.png" % (rid, role), canvas))


STATES = ("disabled", "hover", "pressed", "normal")  # draw state index 0-3


# ---- shared sets ------------------------------------------------------------------------------

def face_colours(style, control_state, state):
    """Top, bottom and frame colours of a push-button face."""
    if state == 0:
        return shade(BACK, 8), shade(BACK, 4), shade(FRAME, -16)
    if style == 1:  # the accented (default) button
        base = {1: (30, 140, 230), 2: (0, 92, 170), 3: (0, 120, 216)}[state]
        return shade(base, 18), shade(base, -12), shade(base, 30)
    base = {1: shade(FRAME, 16), 2: shade(BACK, 10), 3: FRAME}[state]
    if style == 2:  # the flat button: darker, framed
        base = shade(base, -14)
    edge = HIGHLIGHT if state == 2 else shade(base, 24)
    if style == 3:
        edge = shade(edge, 10)
    if control_state == 1:  # latched on: the highlight frame
        edge = HIGHLIGHT
    return shade(base, 10), shade(base, -8), edge


def button_face(style, size, control_state, state):
    w, h = {0: (64, 26), 1: (64, 38), 2: (64, 52), 3: (180, 26)}[size]
    c = Canvas(w, h)
    top, bottom, edge = face_colours(style, control_state, state)
    c.box(0, 0, w, h, top, bottom, edge)
    if style == 3:
        c.frame(1, 1, w - 1, h - 1, shade(top, 12))
    if control_state == 1:
        c.frame(1, 1, w - 1, h - 1, shade(HIGHLIGHT, -40))
    return c


def button_faces():
    for style in range(4):
        for size in range(3):
            for state in range(4):
                emit(5000 + style * 12 + size * 4 + state, "button-s%d-z%d-%s" % (style, size, STATES[state]),
                     button_face(style, size, 0, state))
    for state in range(4):
        emit(5048 + state, "button-s2-wide-%s" % STATES[state], button_face(2, 3, 0, state))
    for size in range(3):
        for state in range(4):
            emit(5052 + size * 4 + state, "button-s1-z%d-on-%s" % (size, STATES[state]), button_face(1, size, 1, state))
            emit(5064 + size * 4 + state, "button-s3-z%d-on-%s" % (size, STATES[state]), button_face(3, size, 1, state))


def mark_box(state):
    """Frame and fill of a check box or radio button in a draw state."""
    return {0: (shade(FRAME, -20), shade(BACK, 4)), 1: ((120, 170, 230), DARK), 2: (HIGHLIGHT, (20, 40, 60)),
            3: (shade(FRAME, 30), DARK)}[state]


def ink(state):
    return shade(DIM, -40) if state == 0 else TEXT


def check_marks():
    for checked in range(2):
        for state in range(4):
            edge, fill = mark_box(state)
            c = Canvas(18, 18)
            c.rect(2, 2, 16, 16, fill)
            c.frame(2, 2, 16, 16, edge)
            if checked:
                c.line([(5, 9), (8, 12), (13, 5.5)], 2.0, ink(state))
            emit(5100 + checked * 4 + state, "check-%s-%s" % ("on" if checked else "off", STATES[state]), c)
    for checked in range(2):
        for state in range(4):
            edge, fill = mark_box(state)
            c = Canvas(18, 18)
            c.disc(9, 9, 7, edge)
            c.disc(9, 9, 6, fill)
            if checked:
                c.disc(9, 9, 3.2, ink(state))
            emit(5110 + checked * 4 + state, "radio-%s-%s" % ("on" if checked else "off", STATES[state]), c)


def down_arrow(c, cx, cy, half, colour):
    c.polygon([(cx - half, cy - half / 2.0), (cx + half, cy - half / 2.0), (cx, cy + half / 2.0 + 0.5)], colour)


def combo_buttons():
    for size, n in ((0, 24), (1, 26)):
        for state in range(4):
            top, bottom, edge = face_colours(0, 0, state)
            c = Canvas(n, n)
            c.box(0, 0, n, n, top, bottom, edge, round_corners=False)
            down_arrow(c, n / 2.0, n / 2.0, 4, ink(state))
            emit(5120 + size * 4 + state, "combo-z%d-%s" % (size, STATES[state]), c)


def arrow_square(state, forward):
    """An 18 x 18 scroll arrow of a horizontal bar, left or right (a vertical bar's are transposed)."""
    back = {0: shade(BACK, 6), 1: shade(FRAME, 10), 2: HIGHLIGHT, 3: shade(BACK, 16)}[state]
    c = Canvas(18, 18, back)
    colour = ink(state) if state != 2 else WHITE
    if forward:
        c.polygon([(7, 5), (12, 9), (7, 13)], colour)
    else:
        c.polygon([(11, 5), (6, 9), (11, 13)], colour)
    return c


def thumb_colour(state):
    return {1: shade(FRAME, 34), 2: HIGHLIGHT, 3: shade(FRAME, 14)}[state]


def scroll_parts(base, vertical):
    def out(rid, role, c):
        emit(rid, role, c.transposed() if vertical else c)
    kind = "vscroll" if vertical else "hscroll"
    first, second = ("up", "down") if vertical else ("left", "right")
    for state in range(4):
        out(base + state, "%s-%s-%s" % (kind, first, STATES[state]), arrow_square(state, False))
        out(base + 16 + state, "%s-%s-%s" % (kind, second, STATES[state]), arrow_square(state, True))
    for i, state in enumerate((1, 2, 3)):
        body = thumb_colour(state)
        # End caps: the outer column is the thumb's edge, rows 3-14 are the thumb (the bar is 18 high).
        cap = Canvas(2, 18)
        cap.rect(0, 3, 2, 15, body)
        cap.rect(0, 4, 1, 14, shade(body, 18))
        out(base + 4 + i, "%s-thumb-start-%s" % (kind, STATES[state]), cap)
        middle = Canvas(2, 18)
        middle.rect(0, 3, 2, 15, body)
        middle.rect(0, 3, 2, 4, shade(body, 18))
        out(base + 7 + i, "%s-thumb-body-%s" % (kind, STATES[state]), middle)
        grip = Canvas(10, 18)
        grip.rect(0, 3, 10, 15, body)
        grip.rect(0, 3, 10, 4, shade(body, 18))
        for x in (2, 5, 8):
            grip.rect(x, 6, x + 1, 12, shade(body, 40))
        out(base + 10 + i, "%s-thumb-grip-%s" % (kind, STATES[state]), grip)
        end = Canvas(2, 18)
        end.rect(0, 3, 2, 15, body)
        end.rect(1, 4, 2, 14, shade(body, -18))
        out(base + 13 + i, "%s-thumb-end-%s" % (kind, STATES[state]), end)
    track = Canvas(2, 18, shade(BACK, 4))
    track.rect(0, 0, 2, 1, shade(BACK, -8))
    out(base + 20, "%s-track" % kind, track)


def tree_glyphs():
    for plus in range(2):
        for state in range(4):
            c = Canvas(11, 11)
            edge = {0: shade(FRAME, -16), 1: (120, 170, 230), 2: HIGHLIGHT, 3: shade(FRAME, 40)}[state]
            c.rect(0, 0, 11, 11, DARK if state != 2 else (20, 40, 60))
            c.frame(0, 0, 11, 11, edge)
            c.rect(2, 5, 9, 6, ink(state))
            if plus:
                c.rect(5, 2, 6, 9, ink(state))
            emit(5300 + plus * 4 + state, "tree-%s-%s" % ("plus" if plus else "minus", STATES[state]), c)


CAPTION_ACTIVE = (58, 58, 58)
CAPTION_INACTIVE = (44, 44, 44)


def caption_glyph(c, button, colour):
    if button == 0:  # minimize
        c.rect(4, 10, 12, 12, colour)
    elif button == 1:  # maximize
        c.frame(3, 3, 13, 13, colour)
        c.rect(3, 3, 13, 5, colour)
    elif button == 2:  # close
        c.line([(4, 4), (12, 12)], 1.8, colour)
        c.line([(12, 4), (4, 12)], 1.8, colour)
    else:  # restore
        c.frame(6, 3, 13, 10, colour)
        c.rect(6, 3, 13, 5, colour)
        c.rect(3, 6, 10, 13, c.px[8][1])
        c.frame(3, 6, 10, 13, colour)
        c.rect(3, 6, 10, 8, colour)


def caption_buttons():
    names = ("min", "max", "close", "restore")
    for active in range(2):
        band = CAPTION_ACTIVE if active else CAPTION_INACTIVE
        for button in range(4):
            for state in range(4):
                back = band
                if state == 1:
                    back = (200, 40, 50) if button == 2 else shade(band, 30)
                elif state == 2:
                    back = (140, 20, 30) if button == 2 else HIGHLIGHT
                c = Canvas(16, 16, back)
                colour = {0: shade(band, 40), 1: WHITE, 2: WHITE, 3: TEXT if active else DIM}[state]
                caption_glyph(c, button, colour)
                emit(5400 + active * 16 + button * 4 + state,
                     "caption-%s-%s-%s" % (names[button], "active" if active else "inactive", STATES[state]), c)


# ---- bitmaps of single classes ------------------------------------------------------------------

HEADER_TOP, HEADER_BOTTOM = shade(FRAME, 4), shade(BACK, 14)


def header_parts():
    for rid, role, up in ((601, "header-sort-down", False), (602, "header-sort-up", True)):
        c = Canvas(11, 11)
        c.vgradient(0, 0, 11, 11, mix(HEADER_TOP, HEADER_BOTTOM, 0.3), mix(HEADER_TOP, HEADER_BOTTOM, 0.7))
        if up:
            c.polygon([(5.5, 3), (9.5, 8), (1.5, 8)], TEXT)
        else:
            c.polygon([(1.5, 3), (9.5, 3), (5.5, 8)], TEXT)
        emit(rid, role, c)
    centre = Canvas(2, 18)
    centre.vgradient(0, 0, 2, 17, HEADER_TOP, HEADER_BOTTOM)
    centre.rect(0, 17, 2, 18, shade(BACK, -10))
    emit(603, "header-centre", centre)
    left = Canvas(2, 18)
    left.vgradient(0, 0, 2, 17, HEADER_TOP, HEADER_BOTTOM)
    left.rect(0, 0, 1, 18, shade(FRAME, 20))
    left.rect(0, 17, 2, 18, shade(BACK, -10))
    emit(604, "header-left", left)
    right = Canvas(2, 18)
    right.vgradient(0, 0, 2, 17, HEADER_TOP, HEADER_BOTTOM)
    right.rect(1, 2, 2, 16, shade(BACK, -10))
    right.rect(0, 17, 2, 18, shade(BACK, -10))
    emit(605, "header-right", right)


BAR_TOP, BAR_BOTTOM = (40, 150, 240), (0, 96, 180)


def progress_parts():
    # Column 0 fills the done part of the bar, column 1 the track of the rest.
    empty = Canvas(2, 6, DARK)
    empty.vgradient(0, 0, 1, 6, BAR_TOP, BAR_BOTTOM)
    empty.rect(1, 0, 2, 1, shade(BACK, -12))
    emit(606, "progress-empty", empty)
    head = Canvas(15, 8)
    head.vgradient(0, 0, 14, 8, BAR_TOP, BAR_BOTTOM)
    head.rect(13, 0, 14, 8, shade(BAR_TOP, 30))
    head.rect(14, 0, 15, 8, DARK)
    emit(607, "progress-head", head)
    fill = Canvas(2, 8)
    fill.vgradient(0, 0, 2, 8, BAR_TOP, BAR_BOTTOM)
    emit(608, "progress-fill", fill)
    # The running animation: a light band moving along the bar, one frame a step.
    for frame in range(10):
        c = Canvas(384, 4, DARK)
        start = frame * 384 // 10 - 48
        for x in range(384):
            d = x - start
            if 0 <= d < 96:
                t = 1 - abs(d - 48) / 48.0
                for y in range(4):
                    c.put(x, y, mix(mix(BAR_TOP, BAR_BOTTOM, y / 3.0), DARK, 1 - t))
        emit(644 + frame, "progress-run-%d" % frame, c)


def calendar_buttons():
    for rid, state in ((609, 3), (610, 1), (611, 2), (612, 0)):
        top, bottom, edge = face_colours(0, 0, state)
        c = Canvas(17, 17)
        c.box(0, 0, 17, 17, top, bottom, edge, round_corners=False)
        colour = ink(state) if state != 2 else WHITE
        c.frame(4, 4, 13, 13, colour)
        c.rect(4, 4, 13, 6, colour)
        for x in (6, 9):
            for y in (8, 10):
                c.rect(x, y, x + 2, y + 1, colour)
        emit(rid, "calendar-%s" % STATES[state], c)


def close_buttons():
    for rid, role, back, colour in ((615, "normal", BACK, DIM), (613, "hover", (200, 40, 50), WHITE),
                                    (614, "pressed", (140, 20, 30), WHITE), (627, "spare", BACK, shade(DIM, -40))):
        c = Canvas(11, 11, back)
        c.line([(3, 3), (8, 8)], 1.6, colour)
        c.line([(8, 3), (3, 8)], 1.6, colour)
        emit(rid, "tab-close-%s" % role, c)


def title_icon():
    # The program's mark: a cartridge disc on a blue square, opaque over its whole 16 x 16 (the mask
    # is white everywhere, so that the mask-and-image drawing shows it as it is).
    c = Canvas(16, 16, (0, 96, 180))
    c.vgradient(0, 0, 16, 16, (30, 140, 230), (0, 84, 160))
    c.frame(0, 0, 16, 16, (0, 64, 128))
    c.ring(8, 8, 6, 1.6, WHITE)
    c.disc(8, 8, 1.6, WHITE)
    emit(616, "title-icon", c)
    emit(654, "title-icon-mask", Canvas(16, 16, WHITE))


def menu_marks():
    for rid, role, back, colour in ((617, "menu-check-highlight", HIGHLIGHT, WHITE),
                                    (618, "menu-check", FRAME, TEXT)):
        c = Canvas(10, 18, back)
        c.line([(1.5, 9), (4, 11.5), (8.5, 6)], 1.8, colour)
        emit(rid, role, c)
    for rid, role, back, colour in ((642, "menu-arrow-highlight", HIGHLIGHT, WHITE),
                                    (643, "menu-arrow", FRAME, TEXT)):
        c = Canvas(10, 18, back)
        c.polygon([(3, 5), (7.5, 9), (3, 13)], colour)
        emit(rid, role, c)


def title_bar_parts():
    for active, (left, centre, right) in ((1, (620, 619, 621)), (0, (624, 625, 626))):
        band = CAPTION_ACTIVE if active else CAPTION_INACTIVE
        top, bottom = shade(band, 14), shade(band, -6)
        name = "active" if active else "inactive"
        c = Canvas(10, 27)
        c.vgradient(0, 0, 10, 27, top, bottom)
        c.rect(0, 0, 10, 1, shade(band, 30) if active else shade(band, 16))
        c.rect(0, 26, 10, 27, shade(BACK, -14))
        emit(centre, "title-%s-centre" % name, c)
        l = Canvas(10, 27)
        l.vgradient(0, 0, 10, 27, top, bottom)
        l.rect(0, 0, 10, 1, shade(band, 30) if active else shade(band, 16))
        l.rect(0, 0, 1, 27, shade(band, 30) if active else shade(band, 16))
        l.rect(0, 26, 10, 27, shade(BACK, -14))
        emit(left, "title-%s-left" % name, l)
        r = Canvas(10, 27)
        r.vgradient(0, 0, 10, 27, top, bottom)
        r.rect(0, 0, 10, 1, shade(band, 30) if active else shade(band, 16))
        r.rect(9, 0, 10, 27, shade(BACK, -14))
        r.rect(0, 26, 10, 27, shade(BACK, -14))
        emit(right, "title-%s-right" % name, r)


def tab_backgrounds():
    for rid, role, selected, mode in ((622, "tab-selected", True, 0), (628, "tab-selected-alt", True, 1),
                                      (623, "tab-normal", False, 0), (629, "tab-normal-alt", False, 1)):
        c = Canvas(12, 24)
        top = shade(FRAME, 12) if selected else shade(BACK, 12)
        bottom = shade(FRAME, -8) if selected else shade(BACK, 2)
        if mode == 1:
            top, bottom = shade(top, -6), shade(bottom, -6)
        c.vgradient(0, 0, 12, 24, top, bottom)
        c.frame(0, 0, 12, 25, shade(FRAME, 20) if selected else FRAME)
        if selected:
            c.rect(1, 1, 11, 3, HIGHLIGHT)
        emit(rid, role, c)


def combo_edges():
    for state, (centre, left, right) in ((0, (630, 631, 632)), (1, (633, 634, 635)), (2, (636, 637, 638)),
                                         (3, (639, 640, 641))):
        top, bottom, edge = face_colours(0, 0, state)
        c = Canvas(1, 24)
        c.vgradient(0, 0, 1, 24, top, bottom)
        c.put(0, 0, edge)
        c.put(0, 23, edge)
        emit(centre, "combo-centre-%s" % STATES[state], c)
        l = Canvas(7, 24)
        l.vgradient(0, 0, 7, 24, top, bottom)
        l.frame(0, 0, 8, 24, edge)
        l.put(0, 0, mix(edge, BACK, 0.6))
        l.put(0, 23, mix(edge, BACK, 0.6))
        emit(left, "combo-left-%s" % STATES[state], l)
        r = Canvas(16, 24)
        r.vgradient(0, 0, 16, 24, top, bottom)
        r.frame(-1, 0, 16, 24, edge)
        r.rect(0, 4, 1, 20, shade(edge, -10))
        r.put(15, 0, mix(edge, BACK, 0.6))
        r.put(15, 23, mix(edge, BACK, 0.6))
        down_arrow(r, 8, 12, 3.5, ink(state) if state != 2 else WHITE)
        emit(right, "combo-right-%s" % STATES[state], r)


def painter_parts():
    apex = Canvas(8, 2, shade(BACK, -10))
    apex.put(0, 0, BLACK)
    apex.put(3, 0, BLACK)
    apex.put(4, 1, BLACK)
    apex.put(7, 1, BLACK)
    emit(3014, "painter-apex", apex)
    # Left ends of the caption band, 36 x 28 each: active, then inactive.
    ends = Canvas(72, 28)
    for i, band in enumerate((CAPTION_ACTIVE, CAPTION_INACTIVE)):
        ends.vgradient(36 * i, 0, 36 * i + 36, 28, shade(band, 14), shade(band, -6))
        ends.rect(36 * i, 0, 36 * i + 36, 1, shade(band, 30))
        ends.rect(36 * i, 0, 36 * i + 1, 28, shade(band, 30))
        ends.put(36 * i, 0, BLACK)
    emit(3015, "painter-band-left", ends)
    right = Canvas(6, 26)
    for i, band in enumerate((CAPTION_ACTIVE, CAPTION_INACTIVE)):
        right.vgradient(3 * i, 0, 3 * i + 3, 26, shade(band, 14), shade(band, -6))
        right.rect(3 * i, 0, 3 * i + 3, 1, shade(band, 30))
        right.rect(3 * i + 2, 0, 3 * i + 3, 26, shade(BACK, -14))
        right.put(3 * i + 2, 0, BLACK)
    emit(3016, "painter-band-right", right)
    for rid, role, w, h in ((3017, "painter-edge-left", 2, 16), (3018, "painter-edge-top", 16, 2),
                            (3019, "painter-edge-right", 2, 16), (3020, "painter-edge-bottom", 16, 2)):
        c = Canvas(w, h, shade(FRAME, -10))
        emit(rid, role, c)
    bar = Canvas(2, 28)
    for i, band in enumerate((CAPTION_ACTIVE, CAPTION_INACTIVE)):
        bar.vgradient(i, 0, i + 1, 28, shade(band, 14), shade(band, -6))
        bar.put(i, 0, shade(band, 30))
    emit(3021, "painter-band-colours", bar)


def tab_scroller():
    for rid, role in ((3022, "tab-scroller-back"), (3023, "tab-scroller")):
        c = Canvas(64, 21)
        c.vgradient(0, 0, 64, 21, shade(BACK, 10), shade(BACK, 2))
        c.rect(0, 20, 64, 21, FRAME)
        if rid == 3022:
            c.hgradient(0, 0, 16, 20, BACK, shade(BACK, 10))
        emit(rid, role, c)


def frame_title_ends():
    for rid, role, right in ((3048, "frame-title-left", False), (3049, "frame-title-right", True)):
        c = Canvas(6, 27)
        for i, band in enumerate((CAPTION_ACTIVE, CAPTION_INACTIVE)):
            c.vgradient(3 * i, 0, 3 * i + 3, 27, shade(band, 14), shade(band, -6))
            c.put(3 * i + (2 if right else 0), 0, BLACK)
        emit(rid, role, c)
    centre = Canvas(2, 27)
    centre.vgradient(0, 0, 2, 27, shade(CAPTION_ACTIVE, 14), shade(CAPTION_ACTIVE, -6))
    emit(3050, "frame-title-centre", centre)


def spin_arrows():
    # Four images a strip, ids in draw-state order (disabled, hover, pressed, normal): read from the
    # last, they are the strip's normal, pressed, hot and disabled images.
    groups = ((5130, "spin-up", 24, 12, "up"), (5134, "spin-down", 24, 12, "down"),
              (5138, "spin-up-large", 26, 13, "up"), (5142, "spin-down-large", 26, 13, "down"),
              (5146, "spin-left", 12, 24, "left"), (5150, "spin-right", 12, 24, "right"),
              (5154, "spin-left-large", 13, 26, "left"), (5158, "spin-right-large", 13, 26, "right"),
              (5162, "spin-tab-left", 22, 16, "left"), (5166, "spin-tab-right", 22, 16, "right"))
    for base, role, w, h, way in groups:
        for offset, state in enumerate((0, 1, 2, 3)):
            top, bottom, edge = face_colours(0, 0, state)
            c = Canvas(w, h)
            c.box(0, 0, w, h, top, bottom, edge, round_corners=False)
            cx, cy, a = w / 2.0, h / 2.0, min(w, h) / 4.0
            colour = ink(state) if state != 2 else WHITE
            points = {"up": [(cx - a, cy + a / 2), (cx + a, cy + a / 2), (cx, cy - a / 2)],
                      "down": [(cx - a, cy - a / 2), (cx + a, cy - a / 2), (cx, cy + a / 2)],
                      "left": [(cx + a / 2, cy - a), (cx + a / 2, cy + a), (cx - a / 2, cy)],
                      "right": [(cx - a / 2, cy - a), (cx - a / 2, cy + a), (cx + a / 2, cy)]}[way]
            c.polygon(points, colour)
            emit(base + offset, "%s-%s" % (role, STATES[state]), c)


def slider_parts():
    for rid, role, state in ((5330, "slider-thumb-normal", 3), (5331, "slider-thumb-focus", 3),
                             (5332, "slider-thumb-pressed", 2), (5333, "slider-thumb-disabled", 0),
                             (5334, "slider-thumb-hover", 1)):
        top, bottom, edge = face_colours(0, 1 if rid == 5331 else 0, state)
        c = Canvas(11, 18)
        c.box(0, 0, 11, 14, top, bottom, edge)
        c.polygon([(0, 13), (11, 13), (5.5, 18)], edge)
        c.polygon([(1, 13), (10, 13), (5.5, 17)], bottom)
        emit(rid, role, c)
    for rid, role, w in ((5335, "slider-channel-left", 4), (5336, "slider-channel-centre", 2),
                         (5337, "slider-channel-right", 4)):
        c = Canvas(w, 6)
        c.rect(0, 1, w, 5, DARK)
        c.rect(0, 1, w, 2, shade(BACK, -14))
        c.rect(0, 4, w, 5, shade(FRAME, 10))
        if rid == 5335:
            c.rect(0, 1, 1, 5, shade(FRAME, -10))
        if rid == 5337:
            c.rect(w - 1, 1, w, 5, shade(FRAME, 10))
        emit(rid, role, c)


def main():
    button_faces()
    check_marks()
    combo_buttons()
    scroll_parts(5200, False)
    scroll_parts(5250, True)
    tree_glyphs()
    caption_buttons()
    header_parts()
    progress_parts()
    calendar_buttons()
    close_buttons()
    title_icon()
    menu_marks()
    title_bar_parts()
    tab_backgrounds()
    combo_edges()
    painter_parts()
    tab_scroller()
    frame_title_ends()
    spin_arrows()
    slider_parts()
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.endswith(".png"):
            os.remove(os.path.join(OUT, name))
    lines = ["// The skin bitmaps, drawn by make_skin.py (which writes this file): one a resource id.", ""]
    for rid, name, canvas in sorted(BITMAPS):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(canvas.png())
        lines.append('%-6d BITMAP "skin/%s"' % (rid, name))
    with open(os.path.join(HERE, "skin.rc2"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d bitmaps" % len(BITMAPS))


if __name__ == "__main__":
    main()
