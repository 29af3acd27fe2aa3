// The step-sequence interpreter: step types, the complete step's ways out,
// chore passes and resource chains.
#include <gtest/gtest.h>

#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/requests/requests_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"
#include "raiddriver/scsi/scsi_emulation_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

// Points at a vector owned by the running test. The callbacks are plain function pointers and can
// capture nothing, so a test must set this before StartSequence, or they would push through a null
// or stale pointer.
std::vector<std::string>* gPath;
// The interpreter passes the step's argument as `what`: 1 from the step at index 1, 2 from the one
// at index 5. TRUE sends it on to the stop step right behind, so one run leaves exactly one such
// mark.
BOOLEAN record(Engine&, std::uintptr_t what) {
  gPath->push_back(what == 1 ? "next" : "link");
  return TRUE;
}
BOOLEAN callTrue(Engine&, std::uintptr_t) {
  gPath->push_back("called");
  return TRUE;
}
BOOLEAN callFalse(Engine&, std::uintptr_t) {
  gPath->push_back("called");
  return FALSE;
}
// The step pointer the interpreter handed to the last step routine. It is set to null before each
// case, so a pointer left by an earlier case cannot satisfy the check.
SEQ_STEP* gStepSeen;
BOOLEAN stepTrue(Engine&, SEQ_STEP* s) {
  gStepSeen = s;
  return TRUE;
}
BOOLEAN stepFalse(Engine&, SEQ_STEP* s) {
  gStepSeen = s;
  return FALSE;
}

// An internal request whose step 0 is left for the test to fill. Falling through lands on index 1
// and leaves "next"; following a link to index 5 leaves "link", and both ways end at a stop. The
// destructor returns the request to the engine, so a Program must be declared after its harness
// and must not be copied, or the request would be released twice.
struct Program {
  explicit Program(Engine& e) : e(e), r(p_rqGenerateREQ(e, 0, 0)) {
    if (!r) throw std::runtime_error("no internal request");
    s = r->steps;
    // 1: "next", 2: stop; 5: "link", 6: stop.
    InitSequence(1, s + 1, kStepCall);
    s[1].call = &record;
    InitSequence(r, s + 2, kStepStop);
    InitSequence(2, s + 5, kStepCall);
    s[5].call = &record;
    InitSequence(r, s + 6, kStepStop);
  }
  ~Program() { ReleaseInternalREQ(e, r); }
  Engine& e;
  REQ* r;
  SEQ_STEP* s;
};

