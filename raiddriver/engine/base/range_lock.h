// A held range of an array's sectors (the range-lock pool of each adapter).
#pragma once

#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct REQ;

struct RANGE_LOCK {
  POOL_HDR hdr;  // link: the list that holds it; resource link: the owner's chain
  ULONG start;
  ULONG end;     // the range is [start, end)
  UCHAR reserved;
  UCHAR array;
  REQ* owner;
};

}  // namespace kalvport
