#!/usr/bin/env python3
"""Draws the tray icon: zib the chick hatching from its egg.

Writes tray/res/zib_icon.png (256 x 256 RGBA) and tray/res/zib.ico (an ICO
holding that PNG as its one 256 x 256 entry). Standard library only: every
shape is a signed distance function, antialiased by its distance to the
pixel's centre, and the layers are painted back to front.

Usage: scripts/make_icon.py [output folder]   (default: tray/res)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 256
INK = (59, 51, 80)          # outlines and eyes
YELLOW = (255, 214, 74)
YELLOW_SHADE = (247, 184, 50)
SHELL = (255, 251, 242)
SHELL_SHADE = (240, 226, 204)
SPECKLE = (255, 196, 214)
BEAK = (255, 150, 60)
CHEEK = (255, 130, 170)
WHITE = (255, 255, 255)
STROKE = 7.0


# ---- shapes: each maps a point to its signed distance (negative inside) ----

def ellipse(cx, cy, rx, ry, angle=0.0):
    cos_a, sin_a = math.cos(math.radians(angle)), math.sin(math.radians(angle))

    def sdf(x, y):
        dx, dy = x - cx, y - cy
        px, py = dx * cos_a + dy * sin_a, -dx * sin_a + dy * cos_a
        k0 = math.hypot(px / rx, py / ry)
        k1 = math.hypot(px / (rx * rx), py / (ry * ry))
        if k1 == 0:
            return -min(rx, ry)
        return k0 * (k0 - 1.0) / k1

    return sdf, (cx - max(rx, ry), cy - max(rx, ry), cx + max(rx, ry), cy + max(rx, ry))


def polygon(points, rounding=0.0):
    def sdf(x, y):
        best = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(x - ax - ex * t, y - ay - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (by - ay):
                inside = not inside
        return (-best if inside else best) - rounding

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sdf, (min(xs) - rounding, min(ys) - rounding, max(xs) + rounding, max(ys) + rounding)


def intersect(a, b):
    (fa, ba), (fb, bb) = a, b
    return (lambda x, y: max(fa(x, y), fb(x, y)),
            (max(ba[0], bb[0]), max(ba[1], bb[1]), min(ba[2], bb[2]), min(ba[3], bb[3])))


def grown(shape, by):
    f, box = shape
    return (lambda x, y: f(x, y) - by, (box[0] - by, box[1] - by, box[2] + by, box[3] + by))


# ---- painting ----

class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def paint(self, shape, color, opacity=1.0):
        f, (x0, y0, x1, y1) = shape
        for y in range(max(0, int(y0) - 2), min(self.size, int(y1) + 3)):
            for x in range(max(0, int(x0) - 2), min(self.size, int(x1) + 3)):
                cover = max(0.0, min(1.0, 0.5 - f(x + 0.5, y + 0.5))) * opacity
                if cover > 0:
                    self._over(y * self.size + x, color, cover)

    def _over(self, i, color, a):
        dst = self.px[i]
        out_a = a + dst[3] * (1 - a)
        for c in range(3):
            dst[c] = (color[c] * a + dst[c] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    def outlined(self, shape, color, width=STROKE):
        self.paint(grown(shape, width), INK)
        self.paint(shape, color)

    def rgba_rows(self):
        rows = []
        for y in range(self.size):
            row = bytearray([0])  # filter type: none
            for x in range(self.size):
                r, g, b, a = self.px[y * self.size + x]
                row += bytes((round(r), round(g), round(b), round(a * 255)))
            rows.append(bytes(row))
        return b"".join(rows)


def draw_chick():
    cv = Canvas(SIZE)
    # The tuft, behind the head so only its tips show.
    for cx, angle in ((116, -28), (128, 0), (140, 28)):
        cv.outlined(ellipse(cx, 44, 7, 17, angle), YELLOW)
    body = ellipse(128, 122, 82, 78)
    cv.outlined(body, YELLOW)
    cv.paint(intersect(body, ellipse(150, 150, 70, 64)), YELLOW_SHADE, 0.55)
    cv.paint(ellipse(98, 74, 15, 9, -30), WHITE, 0.7)  # shine on the head
    # The face.
    for cx in (100, 156):
        cv.paint(ellipse(cx, 110, 10.5, 13.5), INK)
        cv.paint(ellipse(cx + 3.5, 104.5, 4.2, 4.2), WHITE)
        cv.paint(ellipse(cx - 3, 116, 1.8, 1.8), WHITE, 0.8)
    for cx in (78, 178):
        cv.paint(ellipse(cx, 136, 13, 8), CHEEK, 0.55)
    cv.outlined(polygon([(115, 129), (141, 129), (128, 146)], rounding=3.0), BEAK, 5.0)
    # The broken shell in front, its top edge a zigzag.
    edge = [(8, 162), (38, 146), (62, 170), (90, 146), (116, 172), (142, 146),
            (168, 172), (194, 146), (220, 170), (248, 152), (248, 270), (8, 270)]
    shell = intersect(ellipse(128, 180, 98, 72), polygon(edge))
    cv.outlined(shell, SHELL)
    cv.paint(intersect(shell, ellipse(150, 222, 92, 40)), SHELL_SHADE, 0.8)
    for cx, cy, r in ((70, 196, 6), (96, 222, 4.5), (176, 200, 5.5), (150, 182, 4), (200, 222, 4)):
        cv.paint(ellipse(cx, cy, r, r), SPECKLE, 0.9)
    # Little wings gripping the rim.
    cv.outlined(ellipse(52, 160, 22, 13, -30), YELLOW, 6.0)
    cv.outlined(ellipse(204, 160, 22, 13, 30), YELLOW, 6.0)
    return cv


def png_bytes(cv):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", cv.size, cv.size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(cv.rgba_rows(), 9)) + chunk(b"IEND", b""))


def ico_bytes(png, size):
    side = 0 if size >= 256 else size  # 0 stands for 256
    entry = struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tray", "res")
    os.makedirs(out, exist_ok=True)
    png = png_bytes(draw_chick())
    with open(os.path.join(out, "zib_icon.png"), "wb") as f:
        f.write(png)
    with open(os.path.join(out, "zib.ico"), "wb") as f:
        f.write(ico_bytes(png, SIZE))
    print("wrote", os.path.join(out, "zib_icon.png"), "and zib.ico")


if __name__ == "__main__":
    main()
