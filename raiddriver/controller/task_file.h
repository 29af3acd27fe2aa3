// One request's task file: the register values an ATA command is sent with,
// and the values read back after it. The 48-bit split lives here alone: for a
// large command the previous (high-order) bytes carry count bits 8-15 and
// LBA bits 24-47; otherwise LBA bits 24-27 go into the device register. The
// packet command block and the direct task-file writes both send these.
#pragma once

#include "raiddriver/controller/controller_access.h"

namespace kalvport {

struct TaskFile {
  UCHAR features = 0;
  UCHAR count = 0;
  UCHAR lbaLow = 0, lbaMid = 0, lbaHigh = 0;
  // The previous bytes, sent first (a large command only).
  UCHAR previousCount = 0;
  UCHAR previousLbaLow = 0, previousLbaMid = 0, previousLbaHigh = 0;
  UCHAR device = 0;
  UCHAR command = 0;
  bool large = false;
};

// The register values of the request's command; `large` sends the previous bytes.
TaskFile encodeTaskFile(const TASK_QUE& request, bool large);

// The registers read back into the request: count, LBA bits 0-31 and the high
// LBA word (a large command), or count and LBA bits 0-27 from the device register.
void decodeTaskFile(const TaskFile& read, TASK_QUE& request);

}  // namespace kalvport
