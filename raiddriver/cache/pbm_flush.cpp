// Writing dirty slots back: a slot's data range in flush-unit pieces, the
// victim choice, the flush strategy when slots or blocks run short, the
// flush before a read that follows written data, the periodic and shutdown
// flushes, and the pending queue with its engine requests (at most 14 at a
// time, adjacent small writes carried by one).
#include <algorithm>
#include <cstdint>

#include "raiddriver/byte_order.h"
#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

namespace {

constexpr ULONG kPeriodicActive = 16;   // time units between timer calls while the cache is in use
constexpr ULONG kPeriodicSlots = 16;    // dirty slots one periodic flush takes
// flushStrategy starts nothing while this many tasks are in the engine or waiting in the pending
// queue.
constexpr ULONG kStrategyInFlight = 32;
constexpr ULONG kTestModLimit = 0x40000000;

}  // namespace

// The pieces a slot's data range is written back in: cut at multiples of
// the flush unit, and each short enough for 32 scatter/gather entries.
namespace {

// Both ends are inclusive, and the pieces come in ascending order without gaps. With a unit of
// 512, the range 100 to 1100 gives 100 to 511, 512 to 1023 and 1024 to 1100, unless the block
// limit cuts one shorter. flushSlot runs this twice, to count and then to issue, so both runs need
// the same range and unit.
template <typename Each>
void forEachPiece(ULONG first, ULONG last, ULONG unit, Each each) {
  for (ULONG from = first; from <= last;) {
    // The unit boundary is worked out in 64 bits, since near the top of the sector range it may
    // not fit in 32.
    ULONG to = std::min<std::uint64_t>(last, (std::uint64_t(from) / unit + 1) * unit - 1);
    ULONG cells = to / kPbmBlockSectors - from / kPbmBlockSectors + 1;
    // A piece that touches too many blocks ends with the last sector of its thirty-second block,
    // so the next one starts on a block boundary.
    if (cells > kPbmSgPieces) to = (from / kPbmBlockSectors + kPbmSgPieces) * kPbmBlockSectors - 1;
    each(from, to);
    // Leaving before the step forward stops the start from wrapping to zero when the range ends at
    // the highest sector number.
    if (to == last) break;
    from = to + 1;
  }
}

}  // namespace

// Answers 0 when the slot was clean and has been released, 1 when its write-back is running, and
// 0xFF when nothing can be done now. Given kPbmNoSlot, it takes the victim from getReplacedSlotId.
// Since a slot may be released here, callers that walk a list read the next link first.
UCHAR BufferManager::flushSlot(USHORT s, USHORT flags) {
  if (s == kPbmNoSlot) s = getReplacedSlotId(flags);
  if (s == kPbmNoSlot) return 0xFF;
  PBM_SLOT& y = pbm_slotArray[s];
  if (y.flags & (kSlotFree | kSlotPlaceholder)) pbmFault("a free slot or a placeholder written back");
  if (!dirty(y)) {
    // Callers give a clean slot only when it is at rest.
    if (!idle(s)) pbmFault("a busy clean slot released");
    releaseUsedSlot(s);
    return 0;
  }
  if (y.flags & kSlotFlushing) {  // its write-back runs already
    y.flags |= USHORT(flags & kSlotRelease);
    return 1;
  }
  // A write-back that failed is tried again once the hold-off has passed.
  if ((y.flags & kSlotWriteFailed) && resetFlushWait) return 0xFF;
  const ULONG unit = pbm_deviceArray[y.device].flushUnit ? pbm_deviceArray[y.device].flushUnit : 512;
  ULONG pieces = 0;
  forEachPiece(y.dataFirst, y.dataLast, unit, [&](ULONG, ULONG) { ++pieces; });
  // Each piece needs its own task, so the free tasks are checked before any flag changes, and a
  // refusal leaves the slot as it was. An aligned 1024 sectors with a unit of 512 make 2 pieces
  // when the block limit cuts none: the first term gives 4, the second 3, so 4 are needed on top
  // of creditsTaken().
  ULONG need = std::max((y.dataLast - y.dataFirst + 1) / unit + 2, pieces + 1) + creditsTaken();
  if (pbm_bufTaskPool.freeCount < need) return 0xFF;
  // The slot is marked before its first piece is queued, because buf_execute_ultra may hand that
  // piece to the engine at once.
  y.flags |= USHORT(kSlotFlushing | (flags & kSlotRelease));
  y.flags &= USHORT(~kSlotWriteFailed);
  forEachPiece(y.dataFirst, y.dataLast, unit, [&](ULONG from, ULONG to) {
    ULONG t = takeBufTask();
    PBM_BUF_TASK& x = pbm_taskArray[t];
    x.device = y.device;
    x.first = from;
    x.count = to - from + 1;
    x.flags = USHORT(kTaskFlushWrite | (flags & kTaskRelease));
    x.slot = s;
    // The scatter/gather list must be ready before the task is queued: appendPQueue adds up
    // sgCount, and issuePending may build the engine request straight away.
    makeBufSg(s, t);
    ++y.busyCount;
    buf_execute_ultra(t);
  });
  return 1;
}

