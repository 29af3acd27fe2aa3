// The physical region descriptor: the controller's bus-master descriptor of
// 8 bytes, read by DMA and so kept as bytes: a 32-bit physical address, a
// 16-bit byte count (0 means 65,536), a reserved byte and a flag byte whose
// bit 7 marks the last entry of a list.
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline constexpr std::size_t kPrdEntryBytes = 8;
inline constexpr UCHAR kPrdLast = 0x80;
// The entries a walk of a list follows at most: one without its last mark by then is a fault.
inline constexpr unsigned kMaxPrdEntries = 64;

struct PrdEntry {
  ULONG Address = 0;
  ULONG ByteCount = 0;  // 1 to 65,536
  UCHAR Reserved = 0;
  UCHAR Flags = 0;
};

inline PrdEntry readPrd(const UCHAR* entry) {
  PrdEntry e;
  e.Address = ULONG(entry[0]) | ULONG(entry[1]) << 8 | ULONG(entry[2]) << 16 | ULONG(entry[3]) << 24;
  ULONG count = ULONG(entry[4]) | ULONG(entry[5]) << 8;
  e.ByteCount = count ? count : 0x10000;
  e.Reserved = entry[6];
  e.Flags = entry[7];
  return e;
}

// A byte count of 65,536 is stored as 0.
inline void writePrd(UCHAR* entry, const PrdEntry& e) {
  for (int i = 0; i < 4; ++i) entry[i] = UCHAR(e.Address >> (8 * i));
  ULONG count = e.ByteCount & 0xFFFF;
  entry[4] = UCHAR(count);
  entry[5] = UCHAR(count >> 8);
  entry[6] = e.Reserved;
  entry[7] = e.Flags;
}

}  // namespace kalvport
