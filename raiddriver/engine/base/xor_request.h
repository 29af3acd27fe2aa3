// A compare or XOR request record: up to eight PRD lists and the step it
// belongs to. A compare fills the first two lists; an XOR its sources first
// and its destination last, with the bytes it covers: every list holds at
// least that many, and the XOR goes no further.
#pragma once

#include "platform/scsiport/miniport.h"
#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct SEQ_STEP;

struct XOR_REQUEST {
  POOL_HDR hdr;  // pool 15
  PUCHAR prdList[8];
  SEQ_STEP* step;
  ULONG length;  // an XOR's bytes; 0: all of its destination's list
};

}  // namespace kalvport
