// The write-back buffer manager: an optional cache between the adapter layer
// and the engine for READ(10) and WRITE(10) of the arrays of one controller.
// It serves them from 16 KB blocks in a contiguous pool, completes writes as
// soon as their data is in the pool and writes the data to the arrays later,
// in flush-unit pieces; it also reads ahead. It runs only while the engine's
// switch BUF_CACHE is on.
//
// Requests are buffer tasks. A task finds its slot (a run of sectors of one
// device and the chain of blocks that holds them) through the device's
// sorted slot list and its 16 buckets; a hit is copied at once, a miss reads
// from the engine first; writes only copy and mark the slot dirty. Dirty
// slots are written back by the flush strategy when slots or blocks run
// short, by the periodic flush of the timer, and all of them before a held
// shutdown is passed on.
//
// Every entry point runs in the port driver's serialised contexts. A
// completion that reaches the manager while it is inside one of its own
// calls (the engine refusing a request at once) is held and taken up when
// the outer call ends, so the manager's queues are never changed under it.
#pragma once

#include <array>

#include "raiddriver/cache/pbm_links.h"
#include "raiddriver/cache/pbm_records.h"
#include "raiddriver/cache/pbm_services.h"

namespace kalvport {

// A state the manager's own rules exclude: stops with a message, as a bug
// check would.
[[noreturn]] void pbmFault(const char* what);

// The manager's records: its memory, its queues and index, its counters and
// switches. Only the manager's own routines change them; tests read them
// through BufferManager::inspection().
struct BufferManagerState {
  const PBM_SLOT& slot(USHORT n) const { return pbm_slotArray[n]; }
  const PBM_BUF_TASK& task(ULONG n) const { return pbm_taskArray[n]; }
  const PBM_BLOCK& block(ULONG n) const { return pbm_blockArray[n]; }
  // The device's index uses its buckets (it holds enough slots for them).
  bool bucketsInUse(ULONG device) const { return slotLbaQueue[device].count > kPbmBucketThreshold; }

  // ---- Memory ----
  PUCHAR pPool = nullptr;
  ULONG poolSize = 0;
  ULONG poolUsed = 0;  // PBM_AllocVirMem takes front to back
  PbmPool pbm_bufTaskPool, pbm_inputTaskPool, pbm_slotPool, pbm_blkNodePool;
  PBM_BUF_TASK* pbm_taskArray = nullptr;
  PUCHAR pbm_inputArray = nullptr;
  PBM_SLOT* pbm_slotArray = nullptr;
  PBM_BLOCK* pbm_blockArray = nullptr;

  std::array<PBM_DEVICE, kPbmDevices> pbm_deviceArray{};

  // ---- Queues and the index ----
  PbmTaskQueue bufTaskQueue, pendingBufTaskQueue, transferBufTaskQueue, finishedBufTaskQueue;
  PbmLruQueue slotLruQueue;
  std::array<PbmLbaQueue, kPbmDevices> slotLbaQueue{};
  std::array<PbmHashTable, kPbmDevices> GPbmHashTable{};
  USHORT hitHashId = 0;

  // ---- Counters and switches ----
  UCHAR initPbm = 2;  // 2 before initialisation, 1 carved, 0 ready
  ULONG pbm_revBufTaskCntOs = kPbmOsCredits;  // credits left
  ULONG ultraTaskCount = 0;
  ULONG flushTaskCount = 0;
  UCHAR FlushTrigger = 0;
  UCHAR lessResource = 0;
  ULONG slotHiThreshold = 0, slotLoThreshold = 0;
  ULONG readThreshold = 4;
  ULONG MaxBufSg = 0;
  ULONG PbmMaxSlotSize = 0;
  UCHAR PbmWriteThrough = 0;
  std::array<UCHAR, kPbmDevices> pbm_WTAry{};
  UCHAR PbmCleaning = 0;
  UCHAR gDevCleanBits = 0;
  ULONG gIsrTaskCnt = 0;
  UCHAR PbmResetting = 0;
  UCHAR pbm_allFlushFlag = 0;
  PVOID shuttingREQ = nullptr;
  ULONG pbm_timeStamp = 0;
  ULONG lastFlushStamp = 0;  // pbm_timeStamp at the previous periodic flush
  std::array<ULONG, kPbmDevices> lfuCount{};
  ULONG lastHitAddr = kPbmNone;
  ULONG PreviousAddress = kPbmNone;
  ULONG DetectHDTACHCOunt = 0;
  UCHAR detectHDTACH = 0;
  ULONG resetFlushWait = 0;
  ULONG TryCount = 0;
  ULONG TestMod = 2;

