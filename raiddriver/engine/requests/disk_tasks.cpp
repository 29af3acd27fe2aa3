/*
 * Turns a pass over an array into disk tasks hung on a dispatch step. All tasks come from
 * p_tkGenerateDiskAccess, which takes them from the adapter's pool; the Prepare functions look up
 * the disk and register the task with its request. The functions that walk a map choose the
 * members: each in turn, both halves of a mirror, the better half, or those that are not missing.
 * If a task cannot be had, the step's type changes from dispatch to complete, and the loops watch
 * that type to know when to stop.
 */
#include "raiddriver/engine/requests/disk_tasks.h"

#include <algorithm>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/chores/write_marks.h"

namespace kalvport {

namespace {

constexpr USHORT kMaxTaskSectors = 256;

// False once becomeBusy or becomeFailed has ended the step. The loops test this instead of the
// returned task pointer.
bool building(const SEQ_STEP* s) { return s->type == kStepDispatch; }

// The pool is empty: the request ends busy and is served again later.
void becomeBusy(SEQ_STEP* s) {
  REQ* r = requestOf(s);
  r->srbStatus = SRB_STATUS_SUCCESS;
  // The refusal is carried by the SCSI status alone. Changing the type below also keeps further
  // tasks from being added to the step.
  r->scsiStatus = kScsiBusy;
  s->type = kStepComplete;
}

// No disk can take the pass: the request ends with a hardware error, never
// as done.
void becomeFailed(SEQ_STEP* s) {
  LoadStatus(requestOf(s), kSenseInternalFailure);
  s->type = kStepComplete;
}

// Ties the task to its request under the pool it came from. A null task passes through, so callers
// need not test first.
DISK_TASK* registered(SEQ_STEP* s, DISK_TASK* t) {
  if (t) RegisterResource(&t->hdr, requestOf(s), kQueueTasks);
  return t;
}

// Counts on from the map's first member and wraps at the width: with four members, first member 3
// and k = 2 give member 1. A width of 0 gives 0 instead of a division by zero.
UCHAR memberOf(const STREAM_MAP* map, const ARY_DEF* d, unsigned k) {
  return d->width ? UCHAR((map->firstMember + k) % d->width) : 0;
}

bool usable(const ARY_MEMBER& m) { return m.state & kStateInService; }

// The sector up to which the member's disk holds valid data; 0 for a member without a disk.
ULONG validUpTo(Engine& e, const ARY_MEMBER& m) { return m.disk < kNoDisk ? e.tables.blkDisk[m.disk].watermark : 0; }

}  // namespace

// Takes a task from the pool, fills it and puts it at the head of the step's list. Returns null if
// the step has already ended, or if the pool is empty, in which case it ends the step as busy. The
// task is not registered here: the caller does that or returns it to the pool itself.
DISK_TASK* p_tkGenerateDiskAccess(Engine& e, SEQ_STEP* s, UCHAR channel, UCHAR device, UCHAR command, UCHAR flags,
                                  ULONG lba, USHORT sectors, PUCHAR prd) {
  if (!building(s)) return nullptr;
  if (sectors > kMaxTaskSectors) driverFault("a disk task of more than 256 sectors");
  REQ* r = requestOf(s);
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueTasks, requestAdapter(r));
  if (!h) {
    becomeBusy(s);
    return nullptr;
  }
  DISK_TASK* t = recordOf<DISK_TASK>(h);
  *t = DISK_TASK{};
  t->hdr.marker = kPoolMarker;
  // Each new task goes in front, so the list runs from newest to oldest. The count must match the
  // list, since a waiter such as blAccessDisk watches it fall to 0.
  t->hdr.link = static_cast<POOL_HDR*>(s->target);
  s->target = &t->hdr;
  ++s->count;
  t->channel = channel;
  t->device = device;
  t->step = s;
  t->prdVirtual = prd;
  t->prdPhysical = prd ? wV2P(e, prd) : 0;
  t->lba = lba;
  t->sectorCount = UCHAR(sectors);  // 256 is 0
  t->command = command;
  t->state = kTaskStateGenerated;
  // 256 words to a sector: 8 sectors are 2,048 words. For 256 sectors the product 65,536 no longer
  // fits 16 bits and is stored as 0.
  t->words = USHORT(sectors * 256);
  t->flags = flags;
  return t;
}

DISK_TASK* PrepareDiskAccess(Engine& e, SEQ_STEP* s, const ARY_MEMBER* member, UCHAR disk, UCHAR command,
                             UCHAR flags, const STREAM_DESC* desc) {
  // An explicit disk number wins; kNoDisk asks for the member's own disk. Ending up with neither
  // is a driver fault.
  if (disk == kNoDisk) disk = member ? member->disk : kNoDisk;
  if (disk >= kNoDisk) driverFault("a task for no disk");
  const BLK_DISK& b = e.tables.blkDisk[disk];
  return PrepareRawDiskAccess(e, s, b.channel, b.device, command, flags, desc);
}