// Each row runs one step type at index 0 against a variable that starts at 5. The path shows where
// control went: "next" for falling through, "link" for the jump, and empty when the step ended the
// sequence.
TEST(Sequence, EachStepTypeActsAndGoesOn) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  struct Case {
    const char* name;
    UCHAR type;
    std::uintptr_t argument;
    ArgumentRoutine call;
    StepRoutine routine;
    ULONG variableAfter;  // the 32-bit variable, starting at 5 (for the byte steps: its low byte)
    std::vector<std::string> path;
  };
  // Add turns 5 into 5 + 3 = 8. Store byte keeps only the low byte of 0x1FF, 0xFF. The count-up
  // goes from 5 to 6, still under the limit of 10 set below, and so falls through. A call chooses
  // the way by its result: TRUE goes on, FALSE follows the link. The two call-and-stop forms end
  // whatever the routine returns, and the types 19 and 200 act as no operation.
  const Case cases[] = {
      {"no operation", kStepNoOperation, 0, nullptr, nullptr, 5, {"next"}},
      {"add", kStepAdd, 3, nullptr, nullptr, 8, {"next"}},
      {"store", kStepStore, 0x12345678, nullptr, nullptr, 0x12345678, {"next"}},
      {"store byte", kStepStoreByte, 0x1FF, nullptr, nullptr, 0xFF, {"next"}},
      {"call, TRUE", kStepCall, 0, &callTrue, nullptr, 5, {"called", "next"}},
      {"call, FALSE", kStepCall, 0, &callFalse, nullptr, 5, {"called", "link"}},
      {"call with step, TRUE", kStepCallWithStep, 0, nullptr, &stepTrue, 5, {"next"}},
      {"call with step, FALSE", kStepCallWithStep, 0, nullptr, &stepFalse, 5, {"link"}},
      {"count up below the limit", kStepCountUp, 0, nullptr, nullptr, 6, {"next"}},
      {"jump", kStepJump, 0, nullptr, nullptr, 5, {"link"}},
      {"stop", kStepStop, 0, nullptr, nullptr, 5, {}},
      {"call and stop", kStepCallAndStop, 0, nullptr, &stepTrue, 5, {}},
      {"call and stop, second form", kStepCallAndStop2, 0, nullptr, &stepFalse, 5, {}},
      {"type 19", 19, 0, nullptr, nullptr, 5, {"next"}},
      {"type 200", 200, 0, nullptr, nullptr, 5, {"next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(e);
    std::vector<std::string> path;
    gPath = &path;
    gStepSeen = nullptr;
    ULONG variable = 5;
    SEQ_STEP* s = p.s;
    InitSequence(c.argument, s, c.type);
    s->link = s + 5;
    s->call = c.call;
    s->routine = c.routine;
    s->target = &variable;
    s->count = 10;
    StartSequence(e, s);
    // The byte steps are held to the low byte alone; for the other types the whole 32-bit value
    // must match.
    ULONG seen = (c.type == kStepStoreByte || c.type == kStepCountUp) ? (variable & 0xFF) : variable;
    EXPECT_EQ(seen, c.variableAfter);
    EXPECT_EQ(path, c.path);
    if (c.routine) {
      EXPECT_EQ(gStepSeen, s);
    }
  }
}

// The limit is 3 and the counter starts at 0. The runs leave it at 1, 2 and 3, and the third,
// which makes it equal to the limit, takes the link. The counter stays at 3 after the jump; the
// step does not reset it.
TEST(Sequence, ACountUpStepJumpsWhenItReachesItsLimit) {
  DriverHarness h;
  h.start();
  Program p(h.engine());
  UCHAR counter = 0;
  InitSequence(p.r, p.s, kStepCountUp);
  p.s->count = 3;
  p.s->target = &counter;
  p.s->link = p.s + 5;
  std::vector<std::string> path;
  gPath = &path;
  for (int i = 0; i < 3; ++i) StartSequence(h.engine(), p.s);
  EXPECT_EQ(path, (std::vector<std::string>{"next", "next", "link"}));
  EXPECT_EQ(counter, 3);
}

// A program that never stops is a driver fault, not a hang.
TEST(Sequence, AProgramThatNeverWaitsIsAFault) {
  DriverHarness h;
  h.start();
  Program p(h.engine());
  // The step links to itself, so no pass through it ever reaches a stop or a wait. The interpreter
  // has to notice this itself and throw.
  InitSequence(p.r, p.s, kStepJump);
  p.s->link = p.s;
  EXPECT_THROW(StartSequence(h.engine(), p.s), std::logic_error);
  InitSequence(p.r, p.s, kStepDispatch);  // and a dispatch without tasks
  EXPECT_THROW(StartSequence(h.engine(), p.s), std::logic_error);
}

// The result step: the typed record learns of a failure, the request's first
// data word gets the result or 0.
TEST(Sequence, TheResultStepWritesItsResultOrMarksTheRecord) {
  DriverHarness h;
  h.start();
  for (bool failed : {false, true}) {
    Program p(h.engine());
    // Bit 0x01 stands for what the record already held. A failure adds 0x02 and keeps it, giving
    // 0x03; a success leaves the byte alone.
    UCHAR recordFlags = 0x01;
    InitSequence(p.r, p.s, kStepCompleteWithResult);
    // For this step type the target field carries the result value itself, not an address to
    // follow.
    p.s->target = reinterpret_cast<PVOID>(std::uintptr_t(0xCAFE));
    p.s->resultFlags = &recordFlags;
    if (failed) p.s->flags |= kStepFailed;
    // A filler that is neither result, so a step that wrote nothing would be told apart from one
    // that wrote 0 on failure.
    writeLe32(p.r->data, 0x11111111);
    PUCHAR data = p.r->data;
    StartSequence(h.engine(), p.s);
    EXPECT_EQ(readLe32(data), failed ? 0u : 0xCAFEu);
    EXPECT_EQ(recordFlags, failed ? 0x03 : 0x01);
  }
}

// A handler that builds what the test asks of it, for a ready array 0.
struct Scripted {
  // `build` must write the steps of the request it gets; `run` counts from 1, because the handler
  // records the request before it calls `build`. `runs` keeps the request pointers in order of
  // arrival, so its size is the number of times the handler was entered.
  std::function<void(Engine&, REQ*, unsigned run)> build;
  std::vector<REQ*> runs;
};

void installScripted(Engine& e, Scripted& s) {
  editTables(e).aryDef[0].flags = kAryDefined | kAryAccessible | kAryReady;
  // The table is indexed by the command's first byte, which is why the tests send {0x00}. The
  // handler holds the script by reference, so the script must live as long as such commands can
  // arrive.
  editScsi(e).SCSI_Request[0x00] = [&s](Engine& en, REQ* r) {
    s.runs.push_back(r);
    s.build(en, r, unsigned(s.runs.size()));
  };
}

TEST(Sequence, TheCompleteStepsWaysOut) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  Scripted script;
  installScripted(e, script);

  // More passes follow: the request goes round again.
  script.build = [](Engine&, REQ* r, unsigned run) {
    // Just the first run asks for another pass. A handler that set the flag on every run would
    // keep the request going round.
    if (run == 1) r->flags |= kReqPartial;
    InitSequence(r, r->steps, kStepComplete);
  };
  auto a = RequestBlock::scsi(0, 0, {0x00});
  h.run(*a);
  EXPECT_EQ(script.runs.size(), 2u);
  EXPECT_EQ(a->srb.SrbStatus, SRB_STATUS_SUCCESS);

  // Busy: parked at the bottom, served by the next stuck-request check.
  script.runs.clear();
  script.build = [](Engine&, REQ* r, unsigned run) {
    if (run == 1) r->scsiStatus = kScsiBusy;
    InitSequence(r, r->steps, kStepComplete);
  };
  // A bare record from the free queue, with no command built in it. It proves that the busy
  // request goes behind what is already parked, and it has to be taken out again before the
  // stuck-request check, which would otherwise submit it.
  POOL_HDR* earlier = p_GetFromQ_Top(e, kQueueRequests, 0);  // something parked before it
  PutToQ_Bottom(e, earlier, kQueueParked, 0);
  auto b = RequestBlock::scsi(0, 0, {0x00});
  h.port().submit(0, *b);
  h.port().pump();
  EXPECT_FALSE(b->completed());
  ASSERT_EQ(queueLength(e, kQueueParked, 0), 2u);
  EXPECT_EQ(queueHead(e, kQueueParked, 0), earlier);
  p_GetFromQ_Top(e, kQueueParked, 0);
  PutToQ_Top(e, earlier, kQueueRequests, 0);
  CheckForStuckedREQ1(e, 0);
  h.port().pump();
  EXPECT_TRUE(b->completed());
  EXPECT_EQ(script.runs.size(), 2u);

  // Waiting for a range lock: neither returned nor parked; the holder's end
  // submits it, and then the head of the parked queue.
  script.runs.clear();
  script.build = [](Engine&, REQ* r, unsigned run) {
    // Ending at a stop step leaves the holder neither completed nor parked, which is how a request
    // looks while its disk work is still under way.
    if (run == 1) InitSequence(r, r->steps, kStepStop);  // the holder
    else if (run == 2) {
      r->scsiStatus = kScsiWaitingForLock;
      InitSequence(r, r->steps, kStepComplete);
    } else {
      InitSequence(r, r->steps, kStepComplete);
    }
  };
  auto holder = RequestBlock::scsi(0, 0, {0x00});
  auto waiter = RequestBlock::scsi(0, 0, {0x00});
  auto parked = RequestBlock::scsi(0, 0, {0x00});
  h.port().submit(0, *holder);
  h.port().submit(0, *waiter);
  h.port().pump();
  ASSERT_EQ(script.runs.size(), 2u);
  REQ* holderReq = script.runs[0];
  REQ* waiterReq = script.runs[1];
  EXPECT_FALSE(waiter->completed());
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 0u);
  // The test links the waiter to its holder by hand, since the scripted handler takes no real
  // range lock. The holder's completion follows this pointer to find whom to submit.
  holderReq->waiter = waiterReq;
  script.build = [](Engine&, REQ* r, unsigned) { InitSequence(r, r->steps, kStepComplete); };
  h.port().submit(0, *parked);
  h.port().pump();
  ASSERT_EQ(script.runs.size(), 3u);
  // Park the third by hand, as if it had come in while the engine was busy.
  EXPECT_TRUE(parked->completed());
  std::vector<std::string> order;
  auto parked2 = RequestBlock::scsi(0, 0, {0x00});
  // While this hook is in place a new request is parked instead of run. It is cleared right after,
  // because the waiter and the parked request must later take the normal way in.
  held(e).SubmitRAID = [&](REQ* r) { PutToQ_Bottom(e, &r->hdr, kQueueParked, 0); };
  h.port().submit(0, *parked2);
  h.port().pump();
  held(e).SubmitRAID = nullptr;
  REQ* parkedReq = recordOf<REQ>(queueHead(e, kQueueParked, 0));
  script.build = [&](Engine&, REQ* r, unsigned) {
    order.push_back(r == waiterReq ? "waiter" : r == parkedReq ? "parked" : "?");
    InitSequence(r, r->steps, kStepComplete);
  };
  // The holder's stop step is rebuilt as a complete step and started by hand, as if its work had
  // just ended. One completion then has to bring both others through, the waiter first.
  InitSequence(holderReq, holderReq->steps, kStepComplete);
  StartSequence(e, holderReq->steps);
  h.port().pump();
  EXPECT_TRUE(holder->completed());
  EXPECT_TRUE(waiter->completed());
  EXPECT_TRUE(parked2->completed());
  EXPECT_EQ(order, (std::vector<std::string>{"waiter", "parked"}));
  // A way out that counted a request off twice, or not at all, would leave this different from
  // zero.
  EXPECT_EQ(e.admission.lTaskCount, 0u);
}

