// Completions: the copies between the callers' buffers and the blocks, the
// callers' requests completed, and the manager's own requests coming back
// from the engine. A failed request drops the waiting work (its callers see
// a bus reset and send again) and holds the periodic flush off; dirty data
// is never dropped: a write-back that failed leaves its slot dirty, to be
// written again.
#include <algorithm>
#include <cstring>

#include "raiddriver/byte_order.h"
#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

void BufferManager::returnToOs(ULONG t, UCHAR srbStatus, UCHAR scsiStatus) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  if (x.request) {
    PBM_PbmRequestReturn(x.request, srbStatus, scsiStatus);
    ++pbm_revBufTaskCntOs;
  }
  giveBufTask(t);
}

void BufferManager::bufReturnOsOK(ULONG t) { returnToOs(t, kPbmGood, 0); }

bool BufferManager::cacheDataTransfer() {
  bool any = false;
  while (transferBufTaskQueue.head != kPbmNone) {
    ULONG t = transferBufTaskQueue.head;
    queueRemove(transferBufTaskQueue, t);
    PBM_BUF_TASK& x = pbm_taskArray[t];
    const PBM_SLOT& y = pbm_slotArray[x.slot];
    PbmRequest r = services.PBM_ReadRequest(x.request);
    // The caller's own sectors: for a range-adjusted read more or fewer were
    // read than it asked for.
    const bool write = x.flags & kTaskWrite;
    if (r.lba < y.coverFirst || r.lba + r.count - 1 > y.coverLast) pbmFault("a copy outside its slot's blocks");
    for (ULONG sector = r.lba, end = r.lba + r.count; sector < end;) {
      ULONG run = std::min(kPbmBlockSectors - sector % kPbmBlockSectors, end - sector);
      PUCHAR cache = sectorData(y, sector);
      PUCHAR caller = r.data + std::size_t(sector - r.lba) * kPbmSectorBytes;
      if (write) std::memcpy(cache, caller, std::size_t(run) * kPbmSectorBytes);
      else std::memcpy(caller, cache, std::size_t(run) * kPbmSectorBytes);
      sector += run;
    }
    queueAppend(finishedBufTaskQueue, t);
    any = true;
  }
  clearBufQueueStatus();
  return any;
}

bool BufferManager::dataTransferReturn() {
  bool any = false;
  while (finishedBufTaskQueue.head != kPbmNone) {
    ULONG t = finishedBufTaskQueue.head;
    queueRemove(finishedBufTaskQueue, t);
    any = true;
    PBM_BUF_TASK& x = pbm_taskArray[t];
    USHORT s = x.slot;
    PBM_SLOT& y = pbm_slotArray[s];
    PbmRequest r = services.PBM_ReadRequest(x.request);
    --y.busyCount;
    if (x.flags & kTaskWrite) {
      y.flags = USHORT((y.flags | kSlotDirty | kSlotWritten) & ~kSlotClean);
      growDataRange(s, r.lba, r.lba + r.count - 1);
    }
    bool dynamic = r.lba == 0 && r.bytes > kPartitionTypeOffset && r.data[kPartitionTypeOffset] == kDynamicDiskType;
    ULONG device = x.device;
    if (idle(s)) slotIdle(s);
    if (!(pbm_slotArray[s].flags & kSlotFree)) {
      if (dynamic) refreshSlot(s);
      else upkeep(s);
    }
    bufReturnOsOK(t);
    if (dynamic) PBM_SetWriteThrough(UCHAR(device), 1);
  }
  return any;
}

void BufferManager::returnEngineRequest(PVOID request) {
  PbmRequest outcome = services.PBM_ReadRequest(request);
  ULONG t = taskOfLink(outcome.task);
  if (t == kPbmNone) {  // a request the manager passed on
    services.RAID_Return(request, outcome.srbStatus, outcome.scsiStatus);
    return;
  }
  if (ultraTaskCount) --ultraTaskCount;
  PBM_BUF_TASK& head = pbm_taskArray[t];
  if (head.inputTask != kPbmNone) {
    giveInputTask(head.inputTask);
    head.inputTask = kPbmNone;
  }
  const bool good = outcome.srbStatus == kPbmGood && outcome.scsiStatus == 0;
  for (ULONG m = t; m != kPbmNone;) {
    ULONG next = pbm_taskArray[m].merged;
    pbm_taskArray[m].merged = kPbmNone;
    taskReturned(m, good, outcome);
    m = next;
  }
  if (!good) {
    resetFlushWait = kPbmFlushHoldOff;
    clearCacheTask();
  }
  afterReturn();
}

