#!/usr/bin/env python3
"""An independent reading of a parity array's member images, from the
layouts' formulas alone (nothing of the driver's code):

  n members, block b sectors, n - 1 data blocks a row; row r's blocks start
  at member sector r * b on every member; the row's parity block is on
  member n - 1 (mode 2) or n - 1 - (r mod n) (mode 4); data column c lies on
  member c when c < p, else on member c + 1.

usage: parity_oracle.py MODE BLOCK ROWS IMAGE... [--missing K] [--from ROW]
                        [--array OUT] [--member K OUT]

Checks that the XOR of every row's n blocks is zero (rows ROWS, or from ROW
on with --from), and prints "consistent" or each row that is not. With
--missing K, member K's image is not read: its blocks are rebuilt as the XOR
of the others' (no row can then be checked). --array writes the array's data
sectors in array order, --member a member's image over the rows (rebuilt
when it is the missing one). Exit code 0 when consistent, 1 when not, 2 for
bad arguments.
"""
import sys

SECTOR = 512


def main(argv):
    args = list(argv)
    options = {}
    for flag, width in (("--missing", 1), ("--from", 1), ("--array", 1), ("--member", 2)):
        if flag in args:
            i = args.index(flag)
            options[flag] = args[i + 1:i + 1 + width]
            del args[i:i + 1 + width]
    if len(args) < 6:
        print(__doc__)
        return 2
    mode, block, rows = int(args[0]), int(args[1]), int(args[2])
    images = args[3:]
    n = len(images)
    if mode not in (2, 4) or n < 3 or block < 1:
        print("mode 2 or 4, three or more images, a block of one sector or more")
        return 2
    missing = int(options["--missing"][0]) if "--missing" in options else None
    first = int(options["--from"][0]) if "--from" in options else 0
    size = block * SECTOR

    files = [None if k == missing else open(path, "rb") for k, path in enumerate(images)]

    def parity_of(r):
        return n - 1 if mode == 2 else n - 1 - r % n

    def member_block(k, r):
        f = files[k]
        f.seek(r * size)
        data = f.read(size)
        return int.from_bytes(data.ljust(size, b"\0"), "little")

    def row_blocks(r):
        blocks = [None if k == missing else member_block(k, r) for k in range(n)]
        if missing is not None:
            rebuilt = 0
            for k in range(n):
                if k != missing:
                    rebuilt ^= blocks[k]
            blocks[missing] = rebuilt
        return blocks

    bad = []
    array_out = open(options["--array"][0], "wb") if "--array" in options else None
    member_out = None
    if "--member" in options:
        member_index = int(options["--member"][0])
        member_out = open(options["--member"][1], "wb")
    for r in range(rows):
        blocks = row_blocks(r)
        if missing is None and r >= first:
            x = 0
            for v in blocks:
                x ^= v
            if x:
                bad.append(r)
        if array_out:
            p = parity_of(r)
            for c in range(n - 1):
                k = c if c < p else c + 1
                array_out.write(blocks[k].to_bytes(size, "little"))
        if member_out:
            member_out.write(blocks[member_index].to_bytes(size, "little"))
    for r in bad[:20]:
        print("row %d: the XOR of its blocks is not zero (parity on member %d)" % (r, parity_of(r)))
    if bad:
        print("%d of %d rows are not consistent" % (len(bad), rows - first))
        return 1
    print("consistent")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
