// The manager's entry points and its intake: requests become buffer tasks in
// the new-task queue, which the service loop scans from its current
// position; the shutdown hold; the timer's pass; write-through, cleaning and
// reset.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

void pbmFault(const char* what) { throw std::logic_error(std::string("buffer manager fault: ") + what); }

namespace {

constexpr UCHAR kStatusSuccess = 0x01;
constexpr ULONG kPassThroughSectors = 128;   // requests this long pass by, unless they repeat
constexpr ULONG kBenchmarkRead = 64;         // the benchmark's read size
constexpr ULONG kBenchmarkStride = 0x1F800;  // from its last read to the next start
constexpr ULONG kBenchmarkStart = 4096;      // its starts lie on multiples of this

bool rangesTouch(ULONG aFirst, ULONG aLast, ULONG bFirst, ULONG bLast) {
  return aFirst <= std::uint64_t(bLast) + 1 && std::uint64_t(aLast) + 1 >= bFirst;
}

}  // namespace

void BufferManager::takeHeldReturns() {
  while (heldCount) {
    PVOID request = heldReturns[0];
    for (unsigned i = 1; i < heldCount; ++i) heldReturns[i - 1] = heldReturns[i];
    --heldCount;
    ++depth;
    returnEngineRequest(request);
    --depth;
  }
}

ULONG BufferManager::taskOfLink(PVOID link) const {
  auto* p = static_cast<PBM_BUF_TASK*>(link);
  if (!p || p < pbm_taskArray || p >= pbm_taskArray + pbm_bufTaskPool.total) return kPbmNone;
  return ULONG(p - pbm_taskArray);
}

// ---- Queues ----

void BufferManager::queueAppend(PbmTaskQueue& q, ULONG t) { queueInsertBefore(q, kPbmNone, t); }

void BufferManager::queueInsertBefore(PbmTaskQueue& q, ULONG before, ULONG t) {
  taskLinks().linkBefore(q.head, q.tail, before, t);
  ++q.count;
}

void BufferManager::queueRemove(PbmTaskQueue& q, ULONG t) {
  if (q.current == t) q.current = pbm_taskArray[t].next;
  taskLinks().unlink(q.head, q.tail, t);
  --q.count;
}

void BufferManager::clearBufQueueStatus() {
  bufTaskQueue.current = bufTaskQueue.head;
  bufTaskQueue.skipped = 0;
}

void BufferManager::rebuildFromCaller(ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  if (!(x.flags & kTaskAdjusted) || !x.request) return;
  PbmRequest r = services.PBM_ReadRequest(x.request);
  x.first = r.lba;
  x.count = r.count;
  x.flags &= USHORT(~kTaskAdjusted);
  x.sgCount = 0;
}

void BufferManager::insertBufQueue(ULONG t, bool takeNext) {
  rebuildFromCaller(t);
  PBM_BUF_TASK& x = pbm_taskArray[t];
  x.sgCount = 0;
  queueInsertBefore(bufTaskQueue, bufTaskQueue.current, t);
  if (takeNext) bufTaskQueue.current = t;
  else ++bufTaskQueue.skipped;
}

ULONG BufferManager::getBufTaskFromQueue() {
  if (lessResource) return kPbmNone;
  PbmTaskQueue& q = bufTaskQueue;
  while (q.current != kPbmNone) {
    if (q.skipped >= kPbmPassLimit) return kPbmNone;
    ULONG t = q.current;
    PBM_BUF_TASK& x = pbm_taskArray[t];
    bool blocked = pbm_WTAry[x.device] != 0;
    for (ULONG e = q.head; !blocked && e != t; e = pbm_taskArray[e].next) {
      const PBM_BUF_TASK& earlier = pbm_taskArray[e];
      if (earlier.device == x.device &&
          rangesTouch(earlier.first, earlier.first + earlier.count - 1, x.first, x.first + x.count - 1))
        blocked = true;
    }
    if (blocked) {
      ++q.skipped;
      q.current = x.next;
      continue;
    }
    queueRemove(q, t);
    return t;
  }
  return kPbmNone;
}

// ---- Intake ----

