// The channel queues' elevator order.
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/seq_step.h"

namespace kalvport {

namespace {

DISK_TASK* taskOf(POOL_HDR* h) { return h ? recordOf<DISK_TASK>(h) : nullptr; }

bool isConfigurationWrite(const DISK_TASK* t) {
  return t->step && isConfigurationRequest(requestOf(t->step));
}

}  // namespace

unsigned channelQueue(UCHAR channel) { return kQueueChannel0 + channel; }

// Walks the list with p as the LBA before the gap, first the disk's current one, then that of each
// queued task of the same device, and stops at the first gap that fits. From 100 with 150, 300, 80
// queued, 200 goes before 300 and 90 before 80.
void PutToSortedDiskQ(Engine& e, DISK_TASK* t, unsigned queue) {
  if (queue < kQueueChannel0 || queue >= kQueueCount) driverFault("a task queued on no channel");
  unsigned channel = queue - kQueueChannel0;
  POOL_HDR** at = &queueHead(e, queue, channel / 4);
  t->hdr.link = nullptr;
  // Configuration writes skip the sort and stack at the head, the newest first; the loop below
  // keeps other tasks behind them.
  if (isConfigurationWrite(t)) {
    t->hdr.link = *at;
    *at = &t->hdr;
    return;
  }
  while (*at && isConfigurationWrite(taskOf(*at))) at = &(*at)->link;

  ULONG p = e.admission.wCurrentLBA[(channel * 2 + t->device) & 15];
  ULONG lba = t->lba;
  bool known = false;
  bool up = true;
  for (; *at; at = &(*at)->link) {
    DISK_TASK* q = taskOf(*at);
    // Devices share the channel's list, but each has its own sweep.
    if (q->device != t->device) continue;
    if (!known) {
      up = q->lba >= p;
      known = true;
    }
    bool insert = false;
    if (up) {
      if (q->lba >= p) {
        insert = p <= lba && lba < q->lba;
      } else if (lba >= p) {  // the queue turns downward here
        // At or beyond the peak: 350 goes between 300 and 80.
        insert = true;
      } else {
        up = false;
        insert = lba > q->lba;
      }
    } else {
      if (q->lba < p) {
        insert = q->lba < lba && lba <= p;
      } else if (lba < p) {  // the queue turns upward here
        insert = true;
      } else {
        up = true;
        insert = lba <= q->lba;
      }
    }
    if (insert) break;
    p = q->lba;
  }
  // Without a fitting gap, the link is null and the task goes last.
  t->hdr.link = *at;
  *at = &t->hdr;
}

}  // namespace kalvport
