// The service loop: each task taken from the new-task queue finds its slot
// through the index, walks the device's slots it overlaps or touches, and
// is served on one of them or on a new one: a hit or a write is copied, a
// miss is read from the engine first. Reads may be shortened to what the
// slot lacks, extended, and followed by read-ahead.
#include <algorithm>
#include <cstdint>

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

namespace {

constexpr unsigned kLoopLimit = 1000000;
constexpr ULONG kReadAheadReach = 768;
constexpr ULONG kReadAheadPiece = 128;
constexpr ULONG kBenchmarkCover = 0x800;
constexpr ULONG kBenchmarkReadAhead = 0x880;  // 17 reads of 128 sectors
constexpr ULONG kHitReadAheadWindow = 1024;

ULONG lastOf(const PBM_BUF_TASK& x) { return x.first + x.count - 1; }
bool overlaps(const PBM_SLOT& s, ULONG first, ULONG last) { return s.coverFirst <= last && s.coverLast >= first; }

}  // namespace

void BufferManager::PBM_BufRW() {
  for (unsigned turns = 0;; ++turns) {
    if (turns == kLoopLimit) pbmFault("the service loop does not come to rest");
    ULONG t = getBufTaskFromQueue();
    if (t == kPbmNone) {
      bool moved = cacheDataTransfer();
      moved = dataTransferReturn() || moved;
      if (moved) t = getBufTaskFromQueue();
      if (t == kPbmNone) {
        flushStrategy();
        return;
      }
    }
    serveTask(t);
  }
}

void BufferManager::serveTask(ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  // Write-through was switched on since the task came in.
  if (pbm_deviceArray[x.device].writeThrough && !(x.flags & kTaskPassThrough)) {
    if (!x.request) {
      giveBufTask(t);
      return;
    }
    rebuildFromCaller(t);
    x.flags |= kTaskPassThrough;
  }
  ULONG last = lastOf(x);
  USHORT hint = x.slot;
  USHORT s = hashSearch(x.first, last, 2, &hint, x.device);
  USHORT on = kPbmNoSlot;
  if (s == kPbmNoSlot || pbm_slotArray[s].coverFirst > std::uint64_t(last) + 1) {
    x.slot = s;
  } else {
    const PBM_SLOT& y = pbm_slotArray[s];
    if (std::uint64_t(y.coverLast) + 1 == x.first && y.lbaNext != kPbmNoSlot &&
        pbm_slotArray[y.lbaNext].coverFirst == x.first)
      s = y.lbaNext;
    on = walkSlots(t, s);
    if (on == kWalkBack) return;
  }
  UCHAR result = actOnHitSlot(on, t);
  if (result == 0x10 || result == 0x20) lessResource = 1;
}