// Walks from the least recently used end. With kSlotRelease any slot at rest will do; with 0 it
// must be older than the midpoint of the newest and oldest use; with other flags it must merely be
// older than the newest.
USHORT BufferManager::getReplacedSlotId(USHORT flags) {
  if (slotLruQueue.tail == kPbmNoSlot) return kPbmNoSlot;
  const ULONG newest = pbm_slotArray[slotLruQueue.head].lastUse;
  const ULONG oldest = pbm_slotArray[slotLruQueue.tail].lastUse;
  const bool limited = flags != kSlotRelease;
  // With a newest use of 100 and an oldest of 40 the limit is 70, so a slot last used at 70 is
  // passed over. When all uses are equal, nothing qualifies.
  const ULONG limit = flags == 0 ? ULONG((std::uint64_t(newest) + oldest) / 2) : newest;
  auto candidate = [&](const PBM_SLOT& y) {
    return y.busyCount == 0 && !(y.flags & (kSlotPlaceholder | kSlotFlushing)) && (!limited || y.lastUse < limit);
  };
  // Clean slots go first, even ahead of older dirty ones, because they can be released without a
  // write.
  for (USHORT s = slotLruQueue.tail; s != kPbmNoSlot; s = pbm_slotArray[s].lruPrev) {
    if (candidate(pbm_slotArray[s]) && !dirty(pbm_slotArray[s])) return s;
  }
  if (flags == kSlotRelease || flushTaskCount == 0) {
    for (USHORT s = slotLruQueue.tail; s != kPbmNoSlot; s = pbm_slotArray[s].lruPrev) {
      const PBM_SLOT& y = pbm_slotArray[s];
      // A slot whose write failed is passed over during the hold-off, since flushSlot would refuse
      // it anyway.
      if (candidate(y) && dirty(y) && !((y.flags & kSlotWriteFailed) && resetFlushWait)) return s;
    }
  }
  return kPbmNoSlot;
}

ULONG BufferManager::devicesWithSlots() const {
  ULONG n = 0;
  for (const PbmLbaQueue& q : slotLbaQueue) n += q.count ? 1 : 0;
  return n;
}

