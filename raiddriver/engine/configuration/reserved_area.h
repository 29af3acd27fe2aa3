// Synchronous access to a disk's reserved area: the sectors from its
// reserved-sector LBA on, where its configuration block and the user page
// lie. Each access is a polled disk access of an internal request.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// `length` bytes at sector `offset` of the disk's reserved area; FALSE when
// the disk has no safe reserved area, no request is free or the disk fails.
BOOLEAN blReadReservedSector(Engine& e, UCHAR disk, PUCHAR destination, ULONG offset, ULONG length);
// Writes them; the rest of the last sector keeps what it held.
BOOLEAN blWriteReservedSector(Engine& e, UCHAR disk, const UCHAR* source, ULONG offset, ULONG length);

}  // namespace kalvport
