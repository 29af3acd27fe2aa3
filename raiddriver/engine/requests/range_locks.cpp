#include "raiddriver/engine/requests/range_locks.h"

#include <algorithm>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/layouts/parity_arithmetic.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/engine/configuration/table_changes.h"

namespace kalvport {

namespace {

// Mirrors lock array sectors, except a converting mirror of more than two
// members, which locks stripe rows as a stripe does.
bool locksArraySectors(const ARY_DEF& d) {
  return isMirrorMode(d.mode) && !((d.flags & kAryConverting) && d.memberCount != 2);
}
bool movesData(UCHAR op) { return op == kOpRead10 || op == kOpWrite10; }

// The index (0-7) of an entry of aryDef or aryDef1.
UCHAR indexOf(Engine& e, const ARY_DEF* d) {
  if (d >= e.tables.aryDef.data() && d < e.tables.aryDef.data() + e.tables.aryDef.size())
    return UCHAR(d - e.tables.aryDef.data());
  if (d >= e.tables.aryDef1.data() && d < e.tables.aryDef1.data() + e.tables.aryDef1.size())
    return UCHAR(d - e.tables.aryDef1.data());
  return d->index < e.tables.aryDef.size() ? d->index : kNoArray;
}

// A layout the mappings can divide by: a sound definition never has a
// block, width or member count of 0, nor a parity array of fewer than three
// members or of another width than its member count.
bool layoutSound(const ARY_DEF& d) {
  if (d.memberCount == 0 || d.memberCount > 8) return false;
  if (d.mode == kModeSpan) return true;
  if (d.width == 0 || d.blockSize == 0 || d.stripeSize != ULONG(d.width) * d.blockSize) return false;
  return !isParityMode(d.mode) || (d.width >= 3 && d.width == d.memberCount);
}

bool straddles(ULONG start, ULONG end, ULONG w) { return start < w && w < end; }

ENGINE_EVENT* maintenanceOf(Engine& e, UCHAR index) {
  return index < e.chores.p_evMaintenanceEvent.size() ? e.chores.p_evMaintenanceEvent[index] : nullptr;
}

// The range NonRebuildBoundary compares with the members' rebuild
// watermarks, which count member sectors. A mirror locks array sectors;
// over more than one data member those are not member sectors, so its
// boundary test takes the member rows of the pass instead (a two-disk
// mirror's array sectors are its member sectors).
LockRange boundaryRange(const ARY_DEF& d, const LockRange& lock, ULONG lba, ULONG count) {
  if (locksArraySectors(d) && d.width > 1) return memberRowsOf(d, lba, count);
  return lock;
}

// A write that straddles a paused rebuild's watermark lowers it to the
// start of the write's range, and the array's watermark with it (where the
// rebuild's request resumes), so that the write lies wholly above them: it
// runs as a write of an array without that member, and the rebuild does
// that range again with the new data in it.
void lowerPausedWatermarks(Engine& e, const ARY_DEF& d, const LockRange& range) {
  for (unsigned j = 0; j < d.memberCount && j < 8; ++j) {
    const ARY_MEMBER& m = d.members[j];
    if (m.state != kMemberRebuilding || m.disk >= e.tables.blkDisk.size()) continue;
    if (!straddles(range.start, range.end, e.tables.blkDisk[m.disk].watermark)) continue;
    lowerRebuildWatermark(e, d, m.disk, range.start);
  }
}

// Every member in service and valid.
bool allMembersGood(const ARY_DEF& d) {
  for (unsigned j = 0; j < d.memberCount && j < 8; ++j) {
    if (d.members[j].state != kMemberGood) return false;
  }
  return true;
}

// Takes a free lock record of the request's adapter into the slot and
// registers the range on the array's list. Null when none is free.
RANGE_LOCK* takeLock(Engine& e, REQ* r, unsigned slot, LockRange range, bool intoWorkRecord) {
  POOL_HDR* h = p_GetResource(e, r, slot);
  if (!h) return nullptr;
  RANGE_LOCK* lock = recordOf<RANGE_LOCK>(h);
  lock->start = range.start;
  lock->end = range.end;
  lock->reserved = 0;
  lock->array = r->arrayIndex;
  lock->owner = r;
  if (intoWorkRecord && r->workRecord) {
    r->workRecord->lockStart = range.start;
    r->workRecord->lockEnd = range.end;
    r->workRecord->lockLength = USHORT(range.end - range.start);
  }
  PutToNVM_QTop(e, lock, r->arrayIndex);
  return lock;
}

// Waiters form a first-come queue behind the holder.
void appendWaiter(REQ* holder, REQ* r) {
  REQ* last = holder;
  for (unsigned n = 0; last->waiter; ++n) {
    if (n == 4096 || last->waiter == r) driverFault("a range lock's waiters that run in a circle");
    last = last->waiter;
  }
  last->waiter = r;
}

void defer(REQ* r, UCHAR status) {
  r->scsiStatus = status;
  r->lockWaitMark = 1;
}

}  // namespace

LockRange memberRowsOf(const ARY_DEF& d, ULONG lba, ULONG count) {
  ULONG s = d.stripeSize, t = lba % s;
  ULONG q = (lba - t) / d.width;
  ULONG m = t + count;
  return {q, q + d.blockSize * (m <= s ? 1 : ceilDiv(m, s))};
}

LockRange lockRangeOf(const ARY_DEF& d, ULONG lba, ULONG count) {
  if (locksArraySectors(d)) return {lba, lba + count};
  if (isParityMode(d.mode)) {
    // One block of member sectors for every stripe row the pass touches.
    ULONG data = ULONG(d.stripeSize) - d.blockSize;
    ULONG t = lba % data;
    ULONG q = (lba - t) / (d.width - 1u);
    return {q, q + d.blockSize * ceilDiv(t + count, data)};
  }
  if (d.mode == kModeStripe || isMirrorMode(d.mode)) return memberRowsOf(d, lba, count);
  return {};  // a span locks nothing
}

BOOLEAN blEvalSegment(Engine& e, const ARY_DEF* d, REQ* r) {
  ULONG lba = readLe32(r->cdb + 2);
  ULONG count = readLe16(r->cdb + 7);
  r->passLba = lba;
  r->passSectors = USHORT(count);
  if (count == 0) {
    LoadStatus(r, kSenseInvalidField);
    return FALSE;
  }
  // A count above the capacity would wrap the subtraction.
  if (count > d->capacity || lba > d->capacity - count) {
    LoadStatus(r, kSenseOutOfRange);
    return FALSE;
  }
  if (!layoutSound(*d)) {
    LoadStatus(r, kSenseInternalFailure);
    return FALSE;
  }
  // A converting array's sectors below the watermark are in the target's
  // layout, those above it in the source's: a command over both ends its
  // pass at the watermark (in array sectors, whatever the lock units of
  // either layout, and whether or not the chore runs), and its next pass is
  // mapped on the source.
  UCHAR index = indexOf(e, d);
  ULONG toWatermark = 0;
  if (index < e.tables.aryDef.size() && (e.tables.aryDef[index].flags & kAryConverting) &&
      straddles(lba, lba + count, e.tables.aryDef1[index].watermark))
    toWatermark = e.tables.aryDef1[index].watermark - lba;
  UCHAR op = r->cdb[0];
  bool parity = isParityMode(d->mode);
  // A parity array locks for every write, and while a member's data is
  // rebuilt on reads: when it is degraded, or the request rebuilds a member
  // the failure handling forced (its write back must see no write between).
  bool rebuilds = (d->flags & kAryDegraded) || r->parityMark;
  bool needed = parity ? (isWriteCommand(op) || rebuilds) : maintenanceOf(e, r->arrayIndex) != nullptr;
  if (needed && blLockConflict(e, r, d)) return FALSE;
  // The longest pass: 256 sectors of each member (a span's pass may lie on
  // one member alone); and for data, no longer than one PRD list of each
  // member's task describes.
  ULONG limit = parity                  ? (d->width - 1u) * (op == kOpVerify ? 512u : 256u)
                : d->mode == kModeSpan ? 256u
                                       : d->width * 256u;
  if (movesData(op)) {
    limit = std::min(limit, SectorsInSgEntries(r, unsigned(kTaskPrdEntries)));
    if (!parity) limit = std::min(limit, SectorsInMemberLists(e, r, d, lba, count, kTaskPrdEntries));
  }
  if (parity && movesData(op)) {
    // A parity pass touches at most kMaxParityRows rows. One that reads
    // old data or rebuilds a member has at most one row it covers in part:
    // when it starts inside a row, it ends with that row, or (a write that
    // rebuilds nothing) with the last whole row that follows it, whose new
    // parity needs no old data. The read and auxiliary buffers then hold
    // what any pass needs.
    ULONG data = d->stripeSize - ULONG(d->blockSize);
    ULONG t = lba % data;
    limit = std::min(limit, kMaxParityRows * data - t);
    bool healthy = !rebuilds && allMembersGood(*d);
    if (t && isWriteCommand(op) && healthy) {
      ULONG first = data - t, most = std::min(limit, count);
      if (most > first) limit = first + (most - first) / data * data;
    } else if (t && (isWriteCommand(op) || !healthy)) {
      limit = std::min(limit, data - t);
    }
  }
  if (toWatermark) limit = std::min(limit, toWatermark);
  limit = std::max<ULONG>(limit, 1);
  if (count > limit) {
    r->flags |= kReqPartial;
    r->passSectors = USHORT(limit);
    writeLe32(r->cdb + 2, lba + limit);
    writeLe16(r->cdb + 7, USHORT(count - limit));
  }
  return TRUE;
}

BOOLEAN blLockConflict(Engine& e, REQ* r, const ARY_DEF* d) {
  if (r->workRecord) r->workRecord->lockEnd = 0;
  // The pass still covers the whole remaining length here.
  LockRange range = lockRangeOf(*d, r->passLba, r->passSectors);
  if (RANGE_LOCK* held = p_SearchQ_WithLBA(e, r->arrayIndex, range.start, range.end)) {
    if (!held->owner || held->owner == r) driverFault("a range lock without its owner");
    defer(r, kScsiWaitingForLock);
    appendWaiter(held->owner, r);
    return TRUE;
  }
  LockRange boundary = boundaryRange(*d, range, r->passLba, r->passSectors);
  if (!NonRebuildBoundary(e, d, boundary.start, boundary.end)) {
    defer(r, kScsiBusy);
    return TRUE;
  }
  ENGINE_EVENT* ev = maintenanceOf(e, r->arrayIndex);
  if (ev && ev != Engine::maintenanceMarker() && (ev->flags & kEventKept) && isWriteCommand(r->cdb[0]))
    lowerPausedWatermarks(e, *d, boundary);
  // No free lock record: the request is retried as busy.
  if (!takeLock(e, r, 3, range, !locksArraySectors(*d))) {
    defer(r, kScsiBusy);
    return TRUE;
  }
  r->lockWaitMark = 0;
  return FALSE;
}

BOOLEAN NonRebuildBoundary(Engine& e, const ARY_DEF* d, ULONG start, ULONG end) {
  UCHAR index = indexOf(e, d);
  ENGINE_EVENT* ev = maintenanceOf(e, index);
  if (!ev) return TRUE;
  // The marker of a conversion to resume is pending and not stopped.
  if (ev != Engine::maintenanceMarker() && (ev->flags & kEventKept)) return TRUE;
  if (d->flags & kAryConverting)
    return index < e.tables.aryDef1.size() && straddles(start, end, e.tables.aryDef1[index].watermark) ? FALSE : TRUE;
  for (unsigned j = 0; j < d->memberCount && j < 8; ++j) {
    const ARY_MEMBER& m = d->members[j];
    if (m.state != kMemberRebuilding || m.disk >= e.tables.blkDisk.size()) continue;
    if (straddles(start, end, e.tables.blkDisk[m.disk].watermark)) return FALSE;
  }
  return TRUE;
}

BOOLEAN blRebuildConflict(Engine& e, REQ* r, ULONG start, ULONG end) {
  if (r->arrayIndex >= e.tables.aryDef.size()) driverFault("a background lock of no array");
  const ARY_DEF& d = e.tables.aryDef[r->arrayIndex];
  LockRange range = isMirrorMode(d.mode) ? LockRange{r->passLba, r->passLba + r->passSectors} : LockRange{start, end};
  if (p_SearchQ_WithLBA(e, r->arrayIndex, range.start, range.end)) return TRUE;
  return takeLock(e, r, 3, range, false) ? FALSE : TRUE;
}

BOOLEAN PutSegmentToQ(Engine& e, const ARY_DEF* a, const ARY_DEF* b, REQ* r, ULONG start, ULONG end, UCHAR slot) {
  if (slot != 3 && slot != 4) driverFault("a range lock outside slots 3 and 4");
  if (r->arrayIndex >= e.tables.aryDef.size()) driverFault("a background lock of no array");
  bool mirror = isMirrorMode((slot == 3 ? a : b)->mode);
  LockRange range = mirror ? LockRange{r->passLba, r->passLba + r->passSectors} : LockRange{start, end};
  if (!takeLock(e, r, slot, range, !mirror)) return FALSE;
  r->lockWaitMark = 0;
  return TRUE;
}

void ReleaseLockWaiters(Engine& e, REQ* r) {
  REQ* w = r->waiter;
  if (!w) return;
  // A pass that goes on keeps its waiters behind it; so does a request that
  // waits itself (its followers wait for its turn).
  bool nextPass = (r->flags & kReqPartial) && r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0;
  if (nextPass || r->scsiStatus == kScsiWaitingForLock) return;
  r->waiter = nullptr;
  PutToQ_Top(e, &w->hdr, kQueueParked, requestAdapter(w));
}

}  // namespace kalvport
