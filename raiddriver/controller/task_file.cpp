/*
 * Packs a request's count and LBA into byte-wide ATA register values and joins values read back,
 * using the same bit positions in both directions.
 */
#include "raiddriver/controller/task_file.h"

#include "raiddriver/controller/chip_registers.h"

namespace kalvport {

TaskFile encodeTaskFile(const TASK_QUE& q, bool large) {
  TaskFile t;
  t.large = large;
  t.features = q.Features;
  t.count = UCHAR(q.Count);
  t.lbaLow = UCHAR(q.LbaLow);
  t.lbaMid = UCHAR(q.LbaLow >> 8);
  t.lbaHigh = UCHAR(q.LbaLow >> 16);
  if (large) {
    t.previousCount = UCHAR(q.Count >> 8);
    t.previousLbaLow = UCHAR(q.LbaLow >> 24);
    t.previousLbaMid = UCHAR(q.LbaHigh);
    t.previousLbaHigh = UCHAR(q.LbaHigh >> 8);
  }
  UCHAR select = UCHAR(ata::kLba | (q.Device ? 0x10 : 0));
  // Without previous bytes, LBA bits 24-27 travel in the low nibble: LbaLow 0x0A123456 adds 0x0A
  // here, beside the LBA flag and the 0x10 that a nonzero Device sets.
  t.device = large ? select : UCHAR(select | ((q.LbaLow >> 24) & 0x0F));
  t.command = q.Command;
  return t;
}

void decodeTaskFile(const TaskFile& t, TASK_QUE& q) {
  q.Count = t.count;
  q.LbaLow = ULONG(t.lbaLow) | ULONG(t.lbaMid) << 8 | ULONG(t.lbaHigh) << 16;
  if (t.large) {
    q.Count = USHORT(q.Count | t.previousCount << 8);
    q.LbaLow |= ULONG(t.previousLbaLow) << 24;
    q.LbaHigh = ULONG(t.previousLbaMid) | ULONG(t.previousLbaHigh) << 8;
  } else {
    q.LbaLow |= ULONG(t.device & 0x0F) << 24;
    q.LbaHigh = 0;
  }
}

}  // namespace kalvport