// Tasks for disks that are gone come back inside the dispatch, and the
// failure reaches the recovery decision within the same call.
TEST(Sequence, ADispatchToAbsentDisksIsOverInsideTheCall) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  Scripted script;
  installScripted(e, script);
  script.build = [](Engine& en, REQ* r, unsigned) {
    InitSequence(r, r->steps, kStepDispatch);
    // Both tasks hang on step 0 and are registered with the request, so they are released along
    // with it.
    for (UCHAR ch : {0, 1}) RegisterResource(&p_tkGenerateDiskAccess(en, r->steps, ch, 0, 0x70, 2, 0, 0, nullptr)->hdr, r, kQueueTasks);
    InitSequence(r, r->steps + 1, kStepComplete);
  };
  std::vector<UCHAR> statuses;
  // This hook stands in for the recovery decision. It notes the status of every task on the failed
  // step while the tasks are still linked, and loads the sense data that the block must show at
  // the end.
  held(e).bFindRecoverySolution = [&](SEQ_STEP* s) {
    for (POOL_HDR* t = static_cast<POOL_HDR*>(s->target); t; t = t->link)
      statuses.push_back(recordOf<DISK_TASK>(t)->status);
    LoadStatus(requestOf(s), kSenseInternalFailure);
    return UCHAR(5);
  };
  auto r = RequestBlock::scsi(0, 0, {0x00});
  h.port().submit(0, *r);
  h.port().pump();  // no time passes
  ASSERT_TRUE(r->completed());
  EXPECT_EQ(statuses, (std::vector<UCHAR>{kTaskAbsent, kTaskAbsent}));
  // SRB_STATUS_ERROR with the autosense-valid bit, 0x04 | 0x80. Sense key 4 below is the SCSI
  // hardware error.
  EXPECT_EQ(r->srb.SrbStatus, 0x84);
  EXPECT_EQ(r->sense[2], 4);
  EXPECT_TRUE(h.fake().submissions.empty());
}

