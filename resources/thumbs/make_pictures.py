#!/usr/bin/env python3
"""Draws the ten built-in thumb pictures (check boxes, info box, up-folder, rotate buttons,
rating stars) into this folder. Plain Python, no imaging library: shapes are rasterised with
4 x 4 supersampling and written as 24-bit BMP or RGBA PNG.

Run it again after changing a drawing:  python3 resources/thumbs/make_pictures.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel side


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(map(float, bg)) for _ in range(w)] for _ in range(h)]

    def fill(self, inside, color):
        """Composites `color` (r, g, b, a 0-255) over the pixels, weighted by the share of
        samples for which inside(x, y) holds."""
        r, g, b, a = color
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                k = hits / (SS * SS) * a / 255.0
                p = self.px[y][x]
                out_a = k + p[3] / 255.0 * (1 - k)
                for i, c in enumerate((r, g, b)):
                    if out_a > 0:
                        p[i] = (c * k + p[i] * p[3] / 255.0 * (1 - k)) / out_a
                p[3] = out_a * 255.0

    def rows(self):
        for row in self.px:
            yield [tuple(int(round(max(0, min(255, v)))) for v in p) for p in row]


def poly(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                c = not c
        return c
    return inside


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 + 1e-9
    return inside


def stroke(points, width):
    half = width / 2.0

    def seg_dist(px, py, ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - (ax + t * dx), py - (ay + t * dy))

    def inside(x, y):
        return any(seg_dist(x, y, *points[i], *points[i + 1]) <= half for i in range(len(points) - 1))
    return inside


def arc(cx, cy, r_in, r_out, a_from, a_to):
    """Ring sector; angles in degrees, counter-clockwise from +x with y pointing up."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not (r_in <= d <= r_out):
            return False
        ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a_from % 360, a_to % 360
        return lo <= ang <= hi if lo <= hi else ang >= lo or ang <= hi
    return inside


def either(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def star(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(-90 + i * 36)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def write_bmp(name, canvas):
    w, h = canvas.w, canvas.h
    stride = (w * 3 + 3) & ~3
    rows = list(canvas.rows())
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _a in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + data)


def write_png(name, canvas):
    raw = bytearray()
    for row in canvas.rows():
        raw += b"\0"
        for p in row:
            raw += bytes(p)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


WHITE = (255, 255, 255, 255)
FACE = (236, 236, 236, 255)
FRAME = (112, 112, 112, 255)
INK = (40, 40, 40, 255)
BLUE = (38, 110, 200, 255)


def check_box(ticked):
    c = Canvas(13, 13, WHITE)
    c.fill(rect(0, 0, 13, 13), FRAME)
    c.fill(rect(1, 1, 12, 12), WHITE)
    if ticked:
        c.fill(stroke([(3.2, 6.6), (5.4, 9.0), (9.8, 3.6)], 1.9), INK)
    return c


def info_box():
    c = Canvas(13, 16)
    c.fill(rect(0, 0, 13, 16, 3.0), BLUE)
    c.fill(lambda x, y: (x - 6.5) ** 2 + (y - 4.2) ** 2 <= 1.6 ** 2, WHITE)
    c.fill(rect(5.2, 7.0, 7.8, 13.2, 0.6), WHITE)
    return c


def folder_up():
    c = Canvas(128, 128)
    back = (214, 160, 52, 255)
    front = (246, 198, 84, 255)
    c.fill(poly([(10, 26), (50, 26), (58, 36), (118, 36), (118, 104), (10, 104)]), back)
    c.fill(rect(10, 44, 118, 108, 6), front)
    arrow = [(64, 52), (88, 76), (74, 76), (74, 98), (54, 98), (54, 76), (40, 76)]
    c.fill(poly(arrow), (255, 255, 255, 235))
    c.fill(stroke(arrow + [arrow[0]], 2.2), (150, 100, 20, 255))
    return c


def rotate_button(right, pressed):
    c = Canvas(20, 20, FACE)
    light, dark = ((120, 120, 120, 255), WHITE) if pressed else (WHITE, (120, 120, 120, 255))
    c.fill(rect(0, 0, 20, 20), dark)
    c.fill(rect(0, 0, 19, 19), light)
    c.fill(rect(1, 1, 19, 19), FACE)
    ink = BLUE if pressed else INK
    off = 0.6 if pressed else 0.0
    cx, cy = 10 + off, 10.8 + off
    if right:
        body = arc(cx, cy, 3.6, 5.6, -20, 200)   # open arc ending at the right side
        head = poly([(cx + 1.6, cy - 0.2), (cx + 7.6, cy - 0.2), (cx + 4.6, cy + 3.8)])
    else:
        body = arc(cx, cy, 3.6, 5.6, -20, 200)
        head = poly([(cx - 7.6, cy - 0.2), (cx - 1.6, cy - 0.2), (cx - 4.6, cy + 3.8)])
    c.fill(either(body, head), ink)
    return c


def rating_star(filled):
    c = Canvas(20, 20)
    pts = star(10, 10.6, 9.2, 3.8)
    if filled:
        c.fill(poly(pts), (250, 190, 30, 255))
        c.fill(stroke(pts + [pts[0]], 1.0), (190, 130, 10, 255))
    else:
        c.fill(poly(pts), (255, 255, 255, 90))
        c.fill(stroke(pts + [pts[0]], 1.1), (140, 140, 140, 255))
    return c


def main():
    write_bmp("CHECK_YES.bmp", check_box(True))
    write_bmp("CHECK_NO.bmp", check_box(False))
    write_png("INFO_BOX.png", info_box())
    write_png("FOLDER_UP.png", folder_up())
    write_bmp("ROTATE_LEFT_OFF.bmp", rotate_button(False, False))
    write_bmp("ROTATE_LEFT_ON.bmp", rotate_button(False, True))
    write_bmp("ROTATE_RIGHT_OFF.bmp", rotate_button(True, False))
    write_bmp("ROTATE_RIGHT_ON.bmp", rotate_button(True, True))
    write_png("RATING_STAR.png", rating_star(True))
    write_png("RATING_STAR_EMPTY.png", rating_star(False))


if __name__ == "__main__":
    main()
