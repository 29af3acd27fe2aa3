#!/usr/bin/env python3
"""Draws the spin-dial artwork: the dials, their overlays and the control's
toolbox bitmap, as BMP files in this folder.

  spin.bmp, s_spin.bmp    the dials that turn (a face with a needle pointing up)
  mask.bmp, s_mask.bmp    the overlays ORed onto the turned dial: a fixed scale
  dot.bmp, s_dot.bmp      the overlays ANDed onto it: white keeps the dial,
                          black cuts it to a disc, grey darkens the hub
  toolbox.bmp             the control's toolbox bitmap, 16 x 15 in 16 colours

Every picture is square and of one size, so any dial goes with any overlay.
Black (0, 0, 0) is the key colour: the control cuts it away, so nothing that
must show is drawn in pure black. Run it again after a change and commit the
pictures with it; the build uses the committed pictures.
"""
import math
import os
import struct

SIZE = 49
HERE = os.path.dirname(os.path.abspath(__file__))


def write_bmp24(name, pixels):
    """pixels[y][x] = (r, g, b), y from the top."""
    h, w = len(pixels), len(pixels[0])
    stride = (w * 3 + 3) // 4 * 4
    body = bytearray()
    for row in reversed(pixels):  # BMP rows are stored bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        body += line
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(body), 0, 0, 14 + 40)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(header + info + body)


def write_bmp4(name, indexes, palette):
    h, w = len(indexes), len(indexes[0])
    stride = ((w + 1) // 2 + 3) // 4 * 4
    body = bytearray()
    for row in reversed(indexes):
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += bytes(stride - len(line))
        body += line
    pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(pal)
    header = struct.pack('<2sIHHI', b'BM', offset + len(body), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 4, 0, len(body), 2835, 2835, 16, 16)
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(header + info + pal + body)


def canvas(colour=(0, 0, 0)):
    return [[colour for _ in range(SIZE)] for _ in range(SIZE)]


C = (SIZE - 1) / 2.0


def polar(x, y):
    dx, dy = x - C, C - y
    return math.hypot(dx, dy), math.degrees(math.atan2(dx, dy))  # 0 degrees points up, clockwise


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def dial(face_in, face_out, needle, ticks):
    img = canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            r, a = polar(x, y)
            if r > C + 0.5:
                continue
            colour = lerp(face_in, face_out, min(r / C, 1.0))
            # Tick marks every 30 degrees near the rim.
            if C - 6 <= r <= C - 2 and min(a % 30, 30 - a % 30) < 3.5:
                colour = ticks
            # The needle: from the centre straight up, three pixels wide.
            if abs(x - C) <= 1 and y <= C and y >= 4:
                colour = needle
            img[y][x] = colour
    return img


def scale_overlay(ring, mark, half_arc):
    """ORed on: black leaves the dial as it is, colours brighten it."""
    img = canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            r, a = polar(x, y)
            if C - 1.5 <= r <= C + 0.5:
                img[y][x] = ring
            elif C - 3 <= r < C - 1.5 and abs(a) <= half_arc and min(a % 15, 15 - a % 15) < 2:
                img[y][x] = mark
    return img


def cut_overlay(radius, hub, hub_radius):
    """ANDed on: white keeps, black cuts away (the key), grey darkens."""
    img = canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            r, _ = polar(x, y)
            if r <= radius:
                img[y][x] = hub if r <= hub_radius else (255, 255, 255)
    return img


def toolbox():
    palette = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
               (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
               (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    w, h = 16, 15
    idx = [[7 for _ in range(w)] for _ in range(h)]
    cx, cy = 7.5, 7.5
    for y in range(h):
        for x in range(w):
            r = math.hypot(x - cx, y - cy)
            if r <= 6.5:
                idx[y][x] = 15
            if 5.5 < r <= 6.5:
                idx[y][x] = 8
    for y in range(2, 8):
        idx[y][7] = 9
        idx[y][8] = 9
    return idx, palette


def main():
    write_bmp24('spin.bmp', dial((236, 234, 222), (172, 170, 160), (214, 32, 26), (40, 44, 52)))
    write_bmp24('s_spin.bmp', dial((52, 70, 120), (22, 30, 64), (250, 206, 40), (200, 210, 230)))
    write_bmp24('mask.bmp', scale_overlay((150, 150, 160), (90, 90, 96), 90))
    write_bmp24('s_mask.bmp', scale_overlay((60, 90, 150), (40, 60, 110), 90))
    write_bmp24('dot.bmp', cut_overlay(C - 0.5, (127, 127, 127), 3.5))
    write_bmp24('s_dot.bmp', cut_overlay(C - 1.0, (127, 127, 127), 2.5))
    idx, palette = toolbox()
    write_bmp4('toolbox.bmp', idx, palette)


if __name__ == '__main__':
    main()