std::vector<unsigned>* gChorePasses;
BOOLEAN countPass(Engine&, ENGINE_EVENT*) {
  gChorePasses->push_back(1);
  return TRUE;
}

// With rebuild rate 2, every second chore pass lets the parked requests
// through; a failed pass stops the chore.
TEST(Sequence, ChorePassesLetParkedRequestsThroughAtTheRebuildRate) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  Scripted script;
  installScripted(e, script);
  script.build = [](Engine&, REQ* r, unsigned) { InitSequence(r, r->steps, kStepComplete); };
  editChores(e).RebuildRate = 2;
  editRequests(e, 0).RebuildLoopCount = 2;
  std::vector<unsigned> passes;
  gChorePasses = &passes;
  editChores(e).blBusybodies[kEventRebuild] = &countPass;
  ENGINE_EVENT* ev = p_evGenerateEvent(e, 0, 0, 0, kEventRebuild, 36, 0);
  REQ* chore = p_rqGenerateREQ(e, 0, 0);
  std::vector<std::unique_ptr<RequestBlock>> waiting;
  std::vector<bool> released;
  for (int pass = 1; pass <= 6; ++pass) {
    waiting.push_back(RequestBlock::scsi(0, 0, {0x00}));
    held(e).SubmitRAID = [&](REQ* r) { PutToQ_Bottom(e, &r->hdr, kQueueParked, 0); };
    h.port().submit(0, *waiting.back());
    h.port().pump();
    held(e).SubmitRAID = nullptr;
    // The same chore request serves all passes, so its step is built anew each time and pointed at
    // the event again.
    InitSequence(chore, chore->steps, kStepChorePassDone);
    chore->steps->target = ev;
    StartSequence(e, chore->steps);
    h.port().pump();
    released.push_back(queueLength(e, kQueueParked, 0) == 0);
  }
  EXPECT_EQ(released, (std::vector<bool>{false, true, false, true, false, true}));
  EXPECT_EQ(passes.size(), 6u);  // no drain ran: each pass ran the chore at once
  for (auto& w : waiting) EXPECT_TRUE(w->completed());

  // The seventh pass is marked as failed. The event is flagged to stop but stays in the adapter's
  // list, the loop count falls to 0, and the chore routine is not called, so the passes stay at 6.
  InitSequence(chore, chore->steps, kStepChorePassDone);
  chore->steps->target = ev;
  chore->steps->flags |= kStepFailed;
  StartSequence(e, chore->steps);
  EXPECT_TRUE(ev->flags & kEventStop);
  EXPECT_EQ(e.adapters[0].requests.RebuildLoopCount, 0);
  bool listed = false;
  for (ENGINE_EVENT* x = e.adapters[0].chores.p_evFirstEvent; x;
       x = x->hdr.link ? recordOf<ENGINE_EVENT>(x->hdr.link) : nullptr)
    listed = listed || x == ev;
  EXPECT_TRUE(listed);
  EXPECT_EQ(passes.size(), 6u);
  ReleaseInternalREQ(e, chore);
}

