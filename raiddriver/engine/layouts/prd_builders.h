// PRD lists: the controller's descriptors of where a task's data lies,
// built from a request's scatter/gather list, one entry per piece of at
// most 64 KB, the last marked. A list holds at most 32 entries.
#pragma once

#include <algorithm>

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

inline constexpr UCHAR kPrdOwnList = 0x01;  // byte 7 bit 0 of the lists of SG_ToPRD1 and conversions
inline constexpr ULONG kPrdPiece = 0x10000;  // the most one entry describes

// Appends pieces to a PRD list, 64 KB at most each, and marks the last.
class PrdWriter {
 public:
  PrdWriter(PUCHAR list, unsigned capacity, UCHAR flags) : list_(list), capacity_(capacity), flags_(flags) {}
  void add(ULONG physical, ULONG bytes) {
    while (bytes) {
      if (n_ == capacity_) driverFault("a PRD list longer than its room");
      ULONG piece = std::min(bytes, kPrdPiece);
      writePrd(list_ + n_ * kPrdEntryBytes, {physical, piece, 0, flags_});
      ++n_;
      physical += piece;
      bytes -= piece;
    }
  }
  void finish() {
    if (n_ == 0) driverFault("an empty PRD list");
    list_[(n_ - 1) * kPrdEntryBytes + 7] |= kPrdLast;
  }
  unsigned entries() const { return n_; }

 private:
  PUCHAR list_;
  unsigned capacity_;
  UCHAR flags_;
  unsigned n_ = 0;
};

// Walks a scatter/gather list from an entry and an offset in it.
struct SgCursor {
  PUCHAR entry;
  ULONG offset;
  PUCHAR end;  // null: not known
  template <typename Take>
  void walk(ULONG bytes, Take take) {
    while (bytes) {
      if (end && entry >= end) driverFault("a transfer longer than its scatter/gather list");
      SgEntry sg = readSg(entry);
      if (sg.Length <= offset) driverFault("a scatter/gather entry shorter than its offset");
      ULONG n = std::min(sg.Length - offset, bytes);
      take(sg.Physical + offset, n);
      offset += n;
      bytes -= n;
      if (offset == sg.Length) {
        entry += kSgEntryBytes;
        offset = 0;
      }
    }
  }
};

// Sectors x 512 bytes of a scatter/gather list as the descriptor's PRD list;
// for a conversion request every entry carries bit 0.
void SG_ToPRD(REQ* request, PUCHAR sg, STREAM_DESC* desc, ULONG sectors);
// The same, every entry with bit 0.
void SG_ToPRD1(PUCHAR sg, STREAM_DESC* desc, ULONG sectors);

// One-entry lists on the stack at the request's map-area pointer.
PUCHAR p_prdPushOnePRD(REQ* request, ULONG physical, ULONG bytes);
// The same over a host address of contiguous memory; PopOnePRD takes the last one pushed back.
PUCHAR p_prdPushOnePRD2(Engine& e, REQ* request, PVOID address, ULONG bytes);
void PopOnePRD(REQ* request);

// A striped member's list: from the map's scatter/gather cursor, a first
// chunk (first sectors, or a unit when 0), the cursor saved behind it for
// the next member, then units each after the map's skip bytes, until the
// descriptor's sectors are covered. Returns the next descriptor.
STREAM_DESC* p_PushPRD(STREAM_MAP* map, STREAM_DESC* desc, ULONG firstSectors, ULONG unitSectors);

}  // namespace kalvport
