#include "raiddriver/engine/requests/recovery.h"

#include <algorithm>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/requests/admission_edit.h"

namespace kalvport {

namespace {

constexpr UCHAR kPoolMarkerIndex = 0x5A;  // an array index that is a pool element's marker
// The write back's task class: one the channel's distance to waiting work
// leaves out, as it does the parity reads.
constexpr UCHAR kWriteBackClass = 8;
// How often an operating system's task cut off by a channel reset is sent
// again while its disk stays.
constexpr UCHAR kFlushedRetries = 3;

UCHAR codeOf(const DISK_TASK* t) { return deviceCode(t->channel & 7, t->device); }
bool present(Engine& e, const DISK_TASK* t) { return e.tables.blDiskFlag[codeOf(t)] & kDiskPresent; }
UCHAR diskOf(Engine& e, const DISK_TASK* t) { return bFindAssociatedBlock(e, 0, t->channel & 7, t->device); }
// The task's disk is being taken out of service.
bool lost(Engine& e, const DISK_TASK* t) {
  UCHAR disk = diskOf(e, t);
  return disk < kNoDisk && (e.tables.blkDisk[disk].state & kStateLost);
}
ULONG sectorsOf(const DISK_TASK* t) { return t->sectorCount ? t->sectorCount : 256u; }

bool isInternal(const REQ* r) { return r->flags & kReqInternal; }

// Whether a member can stand in for a lost one: in service, valid, and on a
// disk that is not being lost.
bool standsIn(Engine& e, const ARY_MEMBER& m) {
  if (!(m.state & kStateInService) || (m.state & kStateInvalid)) return false;
  return !(m.disk < kNoDisk && (e.tables.blkDisk[m.disk].state & kStateLost));
}

const ARY_DEF* arrayAt(Engine& e, UCHAR array) { return array < e.tables.aryDef.size() ? &e.tables.aryDef[array] : nullptr; }

// The request's own chore: its array's maintenance event is live and its
// request is this one.
bool choresOwn(Engine& e, UCHAR array, const REQ* r) {
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, array);
  return ev && ev->request == r;
}

// What the decision knows of one failed task.
struct Failure {
  REQ* r;
  SEQ_STEP* s;
  DISK_TASK* t;
  UCHAR disk;
  UCHAR array;
  const ARY_DEF* d;  // null: the disk is in no array
  bool dead;
  bool own;
};

// The disk of the failed task is the one the array's running rebuild writes.
bool rebuildTarget(Engine& e, const Failure& f) {
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, f.array);
  return ev && ev->type == kEventRebuild && ev->disk == f.disk;
}

// Spends a read credit of a mirror read's disk; TRUE when the credits have
// run out and the disk has been taken out of service.
bool spendCredit(Engine& e, const Failure& f) {
  UCHAR code = codeOf(f.t);
  if (f.t->command != kAtaRead || !f.d || !isMirrorMode(f.d->mode) || e.admission.g_Credit[code] == 0) return false;
  editAdmission(e).g_Correct[code] = 0;
  if (--editAdmission(e).g_Credit[code] != 0 || f.dead) return false;
  SetDown(e, f.t, f.r);
  return true;
}

// The read cannot be recovered: logged, the medium error loaded with the
// array LBA of the task's sector, and the request failed.
UCHAR mediumError(Engine& e, const Failure& f) {
  UCHAR ch = f.t->channel & 7;
  logEvent(e, UCHAR(ch / 4), kEvUnrecoverable, {f.r->arrayIndex, f.disk, f.t->lba, ch, f.t->command, f.t->state});
  ULONG lba = f.d && f.disk < kNoDisk ? wReverseStripe(e, f.d, f.disk, f.t->lba) : f.t->lba;
  LoadStatus(f.r, kSenseMediumError, lba);
  return kFail;
}

