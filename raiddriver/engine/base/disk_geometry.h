// Where a disk's configuration block lies, from the geometry of its device
// record.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The first sector of the last track of the disk's geometry: where its
// configuration block lies. 0 for a disk that is absent or whose geometry
// leaves no safe place for the block.
ULONG wGetGeometry(Engine& e, UCHAR channel, UCHAR device, UCHAR flag);
ULONG wReservedSectorLBA(Engine& e, UCHAR channel, UCHAR device);

}  // namespace kalvport
