// The manager's memory: the pool carved front to back into buffer tasks,
// input tasks, slots, block records and 16 KB data blocks, and the device
// table with each device's flush unit.
#include <algorithm>
#include <cstdint>
#include <new>

#include "raiddriver/byte_order.h"
#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

PUCHAR BufferManager::PBM_AllocVirMem(ULONG bytes) {
  ULONG at = (poolUsed + 7) & ~ULONG(7);
  if (at > poolSize || bytes > poolSize - at) return nullptr;
  poolUsed = at + bytes;
  return pPool + at;
}

namespace {

template <typename Record>
Record* placeRecords(PUCHAR at, ULONG count) {
  return count ? new (at) Record[count]() : nullptr;
}

}  // namespace

void BufferManager::PBM_MemInit() {
  poolUsed = 0;
  // Buffer tasks: one per 64 KB slot the pool could hold, and one for each
  // operating-system credit.
  ULONG u = poolSize / kPbmSlotUnit;
  ULONG tasks = u + kPbmOsCredits;
  pbm_taskArray = placeRecords<PBM_BUF_TASK>(PBM_AllocVirMem(tasks * sizeof(PBM_BUF_TASK)), tasks);
  pbm_bufTaskPool = {kPbmNone, kPbmNone, 0, sizeof(PBM_BUF_TASK), tasks};
  for (ULONG t = 0; t < tasks; ++t) giveBufTask(t);

  pbm_inputArray = PBM_AllocVirMem(kPbmInputTasks * kPbmInputTaskBytes);
  pbm_inputTaskPool = {kPbmNone, kPbmNone, 0, ULONG(kPbmInputTaskBytes), kPbmInputTasks};
  for (ULONG n = kPbmInputTasks; n-- > 0;) {
    writeLe32(inputTask(n) + kPbmInputLinkOffset, pbm_inputTaskPool.head);
    pbm_inputTaskPool.head = n;
    if (pbm_inputTaskPool.tail == kPbmNone) pbm_inputTaskPool.tail = n;
    ++pbm_inputTaskPool.freeCount;
  }

  ULONG k = (poolSize - poolUsed) / kPbmSlotUnit;
  ULONG slots = std::min<ULONG>(k, kPbmMaxSlots);
  pbm_slotArray = placeRecords<PBM_SLOT>(PBM_AllocVirMem(slots * sizeof(PBM_SLOT)), slots);
  pbm_slotPool = {kPbmNone, kPbmNone, slots, sizeof(PBM_SLOT), slots};
  for (ULONG s = 0; s < slots; ++s) {
    PBM_SLOT& x = pbm_slotArray[s];
    x = PBM_SLOT{};
    x.slotNumber = USHORT(s);
    x.flags = kSlotFreeFlags;
    x.firstBlock = kPbmNone;
    x.lruPrev = x.lruNext = x.lbaPrev = x.lbaNext = kPbmNoSlot;
  }

  ULONG b = std::min<ULONG>(4 * k, kPbmMaxBlocks);
  ULONG blocks = b ? b - 1 : 0;
  pbm_blockArray = placeRecords<PBM_BLOCK>(PBM_AllocVirMem(blocks * sizeof(PBM_BLOCK)), blocks);
  // The data blocks end with the pool: what does not fill a block is left
  // out at their front.
  poolUsed += (poolSize - poolUsed) % kPbmBlockBytes;
  pbm_blkNodePool = {kPbmNone, kPbmNone, 0, sizeof(PBM_BLOCK), blocks};
  for (ULONG n = 0; n < blocks; ++n) {
    PUCHAR data = PBM_AllocVirMem(kPbmBlockBytes);
    PBM_BLOCK& x = pbm_blockArray[n];
    x = PBM_BLOCK{kPbmNone, kPbmNone, kPbmBlockSectors, 0, ULONG(data - pPool), 0};
  }
  for (ULONG n = blocks; n-- > 0;) {
    pbm_blockArray[n].next = pbm_blkNodePool.head;
    if (pbm_blkNodePool.head != kPbmNone) pbm_blockArray[pbm_blkNodePool.head].prev = n;
    pbm_blkNodePool.head = n;
    if (pbm_blkNodePool.tail == kPbmNone) pbm_blkNodePool.tail = n;
    ++pbm_blkNodePool.freeCount;
  }
}

