// Slot upkeep: block chains grown, trimmed and handed between neighbours,
// slots split when too large and merged when small, the LRU list, releasing,
// and the check of all records against each other.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

namespace {

// Keeps the cache's slots in shape. A slot covers a run of sectors with a chain of pool blocks,
// one per cell, a cell being a block-sized and block-aligned stretch of the array. growChain adds
// blocks, growDataRange then marks sectors as data, and slotIdle cuts the chain back to the data
// when the slot comes to rest. upkeep splits slots over MaxBufSg blocks and joins neighbours. The
// free block list, the LRU list, the sector index and the use counts change together with the slot
// records, and consistencyFault checks them against each other.
ULONG cellOf(ULONG sector) { return sector / kPbmBlockSectors; }
// If a block held 8 sectors, sector 21 would lie in cell 2 and cellEnd would answer 23.
ULONG cellEnd(ULONG sector) { return cellOf(sector) * kPbmBlockSectors + kPbmBlockSectors - 1; }

}  // namespace

// ---- Blocks and chains ----

ULONG BufferManager::takeBlock() {
  // The caller makes sure beforehand that enough blocks are free: an empty list is a fault here,
  // not an answer. The block comes out with both links cleared; its used and skipped counts wait
  // for fixBlocks.
  ULONG b = pbm_blkNodePool.head;
  if (b == kPbmNone) pbmFault("a block taken from an empty list");
  pbm_blkNodePool.head = pbm_blockArray[b].next;
  if (pbm_blkNodePool.head == kPbmNone) pbm_blkNodePool.tail = kPbmNone;
  else pbm_blockArray[pbm_blkNodePool.head].prev = kPbmNone;
  --pbm_blkNodePool.freeCount;
  pbm_blockArray[b].prev = pbm_blockArray[b].next = kPbmNone;
  return b;
}

// Overwrites the block's next link, so a caller walking a chain must read that link first and cut
// the block out of the chain itself. Callers run clearBufQueueStatus afterwards.
void BufferManager::giveBlock(ULONG b) {
  PBM_BLOCK& x = pbm_blockArray[b];
  x.used = kPbmBlockSectors;
  x.skipped = 0;
  x.next = kPbmNone;
  x.prev = pbm_blkNodePool.tail;
  if (pbm_blkNodePool.tail == kPbmNone) pbm_blkNodePool.head = b;
  else pbm_blockArray[pbm_blkNodePool.tail].next = b;
  pbm_blkNodePool.tail = b;
  ++pbm_blkNodePool.freeCount;
}

// The chain has one block per cell without gaps, so cells are counted from its start. With
// 8-sector blocks and a cover from sector 5, sector 17 is in cell 2, two steps on. The range test
// comes first because the unsigned subtraction would wrap for an earlier sector.
ULONG BufferManager::blockOf(const PBM_SLOT& s, ULONG sector) const {
  if (s.firstBlock == kPbmNone || sector < s.coverFirst || sector > s.coverLast) return kPbmNone;
  ULONG b = s.firstBlock;
  for (ULONG k = cellOf(sector) - cellOf(s.coverFirst); k && b != kPbmNone; --k) b = pbm_blockArray[b].next;
  return b;
}

PUCHAR BufferManager::sectorData(const PBM_SLOT& s, ULONG sector) {
  ULONG b = blockOf(s, sector);
  if (b == kPbmNone) pbmFault("a sector outside its slot's blocks");
  // A sector sits at its own offset within its cell, even where the sectors before it are skipped.
  // The pointer is good up to the end of this block; the next sector may lie elsewhere.
  return pPool + pbm_blockArray[b].dataOffset + sector % kPbmBlockSectors * kPbmSectorBytes;
}

// Each block's used and skipped sectors from the chain's covered range.
void BufferManager::fixBlocks(USHORT s) {
  // Relies on the chain starting at coverFirst's cell. With 8-sector blocks a cover of 5 to 17
  // gives skipped 5 and used 3, then 0 and 8, then 0 and 2, and blockCount 3.
  PBM_SLOT& y = pbm_slotArray[s];
  ULONG cell = cellOf(y.coverFirst), n = 0;
  for (ULONG b = y.firstBlock; b != kPbmNone; b = pbm_blockArray[b].next, ++cell, ++n) {
    ULONG from = std::max(cell * kPbmBlockSectors, y.coverFirst);
    ULONG to = std::min(cell * kPbmBlockSectors + kPbmBlockSectors - 1, y.coverLast);
    pbm_blockArray[b].skipped = from % kPbmBlockSectors;
    pbm_blockArray[b].used = to - from + 1;
  }
  y.blockCount = USHORT(n);
}

