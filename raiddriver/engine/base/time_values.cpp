/*
 * Cuts the kernel's tick count and its system time to their low 16 bits.
 */
#include "raiddriver/engine/base/time_values.h"

#include "platform/scsiport/kernel.h"

namespace kalvport {

USHORT wGet55msecTicksSinceMidnight() {
  for (;;) {
    // Equal high parts show that the low part was not read across a carry.
    LONG high1 = KeTickCount.High1Time;
    ULONG low = KeTickCount.LowPart;
    LONG high2 = KeTickCount.High2Time;
    if (high1 == high2) return USHORT(low);
  }
}

USHORT hGetDaysSince1980() {
  LARGE_INTEGER t{};
  KeQuerySystemTime(&t);
  return USHORT(t.u.LowPart);
}

}  // namespace kalvport