USHORT BufferManager::walkSlots(ULONG t, USHORT start) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  const ULONG first = x.first, last = lastOf(x);
  const bool write = x.flags & kTaskWrite, read = !write;
  unsigned looked = 0;
  for (USHORT s = start; s != kPbmNoSlot && looked < kPbmWalkLimit; ++looked) {
    PBM_SLOT& y = pbm_slotArray[s];
    USHORT next = y.lbaNext;
    if (std::uint64_t(y.coverLast) + 1 < first) {
      s = next;
      continue;
    }
    if (y.coverFirst > std::uint64_t(last) + 1) return kPbmNoSlot;
    const bool startsRightAfter = first == std::uint64_t(y.coverLast) + 1;
    const bool endsRightBefore = std::uint64_t(last) + 1 == y.coverFirst;

    if (!idle(s)) {
      if (startsRightAfter && (write || (x.flags & kTaskInternal) || x.count > 64)) {
        s = next;
        continue;
      }
      if (endsRightBefore) return kPbmNoSlot;
      // A task that passes by goes to the engine as the caller sent it, never
      // from the blocks, whatever they hold.
      if (read && !(x.flags & kTaskPassThrough) && !(y.flags & kSlotPlaceholder) && holdsData(y) &&
          first >= y.dataFirst && last <= y.dataLast)
        return s;
      if (read && startsRightAfter && y.useCount > 6) makePreRead(s, first - 1, 1);
      insertBufQueue(t, false);
      return kWalkBack;
    }
    if (x.flags & kTaskPassThrough) {
      if (flushSlot(s, kSlotRelease) == 0) {
        s = next;
        continue;
      }
      insertBufQueue(t, false);
      return kWalkBack;
    }
    const bool written = y.flags & kSlotWritten;
    if (!written && write) {
      if (startsRightAfter) {
        s = next;
        continue;
      }
      if (endsRightBefore) return kPbmNoSlot;
      if (dirty(y)) {
        if (flushSlot(s, kSlotRelease) == 0) {
          s = next;
          continue;
        }
        insertBufQueue(t, false);
        return kWalkBack;
      }
      // The write makes the slot's copy of these sectors stale: cut it off,
      // or drop the slot when the write covers it or lies inside it.
      if (first <= y.coverFirst && last >= y.coverLast) releaseUsedSlot(s);
      else if (first > y.coverFirst && last < y.coverLast) releaseUsedSlot(s);
      else if (first <= y.coverFirst) splitSlot(s, y.coverFirst, last);
      else splitSlot(s, first, y.coverLast);
      s = next;
      continue;
    }
    if (written && read && startsRightAfter) {
      s = next;
      continue;
    }
    if (!holdsData(y)) pbmFault("a slot at rest without data");
    if (first < y.dataFirst && last > y.dataLast) {
      if (read && dirty(y)) {
        flushSlot(s, kSlotRelease);
        insertBufQueue(t, false);
        return kWalkBack;
      }
      // A write over dirty data is served on its slot: dropped before it
      // was copied (a failure ends the waiting tasks), it must not have
      // taken the data it was to replace with it.
      if (!dirty(y)) {
        releaseUsedSlot(s);
        s = next;
        continue;
      }
    }
    if (last > y.coverLast) return absorbFollowing(t, s, looked);
    return s;
  }
  return kPbmNoSlot;
}

// The task runs past the end of the slot found: the slots that follow, as
// far as the task reaches, are released, taken over, joined to it or
// written back.
USHORT BufferManager::absorbFollowing(ULONG t, USHORT current, unsigned& looked) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  const ULONG first = x.first, last = lastOf(x);
  const bool write = x.flags & kTaskWrite;
  for (;;) {
    PBM_SLOT& c = pbm_slotArray[current];
    if (c.coverLast >= last) return current;
    USHORT n = c.lbaNext;
    if (n == kPbmNoSlot || pbm_slotArray[n].coverFirst > last || looked >= kPbmWalkLimit) return current;
    ++looked;
    PBM_SLOT& y = pbm_slotArray[n];
    if (!idle(n)) {
      insertBufQueue(t, false);
      return kWalkBack;
    }
    const bool yWritten = y.flags & kSlotWritten;
    const bool cWritten = c.flags & kSlotWritten;
    if (first == std::uint64_t(c.coverLast) + 1 && yWritten == write && holdsData(y)) {
      // The task continues straight from the current slot into one of its
      // own kind: what it covers to its end is superseded, but dirty data
      // stays until the write that replaces it is copied.
      if (last >= y.coverLast && !dirty(y)) {
        releaseUsedSlot(n);
        continue;
      }
      current = n;
      continue;
    }
    if (y.coverFirst == std::uint64_t(c.coverLast) + 1 && yWritten == cWritten && dirty(y) == dirty(c) &&
        settledSlot(current) && settledSlot(n)) {
      if (first == y.coverFirst && last <= y.coverLast) return n;
      joinSlots(current, n, last);
      continue;
    }
    if (flushSlot(n, kSlotRelease) == 0) continue;
    insertBufQueue(t, false);
    return kWalkBack;
  }
}