// Widens the cover but leaves the data range alone, so new sectors do not count as data yet. A
// fresh chain overwrites firstBlock, hence the slot must own no blocks then; that path does not
// touch the index.
void BufferManager::growChain(USHORT s, ULONG from, ULONG to, bool fresh) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (fresh || y.firstBlock == kPbmNone) {
    ULONG last = kPbmNone;
    for (ULONG k = cellsOf(from, to); k; --k) {
      ULONG b = takeBlock();
      pbm_blockArray[b].prev = last;
      if (last == kPbmNone) y.firstBlock = b;
      else pbm_blockArray[last].next = b;
      last = b;
    }
    y.coverFirst = from;
    y.coverLast = to;
    fixBlocks(s);
    return;
  }
  ULONG oldFirst = y.coverFirst;
  // The counts are unsigned, so from must not lie in a later cell than coverFirst, nor to in an
  // earlier one than coverLast. With 8-sector blocks, 10 to 12 grown to 5 to 20 takes one block at
  // each end.
  for (ULONG k = cellOf(y.coverFirst) - cellOf(from); k; --k) {
    ULONG b = takeBlock();
    pbm_blockArray[b].next = y.firstBlock;
    pbm_blockArray[y.firstBlock].prev = b;
    y.firstBlock = b;
  }
  ULONG tail = y.firstBlock;
  while (pbm_blockArray[tail].next != kPbmNone) tail = pbm_blockArray[tail].next;
  for (ULONG k = cellOf(to) - cellOf(y.coverLast); k; --k) {
    ULONG b = takeBlock();
    pbm_blockArray[b].prev = tail;
    pbm_blockArray[tail].next = b;
    tail = b;
  }
  y.coverFirst = std::min(from, y.coverFirst);
  y.coverLast = std::max(to, y.coverLast);
  fixBlocks(s);
  // The index goes by coverFirst, so growth at the end does not make it stale.
  if (y.coverFirst != oldFirst) reindex(s);
}

// Keeps first to last and gives back the blocks of cells wholly outside. Data in the dropped part
// is lost, dirty or not, so a write-back has to come earlier. With 8-sector blocks, 5 to 30 cut to
// 17 to 20 frees two blocks in front and one behind.
void BufferManager::trimChain(USHORT s, ULONG first, ULONG last) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (first < y.coverFirst || last > y.coverLast || first > last) pbmFault("a chain trimmed outside its range");
  bool freed = false;
  for (ULONG k = cellOf(first) - cellOf(y.coverFirst); k; --k) {
    ULONG b = y.firstBlock;
    y.firstBlock = pbm_blockArray[b].next;
    pbm_blockArray[y.firstBlock].prev = kPbmNone;
    giveBlock(b);
    freed = true;
  }
  // Counted from the new first block, so the front must be cut before this.
  ULONG tail = y.firstBlock;
  for (ULONG k = cellOf(last) - cellOf(first); k; --k) tail = pbm_blockArray[tail].next;
  for (ULONG b = pbm_blockArray[tail].next; b != kPbmNone;) {
    ULONG next = pbm_blockArray[b].next;
    giveBlock(b);
    freed = true;
    b = next;
  }
  pbm_blockArray[tail].next = kPbmNone;
  ULONG oldFirst = y.coverFirst;
  y.coverFirst = first;
  y.coverLast = last;
  if (holdsData(y)) {
    if (y.dataLast < first || y.dataFirst > last) {
      y.flags |= kSlotNoData;
    } else {
      y.dataFirst = std::max(y.dataFirst, first);
      y.dataLast = std::min(y.dataLast, last);
    }
  }
  fixBlocks(s);
  if (first != oldFirst) reindex(s);
  if (freed) clearBufQueueStatus();
}

// Makes the cover equal to the data range again, as settled and consistencyFault expect of a slot
// at rest. The slot must not be busy, or blocks still waiting for data would go.
void BufferManager::restoreSlot(USHORT s) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (!holdsData(y)) {
    releaseUsedSlot(s);
    return;
  }
  if (y.dataFirst != y.coverFirst || y.dataLast != y.coverLast) trimChain(s, y.dataFirst, y.dataLast);
}

