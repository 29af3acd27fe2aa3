/*
 * Runs the step programs that carry a request's work to its end, and keeps the chains of pool
 * elements a request holds. StartSequence walks the steps in one loop: arithmetic, calls and jumps
 * choose the next step, while a dispatch or an ending step hands control on and returns. A
 * dispatch step's target lists its disk tasks and its count holds the returns still due;
 * EvalTaskStatus goes on with the program when that count reaches zero. The steps that complete a
 * request or a chore pass first give the resources back, then start what waited: the waiter, a
 * parked request or the chore's next pass.
 */
#include "raiddriver/engine/requests/sequence.h"

#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/requests/requests_edit.h"
#include "raiddriver/engine/requests/admission_edit.h"

namespace kalvport {

namespace {

// A burst that runs this many steps without waiting has lost its way: a
// program whose count-up loops never end, or one that runs off its area.
constexpr unsigned kStepsPerBurst = 4096;

DISK_TASK* taskOf(PVOID p) { return static_cast<DISK_TASK*>(p); }
DISK_TASK* nextTask(DISK_TASK* t) { return t->hdr.link ? recordOf<DISK_TASK>(t->hdr.link) : nullptr; }

// The list is taken off the step before the first task goes out, because ChannelReturn links
// failed tasks back onto the same target, and for an absent disk it does so while this loop still
// runs.
void dispatch(Engine& e, SEQ_STEP* s) {
  DISK_TASK* list = taskOf(s->target);
  s->target = nullptr;
  if (!list) driverFault("a dispatch step without tasks");
  while (DISK_TASK* t = list) {
    list = nextTask(t);
    t->hdr.link = nullptr;
    UCHAR ch = t->channel & 7;
    // Raised before the task is issued, since an absent disk's task comes back inside issueTask
    // and ChannelReturn lowers the count again.
    ++editAdmission(e).bQueueCount[ch];
    // With two tasks for one idle channel, the first is issued and marks the channel busy, so the
    // second goes to the sorted queue until RestartChannel takes it.
    if (channelFlag(e, ch) & kChannelBusy) {
      PutToSortedDiskQ(e, t, channelQueue(ch));
    } else {
      issueTask(e, t);
    }
  }
}

void complete(Engine& e, REQ* r) {
  ReleaseAllResources(e, r);
  // Both statuses must be good for the next pass; a failed pass falls through to the last branch,
  // and the remaining passes are not run.
  if ((r->flags & kReqPartial) && r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0) {
    r->flags &= UCHAR(~kReqPartial);
    RestoreRequest(r);
    AdvanceRequest(r);
    SubmitRAID(e, r);
  } else if (r->scsiStatus == kScsiBusy) {
    RewindPass(r);
    RestoreRequest(r);
    PutToQ_Bottom(e, &r->hdr, kQueueParked, requestAdapter(r));
  } else if (r->scsiStatus == kScsiWaitingForLock) {
    RestoreRequest(r);  // the holder of the lock submits it again
  } else {
    // Adapter and waiter are read out here because the request is given back below and must not be
    // touched afterwards.
    UCHAR a = requestAdapter(r);
    REQ* waiter = r->waiter;
    r->waiter = nullptr;
    // The engine's own flush of a quiet array ends there; anything else goes
    // back to its caller.
    if (r->flags & kReqQuietFlush) quietFlushEnded(e, r);
    else RAID_Return(e, r);
    if (waiter) {
      editRequests(e, requestAdapter(waiter)).bEngineTask = 0;
      SubmitRAID(e, waiter);
    }
    // One parked request is taken per completion; when that one completes it comes through here
    // too and takes the next.
    if (POOL_HDR* parked = p_GetFromQ_Top(e, kQueueParked, a)) {
      REQ* next = recordOf<REQ>(parked);
      editRequests(e, requestAdapter(next)).bEngineTask = 0;
      SubmitRAID(e, next);
    }
  }
}

void completeWithResult(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  bool failed = s->flags & kStepFailed;
  // The step is read in full before complete, which returns the request's resources. A buffer
  // shorter than four bytes gets no result, and a failed step writes 0.
  if (failed && s->resultFlags) *s->resultFlags |= 0x02;
  if (r->data && r->transferLength >= 4)
    writeLe32(r->data, failed ? 0 : ULONG(reinterpret_cast<std::uintptr_t>(s->target)));
  complete(e, r);
}

void runChore(Engine& e, ENGINE_EVENT* ev) {
  if (ev->type < e.chores.blBusybodies.size() && e.chores.blBusybodies[ev->type]) e.chores.blBusybodies[ev->type](e, ev);
}

void chorePassDone(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  auto* ev = static_cast<ENGINE_EVENT*>(s->target);
  UCHAR a = requestAdapter(r);
  // The chore's waiters go on at once, before its next pass.
  REQ* waiter = r->waiter;
  r->waiter = nullptr;
  ReleaseAllResources(e, r);
  if (waiter) SubmitRAID(e, waiter);
  if (!ev) driverFault("a chore step without its event");
  if (s->flags & kStepFailed) {
    ev->flags |= kEventStop;
    editRequests(e, a).RebuildLoopCount = 0;
    SubmitEvent(e, ev);
    return;
  }
  // With a RebuildRate of 4, the count falls 4, 3, 2, 1, 0, so every fourth pass lets a parked
  // request through. A failed pass leaves 0, so the next one does so at once.
  if (--editRequests(e, a).RebuildLoopCount <= 0) {
    CheckForStuckedREQ1(e, a);
    editRequests(e, a).RebuildLoopCount = LONG(e.chores.RebuildRate);
  }
  // The chore's routine runs directly only while bEngineTask is clear; otherwise the event is
  // submitted and takes its turn later.
  if (!e.adapters[a].requests.bEngineTask)
    runChore(e, ev);
  else SubmitEvent(e, ev);
}

// A conversion whose worker has marked its target finished ends here.
void endOfConversion(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return;
  const ARY_DEF& d = e.tables.aryDef[array];
  const ARY_DEF& t = e.tables.aryDef1[array];
  // Reached after every release step, so it must do nothing until both definitions are converting
  // and the target's clearState is 0xFF.
  if (!(d.flags & kAryConverting) || !(t.flags & kAryConverting) || t.clearState != 0xFF) return;
  closeConversion(e, array);
  // The store keeps the new definition until a start finds it on the disks.
  storeFinishedConversion(e, array);
}

void releaseParked(Engine& e, UCHAR adapter, UCHAR array) {
  CheckForStuckedREQ1(e, adapter);
  endOfConversion(e, array);
}

template <typename T>
T* targetAs(SEQ_STEP* s) {
  if (!s->target) driverFault("a step without its variable");
  return static_cast<T*>(s->target);
}

}  // namespace

UCHAR requestAdapter(const REQ* r) { return r->adapter < kAdapters ? r->adapter : 0; }

void CompleteRequest(Engine& e, REQ* r) { complete(e, r); }

SEQ_STEP* programEnd(const REQ* r, SEQ_STEP* s) {
  // A program in the request's step area ends with the area; any other (a
  // polled disk access keeps its steps apart) is a few steps long.
  std::size_t areaSteps = r->mapStart && r->steps
                              ? std::size_t(r->mapStart - reinterpret_cast<PUCHAR>(r->steps)) / sizeof(SEQ_STEP)
                              : kOsRequestSteps;
  // The fallback covers the step itself and the three behind it.
  return (r->steps && s >= r->steps && s < r->steps + areaSteps) ? r->steps + areaSteps : s + 4;
}

SEQ_STEP* nextStepOfType(const REQ* r, SEQ_STEP* s, ULONG types) {
  SEQ_STEP* end = programEnd(r, s);
  for (SEQ_STEP* t = s + 1; t < end; ++t) {
    // The marker rejects parts of the area that InitSequence never set up, and the type limit
    // keeps the shift within 32 bits.
    if (t->marker == kStepMarker && t->type < 32 && (types >> t->type & 1)) return t;
  }
  return nullptr;
}

void InitSequence(std::uintptr_t argument, SEQ_STEP* s, UCHAR type) {
  s->link = nullptr;
  s->flags = 0;
  s->count = 0;
  s->target = nullptr;
  s->call = nullptr;
  s->routine = nullptr;
  s->resultFlags = nullptr;
  s->task = nullptr;
  s->reruns = 0;
  s->type = type;
  s->marker = kStepMarker;
  s->argument = argument;
}

// After a dispatch the target holds just the tasks ChannelReturn put back as failed. If one of
// three failed, count becomes 1 and the rerun sends that one alone.
void RestoreSequence(SEQ_STEP* s) {
  s->flags &= UCHAR(~kStepFailed);
  UCHAR n = 0;
  for (DISK_TASK* t = taskOf(s->target); t; t = nextTask(t)) {
    t->state = kTaskStateGenerated;
    ++n;
  }
  s->count = n;
}

void StartSequence(Engine& e, SEQ_STEP* s) {
  for (unsigned ran = 0; s; ++ran) {
    if (ran == kStepsPerBurst) driverFault("a step program that never waits or ends");
    switch (s->type) {
      case kStepDispatch:
        dispatch(e, s);
        return;
      case kStepComplete:
        complete(e, requestOf(s));
        return;
      case kStepCompleteWithResult:
        completeWithResult(e, s);
        return;
      case kStepChorePassDone:
        chorePassDone(e, s);
        return;
      case kStepReleaseParked: {
        REQ* r = requestOf(s);
        releaseParked(e, requestAdapter(r), r->arrayIndex);
        return;
      }
      case kStepReleaseInternal: {
        REQ* r = requestOf(s);
        // Saved first, because the request is back in its pool when releaseParked needs them.
        UCHAR a = requestAdapter(r), array = r->arrayIndex;
        ReleaseInternalREQ(e, r);
        releaseParked(e, a, array);
        return;
      }
      case kStepNoOperation:
        ++s;
        break;
      case kStepAdd:
        *targetAs<ULONG>(s) += ULONG(s->argument);
        ++s;
        break;
      case kStepStore:
        *targetAs<ULONG>(s) = ULONG(s->argument);
        ++s;
        break;
      case kStepStoreByte:
        *targetAs<UCHAR>(s) = UCHAR(s->argument);
        ++s;
        break;
      case kStepCall:
        if (!s->call) driverFault("a call step without its routine");
        // A false result branches to the link; with a null link the loop ends, and the program
        // goes no further unless something else resumes it.
        s = s->call(e, s->argument) ? s + 1 : s->link;
        break;
      case kStepCallWithStep:
        if (!s->routine) driverFault("a call step without its routine");
        s = s->routine(e, s) ? s + 1 : s->link;
        break;
      case kStepCountUp: {
        UCHAR& counter = *targetAs<UCHAR>(s);
        ++counter;
        // With count 3 and a counter starting at 0, the first two visits go to the next step and
        // the third leaves through the link.
        s = counter < s->count ? s + 1 : s->link;
        break;
      }
      case kStepJump:
        s = s->link;
        break;
      case kStepStop:
        return;
      case kStepCallAndStop:
      case kStepCallAndStop2:
        if (!s->routine) driverFault("a call step without its routine");
        s->routine(e, s);
        return;
      case kStepChorePassFast: {
        auto* ev = static_cast<ENGINE_EVENT*>(s->target);
        // A conversion write failure noted by continuePastFailure goes straight to the chore's
        // routine, without counting the pass or setting kEventStop.
        if (ev && (ev->flags & kConversionWriteFailed)) {
          ReleaseAllResources(e, requestOf(s));
          runChore(e, ev);
        } else {
          chorePassDone(e, s);
        }
        return;
      }
      case kStepRunChore: {
        auto* ev = static_cast<ENGINE_EVENT*>(s->target);
        if (!ev) driverFault("a chore step without its event");
        ReleaseAllResources(e, requestOf(s));
        runChore(e, ev);
        return;
      }
      default:
        ++s;
        break;
    }
  }
}

// Chains through resourceLink, not the header's link, so a disk task can wait in a channel queue
// and still belong to its request.
void RegisterResource(POOL_HDR* element, REQ* r, unsigned kind) {
  if (kind >= kResourceKinds) driverFault("a resource of no kind");
  element->resourceLink = r->resources[kind];
  r->resources[kind] = element;
}

POOL_HDR* p_GetResource(Engine& e, REQ* r, unsigned kind) {
  if (kind >= kResourceKinds) return nullptr;
  UCHAR a = requestAdapter(r);
  POOL_HDR* element = (kind == 3 || kind == 4) ? headerOf(GetFromNVM_QTop(e, 0, a)) : p_GetFromQ_Top(e, kind, a);
  if (!element) return nullptr;
  RegisterResource(element, r, kind);
  return element;
}

void ReleaseAllResources(Engine& e, REQ* r) {
  // Range locks leave their arrays' lists before their elements return to the pool; otherwise a
  // list would still hold an element that another request could take.
  for (unsigned kind : {3u, 4u}) {
    for (POOL_HDR* h = r->resources[kind]; h; h = h->resourceLink) {
      RANGE_LOCK* lock = recordOf<RANGE_LOCK>(h);
      RemoveFromNVMQ(e, lock, lock->array);
    }
  }
  UCHAR a = requestAdapter(r);
  for (unsigned kind = 0; kind < kResourceKinds; ++kind) {
    POOL_HDR* chain = r->resources[kind];
    // Emptying the chain makes a second call harmless to the pools: restart releases before ending
    // a request, and complete then releases again.
    r->resources[kind] = nullptr;
    ReleaseLinkToQ(e, chain, kind, a);
  }
  // However the request ends, those waiting for its ranges go on.
  ReleaseLockWaiters(e, r);
}

}  // namespace kalvport
