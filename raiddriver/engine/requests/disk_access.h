// Synchronous disk access (the one place the engine waits for a disk) and
// the disk-access steps of the reserved-sector sequences.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Where a disk-access step aims its task each time the sequence reaches it.
struct DISK_ACCESS_CONTROL {
  UCHAR channel;
  UCHAR device;
  USHORT sectors;
  ULONG sectorOffset;  // from the disk's reserved-sector LBA
};

// One task over one PRD entry of `bytes` at `buffer`, a release-parked step
// behind it; waits until the task is back, servicing the controller's
// interrupt and the timer. The wait ends at the latest when the controller's
// command time-out has passed (and the channel has been reset if even that
// did not bring the task back). TRUE unless the task failed.
BOOLEAN blAccessDisk(Engine& e, UCHAR command, UCHAR channel, UCHAR device, USHORT sectors, UCHAR flags,
                     ULONG bytes, ULONG lba, PVOID buffer, REQ* request);
// Appends to `step` a step that aims the task at the control record's disk
// and reserved sectors, and a dispatch step with that one task over the
// request's data buffer. Returns the dispatch step.
SEQ_STEP* p_sqInsertAccessDiskSeq(Engine& e, REQ* request, DISK_ACCESS_CONTROL* control, SEQ_STEP* step,
                                  UCHAR command, USHORT sectors, UCHAR flags);
// The step before a disk-access dispatch: aims its task at the control record's reserved sectors.
BOOLEAN blUpdateDiskAccessSeq(Engine& e, SEQ_STEP* step);
// Aims the step's one task at its disk's reserved sectors plus the offset in
// the previous step's argument, as a one-task dispatch again.
void RevisedTask(Engine& e, SEQ_STEP* step);

}  // namespace kalvport