// The sectors need blocks first, from growChain. With data in 10 to 19, adding 20 to 25 gives 10
// to 25, while 22 to 25 is a fault. The sums are 64-bit so that data ending at the last 32-bit
// sector does not wrap.
void BufferManager::growDataRange(USHORT s, ULONG first, ULONG last) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (first < y.coverFirst || last > y.coverLast) pbmFault("a data range beyond its slot's blocks");
  if (!holdsData(y)) {
    y.dataFirst = first;
    y.dataLast = last;
    y.flags &= USHORT(~kSlotNoData);
    return;
  }
  // A data range only ever grows over sectors next to it: a gap would hold
  // sectors never read nor written.
  if (first > std::uint64_t(y.dataLast) + 1 || std::uint64_t(last) + 1 < y.dataFirst)
    pbmFault("a data range that would not be contiguous");
  y.dataFirst = std::min(y.dataFirst, first);
  y.dataLast = std::max(y.dataLast, last);
}

// Takes first to last out and keeps at most one side of the rest. A slot of 10 to 50 told to drop
// 20 to 30 keeps 10 to 19 and lets 31 to 50 go too; told to drop 5 to 20 it keeps 21 to 50. Dirty
// data is not written back here.
void BufferManager::splitSlot(USHORT s, ULONG first, ULONG last) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (first <= y.coverFirst) {
    if (last >= y.coverLast) return releaseUsedSlot(s);
    trimChain(s, last + 1, y.coverLast);
  } else {
    trimChain(s, y.coverFirst, first - 1);
  }
  if (!holdsData(pbm_slotArray[s])) releaseUsedSlot(s);
}

// ---- The LRU list ----

bool BufferManager::inLru(USHORT s) const {
  // The head has no lruPrev, hence its own test. A slot off the list must have lruPrev at
  // kPbmNoSlot.
  return slotLruQueue.head == s || pbm_slotArray[s].lruPrev != kPbmNoSlot;
}

void BufferManager::lruUnlink(USHORT s) {
  if (!inLru(s)) return;
  lruLinks().unlink(slotLruQueue.head, slotLruQueue.tail, s);
  --slotLruQueue.count;
}

void BufferManager::lruPushFront(USHORT s) {
  lruUnlink(s);
  lruLinks().linkBefore(slotLruQueue.head, slotLruQueue.tail, slotLruQueue.head, s);
  ++slotLruQueue.count;
}

// Unlike lruPushFront this does not unlink first: s must be off the list already, and at must be
// on it.
void BufferManager::lruInsertAfter(USHORT at, USHORT s) {
  lruLinks().linkBefore(slotLruQueue.head, slotLruQueue.tail, pbm_slotArray[at].lruNext, s);
  ++slotLruQueue.count;
}

// useCount and lfuCount rise together, because lfuCount is the sum of the use counts of the
// device's slots.
void BufferManager::refreshSlot(USHORT s) {
  PBM_SLOT& y = pbm_slotArray[s];
  y.lastUse = ++pbm_timeStamp;
  ++y.useCount;
  ++lfuCount[y.device];
  lruPushFront(s);
}

// Lets blocks and data go whatever their state, so dirty data must be dealt with first. A second
// release finds kSlotFree and does nothing.
void BufferManager::releaseUsedSlot(USHORT s) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (y.flags & kSlotFree) return;
  bool freed = false;
  for (ULONG b = y.firstBlock; b != kPbmNone;) {
    ULONG next = pbm_blockArray[b].next;
    giveBlock(b);
    freed = true;
    b = next;
  }
  // The LRU and index entries go before the wipe below, which clears the links and the device they
  // need.
  lruUnlink(s);
  hashDelete(s);
  lfuCount[y.device] -= std::min(lfuCount[y.device], y.useCount);
  if (y.flags & kSlotCounted && flushTaskCount) --flushTaskCount;
  USHORT number = y.slotNumber;
  y = PBM_SLOT{};
  y.slotNumber = number;
  y.flags = kSlotFreeFlags;
  y.firstBlock = kPbmNone;
  y.lruPrev = y.lruNext = y.lbaPrev = y.lbaNext = kPbmNoSlot;
  ++pbm_slotPool.freeCount;
  if (freed) clearBufQueueStatus();
}

