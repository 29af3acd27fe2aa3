// The evaluation of a failed dispatch: each recovery decision's action, the
// bounds on retries and restarts, the polled disk access and the end of
// parked requests after a reset.
#include <gtest/gtest.h>

#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"
#include "raiddriver/engine/requests/admission_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

std::vector<std::string>* gRan;
BOOLEAN note(Engine&, std::uintptr_t what) {
  gRan->push_back("step " + std::to_string(what));
  return TRUE;
}
BOOLEAN chore(Engine&, ENGINE_EVENT*) {
  gRan->push_back("chore");
  return TRUE;
}

// A program: 0 dispatch of one task on disk 0 (channel 0), 1 note, 2 stop,
// 3 a result step, 4 stop.
struct Failing {
  Failing(DriverHarness& h, UCHAR code) : h(h), e(h.engine()) {
    editTables(e).blkDisk[0] = BLK_DISK{kStateFound | kStateInService, 0, 0, 0, {}, 0, 1 << 20, kNoWatermark};
    held(e).bFindRecoverySolution = [this, code](SEQ_STEP*) {
      ++decisions;
      return code;
    };
    r = p_rqGenerateREQ(e, 0, 0);
    SEQ_STEP* s = r->steps;
    InitSequence(r, s, kStepDispatch);
    RegisterResource(&p_tkGenerateDiskAccess(e, s, 0, 0, 0x70, kTaskFlagsNoData, 4321, 0, nullptr)->hdr, r, kQueueTasks);
    InitSequence(1, s + 1, kStepCall);
    s[1].call = &note;
    InitSequence(r, s + 2, kStepStop);
    InitSequence(r, s + 3, kStepCompleteWithResult);
    s[3].target = reinterpret_cast<PVOID>(std::uintptr_t(77));
    s[3].resultFlags = &resultFlags;
    InitSequence(r, s + 4, kStepStop);
    gRan = &ran;
  }
  // Runs the program and fails its task (a device error) each time it is issued.
  void run(unsigned failures = 1) {
    StartSequence(e, r->steps);
    for (unsigned i = 0; i < failures && !h.fake().accepted.empty(); ++i)
      h.fake().complete(h.fake().accepted.back(), 0x21, 0x51, 0x04);
  }
  DriverHarness& h;
  Engine& e;
  REQ* r;
  UCHAR resultFlags = 0;
  unsigned decisions = 0;
  std::vector<std::string> ran;
};

HarnessOptions oneDevice() {
  HarnessOptions o;
  o.devices = [](FakeController& f) { f.addDevice(0, 0, makeDisk("A", "S", "F", 16383, 16, 63, 1 << 20)); };
  return o;
}

