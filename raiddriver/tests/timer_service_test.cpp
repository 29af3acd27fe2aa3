/*
 * Steps the engine's timer through simulated time and checks what falls due on which pass.
 * TimerFixture starts a driver and uses up the first short timer call, so later steps are whole
 * two-second passes, each taking 36 ticks off whatever is armed. Tests arm an engine event with
 * SubmitTimer or a controller routine with camTimer, or set console fields directly, then step
 * passes and look at run counts, timer slots, ring records or wake-ups. Chores and DPCs are plain
 * functions, so they report through file globals that a test must set or clear before stepping.
 */
#include <gtest/gtest.h>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/adapter/timer_service.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/engine/management/console_edit.h"
#include "raiddriver/engine/base/driver_entry_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"
#include "raiddriver/engine/management/console_state_edit.h"

using namespace kalvport;
using kalvport::testing::DriverHarness;
using kalvport::testing::HarnessOptions;

namespace {

// Timer passes are counted from the first one, 18 ms after initialisation.
struct TimerFixture {
  // Because pass 1 is already spent here, loops below that count absolute pass numbers begin at 2.
  TimerFixture() {
    h.start();
    h.port().advance(18'000);  // pass 1
  }
  void passes(unsigned n) { h.passes(n); }
  DriverHarness h;
};

TEST(TimerService, TheFirstPassAfter18MsThenEveryTwoSeconds) {
  TimerFixture f;
  f.passes(3);
  std::vector<std::pair<ULONG, std::uint64_t>> calls;
  for (const auto& c : f.h.port().timerCalls()) calls.push_back({c.microseconds, c.atUs});
  // Each entry pairs the requested delay with the time of the request: the start asks for 18 ms at
  // time 0, then passes 1 to 4 each ask for the next 2 s, so three further passes leave five
  // calls.
  EXPECT_EQ(calls, (std::vector<std::pair<ULONG, std::uint64_t>>{
                       {18'000, 0}, {2'000'000, 18'000}, {2'000'000, 2'018'000}, {2'000'000, 4'018'000},
                       {2'000'000, 6'018'000}}));
  // Without a started controller the timer lets itself run out.
  editEntry(f.h.engine()).g_AdapterStarted = 0;
  // The call armed before the flag was cleared still comes due; what must not happen is that its
  // pass arms another.
  f.passes(2);
  EXPECT_FALSE(f.h.port().timerArmed(0));
}

std::vector<unsigned>* gChoreRuns;
unsigned gPass;
// Has the chore table's signature, with no room for a test context, so the pass number and the
// result list come from the globals above. gChoreRuns must point at a live vector before a pass
// can reach this.
BOOLEAN recordChore(Engine&, ENGINE_EVENT*) {
  gChoreRuns->push_back(gPass);
  return TRUE;
}

TEST(TimerService, AnArmedEngineEventRunsItsChoreWhenItsTicksHaveGone) {
  struct Case {
    USHORT ticks;
    unsigned pass;
  };
  // Ticks round up to whole passes of 36: 36 is used up by the first pass, 37 leaves one tick for
  // the second, and 100 leaves 64, then 28, and runs on the third. Passes are counted from
  // SubmitTimer here, not from the start.
  for (Case c : {Case{30, 1}, Case{36, 1}, Case{37, 2}, Case{100, 3}}) {
    TimerFixture f;
    std::vector<unsigned> runs;
    gChoreRuns = &runs;
    Engine& e = f.h.engine();
    editChores(e).blBusybodies[2] = &recordChore;
    // The event lives on the stack and is handed over by address, so it has to outlast the passes
    // below.
    ENGINE_EVENT ev{};
    ev.type = 2;
    ev.ticks = c.ticks;
    SubmitTimer(e, &ev);
    for (gPass = 1; gPass <= 5; ++gPass) f.passes(1);
    EXPECT_EQ(runs, std::vector<unsigned>{c.pass}) << c.ticks;
    // Five passes outlast the longest case, and the chore does not submit the event again, so
    // nothing may remain armed.
    EXPECT_EQ(e.adapters[0].timerPass.g_pCurrentEvent, nullptr);
    EXPECT_EQ(e.adapters[0].timerPass.hTicksTillEvent, 0);
  }
  // No event arms nothing: the engine's own second tick stays armed.
  TimerFixture f;
  ENGINE_EVENT* armed = f.h.engine().adapters[0].timerPass.g_pCurrentEvent;
  SubmitTimer(f.h.engine(), nullptr);
  EXPECT_EQ(f.h.engine().adapters[0].timerPass.g_pCurrentEvent, armed);
}

struct Routine {
  Engine* e = nullptr;
  unsigned runs = 0;
  ULONG rearm = 0;
  // With rearm set, the routine calls camTimer for itself while its own expiry is still being
  // served, which tests that a slot can be taken again from inside a callback.
  static void run(void* self) {
    auto* r = static_cast<Routine*>(self);
    ++r->runs;
    if (r->rearm) camTimer(*r->e, 0, r->rearm, CamRoutine{&Routine::run, r});
  }
  // Function and object pointer together identify a timer: a later call with an equal pair
  // addresses the same entry, which is how ticks of zero can free it.
  CamRoutine routine() { return CamRoutine{&Routine::run, this}; }
};

TEST(TimerService, NineControllerTimersEachRunOnce) {
  TimerFixture f;
  Engine& e = f.h.engine();
  std::array<Routine, 10> rs;
  for (auto& r : rs) r.e = &e;
  // Delays cycle through 36, 72 and 108 ticks, so routines 0, 3 and 6 are due on pass 1. The tenth
  // call returns its routine like the others, so the return value does not tell whether a slot was
  // found.
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(camTimer(e, 0, 36 * (i % 3 + 1), rs[i].routine()), rs[i].routine());
  EXPECT_EQ(e.adapters[0].timerPass.delaytimer[8], 36u * 3);
  f.passes(1);
  std::array<unsigned, 10> after1{};
  for (unsigned i = 0; i < 10; ++i) after1[i] = rs[i].runs;
  EXPECT_EQ(after1, (std::array<unsigned, 10>{1, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
  f.passes(5);
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(rs[i].runs, 1u) << i;
  EXPECT_EQ(rs[9].runs, 0u);  // the tenth found the table full
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(e.adapters[0].timerPass.delaytimer[i], 0u);
}

TEST(TimerService, AControllerTimerMayArmItselfAgainAndTicksZeroFreesIt) {
  TimerFixture f;
  Engine& e = f.h.engine();
  Routine again, freed;
  again.e = freed.e = &e;
  again.rearm = 20;  // below one pass: due on the next
  // 50 ticks need two passes: 14 are left after the first, and the second runs the routine.
  camTimer(e, 0, 50, again.routine());
  camTimer(e, 0, 50, freed.routine());
  camTimer(e, 0, 0, freed.routine());
  f.passes(1);
  EXPECT_EQ(again.runs, 0u);
  f.passes(1);
  EXPECT_EQ(again.runs, 1u);
  f.passes(1);
  EXPECT_EQ(again.runs, 2u);
  EXPECT_EQ(freed.runs, 0u);
  // The run on the previous pass had already armed the timer once more, so one further run
  // follows; that one does not rearm, and the remaining passes add nothing.
  again.rearm = 0;
  f.passes(3);
  EXPECT_EQ(again.runs, 3u);
  // Adapter 1 has no controller here; its timers do not touch adapter 0's.
  camTimer(e, 7, 36, freed.routine());
  EXPECT_EQ(e.adapters[0].timerPass.delaytimer[0], 0u);
}

TEST(TimerService, EnclosuresAreCheckedAtPassSixtyThenEveryThirty) {
  TimerFixture f;
  // An enclosure on adapter 0's first channel, that answers no status: the
  // check reads it, and reads nothing else.
  f.h.fake().setEnclosure(0, 0);
  std::vector<unsigned> checks;
  for (unsigned pass = 2; pass <= 125; ++pass) {
    // Comparing the count before and after a single pass ties a status read to that pass and
    // leaves out any made earlier.
    std::size_t reads = f.h.fake().count("CAM_Get_Enclosure_Status 0");
    f.passes(1);
    if (f.h.fake().count("CAM_Get_Enclosure_Status 0") > reads) checks.push_back(pass);
  }
  EXPECT_EQ(checks, (std::vector<unsigned>{60, 90, 120}));
}

TEST(TimerService, ProgressIsReportedEveryThirtyPassesWhileAChoreRuns) {
  struct Case {
    UCHAR rebuild, sync, conexp;
    std::vector<unsigned> reports;
  };
  // The chore is noted as running after pass 1: the reports come 30 passes on, and 30 after that.
  const Case cases[] = {{0, 0, 0, {}}, {1, 0, 0, {31, 61}}, {0, 1, 0, {31, 61}}, {0, 0, 1, {31, 61}},
                        {1, 1, 0, {31, 61}}};
  for (const Case& c : cases) {
    TimerFixture f;
    Engine& e = f.h.engine();
    editAdapterConsole(e, 0).Device_Rebuild = c.rebuild;
    editAdapterConsole(e, 0).Device_Sync = c.sync;
    editAdapterConsole(e, 0).Device_ConExp = c.conexp;
    std::vector<unsigned> reports;
    // Large enough for a full ring, so one read can take whatever is waiting.
    std::vector<UCHAR> ring(kRingRecords * kLogEventBytes);
    ReadConsoleEvents(e, ring.data());  // what the start put there
    for (unsigned pass = 2; pass <= 70; ++pass) {
      f.passes(1);
      // The progress records the pass put in the console ring.
      for (ULONG i = 0, n = ReadConsoleEvents(e, ring.data()); i < n; ++i) {
        // Records are kLogEventBytes apart and begin with a little-endian event code. Other events
        // are skipped, and a pass that logged progress twice would appear twice, so the case with
        // two flags also shows that they share one report.
        if (readLe32(ring.data() + i * kLogEventBytes) == kEvProgress.code) reports.push_back(pass);
      }
    }
    EXPECT_EQ(reports, c.reports) << int(c.rebuild) << int(c.sync) << int(c.conexp);
  }
}

std::vector<ULONG> gDpcValues;
// The third argument points at the event ID; the value is copied when the DPC runs, so the test
// can compare it with g_EventID.
void managementDpc(PKDPC, PVOID, PVOID eventId, PVOID) { gDpcValues.push_back(*static_cast<ULONG*>(eventId)); }

TEST(TimerService, TheManagementProgramIsWokenByItsDpcBeforeItsEvent) {
  struct Case {
    const char* name;
    bool dpc, event, forged;
    unsigned dpcRuns;
    bool signalled;
  };
  const Case cases[] = {{"dpc only", true, false, false, 1, false},
                        {"event only", false, true, false, 0, true},
                        {"both: the dpc wins", true, true, false, 1, false},
                        {"a pointer the layer never made", false, false, true, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimerFixture f;
    Engine& e = f.h.engine();
    gDpcValues.clear();
    PKDPC dpc = f.h.port().createDpc(&managementDpc, nullptr);
    HANDLE event = f.h.port().createEvent();
    ULONG forgedDpc = 0;
    if (c.dpc) editConsole(e).g_Dpc = dpc;
    // Points at an ordinary local instead of an object from createDpc. The port must refuse it,
    // counted in refusedObjects, and leave the local at zero.
    if (c.forged) editConsole(e).g_Dpc = reinterpret_cast<PKDPC>(&forgedDpc);
    if (c.event) editConsole(e).fast_event = f.h.port().eventObject(event);
    editConsole(e).g_EventID = 0x1234;
    editAdapterConsole(e, 0).EventHappen = 1;
    f.passes(1);
    // The pass clears the flag in all four cases, even when the pointer is refused and nobody is
    // woken, so one happening leads to at most one attempt.
    EXPECT_EQ(e.adapters[0].console.EventHappen, 0);
    EXPECT_EQ(f.h.port().dpcRuns(dpc), c.dpcRuns);
    EXPECT_EQ(gDpcValues.size(), c.dpcRuns);
    if (c.dpcRuns) {
      EXPECT_EQ(gDpcValues[0], 0x1234u);
    }
    EXPECT_EQ(f.h.port().eventSignalled(event), c.signalled);
    EXPECT_EQ(f.h.port().refusedObjects().size(), c.forged ? 1u : 0u);
    EXPECT_EQ(forgedDpc, 0u);
    f.passes(1);  // nothing new: no second wake
    EXPECT_EQ(f.h.port().dpcRuns(dpc), c.dpcRuns);
  }
}

}  // namespace
