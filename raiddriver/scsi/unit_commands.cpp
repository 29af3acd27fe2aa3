// READ CAPACITY, REQUEST SENSE, START STOP UNIT and SYNCHRONIZE CACHE.
#include <algorithm>
#include <cstring>
#include <set>

#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/scsi/handlers.h"

namespace kalvport {

namespace {

bool good(UCHAR state) { return (state & 7) == 7; }

// One task without data to each disk, once; a complete step behind them, or
// at once when no disk qualifies.
class DiskCommands {
 public:
  DiskCommands(Engine& e, REQ* r) : e_(e), r_(r) { InitSequence(r, r->steps, kStepDispatch); }
  void add(UCHAR disk, UCHAR command) {
    if (disk >= kNoDisk || !sent_.insert(disk).second) return;
    const BLK_DISK& b = e_.tables.blkDisk[disk];
    if (DISK_TASK* t = p_tkGenerateDiskAccess(e_, r_->steps, b.channel, b.device, command, kTaskFlagsNoData, 0, 0, nullptr))
      RegisterResource(&t->hdr, r_, kQueueTasks);
  }
  // `after` runs once the disks have done their commands (at once when no
  // disk qualified), before the request completes.
  void finish(StepRoutine after = nullptr) {
    if (r_->steps->type != kStepDispatch) return;  // the pool ran out: the request ends busy
    if (sent_.empty()) {
      if (after) after(e_, r_->steps);
      GoodStatus(e_, r_);
      return;
    }
    SEQ_STEP* next = r_->steps + 1;
    if (after) {
      InitSequence(r_, next, kStepCallWithStep);
      next->routine = after;
      ++next;
    }
    InitSequence(r_, next, kStepComplete);
  }

 private:
  Engine& e_;
  REQ* r_;
  std::set<UCHAR> sent_;
};

const ARY_DEF* arrayOf(Engine& e, REQ* r) {
  return r->arrayIndex < e.tables.aryDef.size() ? &e.tables.aryDef[r->arrayIndex] : nullptr;
}

// A stop in order, once the disks have flushed their caches (the system's
// shutdown, which it sends to each of its disks, that is to each array's
// target) or gone to standby (STOP UNIT): the array's writes have ended.
// The shutdown of one target says nothing of the other arrays' members,
// whose caches it did not flush.
BOOLEAN arrayWritesEnded(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  if (r->arrayIndex < e.tables.aryDef.size()) writesEndInOrder(e, UCHAR(r->arrayIndex / 4), r->arrayIndex);
  return TRUE;
}

}  // namespace

void ReadCapacity(Engine& e, REQ* r) {
  const ARY_DEF* d = arrayOf(e, r);
  ULONG last = (d ? d->capacity : 0) - 1;
  UCHAR reply[8] = {UCHAR(last >> 24), UCHAR(last >> 16), UCHAR(last >> 8), UCHAR(last), 0, 0, 2, 0};
  ULONG n = replyRoom(r, sizeof reply);
  if (n) std::memcpy(r->data, reply, n);
  GoodStatus(e, r);
}

void RequestSense(Engine& e, REQ* r) {
  // Sense data goes out with each failing request; this one reports nothing.
  ULONG n = replyRoom(r, std::min<ULONG>(r->cdb[4], 32));
  if (n) std::memset(r->data, 0, n);
  GoodStatus(e, r);
}

void StartStopUnit(Engine& e, REQ* r) {
  UCHAR command = (r->cdb[4] & 1) ? kAtaSeek : kAtaStandby;  // a seek spins a disk up
  DiskCommands c(e, r);
  if (const ARY_DEF* d = arrayOf(e, r)) {
    for (unsigned m = 0; m < d->memberCount && m < 8; ++m) {
      if (good(d->members[m].state)) c.add(d->members[m].disk, command);
    }
  }
  for (UCHAR disk = 0; disk < kNoDisk; ++disk) {  // the disks in no array
    UCHAR s = e.tables.blkDisk[disk].state;
    if ((s & 3) == 3 && !(s & kStateMember)) c.add(disk, command);
  }
  for (const ARY_DEF& d : e.tables.aryDef) {  // the members of arrays that serve nothing
    if (!(d.flags & kAryDefined) || (d.flags & (kAryAccessible | kAryReady))) continue;
    for (unsigned m = 0; m < d.memberCount && m < 8; ++m) {
      if (d.members[m].state & kStateFound) c.add(d.members[m].disk, command);
    }
  }
  c.finish(command == kAtaStandby ? &arrayWritesEnded : nullptr);
}

void SynchronizeCache(Engine& e, REQ* r) {
  DiskCommands c(e, r);
  if (const ARY_DEF* d = arrayOf(e, r)) {
    for (unsigned m = 0; m < d->memberCount && m < 8; ++m) {
      UCHAR disk = d->members[m].disk;
      if (!good(d->members[m].state) || disk >= kNoDisk) continue;
      const BLK_DISK& b = e.tables.blkDisk[disk];
      const bool flushes = bCheckATA5(e, b.channel, b.device);
      // A disk older than the flush command goes to standby to empty its
      // cache; the engine's own flush of a quiet array leaves it alone, or
      // every quiet spell would stop its spindle.
      if (!flushes && (r->flags & kReqQuietFlush)) continue;
      c.add(disk, flushes ? kAtaFlushCache : kAtaStandby);
    }
  }
  // The system's shutdown of the array's target comes as this command: once
  // the members' caches are flushed, the array has ended its writes.
  c.finish(r->srb && r->srb->Function == SRB_FUNCTION_SHUTDOWN ? &arrayWritesEnded : nullptr);
}

}  // namespace kalvport