TEST(TaskEvaluation, EachRecoveryDecision) {
  struct Case {
    const char* name;
    UCHAR code;
    UCHAR cdb1;
    bool conversion;
    std::vector<std::string> ran;
    unsigned issued;       // times the task went to the controller
    int resultWord;        // the result step's word: -1 not run
    bool resultFailed;
    bool restarted;
  };
  const Case cases[] = {
      {"0: go on", 0, 0, false, {"step 1"}, 1, -1, false, false},
      {"0: a check goes on at its complete step", 0, 0x08, false, {}, 1, 77, false, false},
      {"0: a conversion goes on at its chore step", 0, 0, true, {"chore"}, 1, -1, false, false},
      {"1: retry", 1, 0, false, {"step 1"}, 2, -1, false, false},
      {"2: retry", 2, 0, false, {"step 1"}, 2, -1, false, false},
      {"3: restart", 3, 0, false, {}, 1, -1, false, true},
      {"4: abort the chore", 4, 0, false, {}, 1, 0, true, false},
      {"5: an internal request runs the step again", 5, 0, false, {"step 1"}, 2, -1, false, false},
      {"6: taken over", 6, 0, false, {}, 1, -1, false, false},
      {"7: next step", 7, 0, false, {"step 1"}, 1, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h(oneDevice());
    h.start();
    Engine& e = h.engine();
    Failing f(h, c.code);
    f.r->cdb[1] = c.cdb1;
    ENGINE_EVENT* ev = nullptr;
    if (c.conversion) {
      f.r->flags |= kReqConversion;
      ev = p_evGenerateEvent(e, 0, 0, 0, kEventConversion, 18, 0);
      editChores(e).blBusybodies[kEventConversion] = &chore;
      InitSequence(f.r, f.r->steps + 3, kStepChorePassFast);
      f.r->steps[3].target = ev;
    }
    bool restarted = false;
    held(e).SubmitRAID = [&](REQ*) { restarted = true; };
    editAdmission(e).blRecovery = 1;
    f.run(1);
    // A retried task comes back good the second time.
    if (!h.fake().accepted.empty()) h.fake().complete(h.fake().accepted.back(), 0);
    EXPECT_EQ(f.decisions, 1u);
    EXPECT_EQ(f.ran, c.ran);
    EXPECT_EQ(h.fake().count("CAM_SubmitATA"), c.issued);
    if (c.resultWord >= 0) {
      EXPECT_EQ(readLe32(f.r->data), ULONG(c.resultWord));
    }
    EXPECT_EQ(bool(f.resultFlags & 0x02), c.resultFailed);
    EXPECT_EQ(restarted, c.restarted);
    if (c.code == 1 || c.code == 2) {
      EXPECT_EQ(loggedCodes(e, 0), std::vector<ULONG>{0x104});
      EXPECT_EQ(e.admission.blRecovery, 0);
    }
    if (c.conversion) {
      EXPECT_TRUE(ev->flags & 0x40);
    }
  }
}

// Aborting a rebuild logs the stop with its progress, also for an array of
// fewer than 100 sectors.
TEST(TaskEvaluation, AnAbortedRebuildLogsItsProgress) {
  struct Case {
    ULONG capacity, watermark, percent;
  };
  for (Case c : {Case{1000000, 500000, 50}, Case{1000000, 2000000, 100}, Case{50, 25, 50}, Case{50, 0, 0},
                 Case{0, 7, 0}}) {
    SCOPED_TRACE(c.capacity);
    DriverHarness h(oneDevice());
    h.start();
    Engine& e = h.engine();
    Failing f(h, 4);
    editTables(e).aryDef[0].capacity = c.capacity;
    editTables(e).aryDef[0].watermark = c.watermark;
    editChores(e).g_Is_Stop[0] = 1;
    ENGINE_EVENT* ev = p_evGenerateEvent(e, 0, 0, 0, kEventRebuild, 36, 0);
    ASSERT_EQ(e.chores.p_evMaintenanceEvent[0], ev);
    f.run();
    EXPECT_EQ(e.chores.g_Is_Stop[0], 0);
    POOL_HDR* newest = nullptr;
    for (POOL_HDR* x = queueHead(e, kQueueLog, 0); x; x = x->link) newest = x;
    LOG_RECORD* rec = recordOf<LOG_RECORD>(newest);
    EXPECT_EQ(readLe32(rec->event), 0x216u);
    EXPECT_EQ(readLe32(rec->event + kEventParameterOffset), 0u);
    EXPECT_EQ(readLe32(rec->event + kEventParameterOffset + 4), c.percent);
  }
}

// A step that keeps failing is run again three times, then the program ends
// at its next end step with a failure status loaded.
TEST(TaskEvaluation, RetriesAreBounded) {
  DriverHarness h(oneDevice());
  h.start();
  Engine& e = h.engine();
  Failing f(h, 1);
  unsigned free = queueLength(e, kQueueRequests, 0);
  f.run(10);
  EXPECT_EQ(h.fake().count("CAM_SubmitATA"), 1u + kMaxReruns);
  EXPECT_EQ(f.decisions, 1u + kMaxReruns);
  EXPECT_EQ(queueLength(e, kQueueRequests, 0), free + 1) << "the request ended, back in its pool";
  EXPECT_EQ(f.r->srbStatus, 0x84);
  EXPECT_TRUE(h.fake().accepted.empty());
}

class Recovery : public ::testing::TestWithParam<std::string> {
 protected:
  static constexpr ULONG kSectors = 1 << 16;
  std::unique_ptr<EngineRig> rig() {
    auto r = std::make_unique<EngineRig>(GetParam(), std::vector<RigDisk>{{0, 0, kSectors}});
    r->defineDiskArray(0, 0, 0, 0, kSectors);
    return r;
  }
};

// A request that keeps being restarted on fresh tasks ends as cut off.
TEST_P(Recovery, RestartsAreBounded) {
  auto r = rig();
  r->disks().makeUnreadable(0, 0, 100);
  unsigned decisions = 0;
  held(r->e()).bFindRecoverySolution = [&](SEQ_STEP*) {
    ++decisions;
    return UCHAR(3);
  };
  auto q = mediaRequest(0, read10(100, 1), 512, false);
  r->run(*q);
  EXPECT_EQ(decisions, 1u + kMaxRestarts);
  EXPECT_EQ(q->srb.SrbStatus, 0x0E);
  EXPECT_EQ(q->srb.ScsiStatus, 0x22);
  EXPECT_EQ(r->e().admission.lTaskCount, 0u);
}

// Without the failure handling, a read that fails still fails: never
// reported as success.
TEST_P(Recovery, AnUnreadableSectorIsAnErrorNotASuccess) {
  auto r = rig();
  r->disks().makeUnreadable(0, 0, 200);
  auto before = r->poolCounts(0);
  auto q = mediaRequest(0, read10(198, 4), 4 * 512, false);
  r->run(*q);
  EXPECT_EQ(q->srb.SrbStatus, 0x84);
  EXPECT_EQ(q->sense[0], 0xF0);
  EXPECT_NE(q->sense[2], 0);
  auto codes = loggedCodes(r->e(), 0);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0x105u), codes.end());
  EXPECT_EQ(r->poolCounts(0), before);
}