ULONG BufferManager::PBM_ParseInputTask(UCHAR device, PVOID request) {
  ULONG t = takeBufTask();
  PBM_BUF_TASK& x = pbm_taskArray[t];
  PbmRequest r = services.PBM_ReadRequest(request);
  x.device = device;
  x.first = r.lba;
  x.count = r.count;
  x.request = request;
  x.flags = isWriteCommand(r.opcode) ? kTaskWrite : kTaskRead;
  if (!pbmCached(r.opcode)) x.flags |= kTaskPassThrough;
  if (r.count >= kPassThroughSectors) {
    if (r.lba != lastHitAddr) x.flags |= kTaskPassThrough;
    lastHitAddr = r.lba;
  }
  if (pbm_deviceArray[device].writeThrough) x.flags |= kTaskPassThrough;
  services.PBM_LinkRequest(request, &x, x.flags);
  return t;
}

void BufferManager::PBM_AppendBufTask(ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  // The sequential-read benchmark: runs of 33 reads of 64 sectors, one run
  // every 0x20000 sectors, each starting on a multiple of 4096.
  if (x.flags & kTaskRead && x.count == kBenchmarkRead) {
    if (x.first % kBenchmarkStart == 0) {
      if (PreviousAddress != kPbmNone && x.first == PreviousAddress + kBenchmarkStride)
        detectHDTACH = DetectHDTACHCOunt == 32 ? 1 : 0;
      PreviousAddress = x.first;
      DetectHDTACHCOunt = 0;
      if (detectHDTACH) doHDTACHPreRead(t);
    } else {
      if (PreviousAddress != kPbmNone && x.first == PreviousAddress + kBenchmarkRead) ++DetectHDTACHCOunt;
      else DetectHDTACHCOunt = 0;
      PreviousAddress = x.first;
    }
  } else {
    DetectHDTACHCOunt = 0;
  }
  bool allPassed = bufTaskQueue.current == kPbmNone;
  queueAppend(bufTaskQueue, t);
  if (allPassed) bufTaskQueue.current = t;
}

UCHAR BufferManager::PBM_SubmitPbm(UCHAR device, PVOID request) {
  if (initPbm != 0) return 4;
  if (!request) {
    entered([&] { PBM_BufRW(); });
    return 1;
  }
  PbmRequest r = services.PBM_ReadRequest(request);
  bool media = isMediaCommand(r.opcode);
  if (!media || device >= kPbmDevices || pbm_deviceArray[device].absent || pbm_deviceArray[device].cacheOff) {
    PBM_PbmRequestExecute(request);
    return 1;
  }
  // What the engine refuses as it stands goes there at once: no sectors, a
  // range past the array's end, a buffer that does not hold the sectors.
  ULONG capacity = pbm_deviceArray[device].capacity;
  bool data = pbmMovesData(r.opcode);
  if (r.count == 0 || r.count > capacity || r.lba > capacity - r.count ||
      (data && (!r.data || std::uint64_t(r.count) * kPbmSectorBytes > r.bytes))) {
    PBM_PbmRequestExecute(request);
    return 1;
  }
  if (pbm_revBufTaskCntOs == 0 || pbm_bufTaskPool.freeCount == 0) return 5;
  entered([&] {
    --pbm_revBufTaskCntOs;
    PBM_AppendBufTask(PBM_ParseInputTask(device, request));
    PBM_BufRW();
    afterWork();
  });
  return 1;
}

void BufferManager::PBM_ReturnPbm(PVOID request) {
  if (depth) {
    if (heldCount == heldReturns.size()) pbmFault("more completions held than requests in the engine");
    heldReturns[heldCount++] = request;
    return;
  }
  entered([&] { returnEngineRequest(request); });
}

void BufferManager::PBM_PbmRequestExecute(PVOID request) {
  services.PBM_LinkRequest(request, nullptr, 0);
  services.SubmitRAID(request);
}

void BufferManager::PBM_PbmRequestReturn(PVOID request, UCHAR srbStatus, UCHAR scsiStatus) {
  services.RAID_Return(request, srbStatus, scsiStatus);
}

void BufferManager::PBM_PbmFlushComplete(UCHAR, ULONG pending) {
  if (pending == 0 && shuttingREQ) {
    PVOID held = shuttingREQ;
    shuttingREQ = nullptr;
    pbm_allFlushFlag = 0;
    PBM_PbmRequestExecute(held);
  } else {
    PBM_BufRW();
  }
}

bool BufferManager::cacheEmpty() const {
  return slotsInUse() == 0 && bufTaskQueue.count == 0 && pendingBufTaskQueue.count == 0 &&
         transferBufTaskQueue.count == 0 && finishedBufTaskQueue.count == 0 && ultraTaskCount == 0;
}

