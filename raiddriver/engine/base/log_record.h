// One record of the engine's event log (pool 12): its flags and the 44-byte
// event as the management program receives it.
#pragma once

#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

inline constexpr unsigned kLogEventBytes = 44;

struct LOG_RECORD {
  POOL_HDR hdr;
  UCHAR flags;
  UCHAR event[kLogEventBytes];
};

}  // namespace kalvport
