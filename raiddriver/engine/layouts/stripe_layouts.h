// The stripe, mirror and span layouts: the forward mapping of a pass onto
// the member disks (a STREAM_MAP of one descriptor per member touched,
// with the member's share of the caller's buffer as a PRD list for the
// commands that move data), and the reverse mapping from a member sector
// back to an array sector.
//
// Stripes and mirrors (modes 0 and 1): block b sectors, width n data
// members, stripe row S = n x b; array sector x lies on member
// (x mod S) / b at member sector (x / S) x b + x mod b. A mirror's member
// n + k holds the copy of member k. Spans (mode 8) concatenate their
// members' usable sectors in member order.
#pragma once

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

// The pass (the request's pass LBA and pass sectors) of a READ or WRITE;
// PRD lists from the request's scatter/gather list. FALSE when the layout
// cannot map it (a span whose members hold fewer sectors than the pass
// reaches).
BOOLEAN StripeReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
// The same member ranges without PRD lists (SEEK, VERIFY).
BOOLEAN StripeReqNonData(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
BOOLEAN SpanReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
BOOLEAN SpanReqNonData(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);

// "Reverse": from a member sector back to the array sector it holds.
// The array LBA of member LBA `lba` on the disk entry (its position is the
// member index), for every mode; a parity sector maps to the start of its
// row's column.
ULONG wReverseStripe(Engine& e, const ARY_DEF* array, UCHAR disk, ULONG lba);
ULONG wReverseSpan(Engine& e, const ARY_DEF* array, UCHAR disk, ULONG lba);

// The sectors from `lba` on, at most `count`, whose share of the request's
// scatter/gather list each member's PRD list can carry in `room` entries,
// as the stripe, mirror and span mappings build them.
ULONG SectorsInMemberLists(Engine& e, const REQ* request, const ARY_DEF* array, ULONG lba, ULONG count,
                           std::size_t room);

}  // namespace kalvport