USHORT BufferManager::getFreeSlot() {
  if (pbm_slotPool.freeCount == 0 || slotsInUse() >= kPbmSlotsInUseLimit) return kPbmNoSlot;
  for (ULONG i = 0; i < pbm_slotPool.total; ++i) {
    PBM_SLOT& y = pbm_slotArray[i];
    if (!(y.flags & kSlotFree)) continue;
    --pbm_slotPool.freeCount;
    y.flags = kSlotNotIndexed | kSlotNoData;
    y.busyCount = 0;
    y.useCount = 0;
    y.blockCount = 0;
    y.firstBlock = kPbmNone;
    y.lastUse = pbm_timeStamp;
    return USHORT(i);
  }
  return kPbmNoSlot;
}

void BufferManager::adjustReadSizes(USHORT s, ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  PBM_SLOT& y = pbm_slotArray[s];
  if (!holdsData(y)) return;
  const PBM_DEVICE& dev = pbm_deviceArray[x.device];
  ULONG last = lastOf(x);
  // Only what the slot lacks is read.
  if (x.first >= y.dataFirst && x.first <= std::uint64_t(y.dataLast) + 1 && last > y.dataLast) {
    x.first = y.dataLast + 1;
    x.flags |= kTaskAdjusted;
  } else if (x.first < y.dataFirst && last >= y.dataFirst) {
    last = y.dataFirst - 1;
    x.flags |= kTaskAdjusted;
  }
  x.count = last - x.first + 1;
  ULONG slots = slotLbaQueue[x.device].count;
  ULONG average = slots ? lfuCount[x.device] / slots : 0;
  if (x.first < y.dataFirst) {
    // Backwards, to the start of its block or by a flush unit, on a device
    // whose slots are much used.
    if (average < 5 || dev.blockSize == 0) return;
    ULONG extension = std::min(x.first % dev.blockSize, dev.flushUnit);
    if (!extension || x.count <= extension || x.first <= extension) return;
    ULONG from = x.first - extension;
    if (y.lbaPrev != kPbmNoSlot && pbm_slotArray[y.lbaPrev].coverLast >= from) from = pbm_slotArray[y.lbaPrev].coverLast + 1;
    if (from >= x.first) return;
    x.count += x.first - from;
    x.first = from;
    x.flags |= kTaskAdjusted;
    return;
  }
  // Forwards, to the next flush-unit boundary, on a slot read often.
  if (x.first > std::uint64_t(y.dataLast) + 1) return;
  if (average < 4 || y.blockCount < 5 || (x.flags & kTaskInternal) || dev.flushUnit == 0) return;
  if (!(y.useCount > 32 || (y.useCount >= 5 && bufTaskQueue.count == 0))) return;
  std::uint64_t end = (std::uint64_t(last) / dev.flushUnit + 1) * dev.flushUnit;
  if (end - (std::uint64_t(last) + 1) < dev.blockSize && dev.blockSize < dev.flushUnit) end += dev.blockSize;
  std::uint64_t to = end - 1;
  if (y.lbaNext != kPbmNoSlot && pbm_slotArray[y.lbaNext].coverFirst <= to) to = pbm_slotArray[y.lbaNext].coverFirst - 1;
  if (to >= dev.capacity || to <= last) return;
  x.count = ULONG(to) - x.first + 1;
  x.flags |= kTaskAdjusted;
}

bool BufferManager::getBlkResource(USHORT s, ULONG first, ULONG last, bool fresh) {
  PBM_SLOT& y = pbm_slotArray[s];
  ULONG from = fresh ? first : std::min(first, y.coverFirst);
  ULONG to = fresh ? last : std::max(last, y.coverLast);
  ULONG need = cellsOf(from, to) - (fresh ? 0 : y.blockCount);
  if (pbm_blkNodePool.freeCount < need) {
    if (flushTaskCount > 8) return false;
    if (!fresh) refreshSlot(s);
    ++y.busyCount;  // never its own victim
    while (pbm_blkNodePool.freeCount < need && flushSlot(kPbmNoSlot, 0) == 0) {
    }
    --y.busyCount;
    if (pbm_blkNodePool.freeCount < need) return false;
  }
  growChain(s, from, to, fresh);
  return true;
}

