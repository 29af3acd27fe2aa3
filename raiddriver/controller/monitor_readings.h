// The hardware-monitor chips' readings in the units the enclosure status
// carries: fans in revolutions per minute, temperatures in half degrees
// Celsius, supplies in millivolts (integer arithmetic, multiplication first).
#pragma once

#include <cstdint>

#include "platform/scsiport/miniport.h"

namespace kalvport {

// A fan count with its divisor bits d: 1,350,000 / (count x 2^d); 0 for a count of 0.
inline ULONG fanRpm(UCHAR count, UCHAR divisor) { return count ? 1'350'000u / (ULONG(count) << (divisor & 7)) : 0; }
// Temperature 1: a signed byte of whole degrees.
inline SHORT halfDegreesOf8(UCHAR reg) { return SHORT(std::int8_t(reg) * 2); }
// Temperatures 2 and 3: (high << 1) | bit 7 of low, a signed 9-bit number of half degrees.
inline SHORT halfDegreesOf9(UCHAR high, UCHAR low) {
  int v = (int(high) << 1) | (low >> 7);
  return SHORT(v & 0x100 ? v - 512 : v);
}
inline ULONG millivolts3V3(UCHAR r) { return ULONG(r) * 16; }
inline ULONG millivolts5V(UCHAR r) { return ULONG(r) * 1344 / 50; }
inline ULONG millivolts12V(UCHAR r) { return ULONG(r) * 608 / 10; }

}  // namespace kalvport