void BufferManager::flushStrategy() {
  // Cleared even when the call returns early below, because getBufTaskFromQueue hands out nothing
  // while it is set.
  lessResource = 0;
  if (ultraTaskCount + pendingBufTaskQueue.count >= kStrategyInFlight) return;
  const ULONG used = slotsInUse();
  const ULONG freeBlocks = pbm_blkNodePool.freeCount, blocks = pbm_blkNodePool.total;
  // The gap between the two tests keeps the flushing from switching on and off rapidly. With 800
  // blocks it starts below 100 free and stops only above 200 free, with the slots under the low
  // threshold too; in between, FlushTrigger keeps its value.
  if (used > slotHiThreshold || freeBlocks < blocks / 8) {
    FlushTrigger = 1;
  } else if (used < slotLoThreshold && freeBlocks > blocks / 4) {
    FlushTrigger = 0;
    return;
  }
  if (!FlushTrigger) return;
  const ULONG devices = devicesWithSlots();
  if (!devices) return;
  ULONG budget = std::min<ULONG>(8, (slotHiThreshold - slotLoThreshold) / 2);
  // Thresholds of 100 and 80 give a budget of 8: one device may take 8 slots, two take 4 each, and
  // three still take 4 each because of the minimum.
  ULONG each = std::max<ULONG>((budget + devices - 1) / devices, 4);
  for (ULONG d = 0; d < kPbmDevices; ++d) {
    if (!slotLbaQueue[d].count) continue;
    ULONG sector = 0;
    // Starting from the last pending task's sector lets the new writes follow it in order, where
    // appendPQueue may join them.
    if (pendingBufTaskQueue.tail != kPbmNone && pbm_taskArray[pendingBufTaskQueue.tail].device == d)
      sector = pbm_taskArray[pendingBufTaskQueue.tail].first;
    USHORT hint = kPbmNoSlot;
    USHORT s = hashSearch(sector, sector, 0, &hint, d);
    if (s == kPbmNoSlot) {
      for (USHORT l = slotLruQueue.tail; l != kPbmNoSlot; l = pbm_slotArray[l].lruPrev) {
        if (pbm_slotArray[l].device == d) {
          s = l;
          break;
        }
      }
    }
    for (ULONG taken = 0; s != kPbmNoSlot && taken < each;) {
      USHORT next = pbm_slotArray[s].lbaNext;
      const PBM_SLOT& y = pbm_slotArray[s];
      // Slots used in the current time unit are left alone, as they may well be used again.
      if (idle(s) && !(y.flags & kSlotPlaceholder) && y.lastUse < pbm_timeStamp) {
        ++taken;
        UCHAR r = flushSlot(s, 0);
        if (r == 0xFF) break;
        // kSlotCounted makes a slot count once in flushTaskCount, however often it is met;
        // getReplacedSlotId holds back dirty victims while that count is not zero.
        if (r == 1 && !(pbm_slotArray[s].flags & kSlotCounted)) {
          pbm_slotArray[s].flags |= kSlotCounted;
          ++flushTaskCount;
        }
      }
      s = next;
    }
  }
}

void BufferManager::pickyFlush(USHORT s) {
  ++TryCount;
  const PBM_SLOT& y = pbm_slotArray[s];
  const ULONG capacity = pbm_deviceArray[y.device].capacity;
  // Below three quarters of the capacity, a call whose TryCount is a multiple of TestMod skips the
  // flush and doubles TestMod, so skips grow rarer: with 2, an even count skips and leaves 4.
  // Higher addresses set it back to 2.
  if (y.coverFirst < std::uint64_t(capacity) * 3 / 4) {
    if (TryCount % TestMod == 0) {
      if (TestMod < kTestModLimit) TestMod *= 2;
      return;
    }
  } else {
    TestMod = 2;
  }
  // Steps back over slots that join without a gap, so the whole run up to this slot is written in
  // ascending order.
  USHORT start = s;
  while (pbm_slotArray[start].lbaPrev != kPbmNoSlot &&
         std::uint64_t(pbm_slotArray[pbm_slotArray[start].lbaPrev].coverLast) + 1 == pbm_slotArray[start].coverFirst)
    start = pbm_slotArray[start].lbaPrev;
  for (USHORT f = start;;) {
    USHORT next = pbm_slotArray[f].lbaNext;
    bool last = f == s;
    if (idle(f)) flushSlot(f, 0);
    if (last || next == kPbmNoSlot) break;
    f = next;
  }
}

