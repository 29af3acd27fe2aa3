// An engine event: a timed chore (rebuild, check, conversion, the engine's
// second tick) on its controller's sorted event list (pool 11).
#pragma once

#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct REQ;

struct ENGINE_EVENT {
  POOL_HDR hdr;   // link: the next event of the controller's list
  UCHAR flags;    // bit 0 in use; bit 1 stop requested; bit 2 stopped, still registered; bit 3 its abort logged;
                  // bits 6-7 conversion stages
  UCHAR type;     // index into blBusybodies
  UCHAR controller;
  USHORT ticks;   // ticks of 55 ms until due
  USHORT period;  // what ticks is reset to before each pass
  ULONG position;
  ULONG limit;
  REQ* request;   // the chore's internal request
  UCHAR array;
  UCHAR member;
  UCHAR disk;
  UCHAR working[16];
};

inline constexpr unsigned kChoreTypes = 9;

}  // namespace kalvport