// A parity member that cannot be read is rebuilt from the others on the
// restarted request: a write forces the member for the write (its old data
// is rebuilt, and the restarted write is a reconstruct-write, whatever it
// was), any other request for the read. A write that already rebuilt a
// member is restarted unmarked.
void forceParityMember(Engine& e, const Failure& f) {
  UCHAR position = e.tables.blkDisk[f.disk].position;
  WORK_RECORD* w = f.r->workRecord;
  UCHAR flags = w ? w->writeFlags : 0;
  bool write = isWriteCommand(f.r->cdb[0]);
  if (write && (flags & kWriteDegraded)) return;
  unsigned which = write ? 1 : 0;
  f.r->forcedMembers[0] = f.r->forcedMembers[1] = kNoMember;
  f.r->forcedMembers[which] = position;
  if (w) w->forcedMember[which] = position;
  f.r->parityMark = 1;
}

// A request restarted with another member forced (rebuilt from the rest)
// that meets an unreadable member again: the two together leave nothing to
// rebuild either from, and forcing the other one would only go back and
// forth until the restarts run out.
bool secondMemberLost(Engine& e, const Failure& f) {
  UCHAR position = e.tables.blkDisk[f.disk].position;
  for (UCHAR forced : f.r->forcedMembers) {
    if (forced != kNoMember && forced != position) return true;
  }
  return false;
}

// The read of a parity array that retries or another route cannot save.
UCHAR parityReadLost(Engine& e, Failure& f, UCHAR R) {
  if (f.own) return kAbortChore;
  if (!f.dead && secondMemberLost(e, f)) return mediumError(e, f);
  if (!f.dead) {
    forceParityMember(e, f);
    return bResolveSolution(R, kRestart);
  }
  // The array has no member to spare: it goes offline and the disk out of service.
  setArrayOffline(e, f.array);
  setDiskOutOfService(e, f.disk);
  return mediumError(e, f);
}

// An operating system's read of a mirror: the other half holds the data.
bool mirrorRead(const Failure& f) {
  return !isInternal(f.r) && blReadRequest(f.r) && f.t->command == kAtaRead && f.d && f.d->mode == kModeMirror;
}

// A source sector of the chore's own rebuild, check or clear that cannot be
// read: logged, and the pass ends at its chore-continue step with the
// medium-error sense, which makes the next passes skip that sector. The
// chore goes on; aborting it would only have the rebuild search resume it
// onto the same sector.
UCHAR choreReadLost(Engine& e, const Failure& f) {
  if (!isChoreCommand(f.r) || f.t->command != kAtaRead) return kAbortChore;
  // A task of more than one sector does not say which one failed: the next
  // passes go over them one at a time, and the one that fails alone is
  // logged, under its own LBA.
  if (sectorsOf(f.t) == 1) mediumError(e, f);
  else LoadStatus(f.r, kSenseMediumError, f.t->lba);
  return kGoOnAsIfDone;
}

// Retries are left (n below the limit).
UCHAR retriesLeft(Engine& e, Failure& f, UCHAR R) {
  if (spendCredit(e, f)) return kRestart;
  // Whatever made a mirror's read fail, the partner serves it at once: asking
  // the failing half again serves nothing when it has gone (a pulled disk
  // fails every command before its removal is reported), and its retries
  // would end the read with a medium error while the other half holds the
  // data. The write back that follows tells whether the failing half still
  // takes writes.
  if (f.t->status != kTaskMediumError && f.t->status != kTaskAbsent && mirrorRead(f) &&
      FindAnotherRouteToData(e, f.s, f.t))
    return kRetry;
  switch (f.t->status) {
    case kTaskMediumError:
      if (FindAnotherRouteToData(e, f.s, f.t)) return kRetry;
      if (f.own) return choreReadLost(e, f);
      // A parity array that still has its other members rebuilds the sectors.
      if (f.d && isParityMode(f.d->mode) && !f.dead && !secondMemberLost(e, f)) {
        forceParityMember(e, f);
        return bResolveSolution(R, kRestart);
      }
      return mediumError(e, f);
    case kTaskAbsent:
      return bResolveSolution(R, kRestart);
    case kTaskOtherFailure:
      return bResolveSolution(R, kRetrySoft);
    default:
      return bResolveSolution(R, kRetry);
  }
}

