// The device extension the port driver allocates for each controller.
#pragma once

#include "raiddriver/controller/controller_access.h"
#include "raiddriver/engine/base/req.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

class ADAPTER_EXTENSION;

struct HW_DEVICE_EXTENSION {
  REQ Req[kMaxThreads];                  // the request slots
  ULONG AdapterNumber;
  ADAPTER_EXTENSION* AdapterExtension[2];  // only the own number's entry is set
  UCHAR ChipIndex;                       // 0x10-0x17
  UCHAR Registered;
  CAM_TIMEOUTS SavedTimeouts;            // the adapter's saved controller time-outs
  // Each slot's scatter/gather list when its buffer needs more entries than
  // the request extension holds.
  UCHAR LongSgList[kMaxThreads][kLongSgEntries * kSgEntryBytes];
};

}  // namespace kalvport