  // Completions that came in while the manager was inside a call.
  std::array<PVOID, 64> heldReturns{};
  unsigned heldCount = 0;
  unsigned depth = 0;
};

class BufferManager : private BufferManagerState {
 public:
  explicit BufferManager(PbmServices& services) : services(services) {}
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // ---- Entry points ----
  // Carves the pool; 1, or 0 when pool and local memory are below 1 MB.
  UCHAR PBM_InitPbm(PUCHAR pool, ULONG poolSize, PUCHAR localStart, ULONG localSize);
  // The devices, once the arrays are known: accepted only after PBM_InitPbm
  // and only once.
  BOOLEAN PBM_SetDevAry(const PBM_DEVICE devices[kPbmDevices]);
  // 1 taken, 4 not ready, 5 no credit left. A null request runs the service
  // loop.
  UCHAR PBM_SubmitPbm(UCHAR device, PVOID request);
  // A request the manager sent to the engine has ended.
  void PBM_ReturnPbm(PVOID request);
  // All devices (-1); mode 0 periodic, 1 shutdown, 2 none. TRUE when
  // nothing remains to be flushed.
  BOOLEAN PBM_FlushPbm(LONG device, UCHAR mode);
  void PBM_SetWriteThrough(UCHAR device, UCHAR on);
  // Drops the devices' work and slots (an array deleted); TRUE when it
  // finished at once.
  BOOLEAN PBM_CleanDevice(UCHAR deviceBits);
  void PBM_Reset(UCHAR adapter);
  // A SHUTDOWN or stop: held until every dirty slot is on the disks, then
  // passed on; a second one while one is held completes at once.
  void PBM_HoldShutdown(PVOID request);
  // The timer's pass: the periodic flush, and the service loop for tasks
  // still waiting for slots or blocks.
  void PBM_TimerPass();

  // Towards the engine.
  void PBM_PbmRequestExecute(PVOID request);
  void PBM_PbmRequestReturn(PVOID request, UCHAR srbStatus, UCHAR scsiStatus);
  void PBM_PbmFlushComplete(UCHAR device, ULONG pending);

  // ---- What the engine and tests read ----
  ULONG slotsInUse() const { return pbm_slotPool.total - pbm_slotPool.freeCount; }
  ULONG creditsTaken() const { return kPbmOsCredits - pbm_revBufTaskCntOs; }
  // The pool is carved and the devices are not yet handed over.
  bool carved() const { return initPbm == 1; }
  // Checks the records against each other (lists, counts, ranges, chains,
  // the index and its buckets); the first fault found, or null.
  const char* consistencyFault();
  // The manager's records, for tests to read.
  const BufferManagerState& inspection() const { return *this; }

 private:
  // Tests' narrow setters and their calls of single internals
  // (raiddriver/testing/pbm_test_access.h).
  friend class BufferManagerTestAccess;

  PbmServices& services;

  // The bytes of a sector held by a slot (its chain must cover it).
  PUCHAR sectorData(const PBM_SLOT& s, ULONG sector);


  // ---- Internals (one file each: memory, index, intake, service, flush,
  // completion, slot upkeep) ----
  PUCHAR PBM_AllocVirMem(ULONG bytes);
  void PBM_MemInit();
  void giveBufTask(ULONG t);
  ULONG takeBufTask();
  ULONG taskOfLink(PVOID link) const;
  PUCHAR inputTask(ULONG n) { return pbm_inputArray + n * kPbmInputTaskBytes; }
  void giveInputTask(ULONG n);
  ULONG takeBlock();
  void giveBlock(ULONG b);
  PbmLinks<PBM_BUF_TASK, ULONG> taskLinks() const { return {pbm_taskArray, &PBM_BUF_TASK::prev, &PBM_BUF_TASK::next, kPbmNone}; }
  PbmLinks<PBM_SLOT, USHORT> lruLinks() const { return {pbm_slotArray, &PBM_SLOT::lruPrev, &PBM_SLOT::lruNext, kPbmNoSlot}; }
  PbmLinks<PBM_SLOT, USHORT> lbaLinks() const { return {pbm_slotArray, &PBM_SLOT::lbaPrev, &PBM_SLOT::lbaNext, kPbmNoSlot}; }

  ULONG PBM_ParseInputTask(UCHAR device, PVOID request);
  void PBM_AppendBufTask(ULONG t);
  void queueAppend(PbmTaskQueue& q, ULONG t);
  void queueRemove(PbmTaskQueue& q, ULONG t);
  void queueInsertBefore(PbmTaskQueue& q, ULONG before, ULONG t);
  // Puts a task back before the queue's current position: passed over, or,
  // with takeNext, the next one taken.
  void insertBufQueue(ULONG t, bool takeNext);
  void clearBufQueueStatus();
  ULONG getBufTaskFromQueue();
  void rebuildFromCaller(ULONG t);
  bool cacheEmpty() const;
  void checkShutdown();
  void afterWork();

