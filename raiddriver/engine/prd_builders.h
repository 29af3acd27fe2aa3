// PRD lists: the controller's descriptors of where a task's data lies,
// built from a request's scatter/gather list, one entry per piece of at
// most 64 KB, the last marked. A list holds at most 32 entries.
#pragma once

#include "raiddriver/engine/engine.h"
#include "raiddriver/engine/stream_map.h"

namespace kalvport {

inline constexpr UCHAR kPrdOwnList = 0x01;  // byte 7 bit 0 of the lists of SG_ToPRD1 and conversions

// Sectors x 512 bytes of a scatter/gather list as the descriptor's PRD list;
// for a conversion request every entry carries bit 0.
void SG_ToPRD(REQ* request, PUCHAR sg, STREAM_DESC* desc, ULONG sectors);
// The same, every entry with bit 0.
void SG_ToPRD1(PUCHAR sg, STREAM_DESC* desc, ULONG sectors);

// One-entry lists on the stack at the request's map-area pointer.
PUCHAR p_prdPushOnePRD(REQ* request, ULONG physical, ULONG bytes);
PUCHAR p_prdPushOnePRD2(Engine& e, REQ* request, PVOID address, ULONG bytes);
void PopOnePRD(REQ* request);

// A striped member's list: from the map's scatter/gather cursor, a first
// chunk (first sectors, or a unit when 0), the cursor saved behind it for
// the next member, then units each after the map's skip bytes, until the
// descriptor's sectors are covered. Returns the next descriptor.
STREAM_DESC* p_PushPRD(STREAM_MAP* map, STREAM_DESC* desc, ULONG firstSectors, ULONG unitSectors);

}  // namespace kalvport
