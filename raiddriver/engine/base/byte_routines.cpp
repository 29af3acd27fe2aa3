/*
 * Works on raw memory through byte pointers and memory calls, so blocks need no alignment, and a
 * zero count touches nothing. Serialize builds on TimeStamp, which fills the first six of its
 * eight bytes.
 */
#include "raiddriver/engine/base/byte_routines.h"

#include <cstring>

#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/time_values.h"

namespace kalvport {

void ByteBlockCopy(const void* source, void* destination, USHORT count) {
  // memmove keeps the copy right when the two blocks overlap.
  if (count) std::memmove(destination, source, count);
}

void ByteBlockClr(void* address, USHORT count) {
  if (count) std::memset(address, 0, count);
}

void WordBlockClr(void* address, USHORT count) {
  if (count) std::memset(address, 0, std::size_t(count) * 4);
}

void ByteBlockFill(void* address, USHORT count, UCHAR value) {
  if (count) std::memset(address, value, count);
}

void ByteBlockFillPattern(void* address, USHORT count) {
  auto* p = static_cast<UCHAR*>(address);
  // A count of 300 starts with 300 - 256 = 44 and ends with 1.
  for (unsigned i = 0; i < count; ++i) p[i] = UCHAR(count - i);
}

USHORT hByteBlockCompare(const void* a, const void* b, USHORT count) {
  auto* x = static_cast<const UCHAR*>(a);
  auto* y = static_cast<const UCHAR*>(b);
  USHORT n = 0;
  while (n < count && x[n] == y[n]) ++n;
  // Equal blocks give count itself.
  return n;
}

ULONG wGetChecksum(const void* address, USHORT bytes) {
  auto* p = static_cast<const UCHAR*>(address);
  ULONG sum = 0;
  for (unsigned at = 0; at < bytes; at += 4) {
    UCHAR word[4] = {};
    // The last copy takes only what is left, so nothing past the block is read: 6 bytes give one
    // full word and one whose upper two bytes stay zero.
    std::memcpy(word, p + at, bytes - at < 4 ? bytes - at : 4);
    sum += readLe32(word);
  }
  return sum;
}

USHORT hSwapHalf(USHORT value) { return USHORT(value << 8 | value >> 8); }

ULONG wSwapWord(ULONG value) {
  // 0x11223344 becomes 0x44332211.
  return value << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}

void TimeStamp(void* address) {
  auto* p = static_cast<UCHAR*>(address);
  writeLe16(p, hGetDaysSince1980());
  writeLe32(p + 2, wGet55msecTicksSinceMidnight());
}

void Serialize(void* address, UCHAR a, UCHAR b) {
  auto* p = static_cast<UCHAR*>(address);
  TimeStamp(p);
  p[6] = a;
  p[7] = b;
}

}  // namespace kalvport
