#!/usr/bin/env python3
"""Draws the shell entry points' pictures, in 16 colours:

  applet.ico     the Control Panel applet's icon, 16 x 16 and 32 x 32
  diag_logo.bmp  the picture on the "Diagnostic" page (133 x 88)

Run it from anywhere; it writes the pictures beside itself. Only the Python
standard library is used.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the standard palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]
BLACK, NAVY, SILVER, GREY, WHITE, YELLOW, GREEN, BLUE, TEAL = 0, 4, 7, 8, 15, 11, 10, 12, 6


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def rect(px, x0, y0, w, h, c):
    for y in range(max(0, y0), min(len(px), y0 + h)):
        for x in range(max(0, x0), min(len(px[0]), x0 + w)):
            px[y][x] = c


def rows4(px):
    """The pixels as bottom-up rows of 4-bit indexes, each padded to 4 bytes."""
    out = bytearray()
    w = len(px[0])
    stride = ((w * 4 + 31) // 32) * 4
    for row in reversed(px):
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += bytes(stride - len(line))
        out += line
    return out


def palette_bytes():
    return b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE)


def save_bmp(name, px):
    w, h = len(px[0]), len(px)
    image = rows4(px)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(image), 2835, 2835, 16, 16)
    offset = 14 + len(info) + 64
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + palette_bytes() + image)


def icon_image(px):
    w, h = len(px[0]), len(px)
    xor = rows4(px)
    mask_stride = ((w + 31) // 32) * 4
    mask = bytes(mask_stride * h)  # every pixel opaque
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    return info + palette_bytes() + xor + mask


def save_ico(name, images):
    data = [icon_image(px) for px in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for px, d in zip(images, data):
        w, h = len(px[0]), len(px)
        out += struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(d), offset)
        offset += len(d)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out + b"".join(data))


def plug(size):
    """A network plug with its cable: the tester's sign."""
    s = size / 32
    px = canvas(size, size, TEAL)

    def r(x, y, w, h, c):
        rect(px, int(x * s), int(y * s), max(1, int(w * s)), max(1, int(h * s)), c)

    r(6, 4, 20, 16, SILVER)
    r(6, 4, 20, 1, BLACK)
    r(6, 19, 20, 1, BLACK)
    r(6, 4, 1, 16, BLACK)
    r(25, 4, 1, 16, BLACK)
    for pin in range(4):
        r(9 + pin * 4, 6, 2, 6, YELLOW)
    r(12, 20, 8, 4, GREY)
    r(14, 24, 4, 8, NAVY)
    return px


def logo():
    px = canvas(133, 88, WHITE)
    rect(px, 0, 0, 133, 88, NAVY)
    rect(px, 4, 4, 125, 80, WHITE)
    # A "V" of two beams, and a signal trace beneath it.
    for y in range(12, 56):
        t = (y - 12) / 44
        left = int(20 + 46 * t)
        right = int(112 - 46 * t)
        rect(px, left, y, 8, 1, BLUE)
        rect(px, right - 8, y, 8, 1, BLUE)
    for x in range(14, 120):
        y = 68 + (4 if (x // 6) % 2 else -4)
        rect(px, x, y, 1, 2, GREEN)
    return px


if __name__ == "__main__":
    save_ico("applet.ico", [plug(16), plug(32)])
    save_bmp("diag_logo.bmp", logo())