// ---- A slot at rest ----

void BufferManager::slotIdle(USHORT s) {
  // Expects a slot with nothing running on it any more. It settles the write-back, cuts the blocks
  // to the data and carries out a release that was waiting.
  PBM_SLOT& y = pbm_slotArray[s];
  if (y.flags & kSlotFree) return;
  if (y.flags & kSlotPlaceholder) return releaseUsedSlot(s);
  if (y.flags & kSlotFlushing) {
    y.flags &= USHORT(~kSlotFlushing);
    // Clearing the flag along with the count keeps releaseUsedSlot from taking the slot off
    // flushTaskCount a second time.
    if (y.flags & kSlotCounted) {
      y.flags &= USHORT(~kSlotCounted);
      if (flushTaskCount) --flushTaskCount;
    }
    // Written back, unless a piece failed. (Nothing writes to a slot while
    // it is busy, so no host data came in meanwhile.)
    if (!(y.flags & kSlotWriteFailed))
      y.flags = USHORT((y.flags & ~(kSlotDirty | kSlotWritten)) | kSlotClean);
  }
  if (!holdsData(y)) return releaseUsedSlot(s);
  restoreSlot(s);
  if (y.flags & kSlotRelease) {
    if (!dirty(y)) return releaseUsedSlot(s);
    flushSlot(s, kSlotRelease);
  }
}

void BufferManager::upkeep(USHORT s) {
  // A merge must end below MaxBufSg blocks, so two halves just split are not joined again.
  // mergeSlot may answer the neighbour's number, and that surviving slot is the one refreshed.
  if (idle(s)) {
    handleSlotOverSize(s);
    s = mergeSlot(s);
  }
  refreshSlot(s);
  if (idle(s) && (pbm_slotArray[s].flags & kSlotRelease)) flushSlot(s, kSlotRelease);
}

namespace {

// A slot that may be split, merged or joined: at rest, holding data, and not
// on its way out.
bool settled(const PBM_SLOT& y) {
  // The last two tests let callers treat the cover as the data range, so blocks change hands
  // without unread sectors passing as data.
  return y.busyCount == 0 && !(y.flags & (kSlotFree | kSlotPlaceholder | kSlotFlushing | kSlotRelease | kSlotNoData)) &&
         y.dataFirst == y.coverFirst && y.dataLast == y.coverLast;
}

}  // namespace

bool BufferManager::settledSlot(USHORT s) const { return settled(pbm_slotArray[s]); }

// Splits once per call. If MaxBufSg were 16 and blocks 8 sectors, a slot of 20 blocks from sector
// 5 would give k 8 and end 63: n takes 5 to 63 and s keeps 12 blocks from sector 64.
void BufferManager::handleSlotOverSize(USHORT s) {
  PBM_SLOT& y = pbm_slotArray[s];
  if (!settled(y) || y.blockCount <= MaxBufSg) return;
  ULONG k = MaxBufSg / 2;
  ULONG end = cellOf(y.coverFirst) * kPbmBlockSectors + k * kPbmBlockSectors - 1;
  USHORT n = getFreeSlot();
  // Without a free slot a clean slot drops its front k blocks, which can be read again, while a
  // dirty one goes whole to flushSlot.
  if (n == kPbmNoSlot) {
    if (!dirty(y)) trimChain(s, end + 1, y.coverLast);
    else flushSlot(s, kSlotRelease);
    return;
  }
  PBM_SLOT& x = pbm_slotArray[n];
  x.device = y.device;
  // A failed write-back holds both halves off until the hold-off has passed.
  x.flags = USHORT((y.flags & (kSlotClean | kSlotWritten | kSlotDirty | kSlotWriteFailed)) | kSlotNotIndexed);
  x.lastUse = y.lastUse;
  x.useCount = y.useCount;
  // Both halves carry the full use count, so the device's sum rises by it once more.
  lfuCount[y.device] += y.useCount;
  x.firstBlock = y.firstBlock;
  ULONG b = y.firstBlock;
  for (ULONG i = 1; i < k; ++i) b = pbm_blockArray[b].next;
  y.firstBlock = pbm_blockArray[b].next;
  pbm_blockArray[y.firstBlock].prev = kPbmNone;
  pbm_blockArray[b].next = kPbmNone;
  x.coverFirst = x.dataFirst = y.coverFirst;
  x.coverLast = x.dataLast = end;
  y.coverFirst = y.dataFirst = end + 1;
  fixBlocks(n);
  fixBlocks(s);
  // s moves to its new first sector before n goes in, since until then the index still has s under
  // the sector that is now n's.
  reindex(s);
  hashInsert(n, s);
  lruInsertAfter(s, n);
}