DISK_TASK* PrepareRawDiskAccess(Engine& e, SEQ_STEP* s, UCHAR channel, UCHAR device, UCHAR command, UCHAR flags,
                                const STREAM_DESC* desc) {
  // The descriptor's PRD list is used only when the flags announce a data phase, so a command
  // without data carries none.
  PUCHAR prd = (flags & kTaskFlagDataPhase) ? const_cast<PUCHAR>(desc->prd) : nullptr;
  return registered(s, p_tkGenerateDiskAccess(e, s, channel, device, command, flags, desc->lba, desc->sectors, prd));
}

DISK_TASK* PrepareReadDiskTask(Engine& e, SEQ_STEP* s, UCHAR disk, const STREAM_DESC* buffer, USHORT sectors,
                               ULONG lba) {
  if (disk >= kNoDisk) driverFault("a task for no disk");
  const BLK_DISK& b = e.tables.blkDisk[disk];
  DISK_TASK* t = p_tkGenerateDiskAccess(e, s, b.channel, b.device, kAtaRead, kTaskFlagsRead, lba, sectors,
                                        const_cast<PUCHAR>(buffer->prd));
  if (t) t->taskClass = kTaskClassParityRead;
  return registered(s, t);
}

DISK_TASK* PrepareSmartTask1(Engine& e, SEQ_STEP* s, UCHAR channel, UCHAR device, UCHAR feature) {
  // SMART expects its signature in the address registers, hence the fixed LBA; the feature set
  // below selects the subcommand. No sectors and no PRD list, as no data moves.
  DISK_TASK* t = p_tkGenerateDiskAccess(e, s, channel, device, kAtaSmart, 0, kSmartSignatureLba, 0, nullptr);
  if (t) t->feature = feature;
  return registered(s, t);
}

BOOLEAN GenTaskDirectlyFromMap(Engine& e, SEQ_STEP* s, const STREAM_MAP* map, const ARY_DEF* d, UCHAR command,
                               UCHAR flags) {
  for (unsigned k = 0; k < map->count && building(s); ++k) {
    // An empty descriptor must be skipped: a sector count of 0 would tell the disk to move 256.
    if (!map->desc[k]->sectors) continue;
    PrepareDiskAccess(e, s, &d->members[memberOf(map, d, k)], kNoDisk, command, flags, map->desc[k]);
  }
  return building(s) ? TRUE : FALSE;
}

BOOLEAN GenDoubleTaskDirectlyFromMap(Engine& e, SEQ_STEP* s, const STREAM_MAP* map, const ARY_DEF* d,
                                     UCHAR command, UCHAR flags) {
  for (unsigned k = 0; k < map->count && building(s); ++k) {
    const STREAM_DESC* desc = map->desc[k];
    if (!desc->sectors) continue;
    UCHAR m = memberOf(map, d, k);
    // Becomes true once one half has taken the data. In the assignment below the call stands left
    // of the ||, so the second half is written even after the first succeeded.
    bool copied = false;
    // A member's partner sits one width further on: with width 2, member 1 pairs with member 3.
    // The table ends at 8 members.
    for (UCHAR j : {m, UCHAR(m + d->width)}) {
      if (j >= 8 || !building(s)) continue;
      const ARY_MEMBER& member = d->members[j];
      // A half still being rebuilt is written only if the range starts no later than its
      // watermark: with a watermark of 5,000, a write at 5,000 goes out and one at 5,001 does not.
      if (usable(member) && validUpTo(e, member) >= desc->lba)
        copied = PrepareDiskAccess(e, s, &member, kNoDisk, command, flags, desc) || copied;
    }
    // Sectors that neither half takes would be acknowledged and never written.
    if (!copied && building(s)) {
      // Only if the step is still building: an empty pool has already ended it as busy, and that
      // status must stand.
      becomeFailed(s);
      // TRUE, because the step now ends the request with its error; FALSE would look like an empty
      // pool.
      return TRUE;
    }
  }
  return building(s) ? TRUE : FALSE;
}

// Smallest distance between the address and the tasks queued on the channel: with tasks at 1,000
// and 5,000, address 1,200 gives 200. An empty queue also gives 0, so the caller has to check the
// queue length first.
ULONG MinInCh(Engine& e, UCHAR channel, ULONG lba) {
  ULONG best = 0;
  bool any = false;
  for (POOL_HDR* h = queueHead(e, channelQueue(channel & 7), (channel & 7) / 4); h; h = h->link) {
    const DISK_TASK* t = recordOf<DISK_TASK>(h);
    if (t->taskClass >= 3) continue;
    // The smaller address is subtracted from the larger, as the unsigned difference would wrap the
    // other way round.
    ULONG d = t->lba > lba ? t->lba - lba : lba - t->lba;
    if (!any || d < best) best = d;
    any = true;
  }
  return best;
}