// The step is put in the state of a finished, failed dispatch: tasks issued, count 0, failure flag
// set. Restoring has to bring back the count of 3, clear the flag and return every task to the
// generated state.
TEST(Sequence, RestoreSequenceMakesADispatchIssueAllItsTasksAgain) {
  DriverHarness h;
  h.start();
  Program p(h.engine());
  InitSequence(p.r, p.s, kStepDispatch);
  for (ULONG lba : {10u, 20u, 30u}) {
    DISK_TASK* t = p_tkGenerateDiskAccess(h.engine(), p.s, 0, 0, 0x20, 0x0F, lba, 1, nullptr);
    t->state = kTaskStateIssued;
    RegisterResource(&t->hdr, p.r, kQueueTasks);
  }
  ASSERT_EQ(p.s->count, 3);
  p.s->count = 0;
  p.s->flags |= kStepFailed;
  RestoreSequence(p.s);
  EXPECT_EQ(p.s->count, 3);
  EXPECT_FALSE(p.s->flags & kStepFailed);
  for (POOL_HDR* t = static_cast<POOL_HDR*>(p.s->target); t; t = t->link)
    EXPECT_EQ(recordOf<DISK_TASK>(t)->state, kTaskStateGenerated);
}

TEST(Sequence, AResourceThatCannotBeHadLeavesTheChainAsItWas) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  Program p(e);
  for (unsigned kind : {unsigned(kQueueData), 3u}) {
    SCOPED_TRACE(kind);
    std::vector<POOL_HDR*> taken;
    while (POOL_HDR* x = p_GetResource(e, p.r, kind)) taken.push_back(x);
    // The chain's head once the pool is empty. A further request must return null and leave this
    // head unchanged, or the release below would lose elements or meet one it does not own.
    POOL_HDR* full = p.r->resources[kind];
    EXPECT_EQ(p_GetResource(e, p.r, kind), nullptr);
    EXPECT_EQ(p.r->resources[kind], full);
    EXPECT_GT(taken.size(), 0u);
  }
  auto freeLocks = [&e] {
    unsigned n = 0;
    for (POOL_HDR* x = e.pools.p_QueueFreeLock[0]; x; x = x->link) ++n;
    return n;
  };
  EXPECT_EQ(freeLocks(), 0u);
  // Everything taken from both pools hangs on this one request, so a single release must fill them
  // again: 66 locks and 6 data elements.
  ReleaseAllResources(e, p.r);
  EXPECT_EQ(freeLocks(), 66u);
  EXPECT_EQ(queueLength(e, kQueueData, 0), 6u);
}

}  // namespace
