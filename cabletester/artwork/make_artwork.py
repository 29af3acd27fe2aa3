#!/usr/bin/env python3
"""Draws the cable tester's two pictures, as 32-bit BMP files:

  VelmoraIlvanne.bmp  the banner across the top of the page (621 x 92)
  VelmoraCable.bmp    the cable plug with its four wire pairs (254 x 223)
  back.bmp, forward.bmp, home.bmp   the help viewer's navigation icons (16 x 16)

Run it from anywhere; it writes the pictures beside itself. Only the Python
standard library is used, so the pictures can be made again on any machine.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# A 5 x 7 pixel font for the few letters the pictures need.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00110", "01000", "10000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
}


class Picture:
    def __init__(self, width, height, colour):
        self.width = width
        self.height = height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, w, h, colour):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                self.put(x, y, colour)

    def frame(self, x0, y0, w, h, colour):
        for x in range(x0, x0 + w):
            self.put(x, y0, colour)
            self.put(x, y0 + h - 1, colour)
        for y in range(y0, y0 + h):
            self.put(x0, y, colour)
            self.put(x0 + w - 1, y, colour)

    def text(self, x0, y0, text, scale, colour):
        x = x0
        for ch in text:
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        self.rect(x + gx * scale, y0 + gy * scale, scale, scale, colour)
            x += 6 * scale
        return x

    def thick_line(self, x0, y0, x1, y1, width, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(int(x - width / 2), int(y - width / 2), width, width, colour)

    def save(self, name):
        row_bytes = self.width * 4
        image = bytearray()
        for y in range(self.height - 1, -1, -1):  # bottom-up rows
            for (r, g, b) in self.pixels[y]:
                image += bytes((b, g, r, 0))
        header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 32, 0, len(image), 2835, 2835, 0, 0)
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(header + info + image)
        assert len(image) == row_bytes * self.height


def banner():
    p = Picture(621, 92, (0, 0, 0))
    for y in range(92):
        for x in range(621):
            t = x / 620
            p.put(x, y, (int(10 + 30 * t), int(40 + 60 * t), int(110 + 100 * t)))
    # A trace of a signal running along the cable, the test pulse and its echo.
    for x in range(621):
        y = 70 + int(6 * math.sin(x / 9.0) * math.exp(-((x - 430) / 90.0) ** 2))
        p.rect(x, y, 1, 2, (120, 220, 255))
    p.text(18, 14, "VELMORA", 5, (255, 255, 255))
    p.text(18 + 8 * 30 + 14, 24, "LINE PROBE X", 3, (255, 214, 90))
    p.rect(18, 58, 590, 2, (255, 214, 90))
    p.save("VelmoraIlvanne.bmp")


def cable():
    p = Picture(254, 223, (192, 192, 192))
    # The plug, seen from the front, with its eight contacts.
    p.rect(57, 12, 140, 84, (230, 232, 236))
    p.frame(57, 12, 140, 84, (60, 60, 60))
    p.rect(107, 96, 40, 14, (210, 212, 216))
    p.frame(107, 96, 40, 14, (60, 60, 60))
    for pin in range(8):
        x = 69 + pin * 15
        p.rect(x, 26, 7, 24, (205, 160, 40))
        p.text(x + 1, 16, str(pin + 1), 1, (30, 30, 30))
    # The four pairs leave the plug twisted: 1-2, 3-6, 4-5, 7-8.
    colours = [(255, 140, 0), (20, 150, 40), (30, 80, 220), (130, 80, 40)]
    pins = [(1, 2), (3, 6), (4, 5), (7, 8)]
    for k, ((a, b), colour) in enumerate(zip(pins, colours)):
        xa = 72 + (a - 1) * 15
        xb = 72 + (b - 1) * 15
        p.thick_line(xa, 50, xa, 64, 3, colour)
        p.thick_line(xb, 50, xb, 64, 3, (245, 245, 245))
        lane = 40 + k * 50
        for t in range(0, 100):
            y = 112 + t
            off = int(5 * math.sin(t / 4.0))
            p.rect(lane + off, y, 3, 1, colour)
            p.rect(lane - off, y, 3, 1, (250, 250, 250))
        p.thick_line(xa, 64, lane, 112, 3, colour)
        p.thick_line(xb, 64, lane, 112, 3, (245, 245, 245))
        p.text(lane - 8, 214, "%d-%d" % (a, b), 1, (30, 30, 30))
    p.save("VelmoraCable.bmp")


def arrow(name, pointing_left):
    p = Picture(16, 16, (192, 192, 192))
    for y in range(16):
        for x in range(16):
            # A triangle head and a shaft, drawn for the right arrow and mirrored.
            cx = 15 - x if pointing_left else x
            head = 8 <= cx <= 14 and abs(y - 7.5) <= (14 - cx) * 0.9
            shaft = 2 <= cx < 8 and 6 <= y <= 9
            if head or shaft:
                p.put(x, y, (30, 90, 200))
    p.save(name)


def home():
    p = Picture(16, 16, (192, 192, 192))
    for y in range(2, 9):
        half = y - 1
        p.rect(8 - half, y, 2 * half, 1, (170, 40, 40))
    p.rect(3, 9, 10, 6, (235, 225, 200))
    p.frame(3, 9, 10, 6, (90, 60, 40))
    p.rect(7, 11, 3, 4, (90, 60, 40))
    p.save("home.bmp")


if __name__ == "__main__":
    banner()
    cable()
    arrow("back.bmp", True)
    arrow("forward.bmp", False)
    home()
