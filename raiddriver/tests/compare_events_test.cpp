// The compare steps and the engine's event list with its second tick.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/requests/compare.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/adapter/adapter_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

std::vector<int>* gNoted;
BOOLEAN noteStep(Engine&, std::uintptr_t which) {
  gNoted->push_back(int(which));
  return TRUE;
}

// The two copies are compared; equal buffers skip the repair step.
TEST(Compare, EqualBuffersContinueTwoStepsOnAndDifferentOnesAtTheNext) {
  for (bool equal : {true, false}) {
    SCOPED_TRACE(equal);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    REQ* r = p_rqGenerateREQ(e, 0, 0);
    std::memset(r->data, 0x5A, 2048);
    if (!equal) r->data[1024 + 700] ^= 1;
    p_prdPushOnePRD2(e, r, r->data, 1024);
    p_prdPushOnePRD2(e, r, r->data + 1024, 1024);
    SEQ_STEP* s = r->steps;
    InitSequence(r, s, kStepCallAndStop);
    s->routine = &HardWareCompare;
    for (int i = 1; i <= 2; ++i) {
      InitSequence(std::uintptr_t(i), s + i, kStepCall);
      s[i].call = &noteStep;
    }
    InitSequence(r, s + 3, kStepStop);
    std::vector<int> noted;
    gNoted = &noted;
    StartSequence(e, s);
    EXPECT_EQ(noted, (equal ? std::vector<int>{2} : std::vector<int>{1, 2}));
    EXPECT_EQ(s->flags & 0x07, kStepCompare | (equal ? kStepEqual : kStepDifferent));
    EXPECT_EQ(s->record, &e.adapters[0].requests.CompareRecord);
    ReleaseInternalREQ(e, r);
  }
}

// A parity compare takes a record of its own and marks a first entry of
// 65,536 bytes in its reserved byte.
TEST(Compare, AParityCompareTakesARecordAndGivesItBack) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  REQ* r = p_rqGenerateREQ(e, 0, 0);
  POOL_HDR* big = p_GetFromQ_Top(e, kQueueReadBuffers, 0);
  std::memset(payload(big), 0x33, 0x20000);
  r->workRecord->compareList[0] = p_prdPushOnePRD2(e, r, payload(big), 0x10000);
  r->workRecord->compareList[1] = p_prdPushOnePRD2(e, r, payload(big) + 0x10000, 0x10000);
  unsigned records = queueLength(e, kQueueXor, 0);
  SEQ_STEP* s = r->steps;
  InitSequence(r, s, kStepCallAndStop);
  s->routine = &HardWareCompareForRaid5;
  InitSequence(r, s + 1, kStepStop);
  InitSequence(r, s + 2, kStepStop);
  StartSequence(e, s);
  EXPECT_EQ(s->flags & 0x07, kStepCompare | kStepEqual);
  EXPECT_EQ(r->workRecord->compareList[0][6], 1);
  EXPECT_EQ(r->workRecord->compareList[1][6], 1);
  EXPECT_EQ(queueLength(e, kQueueXor, 0), records);
  PutToQ_Top(e, big, kQueueReadBuffers, 0);
  ReleaseInternalREQ(e, r);
}

std::vector<ULONG> listed(Engine& e) {
  std::vector<ULONG> v;
  for (ENGINE_EVENT* x = e.adapters[0].chores.p_evFirstEvent; x;
       x = x->hdr.link ? recordOf<ENGINE_EVENT>(x->hdr.link) : nullptr)
    v.push_back(x->position);
  return v;
}

// The list is kept in order of the ticks left; ties go behind, and the time
// that has passed of the head counts for everyone.
TEST(Events, TheListIsSortedByTicksLeft) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  blRemoveEvent(e, e.adapters[0].chores.p_evFirstEvent);  // the engine's second tick out of the way
  auto make = [&](ULONG tag, USHORT ticks) {
    ENGINE_EVENT* ev = p_evGenerateEvent(e, kNoArray, 0, kNoDisk, kEventGuard, ticks, 0);
    ev->position = tag;
    SubmitEvent(e, ev);
    return ev;
  };
  make(1, 100);
  EXPECT_EQ(e.adapters[0].timerPass.g_pCurrentEvent->position, 1u);
  EXPECT_EQ(e.adapters[0].timerPass.hTicksTillEvent, 100);
  make(2, 50);
  make(3, 100);
  make(4, 50);
  EXPECT_EQ(listed(e), (std::vector<ULONG>{2, 4, 1, 3}));
  EXPECT_EQ(e.adapters[0].timerPass.g_pCurrentEvent->position, 2u);
  editTimerPass(e, 0).hTicksTillEvent = 20;  // 30 of the head's 50 ticks have passed
  ENGINE_EVENT* late = make(5, 60);
  EXPECT_EQ(listed(e), (std::vector<ULONG>{2, 4, 5, 1, 3}));
  EXPECT_EQ(e.adapters[0].chores.p_evFirstEvent->ticks, 20);
  EXPECT_EQ(late->ticks, 60);
  blRemoveEvent(e, late);
  blRemoveEvent(e, e.adapters[0].chores.p_evFirstEvent);
  EXPECT_EQ(listed(e), (std::vector<ULONG>{4, 1, 3}));
  EXPECT_EQ(e.adapters[0].chores.p_evFirstEvent->ticks, 1);  // 20 - 20 is taken as 1
  EXPECT_EQ(e.adapters[0].timerPass.g_pCurrentEvent->position, 4u);
}

// The second tick restarts a channel whose queue waits with nothing issued
// and lets a parked request through.
TEST(Events, TheSecondTickRestartsStalledQueuesAndParkedRequests) {
  for (const std::string& backend : diskBackendNames()) {
    SCOPED_TRACE(backend);
    EngineRig rig(backend, {{0, 0, 1 << 16}});
    rig.defineDiskArray(0, 0, 0, 0, 1 << 16);
    Engine& e = rig.e();
    REQ* r = p_rqGenerateREQ(e, 0, 0);
    InitSequence(r, r->steps, kStepDispatch);
    PUCHAR prd = p_prdPushOnePRD2(e, r, r->data, 512);
    DISK_TASK* t = p_tkGenerateDiskAccess(e, r->steps, 0, 0, 0x20, kTaskFlagsRead, 7, 1, prd);
    RegisterResource(&t->hdr, r, kQueueTasks);
    InitSequence(r, r->steps + 1, kStepStop);
    r->steps->target = nullptr;
    PutToSortedDiskQ(e, t, channelQueue(0));  // waiting, the channel idle
    held(e).SubmitRAID = [&e](REQ* q) { PutToQ_Bottom(e, &q->hdr, kQueueParked, 0); };
    auto parked = mediaRequest(0, read10(0, 1), 512, false);
    rig.h().port().submit(0, *parked);
    rig.h().port().pump();
    held(e).SubmitRAID = nullptr;
    ASSERT_FALSE(parked->completed());
    USHORT tick = e.chores.wSecTick;
    rig.h().passes(2);
    EXPECT_EQ(r->steps->count, 0);  // the task went out and came back
    EXPECT_TRUE(parked->completed());
    EXPECT_GT(e.chores.wSecTick, tick);
    auto commands = rig.disks().commands(0, 0);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().second, 7u);
    ReleaseInternalREQ(e, r);
  }
}

}  // namespace
