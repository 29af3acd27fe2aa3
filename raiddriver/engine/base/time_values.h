// The time values the engine stamps its records with: the kernel's 55 ms
// tick count and the system time's low word.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

// The clock as a time stamp takes it: 55 ms ticks since midnight, and days since 1980.
USHORT wGet55msecTicksSinceMidnight();
USHORT hGetDaysSince1980();

}  // namespace kalvport