// Moves the sectors of `from` up to `upTo` (whole blocks, and the shared
// block at the seam) onto the end of `into`, which it directly follows.
void BufferManager::joinSlots(USHORT into, USHORT from, ULONG upTo) {
  PBM_SLOT& a = pbm_slotArray[into];
  PBM_SLOT& b = pbm_slotArray[from];
  if (!settled(a) || !settled(b) || std::uint64_t(a.coverLast) + 1 != b.coverFirst) pbmFault("slots joined that do not meet");
  // Blocks change hands whole, so the end is rounded up to its cell's end, but not past the donor.
  // With 8-sector blocks, into 5 to 17, from 18 to 40 and upTo 25 give moveTo 31: sectors 18 to 23
  // are copied at the seam, one block moves, and from keeps 32 to 40.
  ULONG moveTo = std::min(b.coverLast, cellEnd(std::max(upTo, b.coverFirst)));
  ULONG tail = a.firstBlock;
  while (pbm_blockArray[tail].next != kPbmNone) tail = pbm_blockArray[tail].next;
  ULONG sector = b.coverFirst;
  if (cellOf(a.coverLast) == cellOf(b.coverFirst)) {
    // Both hold part of one block: the donor's part moves into the other's.
    ULONG seamEnd = std::min(b.coverLast, cellEnd(b.coverFirst));
    ULONG donor = b.firstBlock;
    std::memcpy(pPool + pbm_blockArray[tail].dataOffset + sector % kPbmBlockSectors * kPbmSectorBytes,
                pPool + pbm_blockArray[donor].dataOffset + sector % kPbmBlockSectors * kPbmSectorBytes,
                std::size_t(seamEnd - sector + 1) * kPbmSectorBytes);
    b.firstBlock = pbm_blockArray[donor].next;
    if (b.firstBlock != kPbmNone) pbm_blockArray[b.firstBlock].prev = kPbmNone;
    giveBlock(donor);
    clearBufQueueStatus();
    sector = seamEnd + 1;
  }
  // The test for 0 ends the walk when the sum has wrapped past the last 32-bit sector.
  while (sector <= moveTo && sector != 0) {
    ULONG block = b.firstBlock;
    b.firstBlock = pbm_blockArray[block].next;
    if (b.firstBlock != kPbmNone) pbm_blockArray[b.firstBlock].prev = kPbmNone;
    pbm_blockArray[block].prev = tail;
    pbm_blockArray[block].next = kPbmNone;
    pbm_blockArray[tail].next = block;
    tail = block;
    sector = cellEnd(sector) + 1;
  }
  a.coverLast = a.dataLast = moveTo;
  if (dirty(b)) a.flags = USHORT((a.flags | kSlotDirty | kSlotWritten) & ~kSlotClean);
  // The data whose write-back failed waits for the hold-off where it lies now.
  a.flags |= USHORT(b.flags & kSlotWriteFailed);
  fixBlocks(into);
  if (moveTo >= b.coverLast) {
    b.firstBlock = kPbmNone;  // its blocks are the other's now
    releaseUsedSlot(from);
    return;
  }
  b.coverFirst = b.dataFirst = moveTo + 1;
  fixBlocks(from);
  reindex(from);
}