// Picks the mirror half to read from. The tests go from necessity to preference: in service, not
// awaiting resynchronisation, valid over the whole range, and only then the lighter load. Changing
// that order could send a read to stale sectors.
UCHAR chooseMirrorHalf(Engine& e, const ARY_DEF* d, UCHAR a, ULONG lba, ULONG sectors) {
  UCHAR b = UCHAR(a + d->width);
  if (b >= 8) return a;
  const ARY_MEMBER& ma = d->members[a];
  const ARY_MEMBER& mb = d->members[b];
  if (usable(ma) != usable(mb)) return usable(ma) ? a : b;
  // The states are equal at this point, so this is the case of both halves being out of service.
  if (!usable(ma)) return b;
  // Sectors a resynchronisation has still to copy from the first member onto
  // its partner are read from the first member: each read answers alike.
  if (validUpTo(e, ma) >= std::uint64_t(lba) + sectors && readFromFirstCopy(e, *d, a, lba, sectors)) return a;
  // Added in 64 bits: 0xFFFFFFF0 plus 32 sectors would wrap to 0x10 in 32 bits and pass as valid.
  std::uint64_t end = std::uint64_t(lba) + sectors;
  if (end > validUpTo(e, ma)) return b;
  if (end > validUpTo(e, mb)) return a;
  UCHAR chA = ma.disk < kNoDisk ? e.tables.blkDisk[ma.disk].channel & 7 : 0;
  UCHAR chB = mb.disk < kNoDisk ? e.tables.blkDisk[mb.disk].channel & 7 : 0;
  UCHAR qA = e.admission.bQueueCount[chA], qB = e.admission.bQueueCount[chB];
  // An idle second half is taken first, even when both are idle.
  if (qB == 0) return b;
  if (qA == 0) return a;
  // With five or more tasks on both channels the nearer queued address decides, and a tie goes to
  // the second half. Below that the shorter queue wins: lengths 2 and 3 choose the first half,
  // lengths 6 and 9 compare distances.
  if (qA >= 5 && qB >= 5) return MinInCh(e, chA, lba) < MinInCh(e, chB, lba) ? a : b;
  return qA <= qB ? a : b;
}

BOOLEAN GenTaskDirectlyFromMapWithLoadBalancing(Engine& e, SEQ_STEP* s, const STREAM_MAP* map, const ARY_DEF* d,
                                                UCHAR command, UCHAR flags) {
  for (unsigned k = 0; k < map->count && building(s); ++k) {
    const STREAM_DESC* desc = map->desc[k];
    if (!desc->sectors) continue;
    UCHAR half = chooseMirrorHalf(e, d, memberOf(map, d, k), desc->lba, desc->sectors);
    PrepareDiskAccess(e, s, &d->members[half], kNoDisk, command, flags, desc);
  }
  return building(s) ? TRUE : FALSE;
}

BOOLEAN GenRAID5TaskDirectlyFromMap(Engine& e, SEQ_STEP* s, const STREAM_MAP* map, const ARY_DEF* d, UCHAR command,
                                    UCHAR flags) {
  REQ* r = requestOf(s);
  // The missing member gets no task. Without a work record no member counts as missing.
  UCHAR missing = r->workRecord ? r->workRecord->missingMember : kNoMember;
  r->parityMark = 0;
  for (unsigned k = 0; k < map->count && building(s); ++k) {
    UCHAR m = memberOf(map, d, k);
    const STREAM_DESC* desc = map->desc[k];
    if (m == missing || !desc->sectors) continue;
    if (flags & kTaskFlagDataPhase) {
      // With data the whole range goes out as one task, so it must not exceed 256 sectors;
      // p_tkGenerateDiskAccess faults on more.
      PrepareDiskAccess(e, s, &d->members[m], kNoDisk, command, flags, desc);
      continue;
    }
    // Without data a member's range may be longer than one command
    // carries: it goes out as consecutive tasks.
    if (d->members[m].disk >= kNoDisk) driverFault("a task for no disk");
    const BLK_DISK& b = e.tables.blkDisk[d->members[m].disk];
    // A range of 600 sectors becomes tasks of 256, 256 and 88. The loop also stops when the pool
    // runs empty midway, and the function then returns FALSE.
    for (ULONG done = 0; done < desc->sectors && building(s);) {
      USHORT n = USHORT(std::min<ULONG>(kMaxTaskSectors, desc->sectors - done));
      registered(s, p_tkGenerateDiskAccess(e, s, b.channel, b.device, command, flags, desc->lba + done, n, nullptr));
      done += n;
    }
  }
  return building(s) ? TRUE : FALSE;
}

}  // namespace kalvport