void BufferManager::taskReturned(ULONG t, bool good, const PbmRequest& outcome) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  USHORT s = x.slot;
  PBM_SLOT& y = pbm_slotArray[s];
  if (PbmCleaning && ((gDevCleanBits >> x.device) & 1)) {
    if (y.busyCount) --y.busyCount;
    if (gIsrTaskCnt) --gIsrTaskCnt;
    if (x.request) returnToOs(t, kPbmBusReset, 0);
    else giveBufTask(t);
    if (idle(s) && !(y.flags & kSlotFree)) releaseUsedSlot(s);
    if (gIsrTaskCnt == 0) {
      PbmCleaning = 0;
      gDevCleanBits = 0;
    }
    return;
  }
  if (x.flags & kTaskPassThrough) {
    // The caller's own request: its status and sense are the engine's.
    --y.busyCount;
    if (idle(s)) releaseUsedSlot(s);
    returnToOs(t, outcome.srbStatus, outcome.scsiStatus);
    return;
  }
  if (x.flags & kTaskFlush) {
    --y.busyCount;
    if (!good) y.flags |= kSlotWriteFailed;
    giveBufTask(t);
    if (idle(s)) slotIdle(s);
    return;
  }
  // A read.
  if (!good) {
    --y.busyCount;
    if (x.request) returnToOs(t, kPbmBusReset, 0);
    else giveBufTask(t);
    if (idle(s)) slotIdle(s);
    return;
  }
  growDataRange(s, x.first, x.first + x.count - 1);
  y.flags &= USHORT(~kSlotAdjusted);
  if (x.request) {
    PbmRequest r = services.PBM_ReadRequest(x.request);
    if (r.lba >= y.dataFirst && r.lba + r.count - 1 <= y.dataLast) {
      queueAppend(transferBufTaskQueue, t);
      return;
    }
    // The read gave only part of what the caller asked for: it asks again.
    --y.busyCount;
    insertBufQueue(t, true);
    if (idle(s)) slotIdle(s);
    return;
  }
  --y.busyCount;
  giveBufTask(t);
  if (y.useCount == 0) refreshSlot(s);
  if (y.lbaPrev != kPbmNoSlot) {
    // It takes part of its neighbour's standing.
    ULONG uses = pbm_slotArray[y.lbaPrev].useCount / 4 + 1;
    lfuCount[y.device] = lfuCount[y.device] - y.useCount + uses;
    y.useCount = uses;
  }
  if (idle(s)) slotIdle(s);
  if (!(pbm_slotArray[s].flags & kSlotFree)) upkeep(s);
}

void BufferManager::dropTask(ULONG t) {
  for (ULONG m = t; m != kPbmNone;) {
    ULONG next = pbm_taskArray[m].merged;
    PBM_BUF_TASK& x = pbm_taskArray[m];
    x.merged = kPbmNone;
    USHORT s = x.slot;
    bool writeBack = x.flags & kTaskFlush;
    if (x.request) returnToOs(m, kPbmBusReset, 0);
    else giveBufTask(m);
    if (s != kPbmNoSlot) {
      PBM_SLOT& y = pbm_slotArray[s];
      // A write-back dropped before it ran has not written its piece: the
      // slot stays dirty, as after a failed one.
      if (writeBack) y.flags |= kSlotWriteFailed;
      if (y.busyCount) --y.busyCount;
      if (idle(s)) {
        if (y.flags & kSlotPlaceholder) releaseUsedSlot(s);
        else slotIdle(s);
      }
    }
    m = next;
  }
}

void BufferManager::clearCacheTask() {
  while (pendingBufTaskQueue.head != kPbmNone) {
    ULONG t = pendingBufTaskQueue.head;
    queueRemove(pendingBufTaskQueue, t);
    dropTask(t);
  }
  while (bufTaskQueue.head != kPbmNone) {
    ULONG t = bufTaskQueue.head;
    queueRemove(bufTaskQueue, t);
    pbm_taskArray[t].slot = kPbmNoSlot;  // queued tasks hold no slot
    dropTask(t);
  }
  clearBufQueueStatus();
  // A held shutdown cannot be passed on as done now: it ends as the dropped
  // requests do, and is sent again.
  if (shuttingREQ) {
    PVOID held = shuttingREQ;
    shuttingREQ = nullptr;
    pbm_allFlushFlag = 0;
    PBM_PbmRequestReturn(held, kPbmBusReset, 0);
  }
}

bool BufferManager::retryWriteThrough() {
  if (!PbmWriteThrough) return false;
  bool waiting = false, finished = false;
  for (unsigned d = 0; d < kPbmDevices; ++d) {
    if (!pbm_WTAry[d]) continue;
    if (flushDeviceSlot(d)) {
      pbm_WTAry[d] = 0;
      finished = true;
    } else {
      waiting = true;
    }
  }
  if (!waiting) PbmWriteThrough = 0;
  return finished;
}

void BufferManager::afterReturn() {
  retryWriteThrough();
  issuePending();
  if (PbmResetting || PbmCleaning) return;
  if (pbm_allFlushFlag || shuttingREQ) {
    PBM_BufRW();
    cacheDataTransfer();
    dataTransferReturn();
    flushSlot(kPbmNoSlot, kSlotRelease);
    checkShutdown();
    return;
  }
  PBM_BufRW();
  // The copies just made may have let go the last slot a switch waited for,
  // with no request of the manager left in the engine to come back and see
  // it: the device's tasks, held until then, are taken up now.
  if (retryWriteThrough()) {
    clearBufQueueStatus();
    PBM_BufRW();
  }
}

}  // namespace kalvport
