// Lookups between disks and arrays.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// The array (0-7) with a found member on the disk; the conversion targets
// are searched too while some array converts. 8 when none.
UCHAR bFindAssociatedArray(Engine& e, UCHAR disk);
// The first present disk entry from `first` up to 15 at (channel, device); 16 when none.
UCHAR bFindAssociatedBlock(Engine& e, UCHAR first, UCHAR channel, UCHAR device);
// The conversion target's data sectors per stripe row.
ULONG getTargetStripeSize(Engine& e, UCHAR array);
inline bool isParityMode(UCHAR mode) { return mode == kModeParity || mode == kModeRotatingParity; }

}  // namespace kalvport
