/*
 * Builds and runs disk accesses that do not come from an array's address map. blAccessDisk runs a
 * short sequence of its own and polls until its task is back. The other functions work inside a
 * request's sequence: p_sqInsertAccessDiskSeq lays down an aiming step and a dispatch step, and
 * blUpdateDiskAccessSeq, called by the first, points the second's task at its sectors. RevisedTask
 * does the same for a dispatch step whose offset stands in the step before it.
 */
#include "raiddriver/engine/requests/disk_access.h"

#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/adapter/timer_service.h"

namespace kalvport {

namespace {

constexpr ULONG kPollStallMicroseconds = 10000;
constexpr ULONG kTickMicroseconds = 55000;

DISK_TASK* firstTask(SEQ_STEP* s) {
  return s->target ? recordOf<DISK_TASK>(static_cast<POOL_HDR*>(s->target)) : nullptr;
}

// Points an existing task at new sectors and clears its last outcome. For 8 sectors it sets 2,048
// words and 4,096 bytes; 256 sectors become 0 in the one-byte sectorCount. Only the first PRD
// entry gets the new length, so the transfer has to fit one entry.
void aim(Engine& e, DISK_TASK* t, UCHAR channel, UCHAR device, ULONG lba, USHORT sectors) {
  t->channel = channel;
  t->device = device;
  t->lba = lba;
  t->sectorCount = UCHAR(sectors);
  t->words = USHORT(sectors * 256);
  t->state = kTaskStateGenerated;
  t->status = 0;
  if (t->prdVirtual) {
    PrdEntry p = readPrd(t->prdVirtual);
    p.ByteCount = ULONG(sectors) * 512;
    writePrd(t->prdVirtual, p);
  }
  (void)e;
}

// How long a task may stay out before the wait stops trusting the
// controller's own time-out: that time-out and two timer passes.
std::uint64_t waitBoundUs(Engine& e, UCHAR adapter) {
  CAM_TIMEOUTS t{};
  e.cam().CAM_GetTimeoutTime(adapter, &t);
  // Counted in timer ticks of 55 ms: a command time-out of 180 ticks alone comes to 9.9 seconds.
  return (std::uint64_t(t.Time[kAtaCommandTimeout]) + 2 * kTicksPerPass) * kTickMicroseconds;
}

}  // namespace

BOOLEAN blAccessDisk(Engine& e, UCHAR command, UCHAR channel, UCHAR device, USHORT sectors, UCHAR flags,
                     ULONG bytes, ULONG lba, PVOID buffer, REQ* r) {
  // Channels 0 to 3 are on the first adapter and 4 to 7 on the second.
  UCHAR adapter = UCHAR((channel & 7) / 4);
  HW_DEVICE_EXTENSION* ext = adapter == 0 ? e.entry.FirstDeviceExtension : e.entry.SecondDeviceExtension;
  if (!ext || !r || !r->mapArea) return FALSE;
  // The access keeps its own two steps (and a stop behind them), so that the
  // caller's program is left as it is.
  SEQ_STEP steps[3]{};
  // These steps are on the stack and the task points at them, so the function must not return
  // while the task is out.
  InitSequence(r, &steps[0], kStepDispatch);
  steps[0].flags = kStepPolled;
  InitSequence(r, &steps[1], kStepReleaseParked);
  InitSequence(r, &steps[2], kStepStop);
  PUCHAR prd = (flags & kTaskFlagDataPhase) && buffer && bytes ? p_prdPushOnePRD2(e, r, buffer, bytes) : nullptr;
  DISK_TASK* t = p_tkGenerateDiskAccess(e, &steps[0], channel, device, command, flags, lba, sectors, prd);
  if (!t) {
    if (prd) PopOnePRD(r);
    // The failed allocation marked the request busy; that is taken back, because here the caller
    // learns of it from the FALSE.
    r->scsiStatus = 0;  // the pool was empty: nothing was sent
    return FALSE;
  }
  StartSequence(e, &steps[0]);
  std::uint64_t bound = waitBoundUs(e, adapter), waited = 0;
  bool reset = false;
  while (steps[0].count) {
    // Time is counted only when the poll returns FALSE; otherwise the step's count is looked at
    // again at once.
    if (ScsiPortPollForCompletion(ext)) continue;
    ScsiPortStallExecution(kPollStallMicroseconds);
    waited += kPollStallMicroseconds;
    if (waited < bound) continue;
    // After the channel reset the wait gets one more full bound. If the task is still out then,
    // its memory and the steps cannot be given up, so the driver stops.
    if (reset) driverFault("a disk task that neither completes nor times out");
    // The controller's time-out should have ended the task: cut it off.
    e.cam().CAM_ResetATAChannel(channel);
    reset = true;
    waited = 0;
  }
  if (prd) PopOnePRD(r);
  // The task went back on the list of a failed step, or stayed the step's.
  steps[0].target = nullptr;
  // This task was never registered with the request, so it has to be put back in the pool by hand.
  t->hdr.link = nullptr;
  PutToQ_Top(e, &t->hdr, kQueueTasks, requestAdapter(r));
  return (steps[0].flags & kStepFailed) ? FALSE : TRUE;
}

SEQ_STEP* p_sqInsertAccessDiskSeq(Engine& e, REQ* r, DISK_ACCESS_CONTROL* control, SEQ_STEP* step, UCHAR command,
                                  USHORT sectors, UCHAR flags) {
  // The caller must have two free steps behind the given one: the first aims, the second
  // dispatches.
  SEQ_STEP* update = step + 1;
  SEQ_STEP* access = step + 2;
  InitSequence(r, update, kStepCallWithStep);
  update->routine = &blUpdateDiskAccessSeq;
  update->target = control;
  InitSequence(r, access, kStepDispatch);
  if (r->data) r->data[0] = 0;
  PUCHAR prd = p_prdPushOnePRD2(e, r, r->data, ULONG(sectors) * 512);
  // LBA 0 is only a placeholder until blUpdateDiskAccessSeq sets the real address.
  DISK_TASK* t = p_tkGenerateDiskAccess(e, access, control->channel, control->device, command, flags, 0, sectors, prd);
  if (t) RegisterResource(&t->hdr, r, kQueueTasks);
  update->task = t;
  return access;
}

BOOLEAN blUpdateDiskAccessSeq(Engine& e, SEQ_STEP* step) {
  auto* control = static_cast<DISK_ACCESS_CONTROL*>(step->target);
  DISK_TASK* t = step->task;
  SEQ_STEP* access = step + 1;
  if (!control || !t) driverFault("a disk-access step without its task");
  // The offset counts from the disk's own reserved area: if that starts at sector 1,000,000,
  // offset 3 gives 1,000,003.
  ULONG lba = wReservedSectorLBA(e, control->channel, control->device) + control->sectorOffset;
  aim(e, t, control->channel, control->device, lba, control->sectors);
  t->hdr.link = nullptr;
  // An earlier pass may have changed the step's type, failure flag, task list and count, so all
  // four are set again for one task.
  access->type = kStepDispatch;
  access->flags &= UCHAR(~kStepFailed);
  access->target = &t->hdr;
  access->count = 1;
  return TRUE;
}

void RevisedTask(Engine& e, SEQ_STEP* step) {
  DISK_TASK* t = firstTask(step);
  if (!t) return;
  // The offset comes from the preceding step, so this step can never be the first of its sequence.
  ULONG offset = ULONG((step - 1)->argument);
  // A stored sectorCount of 0 stands for 256 and is turned back before aim, which would otherwise
  // set a transfer of no bytes.
  aim(e, t, t->channel, t->device, wReservedSectorLBA(e, t->channel, t->device) + offset, USHORT(t->sectorCount ? t->sectorCount : 256));
  t->hdr.link = nullptr;
  step->type = kStepDispatch;
  step->flags &= UCHAR(~kStepFailed);
  step->target = &t->hdr;
  step->count = 1;
}

}  // namespace kalvport