USHORT BufferManager::mergeSlot(USHORT s) {
  // Slots must be alike clean or dirty, so that clean sectors are not drawn into a write-back. A
  // block shared at the seam counts once: 5 and 4 blocks then make 8, which must be less than
  // MaxBufSg.
  auto joinable = [&](USHORT p, USHORT n) {
    if (p == kPbmNoSlot || n == kPbmNoSlot) return false;
    const PBM_SLOT& a = pbm_slotArray[p];
    const PBM_SLOT& b = pbm_slotArray[n];
    if (!settled(a) || !settled(b) || a.device != b.device || dirty(a) != dirty(b)) return false;
    if (std::uint64_t(a.dataLast) + 1 != b.dataFirst) return false;
    ULONG shared = cellOf(a.coverLast) == cellOf(b.coverFirst) ? 1 : 0;
    return a.blockCount + b.blockCount - shared < MaxBufSg;
  };
  USHORT before = pbm_slotArray[s].lbaPrev;
  if (joinable(before, s)) {
    // Added before the join because releasing the donor wipes its count and takes it off lfuCount.
    // With counts 3 and 2 the survivor has 5, and lfuCount goes up by 2 and down again.
    pbm_slotArray[before].useCount += pbm_slotArray[s].useCount;
    lfuCount[pbm_slotArray[s].device] += pbm_slotArray[s].useCount;
    joinSlots(before, s, pbm_slotArray[s].coverLast);
    s = before;
  }
  USHORT after = pbm_slotArray[s].lbaNext;
  if (joinable(s, after)) {
    pbm_slotArray[s].useCount += pbm_slotArray[after].useCount;
    lfuCount[pbm_slotArray[after].device] += pbm_slotArray[after].useCount;
    joinSlots(s, after, pbm_slotArray[after].coverLast);
  }
  return s;
}

// ---- The records against each other ----