ULONG BufferManager::takeBufTask() {
  ULONG t = pbm_bufTaskPool.head;
  if (t == kPbmNone) return kPbmNone;
  pbm_bufTaskPool.head = pbm_taskArray[t].next;
  if (pbm_bufTaskPool.head == kPbmNone) pbm_bufTaskPool.tail = kPbmNone;
  --pbm_bufTaskPool.freeCount;
  PBM_BUF_TASK& x = pbm_taskArray[t];
  x = PBM_BUF_TASK{};
  x.slot = kPbmNoSlot;
  x.prev = x.next = x.merged = x.inputTask = kPbmNone;
  return t;
}

void BufferManager::giveBufTask(ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  x.flags = 0;
  x.request = nullptr;
  x.prev = kPbmNone;
  x.next = kPbmNone;
  if (pbm_bufTaskPool.tail == kPbmNone) pbm_bufTaskPool.head = t;
  else pbm_taskArray[pbm_bufTaskPool.tail].next = t;
  pbm_bufTaskPool.tail = t;
  ++pbm_bufTaskPool.freeCount;
}

UCHAR BufferManager::PBM_InitPbm(PUCHAR pool, ULONG size, PUCHAR, ULONG localSize) {
  if (initPbm != 2 || !pool || std::uint64_t(size) + localSize < kPbmMinimumPool) return 0;
  pPool = pool;
  poolSize = size;
  PBM_MemInit();
  bufTaskQueue = pendingBufTaskQueue = transferBufTaskQueue = finishedBufTaskQueue = PbmTaskQueue{};
  slotLruQueue = PbmLruQueue{};
  slotLbaQueue.fill(PbmLbaQueue{});
  GPbmHashTable.fill(PbmHashTable{});
  pbm_revBufTaskCntOs = kPbmOsCredits;
  ultraTaskCount = flushTaskCount = 0;
  FlushTrigger = lessResource = 0;
  ULONG counted = std::min<ULONG>(pbm_slotPool.total, kPbmSlotsInUseLimit);
  slotHiThreshold = counted * 7 / 10;
  slotLoThreshold = counted / 10;
  readThreshold = 4;
  pbm_timeStamp = lastFlushStamp = 0;
  lfuCount.fill(0);
  initPbm = 1;
  return 1;
}

BOOLEAN BufferManager::PBM_SetDevAry(const PBM_DEVICE devices[kPbmDevices]) {
  if (initPbm != 1) return FALSE;
  PbmMaxSlotSize = 0;
  for (unsigned d = 0; d < kPbmDevices; ++d) {
    PBM_DEVICE& x = pbm_deviceArray[d];
    x = devices[d];
    x.reserved = 0;
    x.offset = 0;
    x.absent = x.capacity == 0 ? 1 : 0;
    if (x.absent || x.cacheOff) continue;
    // The flush unit: the data stripe, stepped down through multiples of
    // the block while it is 1024 sectors or more (counted in whole blocks of
    // 32), and never below 128.
    ULONG unit = x.dataStripe;
    while ((unit & ~ULONG(kPbmBlockSectors - 1)) >= 1024) unit = x.blockSize && unit > x.blockSize ? unit - x.blockSize : 0;
    if (unit == 0) unit = 512;
    else if (unit < 128) unit = 128;
    x.flushUnit = unit;
    PbmMaxSlotSize = std::max(PbmMaxSlotSize, 8 * unit);
  }
  MaxBufSg = std::min<ULONG>({PbmMaxSlotSize / kPbmBlockSectors, kPbmSgPieces, pbm_blkNodePool.total / 4});
  // A slot split in two must leave both halves a block.
  MaxBufSg = std::max<ULONG>(MaxBufSg, 2);
  initPbm = 0;
  return TRUE;
}

}  // namespace kalvport
