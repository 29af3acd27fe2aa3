// The engine's byte, checksum and time-stamp routines. Counts are 16-bit.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct Engine;

void ByteBlockCopy(const void* source, void* destination, USHORT count);
void ByteBlockClr(void* address, USHORT count);
void WordBlockClr(void* address, USHORT count);  // count 32-bit words
void ByteBlockFill(void* address, USHORT count, UCHAR value);
// Writes count, count - 1, ..., 1 (their low bytes): the block filler.
void ByteBlockFillPattern(void* address, USHORT count);
// The number of leading bytes that are equal.
USHORT hByteBlockCompare(const void* a, const void* b, USHORT count);
// The wrap-around sum of (bytes + 3) / 4 little-endian 32-bit words; the
// bytes of a last partial word beyond `bytes` count as zero.
ULONG wGetChecksum(const void* address, USHORT bytes);
// The two bytes of a 16-bit value swapped, and the four of a 32-bit one reversed.
USHORT hSwapHalf(USHORT value);
ULONG wSwapWord(ULONG value);
// 6 bytes: the clock word and the tick word.
void TimeStamp(void* address);
// The time stamp, then the two bytes: an 8-byte disk serial.
void Serialize(void* address, UCHAR a, UCHAR b);

}  // namespace kalvport
