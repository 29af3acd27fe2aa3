#include "raiddriver/engine/requests/task_completion.h"

#include <algorithm>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/adapter/controller_requests.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/recovery.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/requests/requests_edit.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/requests/admission_edit.h"

namespace kalvport {

namespace {

constexpr ULONG bit(UCHAR type) { return 1u << type; }
constexpr ULONG kCompleteSteps = bit(kStepCompleteWithResult) | bit(kStepChorePassDone);
constexpr ULONG kConversionSteps = bit(kStepChorePassFast) | bit(kStepRunChore);
// The steps a program can end at.
constexpr ULONG kEndSteps = bit(kStepComplete) | bit(kStepCompleteWithResult) | bit(kStepChorePassDone) |
                            bit(kStepReleaseParked) | bit(kStepReleaseInternal) | bit(kStepStop) |
                            bit(kStepChorePassFast) | bit(kStepRunChore);

bool present(Engine& e, const DISK_TASK* t) {
  return e.tables.blDiskFlag[deviceCode(t->channel, t->device)] & kDiskPresent;
}

// A request that failed never reports success.
void ensureFailure(REQ* r) {
  bool good = r->srbStatus == SRB_STATUS_SUCCESS || r->srbStatus == SRB_STATUS_PENDING;
  if (good && r->scsiStatus == 0) LoadStatus(r, kSenseInternalFailure);
}

void endRequest(Engine& e, REQ* r) {
  if (r->flags & kReqInternal) EndInternalRequest(e, r);
  else CompleteRequest(e, r);
}

// The retries are over: the program ends at its next end step, marked
// failed, with a failure status loaded.
void giveUp(Engine& e, SEQ_STEP* s, REQ* r) {
  ensureFailure(r);
  SEQ_STEP* end = nextStepOfType(r, s, kEndSteps);
  if (!end || end->type == kStepStop) {
    endRequest(e, r);
    return;
  }
  end->flags |= kStepFailed;
  StartSequence(e, end);
}

void runAgain(Engine& e, SEQ_STEP* s, REQ* r) {
  if (++s->reruns > kMaxReruns) {
    giveUp(e, s, r);
    return;
  }
  StartSequence(e, s);
}

void restart(Engine& e, REQ* r) {
  if (++r->restarts > kMaxRestarts) {
    LoadStatus(r, kSenseBusReset);
    ReleaseAllResources(e, r);
    endRequest(e, r);
    return;
  }
  RewindPass(r);
  RestoreRequest(r);
  ReleaseAllResources(e, r);
  editRequests(e, requestAdapter(r)).bEngineTask = 0;
  SubmitRAID(e, r);
}

// A pass of a rebuild, clear (E0 08) or check (E0 09): the chore's own
// internal request.
bool isChorePass(const REQ* r) { return (r->flags & kReqInternal) && isChoreCommand(r); }

void continuePastFailure(Engine& e, SEQ_STEP* s, REQ* r) {
  SEQ_STEP* next = s + 1;
  // A chore pass goes on at its chore-continue step: no write of a buffer
  // that was not read whole.
  if (isChorePass(r)) {
    if (SEQ_STEP* t = nextStepOfType(r, s, kCompleteSteps)) next = t;
  } else if (r->flags & kReqConversion) {
    if (SEQ_STEP* t = nextStepOfType(r, s, kConversionSteps)) {
      if (ENGINE_EVENT* ev = liveMaintenanceEvent(e, r->arrayIndex))
        ev->flags |= t->type == kStepChorePassFast ? kConversionWriteFailed : kConversionReadFailed;
      next = t;
    }
  }
  StartSequence(e, next);
}

void abortChore(Engine& e, SEQ_STEP* s, REQ* r) {
  SEQ_STEP* end = nextStepOfType(r, s, kCompleteSteps);
  UCHAR array = r->arrayIndex;
  bool internal = r->flags & kReqInternal;
  UCHAR a = requestAdapter(r);
  if (end) end->flags |= kStepFailed;
  if (ENGINE_EVENT* ev = liveMaintenanceEvent(e, array)) {
    clearStop(e, array);
    ev->flags |= kEventEndLogged;
    UCHAR controller = UCHAR(array / 4);
    if (ev->type == kEventCheck)
      logEvent(e, controller, kEvCheckAborted, {array, GetPercentageForSync(e, array)});
    else if (ev->type == kEventRebuild)
      logEvent(e, controller, kEvRebuildAborted, {array, RebuildPercentStatus(e, array)});
  }
  if (end) {
    StartSequence(e, end);
  } else {
    giveUp(e, s, r);
    return;
  }
  if (internal) blGetSomebodyElseToDoIt(e, a);
}

void smartStatus(Engine& e, DISK_TASK* t, REQ* r) {
  UCHAR mid = UCHAR(t->lba >> 8), high = UCHAR(t->lba >> 16);
  bool healthy = mid == 0x4F && high == 0xC2;
  if (r && r->data && r->transferLength) r->data[0] = healthy ? 1 : 2;
  if (healthy) return;
  UCHAR ch = t->channel & 7, code = deviceCode(ch, t->device);
  UCHAR disk = bFindAssociatedBlock(e, 0, ch, t->device);
  if (!(e.tables.blDiskFlag[code] & kDiskSmartLogged)) {
    markSmartLogged(e, code);
    logEvent(e, UCHAR(ch / 4), kEvSmartThreshold, {disk});
  }
  UCHAR array = disk < kNoDisk ? bFindAssociatedArray(e, disk) : kNoArray;
  if (array >= kNoArray || !r) return;
  r->arrayIndex = array;
  if (!blBecomeDeadIfDiskIsSetDown(e, r, t) && !e.entry.DisableHotSpare &&
      bFindSpare1(e, e.tables.blkDisk[disk].usable, UCHAR(ch / 4)) < kNoDisk)
    SetDown(e, t, r);
}

}  // namespace

UCHAR channelFlag(const Engine& e, UCHAR ch) { return e.tables.blDiskFlag[deviceCode(ch, 0)]; }

void ChannelReturn(Engine& e, DISK_TASK* t) { e.routines().ChannelReturn(e, t); }

void EngineRoutines::ChannelReturn(Engine& e, DISK_TASK* t) {
  UCHAR ch = t->channel & 7, code = deviceCode(ch, t->device);
  SEQ_STEP* s = t->step;
  if (!s) driverFault("a task of no step");
  REQ* r = requestOf(s);
  if (e.admission.bQueueCount[ch]) --editAdmission(e).bQueueCount[ch];
  if (t->status == kTaskDone) {
    if (t->command == kAtaRead && e.admission.g_Credit[code] < 5 && ++editAdmission(e).g_Correct[code] >= 2) {
      ++editAdmission(e).g_Credit[code];
      editAdmission(e).g_Correct[code] = 0;
    }
    if (t->command == kAtaSmart && t->feature == kSmartReturnStatus) smartStatus(e, t, r);
    RestartChannel(e, ch);
    EvalTaskStatus(e, t);
    return;
  }
  s->flags |= kStepFailed;
  t->hdr.link = static_cast<POOL_HDR*>(s->target);
  s->target = &t->hdr;
  setChannelBusy(e, ch, false);
  UCHAR disk = bFindAssociatedBlock(e, 0, ch, t->device);
  if (t->status == kTaskTimedOut) {
    if (present(e, t)) logEvent(e, UCHAR(ch / 4), kEvTaskFailed, {disk});
    else t->status = kTaskFlushed;
  }
  if (t->status == kTaskMediumError) {
    UCHAR array = disk < kNoDisk ? bFindAssociatedArray(e, disk) : kNoArray;
    logEvent(e, UCHAR(ch / 4), kEvDataError, {t->lba, disk, array, t->state});
  }
  bool flushed = t->status == kTaskFlushed;
  EvalTaskStatus(e, t);
  // Restart the channel whenever work waits on it, whichever of its
  // devices is present; a task flushed with its channel leaves it alone.
  if (!flushed && !(channelFlag(e, ch) & kChannelBusy) && queueHead(e, channelQueue(ch), ch / 4)) {
    setChannelBusy(e, ch, true);
    RestartChannel(e, ch);
  }
}

void issueTask(Engine& e, DISK_TASK* t) {
  UCHAR ch = t->channel & 7;
  if (present(e, t)) {
    setChannelBusy(e, ch, true);
    editAdmission(e).wCurrentLBA[deviceCode(ch, t->device)] = t->lba;
    if (!SubmitChannel(e, t)) {
      setChannelBusy(e, ch, false);
      PutToSortedDiskQ(e, t, channelQueue(ch));
    }
  } else {
    t->status = kTaskAbsent;
    ChannelReturn(e, t);
  }
}

void RestartChannel(Engine& e, UCHAR ch) {
  ch &= 7;
  POOL_HDR* h = p_GetFromQ_Top(e, channelQueue(ch), ch / 4);
  if (!h) {
    setChannelBusy(e, ch, false);
    return;
  }
  issueTask(e, recordOf<DISK_TASK>(h));
}

void EvalTaskStatus(Engine& e, DISK_TASK* t) {
  SEQ_STEP* s = t->step;
  if (!s) driverFault("a task of no step");
  if (s->count) --s->count;
  if (s->count) return;
  if (!(s->flags & kStepFailed)) {
    StartSequence(e, s + 1);
    return;
  }
  // A polled access hands its failure back to the caller that waits for
  // it, which may be in the middle of building its own request's program.
  if (s->flags & kStepPolled) return;
  REQ* r = requestOf(s);
  UCHAR ch = t->channel & 7, device = t->device;
  ULONG lba = t->lba;
  switch (bFindRecoverySolution(e, s)) {
    case 0:
      continuePastFailure(e, s, r);
      break;
    case 1:
    case 2:
      logEvent(e, UCHAR(ch / 4), kEvTaskRetried, {lba, bFindAssociatedBlock(e, 0, ch, device)});
      RestoreSequence(s);
      setChannelBusy(e, ch, false);
      runAgain(e, s, r);
      editAdmission(e).blRecovery = 0;
      break;
    case 3:
      // A chore pass is no command to be sent again: its chore ends, and
      // its next start maps it anew.
      if (isChorePass(r)) abortChore(e, s, r);
      else restart(e, r);
      break;
    case 4:
      abortChore(e, s, r);
      break;
    case 5:
      if (e.adapters[requestAdapter(r)].chores.blChoresToDo & 0x02) {
        RestoreSequence(s);
        // Only a configuration write is aimed at the reserved sectors anew;
        // any other request's task keeps its place.
        if (isConfigurationRequest(r)) RevisedTask(e, s);
        runAgain(e, s, r);
      } else if (r->flags & kReqInternal) {
        RestoreSequence(s);
        runAgain(e, s, r);
      } else {
        ensureFailure(r);
        CompleteRequest(e, r);
      }
      break;
    case 7:
      StartSequence(e, s + 1);
      break;
    default:  // the recovery decision has taken the request over
      break;
  }
}

void ClearChannelQueue(Engine& e, UCHAR ch) {
  ch &= 7;
  POOL_HDR* waiting = queueHead(e, channelQueue(ch), ch / 4);
  queueHead(e, channelQueue(ch), ch / 4) = nullptr;
  while (waiting) {
    DISK_TASK* t = recordOf<DISK_TASK>(waiting);
    waiting = waiting->link;
    t->hdr.link = nullptr;
    t->status = kTaskFlushed;
    ChannelReturn(e, t);
  }
}

void SetDiskDown(Engine& e, REQ*, UCHAR disk) {
  if (disk >= kNoDisk) return;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  for (UCHAR j = 0; j < e.chores.p_evMaintenanceEvent.size(); ++j) {
    ENGINE_EVENT* ev = liveMaintenanceEvent(e, j);
    if (!ev || (ev->type != kEventRebuild && ev->type != kEventCheck && ev->type != kEventConversion)) continue;
    if (ev->array < e.tables.aryDef.size() && ev->member < 8 &&
        e.tables.aryDef[ev->array].members[ev->member].disk == disk)
      ev->flags |= kEventStop;
  }
  // The disk is gone before the tasks waiting for it come back: a request
  // they belong to is then mapped anew without it, never failed as though
  // its disk had only been reset.
  markDiskLost(e, disk);
  UCHAR a = UCHAR((b.channel & 7) / 4);
  noteDiskChanges(e, a);
  logEvent(e, a, kEvDiskLost, {disk});
  ClearChannelQueue(e, b.channel);
  blGetSomebodyElseToDoIt(e, a);
}

UCHAR bFindSpare1(Engine& e, ULONG size, UCHAR adapter) {
  for (UCHAR i = 0; i < kNoDisk; ++i) {
    const BLK_DISK& b = e.tables.blkDisk[i];
    if ((b.state & kStateInService) && !(b.state & kStateMember) && b.usable >= size && b.channel / 4 == adapter)
      return i;
  }
  return kNoDisk;
}

}  // namespace kalvport