// The retries are used up.
UCHAR retriesExhausted(Engine& e, Failure& f, UCHAR R) {
  DISK_TASK* t = f.t;
  if (t->status == kTaskDeviceError) {
    if (t->command == kAtaSmart && t->feature == kSmartReturnStatus && f.r->data && f.r->transferLength)
      f.r->data[0] = 3;
    if (t->command == kAtaReadVerify) {
      UCHAR ch = t->channel & 7;
      logEvent(e, UCHAR(ch / 4), kEvDataError, {t->lba, f.disk, bFindAssociatedArray(e, f.disk), t->state});
      ULONG lba = f.d ? wReverseStripe(e, f.d, f.disk, t->lba) : t->lba;
      LoadStatus(f.r, kSenseMediumError, lba);
    }
    return bResolveSolution(R, kFail);
  }
  if (t->command == kAtaRead) {
    if (f.own) return t->status == kTaskMediumError ? choreReadLost(e, f) : kAbortChore;
    // A disk in no array is served as a stripe's would be.
    if (!f.d || f.d->mode == kModeStripe || f.d->mode == kModeSpan) return mediumError(e, f);
    if (isParityMode(f.d->mode)) return parityReadLost(e, f, R);
    spendCredit(e, f);  // a mirror: the credit rule without its restart
    if (FindAnotherRouteToData(e, f.s, t)) return bResolveSolution(R, kRestart);
    return mediumError(e, f);
  }
  // Writes and the rest.
  if (f.own) {
    // A rebuild's target that no longer takes writes goes out of service:
    // left as it is, the rebuild search would resume the rebuild onto it
    // again and again. So does one that cannot mark a sector the rebuild
    // could not make as unreadable: it would serve its old bytes there.
    if ((t->command == kAtaWrite || t->command == kAtaWriteUncorrectable) && rebuildTarget(e, f)) {
      logEvent(e, UCHAR((t->channel & 7) / 4), kEvWriteFailure, {f.disk});
      SetDown(e, t, f.r);
    }
    return kAbortChore;
  }
  if (f.dead) return mediumError(e, f);
  logEvent(e, UCHAR((t->channel & 7) / 4), kEvWriteFailure, {f.disk});
  SetDown(e, t, f.r);
  return bResolveSolution(R, kRestart);
}

// The retry limit of a task status; kAbortChore as the limit means the
// decision is to abort at once.
constexpr unsigned kAbortAtOnce = 0x100;
unsigned retryLimit(const REQ* r, UCHAR status) {
  switch (status) {
    case kTaskAbsent:
      if (!isInternal(r)) return 5;
      if (isChoreCommand(r)) return kAbortAtOnce;
      // A conversion, and any other internal request: an absent disk does
      // not come back by asking it again.
      return 0;
    case kTaskOtherFailure:
      return 5;
    case kTaskDeviceError:
      return 0;
    default:
      return 3;
  }
}

}  // namespace

UCHAR bResolveSolution(UCHAR a, UCHAR b) { return std::max(a, b); }

BOOLEAN blReadRequest(const REQ* r) {
  UCHAR op = r->cdb[0];
  return op == kOpRead6 || op == kOpRead10 || (op == kOpArrayRequest && r->cdb[1] == kArrayCheck) ? TRUE : FALSE;
}

BOOLEAN CheckIfArrayOffline(Engine& e, const ARY_DEF* d, const DISK_TASK* t) {
  UCHAR disk = diskOf(e, t);
  if (!d || disk >= kNoDisk) return TRUE;  // nothing known to stand in for it
  UCHAR p = e.tables.blkDisk[disk].position;
  if (isMirrorMode(d->mode)) {
    const ARY_MEMBER* partner = p < 8 ? p_smMirrorStream(const_cast<ARY_DEF*>(d), p) : nullptr;
    return partner && standsIn(e, *partner) ? FALSE : TRUE;
  }
  if (isParityMode(d->mode)) {
    for (UCHAR i = 0; i < d->width && i < 8; ++i) {
      if (i != p && !standsIn(e, d->members[i])) return TRUE;
    }
    return FALSE;
  }
  return TRUE;
}

BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* r, DISK_TASK* t) {
  return e.routines().blBecomeDeadIfDiskIsSetDown(e, r, t);
}

BOOLEAN EngineRoutines::blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* r, DISK_TASK* t) {
  UCHAR array = r->arrayIndex;
  UCHAR disk = diskOf(e, t);
  if (array == kPoolMarkerIndex || array > 7) array = disk < kNoDisk ? bFindAssociatedArray(e, disk) : kNoArray;
  if (array >= kNoArray) return FALSE;
  const ARY_DEF& source = e.tables.aryDef[array];
  if (!(r->flags & kReqConversion)) {
    if (source.mode == kModeMirror || isParityMode(source.mode)) return CheckIfArrayOffline(e, &source, t);
    return TRUE;
  }
  const ARY_DEF& target = e.tables.aryDef1[array];
  if (target.mode != kModeMirror && !isParityMode(target.mode)) return TRUE;
  if (CheckIfArrayOffline(e, &target, t)) return TRUE;
  bool member = false;
  for (UCHAR j = 0; j < source.memberCount && j < 8; ++j) {
    if ((source.members[j].state & 7) && source.members[j].disk == disk) member = true;
  }
  if (!member) return FALSE;
  if (source.mode == kModeStripe) return TRUE;
  return CheckIfArrayOffline(e, &source, t);
}

void SetDown(Engine& e, DISK_TASK* t, REQ* r) { e.routines().SetDown(e, t, r); }

void EngineRoutines::SetDown(Engine& e, DISK_TASK* t, REQ* r) {
  UCHAR disk = diskOf(e, t);
  if (present(e, t) && disk < kNoDisk) SetDiskDown(e, r, disk);
}

BOOLEAN PrepareWriteVerifyTask(Engine& e, SEQ_STEP* s, const DISK_TASK* t, UCHAR flags) {
  DISK_TASK* w = p_tkGenerateDiskAccess(e, s, t->channel, t->device, kAtaWrite, flags, t->lba,
                                        USHORT(sectorsOf(t)), t->prdVirtual);
  if (!w) return FALSE;
  w->prdPhysical = t->prdPhysical;
  w->words = t->words;
  w->taskClass = kWriteBackClass;
  RegisterResource(&w->hdr, requestOf(s), kQueueTasks);
  return TRUE;
}

BOOLEAN FindAnotherRouteToData(Engine& e, SEQ_STEP* s, DISK_TASK* t) {
  UCHAR n = t->recovery[0]++;
  if (n > 2) return FALSE;
  REQ* r = requestOf(s);
  const ARY_DEF* d = arrayAt(e, r->arrayIndex);
  if (!blReadRequest(r) || t->command != kAtaRead || !d || d->mode != kModeMirror) return FALSE;
  UCHAR disk = diskOf(e, t);
  if (disk >= kNoDisk) return FALSE;
  UCHAR p = e.tables.blkDisk[disk].position;
  const ARY_MEMBER* partner = p < 8 ? p_smMirrorStream(const_cast<ARY_DEF*>(d), p) : nullptr;
  // The partner must be a member in service whose disk is in the table and
  // present, and valid for the sectors: a stale disk index (a member never
  // found, or an entry reused for another disk) must never serve the read.
  if (!partner || !(partner->state & kStateInService) || partner->disk >= kNoDisk) return FALSE;
  const BLK_DISK& b = e.tables.blkDisk[partner->disk];
  if (!(b.state & kStateFound) || !(e.tables.blDiskFlag[deviceCode(b.channel, b.device)] & kDiskPresent))
    return FALSE;
  if (std::uint64_t(t->lba) + sectorsOf(t) > b.watermark) return FALSE;
  bool check = r->cdb[0] == kOpArrayRequest;
  // The write back and the end (for the check, the step it goes on with)
  // must lie in the program's area.
  if (s + (check ? 3 : 2) >= programEnd(r, s)) return FALSE;
  if (check) s[2] = s[3];
  InitSequence(r, s + 1, kStepDispatch);
  UCHAR flags = UCHAR(kTaskFlagsWrite | ((r->flags & kReqTaskFlag) ? kTaskFlagFromRequest : 0));
  // Without a task for the write back, the data read still goes to the caller.
  if (!PrepareWriteVerifyTask(e, s + 1, t, flags)) InitSequence(r, s + 1, kStepNoOperation);
  if (!check) InitSequence(r, s + 2, kStepComplete);
  t->channel = b.channel;
  t->device = b.device;
  return TRUE;
}

UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* s) { return e.routines().bFindRecoverySolution(e, s); }

UCHAR EngineRoutines::bFindRecoverySolution(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  UCHAR R = kGoOnAsIfDone;
  for (POOL_HDR* h = static_cast<POOL_HDR*>(s->target); h; h = h->link) {
    DISK_TASK* t = recordOf<DISK_TASK>(h);
    bool here = present(e, t);
    if (t->status == kTaskFlushed) {
      if (!isInternal(r)) {
        // A mirror or parity array that can do without the disk that has
        // gone is mapped anew, without it.
        const ARY_DEF* d = arrayAt(e, r->arrayIndex);
        bool redundant = d && (d->mode == kModeMirror || isParityMode(d->mode));
        bool gone = !here || lost(e, t);
        if (redundant && gone && !blBecomeDeadIfDiskIsSetDown(e, r, t)) {
          R = bResolveSolution(R, kRestart);
          continue;
        }
        // A task cut off with its channel while its disk stays (the reset
        // that follows the loss of the other device of a parallel channel):
        // asked again.
        if (!gone && t->recovery[0]++ < kFlushedRetries) {
          R = bResolveSolution(R, kRetry);
          continue;
        }
        LoadStatus(r, kSenseBusReset);
        return kFail;
      }
      UCHAR n = t->recovery[0]++;
      if (!here) return isConfigurationRequest(r) ? kNextStep : kAbortChore;
      if (n < 2) return kFail;
      if (isConfigurationRequest(r)) {
        SetDown(e, t, r);
        return kNextStep;
      }
      return kAbortChore;
    }
    UCHAR disk = diskOf(e, t);
    if (isConfigurationRequest(r)) {
      if (!here) {
        clearDiskAttached(e, codeOf(t));
        return kNextStep;
      }
      if (t->recovery[0]++ < 2) return kRetry;
      SetDown(e, t, r);
      return kGoOnAsIfDone;
    }
    if (disk >= kNoDisk) {
      R = bResolveSolution(R, kRestart);
      continue;
    }
    Failure f{r, s, t, disk, r->arrayIndex, nullptr, false, false};
    if (f.array >= kNoArray) f.array = bFindAssociatedArray(e, disk);
    f.d = f.array < kNoArray && (e.tables.aryDef[f.array].flags & kAryDefined) ? &e.tables.aryDef[f.array] : nullptr;
    f.own = choresOwn(e, f.array, r);
    unsigned limit = retryLimit(r, t->status);
    if (limit == kAbortAtOnce) return kAbortChore;
    f.dead = blBecomeDeadIfDiskIsSetDown(e, r, t);
    UCHAR n = t->recovery[0]++;
    // A step that has used its re-runs has no retry left for any of its
    // tasks: its failure is handled now rather than cut off.
    bool left = n < limit && s->reruns < kMaxReruns;
    return left ? retriesLeft(e, f, R) : retriesExhausted(e, f, R);
  }
  return R;
}

}  // namespace kalvport
