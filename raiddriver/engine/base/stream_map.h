// A request's layout map: one member descriptor per member disk that the
// pass touches, each with the member's first sector, its sector count and
// (for commands that move data) the PRD list of its share of the caller's
// buffer. The map lives in the request's map area.
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"
#include "raiddriver/engine/base/prd.h"

namespace kalvport {

// A member descriptor has room for 64 PRD entries, twice what one disk
// task carries to the controller: the pass cut keeps every member's list
// within what a task carries, and the builders stop at the room.
inline constexpr std::size_t kDescriptorPrdEntries = 64;
inline constexpr std::size_t kTaskPrdEntries = 32;

struct STREAM_DESC {
  ULONG lba;             // member LBA
  USHORT sectors;
  PUCHAR nextFreePrd;    // the parity layouts' PRD cursors
  PUCHAR lastBatch;
  UCHAR prd[kDescriptorPrdEntries * kPrdEntryBytes];
};

struct STREAM_MAP {
  STREAM_DESC* desc[8];  // in walk order
  PUCHAR sgPosition;     // the scatter/gather entry the next member's data starts in
  ULONG sgOffset;        // bytes of that entry already used
  ULONG skip;            // bytes of other members between two chunks of one member
  PUCHAR sgEnd;          // behind the request's last scatter/gather entry (null: not known)
  UCHAR count;           // descriptors used
  UCHAR firstMember;     // descriptor k belongs to member (first + k) mod width
  STREAM_DESC area[8];
};

}  // namespace kalvport
