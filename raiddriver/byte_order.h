// Little-endian fields of the records the driver shares with the chip, the
// port driver and the disks, read and written byte by byte.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline ULONG readLe32(const UCHAR* p) {
  return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}
inline void writeLe32(UCHAR* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = UCHAR(v >> (8 * i));
}
inline USHORT readLe16(const UCHAR* p) { return USHORT(p[0] | p[1] << 8); }
inline void writeLe16(UCHAR* p, USHORT v) {
  p[0] = UCHAR(v);
  p[1] = UCHAR(v >> 8);
}

}  // namespace kalvport
