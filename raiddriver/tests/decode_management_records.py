#!/usr/bin/env python3
"""Decodes the management interface's wire records from their layouts alone.

Each file given is a whole control request's buffer as it came back: the
28-byte SRB_IO_CONTROL header, then the data. The kind of record in the data
follows from the header's control code:

  4   the array table: ARY_DEF entries of 136 bytes
  6   the disk table: 17 BLK_DISK entries of 24 bytes
  19  console records: LOG_EVENT records of 44 bytes from data offset 4
  24  (newer layout) ENCLOSURE_INFO, 8 records of 24 bytes

One line is printed per record, key=value pairs in the order of the
layout, after one line for the header. Everything is little-endian.
"""
import struct
import sys

HEADER = struct.Struct("<I8sIIII")


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def ary_def(data, count):
    for i in range(count):
        o = 136 * i
        (generation, flags, mode, members, log2, width, index, capacity, last_cylinder, last_head,
         sectors) = struct.unpack_from("<HBBBBBBIHBB", data, o)
        serial = data[o + 16:o + 24].hex()
        watermark, block, stripe = struct.unpack_from("<IHH", data, o + 24)
        member = ["%d/%d/%d/%d" % struct.unpack_from("<BBBB", data, o + 32 + 4 * j) for j in range(8)]
        name = text(data[o + 64:o + 128])
        clear = data[o + 128]
        reserved = data[o + 129:o + 136].hex()
        print("array=%d generation=%d flags=0x%02x mode=%d members=%d log2block=%d width=%d index=%d capacity=%d "
              "geometry=%d/%d/%d serial=%s watermark=0x%08x block=%d stripe=%d member=%s name=%s clear=%d reserved=%s"
              % (i, generation, flags, mode, members, log2, width, index, capacity, last_cylinder, last_head, sectors,
                 serial, watermark, block, stripe, ",".join(member), name, clear, reserved))


def blk_disk(data):
    for i in range(17):
        state, position, channel, device = struct.unpack_from("<BBBB", data, 24 * i)
        serial = data[24 * i + 4:24 * i + 12].hex()
        clear, usable, watermark = struct.unpack_from("<III", data, 24 * i + 12)
        print("disk=%d state=0x%02x position=%d channel=%d device=%d serial=%s clear=%d usable=%d watermark=0x%08x"
              % (i, state, position, channel, device, serial, clear, usable, watermark))


def log_events(data):
    for i in range((len(data) - 4) // 44):
        code, time, reserved, kind, severity, *parameters = struct.unpack_from("<11I", data, 4 + 44 * i)
        if code == 0 and time == 0 and kind == 0:
            continue
        print("event=%d code=0x%03x time=%d reserved=%d kind=%d severity=%d parameters=%s"
              % (i, code, time, reserved, kind, severity, ",".join(str(p) for p in parameters)))


def enclosure_info(data):
    for channel in range(8):
        (byte0, kind, flags, zero, t1, t2, t3, f1, f2, f3, zero2, v5, v12, status1,
         status0) = struct.unpack_from("<BBBBhhhHHHHHHBB", data, 24 * channel)
        print("channel=%d record=0x%02x kind=0x%02x flags=0x%02x zero=%d temperatures=%d,%d,%d fans=%d,%d,%d zero2=%d "
              "5v=%d 12v=%d status1=%d status0=%d"
              % (channel, byte0, kind, flags, zero, t1, t2, t3, f1, f2, f3, zero2, v5, v12, status1, status0))


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            buffer = f.read()
        header_length, signature, timeout, code, return_code, length = HEADER.unpack_from(buffer, 0)
        print("header_length=%d signature=%s timeout=%d code=%d return_code=%d length=%d"
              % (header_length, signature.decode("latin-1"), timeout, code, return_code, length))
        data = buffer[28:]
        if code == 4:
            ary_def(data, return_code // 136)
        elif code == 6:
            blk_disk(data)
        elif code == 19:
            log_events(data)
        elif code == 24:
            enclosure_info(data)
        else:
            print("no record decoded for code %d" % code)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