const char* BufferManager::consistencyFault() {
  // Answers the first disagreement found, or null if there is none; with initPbm at 2 no check is
  // made.
  if (initPbm == 2) return nullptr;
  ULONG blocksHeld = 0, inUse = 0, inLruCount = 0, busy = 0;
  std::array<ULONG, kPbmDevices> uses{};
  for (ULONG i = 0; i < pbm_slotPool.total; ++i) {
    const PBM_SLOT& y = pbm_slotArray[i];
    if (y.slotNumber != i) return "a slot whose number is not its place";
    if (y.flags & kSlotFree) {
      if (y.flags != kSlotFreeFlags || y.firstBlock != kPbmNone || y.busyCount) return "a free slot that holds something";
      continue;
    }
    ++inUse;
    busy += y.busyCount;
    if (y.device >= kPbmDevices) return "a slot of no device";
    if (y.coverFirst > y.coverLast) return "a slot whose covered range is empty";
    if (y.flags & kSlotNotIndexed) return "a slot in use that is not in the index";
    uses[y.device] += y.useCount;
    // A placeholder stands in the index with a range but without blocks, data or an LRU place, so
    // the chain checks are not for it.
    if (y.flags & kSlotPlaceholder) {
      if (y.firstBlock != kPbmNone || holdsData(y) || inLru(USHORT(i))) return "a placeholder that holds data";
      continue;
    }
    if (!inLru(USHORT(i))) return "a slot in use that is not in the LRU list";
    ++inLruCount;
    ULONG n = 0, cell = cellOf(y.coverFirst), prev = kPbmNone;
    for (ULONG b = y.firstBlock; b != kPbmNone; b = pbm_blockArray[b].next, ++n, ++cell) {
      const PBM_BLOCK& x = pbm_blockArray[b];
      if (x.prev != prev) return "a chain whose links disagree";
      ULONG from = std::max(cell * kPbmBlockSectors, y.coverFirst);
      ULONG to = std::min(cell * kPbmBlockSectors + kPbmBlockSectors - 1, y.coverLast);
      if (x.skipped != from % kPbmBlockSectors || x.used != to - from + 1) return "a block whose sectors disagree with its chain";
      prev = b;
      if (n > kPbmMaxBlocks) return "a chain that does not end";
    }
    if (n != cellsOf(y.coverFirst, y.coverLast) || n != y.blockCount) return "a chain that does not cover its range";
    blocksHeld += n;
    if (holdsData(y) && (y.dataFirst < y.coverFirst || y.dataLast > y.coverLast || y.dataFirst > y.dataLast))
      return "a data range outside the covered range";
    if (y.busyCount == 0 && (!holdsData(y) || y.dataFirst != y.coverFirst || y.dataLast != y.coverLast))
      return "a slot at rest whose blocks hold more than its data";
    if (dirty(y) && !(y.flags & kSlotWritten)) return "a dirty slot that holds no written data";
  }
  if (inUse != slotsInUse()) return "the slot count disagrees with the slots";
  if (inLruCount != slotLruQueue.count) return "the LRU count disagrees with its list";
  if (blocksHeld + pbm_blkNodePool.freeCount != pbm_blkNodePool.total) return "blocks lost or held twice";
  ULONG freeBlocks = 0;
  for (ULONG b = pbm_blkNodePool.head; b != kPbmNone; b = pbm_blockArray[b].next) {
    if (++freeBlocks > pbm_blkNodePool.total) return "the free block list does not end";
  }
  if (freeBlocks != pbm_blkNodePool.freeCount) return "the free block count disagrees with its list";
  for (unsigned d = 0; d < kPbmDevices; ++d) {
    if (uses[d] != lfuCount[d]) return "a device's use count disagrees with its slots";
    const PbmLbaQueue& q = slotLbaQueue[d];
    ULONG n = 0;
    USHORT prev = kPbmNoSlot;
    for (USHORT s = q.head; s != kPbmNoSlot; s = pbm_slotArray[s].lbaNext) {
      const PBM_SLOT& y = pbm_slotArray[s];
      if (y.device != d || y.lbaPrev != prev) return "a sorted list whose links disagree";
      if (prev != kPbmNoSlot && pbm_slotArray[prev].coverLast >= y.coverFirst) return "slots that overlap or are out of order";
      prev = s;
      if (++n > pbm_slotPool.total) return "a sorted list that does not end";
    }
    if (n != q.count || q.tail != prev) return "a sorted list whose count disagrees";
    const PbmHashTable& h = GPbmHashTable[d];
    if (h.low != (q.head == kPbmNoSlot ? 0 : pbm_slotArray[q.head].coverFirst) ||
        h.high != (q.tail == kPbmNoSlot ? 0 : pbm_slotArray[q.tail].coverFirst))
      return "the lowest or highest first sector is stale";
    if (!bucketsInUse(d)) continue;
    ULONG total = 0;
    // s runs once through the sorted list while the buckets are taken in order, so a bucket in use
    // must begin where the one before stopped. Counts of 2, 0 and 3 start the third bucket at the
    // third slot.
    USHORT s = q.head;
    for (unsigned b = 0; b < kPbmBuckets; ++b) {
      const PbmBucket& bucket = h.buckets[b];
      total += bucket.count;
      if (bucket.count == 0) {
        if (bucket.first != kPbmNoSlot) return "an empty bucket with a first slot";
        continue;
      }
      if (bucket.first != s) return "a bucket whose first slot is not the next in order";
      if (bucket.firstSector != pbm_slotArray[s].coverFirst) return "a bucket whose first sector is stale";
      for (unsigned i = 0; i < bucket.count; ++i, s = pbm_slotArray[s].lbaNext) {
        if (s == kPbmNoSlot || pbm_slotArray[s].bucket != b) return "a slot that is not in the bucket that counts it";
      }
    }
    if (total != q.count || s != kPbmNoSlot) return "the buckets do not count the device's slots";
  }
  // Tasks: free, queued, in flight or held by their slots.
  ULONG freeTasks = 0;
  for (ULONG t = pbm_bufTaskPool.head; t != kPbmNone; t = pbm_taskArray[t].next) {
    if (++freeTasks > pbm_bufTaskPool.total) return "the free task list does not end";
  }
  if (freeTasks != pbm_bufTaskPool.freeCount) return "the free task count disagrees with its list";
  // These queues and the free list share the tasks' next link, so a task can be in one of them at
  // a time.
  for (const PbmTaskQueue* q : {&bufTaskQueue, &pendingBufTaskQueue, &transferBufTaskQueue, &finishedBufTaskQueue}) {
    ULONG n = 0, prev = kPbmNone;
    for (ULONG t = q->head; t != kPbmNone; t = pbm_taskArray[t].next) {
      if (pbm_taskArray[t].prev != prev) return "a task queue whose links disagree";
      prev = t;
      if (++n > pbm_bufTaskPool.total) return "a task queue that does not end";
    }
    if (n != q->count || q->tail != prev) return "a task queue whose count disagrees";
  }
  if (pbm_revBufTaskCntOs > kPbmOsCredits) return "more credits than there are";
  if (ultraTaskCount > kPbmUltraLimit) return "more engine requests than allowed";
  (void)busy;
  return nullptr;
}

}  // namespace kalvport