BOOLEAN BufferManager::flushAllDevice(UCHAR mode) {
  if (mode == 2 || slotsInUse() == 0) {
    if (mode == 1) pbm_allFlushFlag = 0;
    return TRUE;
  }
  if (mode == 0) {
    // A gap of 20 time units since the last call means the cache is busy, and this pass does
    // nothing. The unsigned difference stays right when the stamp wraps.
    bool active = pbm_timeStamp - lastFlushStamp > kPeriodicActive;
    lastFlushStamp = pbm_timeStamp;
    if (active) return FALSE;
    if (resetFlushWait) {  // the hold-off after a failure: so many calls pass
      --resetFlushWait;
      return FALSE;
    }
    if (ultraTaskCount) return FALSE;
    ULONG taken = 0;
    for (ULONG d = 0; d < kPbmDevices && taken < kPeriodicSlots; ++d) {
      for (USHORT s = slotLbaQueue[d].head; s != kPbmNoSlot && taken < kPeriodicSlots;) {
        USHORT next = pbm_slotArray[s].lbaNext;
        const PBM_SLOT& y = pbm_slotArray[s];
        if (dirty(y) && !(y.flags & kSlotFlushing)) {
          // Refused slots count as well, which bounds the work of one pass.
          ++taken;
          flushSlot(s, 0);
        }
        s = next;
      }
    }
    return TRUE;
  }
  // Shutdown: everything that holds data is written back and released.
  bool started = false, toCome = false;
  for (ULONG d = 0; d < kPbmDevices; ++d) {
    for (USHORT s = slotLbaQueue[d].head; s != kPbmNoSlot;) {
      USHORT next = pbm_slotArray[s].lbaNext;
      PBM_SLOT& y = pbm_slotArray[s];
      if (!idle(s)) {
        // A busy slot cannot be flushed here, so it is marked for release instead.
        if (!(y.flags & kSlotFlushing)) y.flags |= kSlotRelease;
        toCome = true;
      } else {
        UCHAR r = flushSlot(s, kSlotRelease);
        if (r == 1) started = toCome = true;
        else if (r == 0xFF) {
          pbm_slotArray[s].flags |= kSlotRelease;
          toCome = true;
        }
      }
      s = next;
    }
  }
  pbm_allFlushFlag = toCome ? 1 : 0;
  // TRUE does not mean the cache is empty, as busy or refused slots may remain; checkShutdown
  // therefore tests cacheEmpty itself.
  return started ? FALSE : TRUE;
}

// Answers true only when every slot was clean and at rest and so went at once. Otherwise
// PBM_SetWriteThrough sets the device's pbm_WTAry entry, which holds back its queued tasks.
bool BufferManager::flushDeviceSlot(ULONG device) {
  bool all = true;
  for (USHORT s = slotLbaQueue[device].head; s != kPbmNoSlot;) {
    USHORT next = pbm_slotArray[s].lbaNext;
    PBM_SLOT& y = pbm_slotArray[s];
    if (!idle(s)) {
      if (!(y.flags & kSlotFlushing)) y.flags |= kSlotRelease;
      all = false;
    } else if (flushSlot(s, kSlotRelease) != 0) {
      pbm_slotArray[s].flags |= kSlotRelease;
      all = false;
    }
    s = next;
  }
  return all;
}

// ---- The pending queue and the engine ----

bool BufferManager::appendPQueue(ULONG t) {
  ULONG last = pendingBufTaskQueue.tail;
  if (last == kPbmNone) return false;
  const PBM_BUF_TASK& x = pbm_taskArray[t];
  const PBM_BUF_TASK& l = pbm_taskArray[last];
  auto plainWrite = [](const PBM_BUF_TASK& w) { return (w.flags & kTaskWrite) && !(w.flags & kTaskPassThrough); };
  if (!plainWrite(l) || !plainWrite(x) || l.device != x.device) return false;
  ULONG count = 0, pieces = 0, tail = last;
  for (ULONG m = last; m != kPbmNone; m = pbm_taskArray[m].merged) {
    count += pbm_taskArray[m].count;
    pieces += pbm_taskArray[m].sgCount;
    tail = m;
  }
  const ULONG unit = pbm_deviceArray[x.device].flushUnit;
  if (x.first != std::uint64_t(l.first) + count) return false;
  // With a unit of 512, 256 and 256 sectors are joined but 256 and 264 are not. A unit of zero
  // joins nothing.
  if (count >= unit || x.count >= unit || count + x.count > unit) return false;
  // Keeps a chain below the 32 entries past which PBM_ConstructInputTask faults.
  if (pieces + x.sgCount >= 31) return false;
  // The task hangs from the chain's end and is not in the queue itself, so the queue's count stays
  // the same.
  pbm_taskArray[tail].merged = t;
  return true;
}

