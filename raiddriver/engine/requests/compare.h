// The compare steps of the integrity check, and the continuation of a step
// after its compare or XOR.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// "Hardware" names the compare service's path; the processor compares (xor_service.h).
// Call-and-stop routines: compare the request's first PRD list with the one
// behind it (a mirror's two copies), or the two extents the work record names
// (a parity stripe), and continue through XORReturn.
BOOLEAN HardWareCompare(Engine& e, SEQ_STEP* step);
BOOLEAN HardWareCompareForRaid5(Engine& e, SEQ_STEP* step);
// A compare step continues two steps on when the buffers were equal and at
// the next step when they differed; any other step at the next.
void XORReturn(Engine& e, SEQ_STEP* step);

}  // namespace kalvport
