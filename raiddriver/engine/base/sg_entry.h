// The scatter/gather list of an operating-system request: entries of a
// 32-bit physical address and a 32-bit byte length, as the port driver's
// request extension holds them (32 entries, then the adapter number).
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"
#include "raiddriver/byte_order.h"

namespace kalvport {

inline constexpr std::size_t kSgEntryBytes = 8;
inline constexpr std::size_t kSgEntriesPerRequest = 32;
inline constexpr std::size_t kSrbExtensionAdapterOffset = kSgEntryBytes * kSgEntriesPerRequest;  // 256
inline constexpr std::size_t kSrbExtensionBytes = kSrbExtensionAdapterOffset + 4;               // 260
// The longest list a request slot can hold (its count is a byte): a buffer
// of almost 1 MiB over pages of 4 KiB. A buffer that needs more is refused.
inline constexpr std::size_t kLongSgEntries = 255;
inline constexpr ULONG kMaxSgPiece = 0x10000;  // an entry covers at most 64 KB

struct SgEntry {
  ULONG Physical = 0;
  ULONG Length = 0;
};

inline SgEntry readSg(const UCHAR* entry) { return {readLe32(entry), readLe32(entry + 4)}; }
inline void writeSg(UCHAR* entry, const SgEntry& e) {
  writeLe32(entry, e.Physical);
  writeLe32(entry + 4, e.Length);
}

}  // namespace kalvport