void BufferManager::buf_execute_ultra(ULONG t) {
  if (!appendPQueue(t)) queueAppend(pendingBufTaskQueue, t);
  issuePending();
}

void BufferManager::issuePending() {
  while (!PbmResetting && !PbmCleaning && ultraTaskCount < kPbmUltraLimit && pendingBufTaskQueue.head != kPbmNone &&
         pbm_inputTaskPool.head != kPbmNone) {
    ULONG t = pendingBufTaskQueue.head;
    queueRemove(pendingBufTaskQueue, t);
    ++ultraTaskCount;
    PBM_ConstructInputTask(t);
  }
}

void BufferManager::PBM_ConstructInputTask(ULONG t) {
  PBM_BUF_TASK& x = pbm_taskArray[t];
  if (x.flags & kTaskPassThrough) {
    x.inputTask = kPbmNone;
    services.PBM_LinkRequest(x.request, &x, x.flags);
    services.SubmitRAID(x.request);
    return;
  }
  ULONG n = pbm_inputTaskPool.head;
  PUCHAR room = inputTask(n);
  pbm_inputTaskPool.head = readLe32(room + kPbmInputLinkOffset);
  // giveInputTask recognises an empty list by its tail, so the tail must be cleared along with the
  // head.
  if (pbm_inputTaskPool.head == kPbmNone) pbm_inputTaskPool.tail = kPbmNone;
  --pbm_inputTaskPool.freeCount;
  writeLe32(room + kPbmInputTaskOffset, t);
  x.inputTask = n;
  PUCHAR sg = room + kPbmInputSgOffset;
  UCHAR entries = 0;
  ULONG count = 0;
  // Merged tasks follow each other on the device, so one request starting at the first task's
  // sector covers them with the summed count.
  for (ULONG m = t; m != kPbmNone; m = pbm_taskArray[m].merged) {
    const PBM_BUF_TASK& piece = pbm_taskArray[m];
    count += piece.count;
    for (unsigned i = 0; i < piece.sgCount; ++i) {
      if (entries == kPbmSgPieces) pbmFault("an engine request of more than 32 pieces");
      services.PBM_V2P(pPool + piece.sg[i].offset, piece.sg[i].bytes, sg + entries * 8);
      ++entries;
    }
  }
  PbmEngineRequest what;
  what.device = UCHAR(x.device);
  what.write = x.flags & kTaskWrite;
  what.lba = x.first;
  what.count = count;
  what.data = pPool + x.sg[0].offset;
  what.sgList = sg;
  what.sgCount = entries;
  what.task = &x;
  what.taskFlags = x.flags;
  PVOID request = services.PBM_BuildRequest(room + kPbmRequestRoomOffset, what);
  services.SubmitRAID(request);
}

void BufferManager::giveInputTask(ULONG n) {
  PUCHAR room = inputTask(n);
  writeLe32(room + kPbmInputLinkOffset, kPbmNone);
  if (pbm_inputTaskPool.tail == kPbmNone) pbm_inputTaskPool.head = n;
  else writeLe32(inputTask(pbm_inputTaskPool.tail) + kPbmInputLinkOffset, n);
  pbm_inputTaskPool.tail = n;
  ++pbm_inputTaskPool.freeCount;
}

}  // namespace kalvport