// While a shutdown is held, everything that holds data is written back and
// released; the shutdown goes on once nothing is left.
void BufferManager::checkShutdown() {
  if (!shuttingREQ) return;
  flushAllDevice(1);
  if (cacheEmpty()) PBM_PbmFlushComplete(0, 0);
}

void BufferManager::afterWork() {
  if (shuttingREQ) checkShutdown();
}

void BufferManager::PBM_HoldShutdown(PVOID request) {
  if (initPbm != 0) {
    PBM_PbmRequestExecute(request);
    return;
  }
  entered([&] {
    if (shuttingREQ) {
      services.RAID_Return(request, kStatusSuccess, 0);
      return;
    }
    shuttingREQ = request;
    // A shutdown tries a write-back that failed again at once.
    resetFlushWait = 0;
    checkShutdown();
  });
}

BOOLEAN BufferManager::PBM_FlushPbm(LONG, UCHAR mode) {
  if (initPbm != 0) return TRUE;
  BOOLEAN done = TRUE;
  entered([&] { done = flushAllDevice(mode); });
  return done;
}

void BufferManager::PBM_TimerPass() {
  if (initPbm != 0) return;
  entered([&] {
    flushAllDevice(0);
    // Tasks that wait for slots or blocks are taken up again even when no
    // completion comes to do it.
    if (bufTaskQueue.count) {
      clearBufQueueStatus();
      PBM_BufRW();
    }
    afterWork();
  });
}

void BufferManager::PBM_SetWriteThrough(UCHAR device, UCHAR on) {
  if (device >= kPbmDevices || initPbm != 0) return;
  on = on ? 1 : 0;
  if (pbm_deviceArray[device].writeThrough == on) return;
  entered([&] {
    pbm_deviceArray[device].writeThrough = on;
    if (!on) {
      pbm_WTAry[device] = 0;
      return;
    }
    if (!flushDeviceSlot(device)) {
      pbm_WTAry[device] = 1;
      PbmWriteThrough = 1;
    }
  });
}

BOOLEAN BufferManager::PBM_CleanDevice(UCHAR bits) {
  if (initPbm != 0) return TRUE;
  BOOLEAN done = TRUE;
  entered([&] {
    auto cleaned = [&](ULONG t) { return (bits >> pbm_taskArray[t].device) & 1; };
    for (PbmTaskQueue* q : {&bufTaskQueue, &pendingBufTaskQueue, &transferBufTaskQueue, &finishedBufTaskQueue}) {
      for (ULONG t = q->head; t != kPbmNone;) {
        ULONG next = pbm_taskArray[t].next;
        if (cleaned(t)) {
          queueRemove(*q, t);
          bool queued = q == &bufTaskQueue;
          for (ULONG m = t; m != kPbmNone;) {
            ULONG after = pbm_taskArray[m].merged;
            PBM_BUF_TASK& x = pbm_taskArray[m];
            if (!queued && x.slot != kPbmNoSlot && pbm_slotArray[x.slot].busyCount) --pbm_slotArray[x.slot].busyCount;
            // The array is gone: what it was asked is answered as a reset
            // would, and the retry finds no array.
            if (x.request) returnToOs(m, kPbmBusReset, 0);
            else giveBufTask(m);
            m = after;
          }
        }
        t = next;
      }
    }
    // The count of returns the cleaning waits for is taken again over every
    // device being cleaned: a deletion that comes while an earlier one still
    // waits for its write-backs keeps waiting for those too, so that no slot
    // of the earlier array outlives the cleaning.
    const UCHAR cleaning = UCHAR(bits | (PbmCleaning ? gDevCleanBits : 0));
    gIsrTaskCnt = 0;
    for (unsigned d = 0; d < kPbmDevices; ++d) {
      if (!((cleaning >> d) & 1)) continue;
      for (USHORT s = slotLbaQueue[d].head; s != kPbmNoSlot;) {
        USHORT next = pbm_slotArray[s].lbaNext;
        if (idle(s)) releaseUsedSlot(s);
        else gIsrTaskCnt += pbm_slotArray[s].busyCount;
        s = next;
      }
      pbm_WTAry[d] = 0;
      pbm_deviceArray[d].absent = 1;
    }
    if (gIsrTaskCnt) {
      PbmCleaning = 1;
      gDevCleanBits |= bits;
      done = FALSE;
    }
  });
  return done;
}

void BufferManager::PBM_Reset(UCHAR adapter) {
  entered([&] {
    PbmResetting = 1;
    services.ResetRaid(adapter);
    takeHeldReturns();
    PbmResetting = 0;
  });
}

}  // namespace kalvport