bool BufferManager::makeBufSg(USHORT s, ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  const PBM_SLOT& y = pbm_slotArray[s];
  x.sgCount = 0;
  ULONG last = lastOf(x);
  ULONG b = blockOf(y, x.first);
  for (ULONG sector = x.first; sector <= last;) {
    if (x.sgCount == kPbmSgPieces || b == kPbmNone) return false;
    ULONG end = std::min(sector / kPbmBlockSectors * kPbmBlockSectors + kPbmBlockSectors - 1, last);
    x.sg[x.sgCount++] = {pbm_blockArray[b].dataOffset + sector % kPbmBlockSectors * kPbmSectorBytes,
                         (end - sector + 1) * kPbmSectorBytes};
    if (end == last) break;
    sector = end + 1;
    b = pbm_blockArray[b].next;
  }
  return true;
}

UCHAR BufferManager::actOnHitSlot(USHORT s, ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  const bool fresh = s == kPbmNoSlot;
  const bool write = x.flags & kTaskWrite;
  bool hit = false;
  if (fresh) {
    s = getFreeSlot();
    if (s == kPbmNoSlot) {
      if (flushSlot(kPbmNoSlot, flushTaskCount ? kSlotFlushing : kSlotRelease) != 0) {
        insertBufQueue(t, false);
        return 0x10;
      }
      s = getFreeSlot();
      if (s == kPbmNoSlot) {
        insertBufQueue(t, false);
        return 0x10;
      }
    }
    PBM_SLOT& y = pbm_slotArray[s];
    y.device = x.device;
    y.flags |= write ? kSlotWritten : kSlotClean;
  } else {
    const PBM_SLOT& y = pbm_slotArray[s];
    if ((x.flags & kTaskInternal) && overlaps(y, x.first, lastOf(x))) {
      giveBufTask(t);
      return 0;
    }
    hit = holdsData(y) && !(y.flags & kSlotPlaceholder) && x.first >= y.dataFirst &&
          lastOf(x) <= y.dataLast;
  }
  PBM_SLOT& y = pbm_slotArray[s];

  if (x.flags & kTaskPassThrough) {
    // It flushes every slot it meets first, and is never served from one.
    if (!fresh) pbmFault("a task that passes by served on a slot");
    // A placeholder over exactly its range keeps later tasks off it while
    // the caller's own request is in the engine.
    y.flags = USHORT((y.flags & ~(kSlotClean | kSlotWritten)) | kSlotPlaceholder);
    y.coverFirst = x.first;
    y.coverLast = lastOf(x);
    y.busyCount = 1;
    x.slot = s;
    hashInsert(s, x.slot);
    buf_execute_ultra(t);
    return 0;
  }

  if (!hit) {
    if (!write && !fresh) adjustReadSizes(s, t);
    if (!getBlkResource(s, x.first, lastOf(x), fresh)) {
      if (fresh) releaseUsedSlot(s);
      insertBufQueue(t, false);
      return 0x20;
    }
    if (fresh) {
      hashInsert(s, x.slot);
      lruPushFront(s);
    }
    if (!write && !makeBufSg(s, t)) {
      // Only a read extended past what 32 pieces carry: the caller's own
      // range (at most 128 sectors, five blocks) always fits.
      if (!(x.flags & kTaskAdjusted)) pbmFault("a read of more pieces than a request carries");
      bool released = false;
      if (idle(s)) {
        restoreSlot(s);
        released = (pbm_slotArray[s].flags & kSlotFree) || flushSlot(s, kSlotRelease) == 0;
      }
      insertBufQueue(t, released);
      return 0x40;
    }
  }

  ++y.busyCount;
  x.slot = s;
  if (!hit && !write) {
    if (x.flags & kTaskAdjusted) y.flags |= kSlotAdjusted;
    USHORT before = y.lbaPrev;
    if (before != kPbmNoSlot) {
      const PBM_SLOT& p = pbm_slotArray[before];
      if ((p.flags & kSlotWritten) && holdsData(p) && std::uint64_t(p.dataLast) + 1 == y.coverFirst) pickyFlush(before);
    }
    buf_execute_ultra(t);
    return 0;
  }
  if (hit && y.blockCount > readThreshold && y.useCount > 6 && pbm_blkNodePool.freeCount > 16 && !dirty(y) &&
      creditsTaken() < pbm_bufTaskPool.freeCount && y.dataLast < std::uint64_t(lastOf(x)) + kHitReadAheadWindow &&
      y.device == x.device)
    makePreRead(s, lastOf(x), 1);
  queueAppend(transferBufTaskQueue, t);
  return 0;
}

