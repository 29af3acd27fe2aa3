#!/usr/bin/env python3
"""Writes CpuVco.ini: the clock generator's PLL settings (M and N, in
hexadecimal) and the VCO frequency each gives, in rising order from about
300 to 1060 MHz. The frequency of M and N is
(256 * (bit 7 of M) + N + 8) * 14.318 / ((M & 0x7F) + 2)."""
import os


def vco(m, n):
    return (256 * ((m >> 7) & 1) + n + 8) * 14.318 / ((m & 0x7F) + 2)


rows = [(0x05, n) for n in range(0x8C, 0x100)] + [(0x85, n) for n in range(0x00, 0x100)]
lines = ["; The VCO table: row i is \"M N MHz\".", "[Info]", "items=%d" % len(rows), "Name=VCO", "", "[VCO]"]
for i, (m, n) in enumerate(rows):
    lines.append("%d=%x %x %.2f" % (i, m, n, vco(m, n)))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "CpuVco.ini"), "w", newline="\r\n") as f:
    f.write("\n".join(lines) + "\n")