// The polled access puts the buffer's physical address in its PRD (the data
// lands in the buffer) and, against a disk that never answers, ends with the
// controller's command time-out.
TEST_P(Recovery, ThePolledAccessReadsIntoItsBufferAndEndsAgainstAHungDisk) {
  auto r = rig();
  Engine& e = r->e();
  std::vector<UCHAR> sector(512);
  for (unsigned i = 0; i < 512; ++i) sector[i] = UCHAR(i * 3 + 1);
  r->disks().write(0, 0, 4000, 1, sector.data());
  REQ* q = p_rqGenerateREQ(e, 0, 0);
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(blAccessDisk(e, 0x20, 0, 0, 1, kTaskFlagsRead, 512, 4000, q->data, q));
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), q->data));
  EXPECT_EQ(q->mapArea, q->mapStart);  // its PRD entry popped again

  auto tasks = queueLength(e, kQueueTasks, 0);
  CAM_TIMEOUTS t{};
  e.cam().CAM_GetTimeoutTime(0, &t);
  r->disks().hang(0, 0);
  std::uint64_t before = r->h().port().nowUs();
  EXPECT_FALSE(blAccessDisk(e, 0x20, 0, 0, 1, kTaskFlagsRead, 512, 4000, q->data, q));
  std::uint64_t waited = r->h().port().nowUs() - before;
  // The time-out is counted in timer passes of 2 s.
  EXPECT_GE(waited, std::uint64_t(t.Time[kAtaCommandTimeout]) * 55000 - 2'000'000);
  EXPECT_LE(waited, (std::uint64_t(t.Time[kAtaCommandTimeout]) + 2 * 36) * 55000);
  auto codes = loggedCodes(e, 0);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0x106u), codes.end());
  EXPECT_EQ(queueLength(e, kQueueTasks, 0), tasks);
  ReleaseInternalREQ(e, q);
}

// A controller whose own time-out never comes does not hold the driver: the
// wait resets the channel, which cuts the task off.
TEST(TaskEvaluation, ThePolledAccessEndsWhenEvenTheTimeOutNeverComes) {
  DriverHarness h(oneDevice());  // a device whose requests the fake holds
  h.start();
  Engine& e = h.engine();
  REQ* q = p_rqGenerateREQ(e, 0, 0);
  std::uint64_t before = h.port().nowUs();
  EXPECT_FALSE(blAccessDisk(e, 0x20, 0, 0, 1, kTaskFlagsRead, 512, 0, q->data, q));
  EXPECT_EQ(h.fake().count("CAM_ResetATAChannel 0"), 1u);
  EXPECT_LE(h.port().nowUs() - before, 20'000'000u);
  ReleaseInternalREQ(e, q);
}

INSTANTIATE_TEST_SUITE_P(Backends, Recovery, ::testing::ValuesIn(diskBackendNames()),
                         [](const auto& info) { return info.param; });

// A bus reset ends parked requests, the driver's own through their own path.
TEST(TaskEvaluation, AResetEndsParkedRequestsEachByItsOwnPath) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  editTables(e).aryDef[0].flags = kAryDefined | kAryAccessible | kAryReady;
  held(e).SubmitRAID = [&e](REQ* r) { PutToQ_Bottom(e, &r->hdr, kQueueParked, 0); };
  auto os = RequestBlock::scsi(0, 0, {0x00});
  h.port().submit(0, *os);
  h.port().pump();
  unsigned free = queueLength(e, kQueueRequests, 0);
  REQ* write = p_rqGenerateREQ(e, 0, 0);
  write->cdb[1] = 0x01;  // a configuration write
  editConfiguration(e, 0).blConfigDoneFlag = 0;
  editAdapterChores(e, 0).blChoresToDo |= 0x10;
  ReleaseAllResources(e, write);
  PutToQ_Bottom(e, &write->hdr, kQueueParked, 0);
  held(e).SubmitRAID = nullptr;
  ASSERT_TRUE(h.port().resetBus(0));
  EXPECT_TRUE(os->completed());
  EXPECT_EQ(os->srb.SrbStatus, 0x0E);
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 0u);
  EXPECT_EQ(queueLength(e, kQueueRequests, 0), free);
  EXPECT_EQ(e.adapters[0].configuration.blConfigDoneFlag, 1);
  EXPECT_FALSE(e.adapters[0].chores.blChoresToDo & 0x10);
}

}  // namespace