void BufferManager::issuePreRead(ULONG device, ULONG first, ULONG count) {
  // A read that waits behind a busy slot asks for its read-ahead again each
  // time it is taken up. The read-ahead it asked for before waits behind it
  // and is not issued twice: copies piling up would take the tasks that the
  // write-backs need, and a cache full of dirty data would never free the
  // blocks the waiting read needs.
  for (ULONG q = bufTaskQueue.head; q != kPbmNone; q = pbm_taskArray[q].next) {
    const PBM_BUF_TASK& w = pbm_taskArray[q];
    if ((w.flags & kTaskInternal) && !(w.flags & kTaskWrite) && w.device == device && w.first == first) return;
  }
  ULONG t = takeBufTask();
  if (t == kPbmNone) return;
  PBM_BUF_TASK& x = pbm_taskArray[t];
  x.device = device;
  x.first = first;
  x.count = count;
  x.flags = kTaskRead | kTaskInternal;
  insertBufQueue(t, true);
}

void BufferManager::makePreRead(USHORT s, ULONG sector, ULONG n) {
  const ULONG device = pbm_slotArray[s].device;
  const ULONG capacity = pbm_deviceArray[device].capacity;
  USHORT end = s;
  while (pbm_slotArray[end].lbaNext != kPbmNoSlot &&
         pbm_slotArray[pbm_slotArray[end].lbaNext].coverFirst == std::uint64_t(pbm_slotArray[end].coverLast) + 1)
    end = pbm_slotArray[end].lbaNext;
  ULONG runEnd = pbm_slotArray[end].coverLast;
  if (runEnd >= sector && runEnd - sector >= kReadAheadReach) return;
  auto room = [&] { return creditsTaken() < pbm_bufTaskPool.freeCount; };
  USHORT after = pbm_slotArray[end].lbaNext;
  ULONG from = runEnd + 1;
  if (from == 0 || from >= capacity) return;
  ULONG boundary = from / kReadAheadPiece * kReadAheadPiece + kReadAheadPiece - 1;
  if (after == kPbmNoSlot) {
    for (ULONG i = 0; i < n && from < capacity && room(); ++i) {
      ULONG to = std::min(i == 0 ? boundary : from + kReadAheadPiece - 1, capacity - 1);
      issuePreRead(device, from, to - from + 1);
      from = to + 1;
    }
  } else if (pbm_slotArray[after].coverFirst > std::uint64_t(runEnd) + kReadAheadPiece && room()) {
    issuePreRead(device, from, std::min(boundary, capacity - 1) - from + 1);
  }
}

void BufferManager::doHDTACHPreRead(ULONG t) {
  const PBM_BUF_TASK& x = pbm_taskArray[t];
  const ULONG start = x.first;
  const ULONG capacity = pbm_deviceArray[x.device].capacity;
  if (std::uint64_t(start) + kBenchmarkReadAhead >= capacity) return;
  USHORT hint = kPbmNoSlot;
  USHORT s = hashSearch(start, start + kBenchmarkCover, 2, &hint, x.device);
  if (s != kPbmNoSlot) {
    if (overlaps(pbm_slotArray[s], start, start + kBenchmarkCover)) return;
    USHORT n = pbm_slotArray[s].lbaNext;
    if (n != kPbmNoSlot && overlaps(pbm_slotArray[n], start, start + kBenchmarkCover)) return;
  }
  for (ULONG i = kBenchmarkReadAhead / kReadAheadPiece; i-- > 0;) {
    if (pbm_bufTaskPool.freeCount <= creditsTaken()) return;
    issuePreRead(x.device, start + i * kReadAheadPiece, kReadAheadPiece);
  }
}

}  // namespace kalvport
