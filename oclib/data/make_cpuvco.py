#!/usr/bin/env python3
"""Writes CpuVco.ini, the clock generator's PLL1 settings the library offers:
one row for every bus clock from 100 to 300 MHz in steps of 1 MHz at the CPU
divider 2, that is VCO frequencies from 200 to 600 MHz in steps of 2 MHz.
Each row holds the M and N bytes whose VCO comes nearest (the smaller M on a
tie) and the VCO they really give.

    python3 make_cpuvco.py > CpuVco.ini
"""

REFERENCE = 14.318


def vco(m, n):
    return (256 * ((m >> 7) & 1) + n + 8) * REFERENCE / ((m & 0x7F) + 2)


def nearest(target):
    best, best_error = (0, 0), 1e30
    for m in range(40):
        n9 = round(target * (m + 2) / REFERENCE) - 8
        for n in (n9 - 1, n9, n9 + 1):
            if not 0 <= n <= 511:
                continue
            mb, nb = m | ((n >> 8) << 7), n & 0xFF
            error = abs(vco(mb, nb) - target)
            if error < best_error - 1e-9:
                best, best_error = (mb, nb), error
    return best


def main():
    rows = [nearest(2.0 * bus) for bus in range(100, 301)]
    print("[Info]")
    print("items=%d" % len(rows))
    print("Name=VCO")
    print()
    print("[VCO]")
    for i, (m, n) in enumerate(rows):
        print("%d=%02X %02X %.2f" % (i, m, n, vco(m, n)))


if __name__ == "__main__":
    main()
