#!/usr/bin/env python3
"""Draws Ferrox's artwork: the window skins, the picture buttons, the LED
glyph strips, the CPU bar pictures and the dial pictures.

Run it from anywhere; it rewrites ocfrontend/art/skin (pictures built into
the program, PNG) and ocfrontend/art/files (pictures staged beside the
program, BMP, as the program names them). It needs only the Python standard
library, and the same script always draws the same pictures.

The positions of the readouts and buttons are those the forms use
(ocfrontend/ui/layout.h); the backgrounds draw their frames around them.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SKIN = os.path.join(HERE, "skin")
FILES = os.path.join(HERE, "files")

KEY = (255, 189, 255)      # the dialogs' and the countdown window's key colour
MAIN_KEY = (255, 0, 255)   # the main window takes its key from its pixel (0, 0)
# Where a picture button or option is not square, its corners are
# transparent: the window's skin shows through them. (The key colours are
# only for the backgrounds, whose outline the windows are cut from.)
CLEAR = None
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

# ---------------------------------------------------------------------------
# A small picture and its drawing primitives.


class Picture:
    def __init__(self, w, h, fill=BLACK):
        self.w, self.h = w, h
        self.px = [fill] * (w * h)

    def get(self, x, y):
        return self.px[y * self.w + x]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y * self.w + x] = c

    def frame(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y0 + 1, c)
        self.rect(x0, y1 - 1, x1, y1, c)
        self.rect(x0, y0, x0 + 1, y1, c)
        self.rect(x1 - 1, y0, x1, y1, c)

    def round_rect(self, x0, y0, x1, y1, r, colour_at):
        """Fills a rounded rectangle; colour_at(x, y) gives each pixel."""
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                dx = max(x0 + r - x - 0.5, 0, x - (x1 - r) + 0.5)
                dy = max(y0 + r - y - 0.5, 0, y - (y1 - r) + 0.5)
                if dx * dx + dy * dy <= r * r:
                    self.px[y * self.w + x] = colour_at(x, y)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def ring(self, cx, cy, r0, r1, c, from_deg=0, to_deg=360):
        for y in range(int(cy - r1) - 1, int(cy + r1) + 2):
            for x in range(int(cx - r1) - 1, int(cx + r1) + 2):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                if r0 <= d <= r1:
                    a = math.degrees(math.atan2(-dy, dx)) % 360
                    if from_deg <= a <= to_deg:
                        self.set(x, y, c)

    def line(self, x0, y0, x1, y1, width, c):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            self.disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, c)

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                self.set(ox + x, oy + y, other.get(x, y))

    def text(self, x, y, s, c, scale=1, advance=6):
        for ch in s:
            rows = FONT.get(ch.upper(), FONT["?"])
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "#":
                        self.rect(x + rx * scale, y + ry * scale, x + (rx + 1) * scale, y + (ry + 1) * scale, c)
            x += advance * scale

    def text_width(self, s, scale=1, advance=6):
        return len(s) * advance * scale - scale

    def centred_text(self, cx, y, s, c, scale=1):
        self.text(int(cx - self.text_width(s, scale) / 2), y, s, c, scale)


FONT = {}


def glyph(ch, *rows):
    FONT[ch] = rows


# A 5 by 7 pixel font for the few words the pictures print.
glyph("A", " ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #")
glyph("B", "#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### ")
glyph("C", " ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### ")
glyph("D", "#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### ")
glyph("E", "#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####")
glyph("F", "#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    ")
glyph("G", " ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####")
glyph("H", "#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #")
glyph("I", " ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### ")
glyph("J", "  ###", "   # ", "   # ", "   # ", "#  # ", "#  # ", " ##  ")
glyph("K", "#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #")
glyph("L", "#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####")
glyph("M", "#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #")
glyph("N", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #")
glyph("O", " ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### ")
glyph("P", "#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    ")
glyph("Q", " ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #")
glyph("R", "#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #")
glyph("S", " ####", "#    ", "#    ", " ### ", "    #", "    #", "#### ")
glyph("T", "#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ")
glyph("U", "#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### ")
glyph("V", "#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  ")
glyph("W", "#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # ")
glyph("X", "#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #")
glyph("Y", "#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  ")
glyph("Z", "#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####")
glyph("0", " ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### ")
glyph("1", "  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### ")
glyph("2", " ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####")
glyph("3", "#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### ")
glyph("4", "   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # ")
glyph("5", "#####", "#    ", "#### ", "    #", "    #", "#   #", " ### ")
glyph("6", "  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### ")
glyph("7", "#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   ")
glyph("8", " ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### ")
glyph("9", " ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  ")
glyph(" ", "     ", "     ", "     ", "     ", "     ", "     ", "     ")
glyph(".", "     ", "     ", "     ", "     ", "     ", " ##  ", " ##  ")
glyph("-", "     ", "     ", "     ", "#####", "     ", "     ", "     ")
glyph("+", "     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     ")
glyph("%", "##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##")
glyph(":", "     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     ")
glyph("/", "     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     ")
glyph("<", "   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # ")
glyph(">", " #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   ")
glyph("?", " ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  ")
glyph("!", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  ")

# ---------------------------------------------------------------------------
# Files.


def write_png(path, pic):
    """RGB, or RGBA when the picture has transparent (CLEAR) pixels."""
    alpha = any(p is CLEAR for p in pic.px)
    raw = bytearray()
    for y in range(pic.h):
        raw.append(0)
        for x in range(pic.w):
            p = pic.get(x, y)
            if alpha:
                raw.extend((0, 0, 0, 0) if p is CLEAR else p + (255,))
            else:
                raw.extend(p)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", pic.w, pic.h, 8, 6 if alpha else 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    save(path, data)


def write_bmp(path, pic):
    stride = (pic.w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(pic.h - 1, -1, -1):
        row = bytearray()
        for x in range(pic.w):
            r, g, b = pic.get(x, y)
            row.extend((b, g, r))
        row.extend(b"\0" * (stride - len(row)))
        pixels.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, pic.w, pic.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    save(path, header + info + bytes(pixels))


def save(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def skin(name, pic):
    write_png(os.path.join(SKIN, name + ".png"), pic)


def staged(name, pic):
    write_bmp(os.path.join(FILES, name), pic)


# ---------------------------------------------------------------------------
# Colours and panels.


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


STEEL_TOP = (92, 104, 120)
STEEL_BOTTOM = (38, 44, 54)
EDGE = (150, 200, 230)
INK = (200, 230, 245)
ACCENT = (60, 200, 240)
WELL = (14, 18, 24)


def steel(y0, y1):
    return lambda x, y: mix(STEEL_TOP, STEEL_BOTTOM, (y - y0) / max(1, y1 - y0))


def panel(pic, x0, y0, x1, y1, r=10):
    pic.round_rect(x0, y0, x1, y1, r, lambda x, y: EDGE)
    pic.round_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, r - 1, steel(y0, y1))


def well(pic, x0, y0, x1, y1):
    """A dark recess that readouts sit in."""
    pic.rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2, (70, 80, 92))
    pic.rect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, WELL)


def skinned(w, h, key, r=14):
    pic = Picture(w, h, key)
    panel(pic, 0, 0, w, h, r)
    return pic

# ---------------------------------------------------------------------------
# LED glyphs: seven segments, a point and the blank, and the letters of AUTO.

LED_ON = (255, 64, 40)
LED_OFF = (52, 18, 16)
LED_BACK = WELL

SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg", "5": "acdfg",
    "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
    "A": "abcefg", "U": "bcdef", "T": "defg", "O": "cdeg",
}


def led_glyph(w, h, ch):
    pic = Picture(w, h, LED_BACK)
    t = max(1, round(min(w, h) / 7))
    gx0, gx1 = t // 2 + 1, w - t - 1 - (1 if w > 8 else 0)
    gy0, gym, gy1 = 0 + 1, h // 2, h - 2
    seg = {
        "a": (gx0, gy0, gx1, gy0 + t), "g": (gx0, gym - t // 2, gx1, gym - t // 2 + t),
        "d": (gx0, gy1 - t + 1, gx1, gy1 + 1),
        "f": (gx0 - t // 2, gy0, gx0 - t // 2 + t, gym), "b": (gx1 - t + t // 2, gy0, gx1 + t // 2, gym),
        "e": (gx0 - t // 2, gym, gx0 - t // 2 + t, gy1 + 1), "c": (gx1 - t + t // 2, gym, gx1 + t // 2, gy1 + 1),
    }
    lit = SEGMENTS.get(ch, "")
    for name, (x0, y0, x1, y1) in seg.items():
        if ch == "." or ch == "*":
            colour = LED_OFF
        else:
            colour = LED_ON if name in lit else LED_OFF
        pic.rect(x0, y0, x1, y1, colour)
    if ch == ".":
        pic.rect(w // 2 - t // 2, gy1 - t + 1, w // 2 - t // 2 + t, gy1 + 1, LED_ON)
    return pic


def led_strip(w, h, chars):
    strip = Picture(w * len(chars), h, LED_BACK)
    for i, ch in enumerate(chars):
        strip.paste(led_glyph(w, h, ch), i * w, 0)
    return strip


DIGITS = "0123456789.*"

# ---------------------------------------------------------------------------
# Picture buttons: one picture for each state.

BUTTON_STATES = {
    "Up": ((96, 110, 128), (48, 56, 68), INK, 0),
    "Ov": ((128, 150, 172), (64, 76, 92), WHITE, 0),
    "Dn": ((36, 42, 52), (84, 96, 112), INK, 1),
    "Se": ((40, 150, 190), (16, 70, 100), WHITE, 0),
    "Dis": ((74, 78, 84), (58, 60, 64), (120, 124, 128), 0),
}


def button(w, h, label, state):
    top, bottom, ink, shift = BUTTON_STATES[state]
    pic = Picture(w, h, CLEAR)
    r = min(6, h // 2)
    pic.round_rect(0, 0, w, h, r, lambda x, y: (20, 24, 30))
    pic.round_rect(1, 1, w - 1, h - 1, r - 1, lambda x, y: mix(top, bottom, y / max(1, h - 1)))
    scale = 2 if h >= 30 else 1
    # A label keeps 4 pixels from the button's edge on either side; one
    # that would not ("CANCEL" on a 42-pixel button) is set one pixel
    # tighter, letter by letter.
    advance = 6
    if (w - pic.text_width(label, scale)) // 2 < 4:
        advance = 5
    tw = pic.text_width(label, scale, advance)
    pic.text((w - tw) // 2 + shift, (h - 7 * scale) // 2 + shift, label, ink, scale, advance)
    return pic


def button_set(folder, name, w, h, label, states):
    for state in states:
        skin(f"{folder}/{name}{state}", button(w, h, label, state))


UOD = ("Up", "Ov", "Dn")

# ---------------------------------------------------------------------------
# The countdown window.


def countdown():
    pic = skinned(350, 90, KEY, 18)
    # The labels take their background from the pixel at (67, 24): keep
    # the area behind them one plain colour.
    pic.round_rect(10, 10, 340, 80, 10, lambda x, y: (228, 232, 238))
    pic.text(290, 68, "VELTRO", (120, 140, 170))
    return pic

# ---------------------------------------------------------------------------
# The main window: an L of a top band and a lower left block; the tuning
# panel docks into the lower right when it is open.

MAIN_W, MAIN_H = 504, 313
# The band and the block end where the tuning panel docks, at (237, 156).
BAND_H, BLOCK_W = 156, 237
TUNE_R = 14  # the radius of the tuning panel's corners
DIALS = {"temp": (124, 71, 38), "volt": (231, 47, 32), "fan": (45, 147, 30)}


def gauge(pic, cx, cy, r):
    pic.disc(cx, cy, r + 3, (70, 80, 92))
    pic.disc(cx, cy, r + 2, (22, 26, 32))
    pic.ring(cx, cy, r - 3, r, (60, 90, 110), 0, 180)
    pic.ring(cx, cy, r - 3, r, (200, 60, 40), 0, 40)
    for i in range(0, 181, 15):
        a = math.radians(180 - i)
        long_tick = i % 45 == 0
        r0 = r - (8 if long_tick else 5)
        pic.line(cx + r0 * math.cos(a), cy - r0 * math.sin(a), cx + (r - 1) * math.cos(a), cy - (r - 1) * math.sin(a),
                 1.4 if long_tick else 1, INK)


def main_window():
    pic = Picture(MAIN_W, MAIN_H, MAIN_KEY)
    # One L-shaped panel: the edges of both parts first, then both insides,
    # so that no edge is left where the parts meet.
    shade = steel(0, MAIN_H)
    pic.round_rect(0, 0, MAIN_W, BAND_H, 16, lambda x, y: EDGE)
    pic.round_rect(0, 100, BLOCK_W, MAIN_H, 16, lambda x, y: EDGE)
    pic.round_rect(1, 1, MAIN_W - 1, BAND_H - 1, 15, shade)
    pic.round_rect(1, 101, BLOCK_W - 1, MAIN_H - 1, 15, shade)
    for y in range(BAND_H - 20, BAND_H):
        pic.rect(1, y, BLOCK_W - 1, y + 1, shade(0, y))
    # Where the docked panel's rounded corner leaves the inner corner open,
    # the window fills it, its edge following the panel's.
    r = TUNE_R
    for y in range(BAND_H - 1, BAND_H + r):
        for x in range(BLOCK_W - 1, BLOCK_W + r):
            dx = BLOCK_W + r - x - 0.5
            dy = BAND_H + r - y - 0.5
            reach = math.hypot(dx, dy)
            if x >= BLOCK_W and y >= BAND_H and reach <= r:
                continue  # the panel's own pixel
            pic.set(x, y, EDGE if reach <= r + 1 else shade(x, y))
    pic.text(14, 7, "VELTRO", INK, 2)
    pic.rect(14, 24, 230, 25, ACCENT)
    for cx, cy, r in DIALS.values():
        gauge(pic, cx, cy, r)
    # readout wells, as the forms place the digit groups
    for name, (x, y, w, h) in READOUT_WELLS.items():
        well(pic, x, y, x + w, y + h)
    pic.text(452, 36, "MHZ", ACCENT)
    pic.text(292, 80, "EXT", ACCENT)
    pic.text(364, 80, "FSB", ACCENT)
    pic.text(436, 80, "X", ACCENT)
    pic.text(140, 97, "C", ACCENT)
    pic.text(256, 72, "V", ACCENT)
    pic.text(68, 183, "RPM", ACCENT)
    well(pic, 140, 121, 360, 135)
    return pic


# x, y, width, height of the readout groups (glyphs M 9x12, L 22x27, S 6x9)
READOUT_WELLS = {
    "imgCPU": (290, 26, 7 * 22, 27),
    "imgCPUExt": (290, 62, 7 * 9, 12),
    "imgFSB": (362, 62, 7 * 9, 12),
    "imgCPURatio": (434, 62, 4 * 9, 12),
    "imgCPUTemp": (110, 95, 3 * 9, 12),
    "imgCPUVolt": (208, 70, 5 * 9, 12),
    "imgMBTemp": (452, 87, 3 * 9, 12),
    "imgPowerFan": (434, 100, 5 * 9, 12),
    "imgChassisFan": (434, 113, 5 * 9, 12),
    "imgMemoryVolt": (434, 126, 5 * 9, 12),
    "imgAGPVolt": (434, 139, 5 * 9, 12),
    "imgCPUFan": (20, 182, 5 * 9, 12),
    "imgCPU1Perf": (90, 200, 79, 10),
    "imgCPU1PerfN": (176, 199, 3 * 9, 12),
    "imgCPU2Perf": (90, 216, 79, 10),
    "imgCPU2PerfN": (176, 215, 3 * 9, 12),
}


def main_buttons():
    button_set("main", "imgDef", 68, 22, "DEFAULT", ("Up", "Ov", "Dn", "Se"))
    button_set("main", "imgGame", 68, 22, "PERFORM", ("Up", "Ov", "Dn", "Se"))
    button_set("main", "imgQuiet", 68, 22, "SILENT", ("Up", "Ov", "Dn", "Se"))
    for n in (1, 2, 3):
        button_set("main", f"img{n}", 44, 20, f"USER{n}", ("Up", "Ov", "Dn", "Se", "Dis"))
    button_set("main", "imgSave", 64, 20, "SAVE", ("Up", "Ov", "Dn", "Se", "Dis"))
    button_set("main", "imgClose", 20, 14, "X", UOD)
    button_set("main", "imgMin", 20, 14, "-", UOD)
    button_set("main", "imgHelp", 44, 18, "HELP", UOD)
    button_set("main", "imgWeb", 44, 18, "WEB", UOD)
    button_set("main", "imgPrefer", 44, 18, "PREF", UOD)
    button_set("main", "imgT", 64, 18, "TUNE", UOD)
    button_set("main", "imgExpand", 16, 16, ">", UOD)
    button_set("main", "imgBack", 16, 16, "<", UOD)
    # the usage bars, 0 to 20 of 20 segments lit
    strip = Picture(79 * 21, 10, WELL)
    for n in range(21):
        for s in range(20):
            colour = mix((40, 200, 90), (240, 60, 40), s / 19) if s < n else (34, 40, 46)
            strip.rect(n * 79 + 1 + s * 4, 1, n * 79 + 1 + s * 4 + 3, 9, colour)
    skin("main/imglstCPUPerf", strip)
    ht = Picture(26, 26, (44, 52, 62))
    ht.round_rect(1, 1, 25, 25, 4, lambda x, y: (30, 120, 160))
    ht.text(2, 10, "HT", WHITE, 1)
    ht.text(14, 10, "2", WHITE, 1)
    skin("main/imgHT", ht)
    # covers the second usage bar on a single processor
    mask = Picture(116, 14, mix(STEEL_TOP, STEEL_BOTTOM, 0.62))
    mask.text(36, 4, "1 CPU", (120, 130, 140))
    skin("main/imgHTBarMask", mask)


# ---------------------------------------------------------------------------
# The tuning panel and the dialogs.


def tune_panel():
    pic = skinned(320, 190, KEY, TUNE_R)
    pic.text(12, 8, "TUNING", INK, 2)
    pic.rect(12, 26, 308, 27, ACCENT)
    well(pic, 40, 44, 40 + 6 * 9, 44 + 12)
    pic.text(100, 47, "MHZ", ACCENT)
    well(pic, 40, 84, 40 + 6 * 9, 84 + 12)
    pic.text(100, 87, "V", ACCENT)
    well(pic, 40, 124, 40 + 3 * 9, 124 + 12)
    pic.text(72, 127, "C", ACCENT)
    well(pic, 140, 124, 140 + 3 * 9, 124 + 12)
    pic.rect(12, 156, 200, 172, (230, 234, 238))
    return pic


def tune_buttons():
    button_set("tune", "imgAdd", 16, 16, "+", ("Up", "Ov", "Dn", "Dis"))
    button_set("tune", "imgMin", 16, 16, "-", ("Up", "Ov", "Dn", "Dis"))
    button_set("tune", "imgSho", 16, 16, "V", UOD)
    button_set("tune", "imgBwe", 40, 16, "...", UOD)
    button_set("tune", "imgRun", 40, 16, "RUN", UOD)
    for state, lit in (("Up", False), ("Dn", True)):
        opt = Picture(12, 12, CLEAR)
        opt.disc(6, 6, 6, (20, 24, 30))
        opt.disc(6, 6, 5, (200, 210, 220))
        if lit:
            opt.disc(6, 6, 3, (30, 150, 200))
        skin(f"tune/imgOpt{state}", opt)
    for suffix, states in (("_A", BUTTON_STATES), ("_C", BUTTON_STATES)):
        for state in UOD:
            pic = button(60, 20, "APPLY", state)
            if suffix == "_C":
                pic.rect(4, 15, 56, 17, (255, 190, 40))
            skin(f"tune/imgApy{state}{suffix}", pic)


def dialog_buttons(folder, w, h, names):
    for name, label in names:
        button_set(folder, name, w, h, label, UOD)


def dialogs():
    confirm = skinned(350, 110, KEY, 14)
    # The text well is wide enough for the longest question on one line.
    confirm.rect(30, 14, 340, 56, (226, 230, 236))
    skin("confirm/imgBackground", confirm)
    dialog_buttons("confirm", 42, 16, (("imgOK", "OK"), ("imgCancel", "CANCEL"), ("imgYes", "YES"), ("imgNo", "NO")))

    save = skinned(147, 118, KEY, 12)
    save.rect(10, 26, 137, 88, (212, 218, 226))
    skin("save/imgBackground", save)
    dialog_buttons("save", 44, 18, (("imgOK", "OK"), ("imgCancel", "CANCEL")))

    prefer = skinned(350, 89, KEY, 14)
    prefer.rect(14, 12, 336, 56, (212, 218, 226))
    skin("prefer/imgBackground", prefer)
    dialog_buttons("prefer", 49, 23, (("imgOK", "OK"), ("imgCancel", "CANCEL")))

    for size, w in (("L", 136), ("S", 90)):
        pic = skinned(w, 175, KEY, 12)
        skin(f"list/imgBackground_{size}", pic)
    button_set("list", "imgClose", 12, 12, "X", UOD)
    for size, w in (("L", 47), ("S", 46)):
        for state in UOD:
            skin(f"list/imgApply{state}_{size}", button(w, 18, "APPLY", state))

# ---------------------------------------------------------------------------
# Pictures staged beside the program.


def cpu_bars():
    """RES\\bar_01.bmp to bar_20.bmp: 05 is the nominal clock; white is
    transparent."""
    for n in range(1, 21):
        pic = Picture(220, 14, WHITE)
        for s in range(20):
            x = 2 + s * 11
            if s < n:
                colour = (40, 200, 90) if s < 5 else mix((240, 210, 40), (240, 50, 30), (s - 5) / 14)
            else:
                colour = (58, 64, 72)
            pic.rect(x, 2, x + 9, 12, colour)
        pic.rect(2 + 5 * 11 - 2, 0, 2 + 5 * 11 - 1, 14, (20, 20, 20))
        staged(f"RES/bar_{n:02d}.bmp", pic)


def dial(size, colour):
    """A needle pointing up from the centre on black, which the dial cuts away."""
    pic = Picture(size, size, BLACK)
    c = size / 2
    pic.line(c, c, c, size * 0.12, max(2, size / 16), colour)
    pic.line(c, c, c, c + size * 0.12, max(2, size / 16), colour)
    return pic


def hub(size):
    pic = Picture(size, size, BLACK)
    pic.disc(size / 2, size / 2, size / 9, (200, 210, 220))
    return pic


def cut(size):
    pic = Picture(size, size, BLACK)
    pic.disc(size / 2, size / 2, size / 2 - 1, WHITE)
    return pic


def dials():
    staged("spin.bmp", dial(64, (255, 90, 40)))
    staged("mask.bmp", hub(64))
    staged("dot.bmp", cut(64))
    staged("s_spin.bmp", dial(48, (255, 200, 40)))
    staged("s_mask.bmp", hub(48))
    staged("s_dot.bmp", cut(48))


def main():
    skin("getuserkey/imgBackground", countdown())
    skin("main/imgBackground", main_window())
    main_buttons()
    skin("tune/imgBackground", tune_panel())
    tune_buttons()
    dialogs()
    skin("led/imglstNumS", led_strip(6, 9, DIGITS))
    skin("led/imglstNumM", led_strip(9, 12, DIGITS))
    skin("led/imglstNumL", led_strip(22, 27, DIGITS))
    skin("led/tune_imglstNumM", led_strip(9, 12, DIGITS + "AUTO"))
    cpu_bars()
    dials()


if __name__ == "__main__":
    main()