  void hashInsert(USHORT s, USHORT hint);
  void hashDelete(USHORT s);
  void forceBalanceHashTable(ULONG device);
  // Mode 0: the first slot starting after `first`; 1: a slot overlapping
  // the range; 2: the slot before that one when it overlaps or touches the
  // range, else that one.
  USHORT hashSearch(ULONG first, ULONG last, UCHAR mode, USHORT* hint, ULONG device);
  void updateLowHigh(ULONG device);
  void reindex(USHORT s);

  void PBM_BufRW();
  void serveTask(ULONG t);
  static constexpr USHORT kWalkBack = 0xFFFE;  // the walk put the task back
  USHORT walkSlots(ULONG t, USHORT start);
  USHORT absorbFollowing(ULONG t, USHORT current, unsigned& looked);
  // 0 served or dropped; 0x10 no slot, 0x20 no blocks, 0x40 too many
  // pieces: queued again.
  UCHAR actOnHitSlot(USHORT s, ULONG t);
  USHORT getFreeSlot();
  void adjustReadSizes(USHORT s, ULONG t);
  bool getBlkResource(USHORT s, ULONG first, ULONG last, bool fresh);
  bool makeBufSg(USHORT s, ULONG t);
  void makePreRead(USHORT s, ULONG sector, ULONG n);
  void doHDTACHPreRead(ULONG t);
  void issuePreRead(ULONG device, ULONG first, ULONG count);

  // 0 released, 1 written back (or being written), 0xFF nothing done.
  UCHAR flushSlot(USHORT s, USHORT flags);
  USHORT getReplacedSlotId(USHORT flags);
  void flushStrategy();
  void pickyFlush(USHORT s);
  BOOLEAN flushAllDevice(UCHAR mode);
  bool flushDeviceSlot(ULONG device);
  // Flushes again the devices whose switch to write-through waits; true when
  // one of them has finished.
  bool retryWriteThrough();
  void buf_execute_ultra(ULONG t);
  bool appendPQueue(ULONG t);
  void issuePending();
  void PBM_ConstructInputTask(ULONG t);
  ULONG devicesWithSlots() const;

  bool cacheDataTransfer();
  bool dataTransferReturn();
  void bufReturnOsOK(ULONG t);
  void returnToOs(ULONG t, UCHAR srbStatus, UCHAR scsiStatus);
  void returnEngineRequest(PVOID request);
  void taskReturned(ULONG t, bool good, const PbmRequest& outcome);
  void clearCacheTask();
  void dropTask(ULONG t);
  void afterReturn();

  void slotIdle(USHORT s);
  void upkeep(USHORT s);
  void growDataRange(USHORT s, ULONG first, ULONG last);
  void splitSlot(USHORT s, ULONG first, ULONG last);
  void handleSlotOverSize(USHORT s);
  USHORT mergeSlot(USHORT s);
  void joinSlots(USHORT into, USHORT from, ULONG upTo);
  bool settledSlot(USHORT s) const;
  void restoreSlot(USHORT s);
  void refreshSlot(USHORT s);
  void releaseUsedSlot(USHORT s);
  void growChain(USHORT s, ULONG from, ULONG to, bool fresh);
  void trimChain(USHORT s, ULONG first, ULONG last);
  void fixBlocks(USHORT s);
  bool inLru(USHORT s) const;
  void lruUnlink(USHORT s);
  void lruPushFront(USHORT s);
  void lruInsertAfter(USHORT at, USHORT s);
  ULONG blockOf(const PBM_SLOT& s, ULONG sector) const;
  ULONG cellsOf(ULONG first, ULONG last) const { return last / kPbmBlockSectors - first / kPbmBlockSectors + 1; }
  bool idle(USHORT s) const { return pbm_slotArray[s].busyCount == 0; }
  bool holdsData(const PBM_SLOT& s) const { return !(s.flags & kSlotNoData); }
  bool dirty(const PBM_SLOT& s) const { return (s.flags & kSlotDirty) != 0; }

  // Runs an entry point's work; the completions held meanwhile follow once
  // the outermost call is done.
  template <typename Body>
  void entered(Body body) {
    ++depth;
    body();
    --depth;
    if (depth == 0) takeHeldReturns();
  }
  void takeHeldReturns();
};

}  // namespace kalvport
