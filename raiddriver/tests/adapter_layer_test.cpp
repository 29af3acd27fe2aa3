/*
 * Drives the driver's adapter layer through a simulated port driver and checks both ends: the SRB
 * status the system sees and the REQ the engine gets. Many tests replace the engine's SubmitRAID
 * hook, either answering at once or holding the requests, so that the test decides when a slot
 * returns. Requests are submitted to the port, started by pump() or run(), and end through
 * LoadStatus followed by RAID_Return. Other tests cover sleep and wake, reset, interrupts, the
 * initialisation record and the pseudo device; several finish by checking that lTaskCount is back
 * at zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/miniport/adapter_layer.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/management/console_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using kalvport::testing::DriverHarness;
using kalvport::testing::FakeController;
using kalvport::testing::HarnessOptions;
using kalvport::testing::held;
using kalvport::testing::makeDisk;
using platform::scsiport::RequestBlock;
using sim::raid::ControllerConfig;

namespace {

// An engine that answers every request at once with success, noting what reached it.
void answerAll(Engine& e, std::vector<REQ*>* seen = nullptr) {
  // The request is returned inside the submission itself, so nothing is left for the test to
  // finish. When seen is given, it has to outlive the engine's use of this hook.
  held(e).SubmitRAID = [&e, seen](REQ* r) {
    if (seen) seen->push_back(r);
    LoadStatus(r, kSenseSuccess);
    RAID_Return(e, r);
  };
}

// An engine that keeps every request until the test returns it.
void holdAll(Engine& e, std::vector<REQ*>& held) {
  // The qualified name is needed because the parameter held hides the function of the same name.
  kalvport::testing::held(e).SubmitRAID = [&held](REQ* r) { held.push_back(r); };
}

std::vector<std::unique_ptr<RequestBlock>> submitMany(DriverHarness& h, int n) {
  std::vector<std::unique_ptr<RequestBlock>> rs;
  for (int i = 0; i < n; ++i) {
    // The blocks live on the heap, so the SRB addresses that the port and the engine work with
    // stay the same when the vector grows or is returned. The caller has to keep the vector until
    // the requests have ended.
    rs.push_back(RequestBlock::scsi(0, 0, {0x00}));
    h.port().submit(0, *rs.back());
  }
  return rs;
}

// The channels whose enclosure record was refreshed, in order: each refresh
// reads its enclosure's status.
const std::string kStatusRead = "CAM_Get_Enclosure_Status ";
std::vector<UCHAR> enclosureRefreshes(const FakeController& f) {
  std::vector<UCHAR> channels;
  for (const auto& l : f.log) {
    // rfind with position 0 gives 0 when the line starts with the prefix, so the negation selects
    // the matching lines; the number after the prefix is the channel.
    if (!l.rfind(kStatusRead, 0)) channels.push_back(UCHAR(std::stoi(l.substr(kStatusRead.size()))));
  }
  return channels;
}

void finish(Engine& e, REQ* r) {
  // RAID_Return ends the request with the status it finds, so the status has to be loaded before
  // it.
  LoadStatus(r, kSenseSuccess);
  RAID_Return(e, r);
}

TEST(AdapterLayer, StartIoRoutesEachFunction) {
  struct Case {
    const char* name;
    UCHAR function;
    bool reachesEngine;
    UCHAR cdbSeen;
    UCHAR status;
  };
  // Shutdown and flush reach the engine as SYNCHRONIZE CACHE (0x35), although the test sets the
  // first CDB byte to 0; a plain execute keeps its 0x00. The other functions end without the
  // engine.
  const Case cases[] = {
      {"execute", SRB_FUNCTION_EXECUTE_SCSI, true, 0x00, SRB_STATUS_SUCCESS},
      {"io control", SRB_FUNCTION_IO_CONTROL, false, 0, SRB_STATUS_INVALID_REQUEST},
      {"shutdown", SRB_FUNCTION_SHUTDOWN, true, 0x35, SRB_STATUS_SUCCESS},
      {"flush", SRB_FUNCTION_FLUSH, true, 0x35, SRB_STATUS_SUCCESS},
      {"abort", SRB_FUNCTION_ABORT_COMMAND, false, 0, SRB_STATUS_ABORT_FAILED},
      {"reset bus", SRB_FUNCTION_RESET_BUS, false, 0, SRB_STATUS_SUCCESS},
      {"claim device", 0x01, false, 0, SRB_STATUS_INVALID_REQUEST},
      {"unknown", 0x20, false, 0, SRB_STATUS_INVALID_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for every case, so that the counts checked below start from zero.
    DriverHarness h;
    h.start();
    std::vector<REQ*> seen;
    answerAll(h.engine(), &seen);
    unsigned controls = 0;
    // The status the table expects for the I/O control is the one this stub sets, so the case
    // shows that the hook is called once and its answer passed on.
    held(h.engine()).SRB_IO_ConTrol_Proc = [&controls](HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK srb) {
      ++controls;
      srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
      return BOOLEAN(FALSE);
    };
    auto r = RequestBlock::function(c.function);
    r->srb.Cdb[0] = 0x00;
    h.run(*r);
    EXPECT_EQ(r->srb.SrbStatus, c.status);
    EXPECT_EQ(seen.size(), c.reachesEngine ? 1u : 0u);
    if (c.reachesEngine) {
      EXPECT_EQ(seen[0]->cdb[0], c.cdbSeen);
    }
    EXPECT_EQ(controls, c.function == SRB_FUNCTION_IO_CONTROL ? 1u : 0u);
    EXPECT_EQ(readLe32(r->extension().data() + 256), 0u);
    // A flush sends the engine the same 0x35 as a shutdown, but only the shutdown may close the
    // enclosures.
    EXPECT_EQ(h.fake().count("CAM_CloseSATAEnclosure"), c.function == SRB_FUNCTION_SHUTDOWN ? 1u : 0u);
    EXPECT_EQ(h.port().completions().size(), 1u);
    EXPECT_EQ(h.engine().admission.lTaskCount, 0u);
  }
}

TEST(AdapterLayer, AddressesTheAdapterDoesNotHaveNeverReachTheEngine) {
  HarnessOptions o;
  // With the port's own address check off, the bad addresses get as far as the adapter layer,
  // which has to refuse them itself with a status that names the wrong part.
  o.port.checkAddresses = false;
  DriverHarness h(o);
  h.start();
  std::vector<REQ*> seen;
  answerAll(h.engine(), &seen);
  struct Case {
    UCHAR path, target, lun, status;
  };
  for (Case c : {Case{1, 0, 0, SRB_STATUS_INVALID_PATH_ID}, Case{0, 4, 0, SRB_STATUS_INVALID_TARGET_ID},
                 Case{0, 200, 0, SRB_STATUS_INVALID_TARGET_ID}, Case{0, 0, 9, SRB_STATUS_INVALID_LUN}}) {
    auto r = RequestBlock::scsi(c.target, c.lun, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
    r->srb.PathId = c.path;
    h.run(*r);
    EXPECT_EQ(r->srb.SrbStatus, c.status);
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(h.engine().admission.lTaskCount, 0u);
}

// A request that moves on to a new slot takes the last free one; when its old
// slot returns, that slot is free again and the port is told, so the request
// turned away busy meanwhile is sent again.
TEST(AdapterLayer, TheOldSlotOfARequestMovedIntoTheLastFreeSlotLetsTheNextRequestIn) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  HW_DEVICE_EXTENSION* ext = h.ext(0);
  std::vector<REQ*> held;
  holdAll(e, held);
  // Fifteen requests leave one of the sixteen slots free, and the move below takes it.
  auto rs = submitMany(h, 15);
  h.port().pump();
  ASSERT_EQ(held.size(), 15u);
  PSCSI_REQUEST_BLOCK movedSrb = held[0]->ownerSrb;
  USHORT slot = 0;
  ASSERT_TRUE(blFindResource(e, ext, movedSrb, &slot));
  REQ* moved = &ext->Req[slot];
  // From here the SRB belongs to the new slot. Returning held[0] gives back the old slot without
  // completing the SRB, which ends when moved is finished; were it completed both times, the port
  // would count 17 completions and not 16.
  ConvertRaidREQ(e, ext, movedSrb, moved);
  auto late = RequestBlock::scsi(0, 0, {0x00});
  h.port().submit(0, *late);
  h.port().pump();
  ASSERT_EQ(held.size(), 15u);
  ASSERT_EQ(late->state(), RequestBlock::State::Queued);
  finish(e, held[0]);
  h.port().pump();
  EXPECT_EQ(held.size(), 16u);
  EXPECT_NE(late->state(), RequestBlock::State::Queued);
  finish(e, moved);
  // Starts at 1 because held[0] has already been returned; held[15] is the late request.
  for (std::size_t i = 1; i < held.size(); ++i) finish(e, held[i]);
  EXPECT_TRUE(h.port().runUntilComplete());
  EXPECT_EQ(h.port().completions().size(), 16u);
  for (const auto& r : rs) EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(late->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(e.admission.lTaskCount, 0u);
}

TEST(AdapterLayer, SixteenRequestsInFlightAndTheNextWaitsForAFreeSlot) {
  DriverHarness h;
  h.start();
  std::vector<REQ*> held;
  holdAll(h.engine(), held);
  auto rs = submitMany(h, 17);
  // Read after the submissions, so that the difference below counts what the pump causes.
  unsigned noticesBefore = h.port().nextRequestNotices(0);
  h.port().pump();
  EXPECT_EQ(held.size(), 16u);
  EXPECT_EQ(h.engine().admission.lTaskCount, 16u);
  // The next-request notice came after each start that left a slot free.
  EXPECT_EQ(h.port().nextRequestNotices(0) - noticesBefore, 15u);
  EXPECT_EQ(rs[16]->state(), RequestBlock::State::Queued);
  // Index 3 shows that the wait ends with any returned slot, not just the oldest. The loop below
  // skips it, because a REQ may be returned once.
  finish(h.engine(), held[3]);
  h.port().pump();
  EXPECT_EQ(held.size(), 17u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i != 3) finish(h.engine(), held[i]);
  }
  EXPECT_TRUE(h.port().runUntilComplete());
  EXPECT_EQ(h.port().completions().size(), 17u);
  EXPECT_EQ(h.engine().admission.lTaskCount, 0u);
}

TEST(AdapterLayer, TheSeventeenthRequestIsBusyAndRetried) {
  HarnessOptions o;
  // The port now sends without waiting for the next-request notice, so the seventeenth request
  // reaches the driver with no slot free and comes back busy, where the test above leaves it
  // queued in the port.
  o.port.waitForNextRequest = false;
  DriverHarness h(o);
  h.start();
  std::vector<REQ*> held;
  holdAll(h.engine(), held);
  auto rs = submitMany(h, 17);
  h.port().pump();
  EXPECT_EQ(held.size(), 16u);
  EXPECT_EQ(rs[16]->busyRetries(), 1u);
  EXPECT_FALSE(rs[16]->completed());
  finish(h.engine(), held[0]);
  h.port().pump();
  ASSERT_EQ(held.size(), 17u);
  // Comparing SRB addresses proves that the slot went to the request that had been turned away.
  EXPECT_EQ(held[16]->ownerSrb, &rs[16]->srb);
  for (std::size_t i = 1; i < held.size(); ++i) finish(h.engine(), held[i]);
  EXPECT_TRUE(h.port().runUntilComplete());
  for (auto& r : rs) EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// START STOP UNIT with the start bit in byte 4 clear, which asks the drive to stop.
std::unique_ptr<RequestBlock> stop() { return RequestBlock::scsi(0, 0, {0x1B, 0, 0, 0, 0x00, 0}); }
// Reads one block at LBA 0, which matches the 512-byte buffer.
std::unique_ptr<RequestBlock> read10() { return RequestBlock::scsi(0, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512); }

TEST(AdapterLayer, AStopSendsTheAdapterToSleepAndTheNextRequestWakesIt) {
  DriverHarness h;
  h.start();
  FakeController& fake = h.fake();
  std::vector<std::string> reInitsWhenSeen;
  // Each entry pairs the decimal opcode with the number of re-initialisations made by the time the
  // engine sees it: 27 is the stop (0x1B) and 40 the read (0x28). Recording it inside the hook is
  // what proves the order, since a count taken after the run could not.
  held(h.engine()).SubmitRAID = [&](REQ* r) {
    reInitsWhenSeen.push_back(std::to_string(r->cdb[0]) + ":" + std::to_string(fake.count("CAM_ReInit")));
    finish(h.engine(), r);
  };
  auto s1 = stop();
  h.run(*s1);
  EXPECT_TRUE(h.engine().adapterLayer.SystemFlag & kSystemAsleep);
  auto s2 = stop();
  h.run(*s2);  // a second stop does not wake
  EXPECT_EQ(fake.count("CAM_ReInit"), 0u);
  auto r = read10();
  h.run(*r);
  EXPECT_FALSE(h.engine().adapterLayer.SystemFlag & kSystemAsleep);
  // The controllers were re-initialised before the read reached the engine.
  EXPECT_EQ(reInitsWhenSeen, (std::vector<std::string>{"27:0", "27:0", "40:1"}));
  // The ATA command timeout stands at 360 after the sleep and the wake-up, where the
  // initialisation test below finds 180 after a start. The controller's value and the saved copy
  // have to agree.
  EXPECT_EQ(fake.timeouts[0].Time[kAtaCommandTimeout], 360u);
  EXPECT_EQ(h.ext(0)->SavedTimeouts.Time[kAtaCommandTimeout], 360u);
  // The adapter is awake by now, so another read must not add a second re-initialisation.
  auto again = read10();
  h.run(*again);
  EXPECT_EQ(fake.count("CAM_ReInit"), 1u);
}

// A request sent while a stop's commands are still at the controllers
// finds them awake: waking them then (a re-initialisation) would drop those
// commands, and the stop would never end. The wake-up waits for a request
// that finds the controllers idle.
TEST(AdapterLayer, ARequestBesideAStopLeavesTheStopsCommandsAlone) {
  for (const std::string& backend : kalvport::testing::diskBackendNames()) {
    SCOPED_TRACE(backend);
    kalvport::testing::EngineRig rig(backend, {{0, 0, 1u << 16}});
    rig.defineDiskArray(0, 0, 0, 0, 1u << 16);
    auto s = stop();
    auto beside = RequestBlock::scsi(1, 0, {0x00});  // a target without an array
    // Both requests are submitted before the machine runs, so the second arrives while the stop is
    // still under way.
    rig.h().port().submit(0, *s);
    rig.h().port().submit(0, *beside);
    ASSERT_TRUE(rig.h().port().runUntilComplete(60'000'000)) << "every request ends";
    EXPECT_EQ(s->srb.SrbStatus, SRB_STATUS_SUCCESS);
    // The request beside the stop must not use up the wake-up: the asleep flag is still set here,
    // and the read that follows clears it.
    EXPECT_TRUE(rig.e().adapterLayer.SystemFlag & kSystemAsleep) << "still to be woken";
    auto r = read10();
    rig.run(*r);
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_FALSE(rig.e().adapterLayer.SystemFlag & kSystemAsleep);
  }
}

TEST(AdapterLayer, WakingReinitialisesOnlyTheControllersFound) {
  // Two controllers counted, the first refused (chip 0x16 without byte 0x90):
  // waking must not touch an adapter record that was never filled.
  HarnessOptions o;
  o.controllers = 0;
  o.fakeController = false;
  o.machine = [](sim::raid::Hardware& hw) {
    ControllerConfig refused = ControllerConfig::standard(0);
    // This device ID makes the driver turn the first controller down, so two are counted as
    // present while the port has one adapter. A loop over the present count would therefore reach
    // the unfilled record.
    refused.deviceId = sim::raid::kFamilyDeviceIds[6];
    hw.addController(refused);
    hw.addController(ControllerConfig::standard(1));
  };
  DriverHarness h(o);
  h.start();
  ASSERT_EQ(h.engine().entry.gAdapterPresent, 2u);
  ASSERT_EQ(h.port().adapterCount(), 1u);
  answerAll(h.engine());
  auto s = stop();
  h.run(*s);
  auto* found = h.hw().controllers()[1];
  // Cleared after the stop, so that the trace holds just what the read and its wake-up do.
  found->clearTrace();
  auto r = read10();
  EXPECT_NO_THROW(h.run(*r));
  bool restored = false;
  // A write to offset 0x48 is taken as the sign that waking restored this controller.
  for (const auto& access : found->trace()) restored = restored || (access.write && access.offset == 0x48);
  EXPECT_TRUE(restored);
  // The refused controller's trace was not cleared by the test, so an empty one covers the start
  // as well as the wake-up.
  EXPECT_TRUE(h.hw().controllers()[0]->trace().empty());
}

TEST(AdapterLayer, ShutdownAndStopPauseTheRunningChoreBeforeTheEngineSeesThem) {
  for (UCHAR function : {SRB_FUNCTION_SHUTDOWN, SRB_FUNCTION_EXECUTE_SCSI}) {
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    ENGINE_EVENT rebuild{};
    editAdapterConsole(e, 0).RebulidFlag = 1;
    // Array 1 has a real event and array 2 the shared marker. The expected order holds one pause,
    // for array 1, so the marker must not be taken for a running chore.
    editChores(e).p_evMaintenanceEvent[1] = &rebuild;
    editChores(e).p_evMaintenanceEvent[2] = Engine::maintenanceMarker();
    std::vector<std::string> order;
    held(e).Stoppauserebuild_sync_conv = [&](UCHAR array, UCHAR stop) {
      order.push_back("pause " + std::to_string(array) + " " + std::to_string(stop));
    };
    held(e).SubmitRAID = [&](REQ* r) {
      // The line is built when the engine receives the request, so it captures whether the stop
      // bit was already set and the enclosures already closed at that moment.
      order.push_back("engine, stop bit " + std::to_string(rebuild.flags & kEventStop) + ", enclosures closed " +
                      std::to_string(h.fake().count("CAM_CloseSATAEnclosure")));
      finish(e, r);
    };
    auto r = function == SRB_FUNCTION_SHUTDOWN ? RequestBlock::function(function) : stop();
    h.run(*r);
    std::string closed = function == SRB_FUNCTION_SHUTDOWN ? "1" : "0";
    EXPECT_EQ(order, (std::vector<std::string>{"pause 1 0", "engine, stop bit 2, enclosures closed " + closed}));
    // The marker is shared by whatever entries hold it, so a stop bit left on it would show up in
    // all of them.
    EXPECT_EQ(Engine::maintenanceMarker()->flags, 0);
  }
}

TEST(AdapterLayer, StopMaintenenceAnswersWhetherThereWasNone) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  // TRUE means that nothing had to be stopped. The marker in entry 3 does not count, nor does the
  // event in entry 4, which is left untouched; a real event in entry 0 turns the answer to FALSE
  // and receives the stop flag. The entries stay in place from one call to the next.
  EXPECT_TRUE(StopMaintenence(e, h.ext(0)));
  editChores(e).p_evMaintenanceEvent[3] = Engine::maintenanceMarker();
  EXPECT_TRUE(StopMaintenence(e, h.ext(0)));
  ENGINE_EVENT other{};
  editChores(e).p_evMaintenanceEvent[4] = &other;  // adapter 1's array
  EXPECT_TRUE(StopMaintenence(e, h.ext(0)));
  EXPECT_EQ(other.flags, 0);
  ENGINE_EVENT mine{};
  editChores(e).p_evMaintenanceEvent[0] = &mine;
  EXPECT_FALSE(StopMaintenence(e, h.ext(0)));
  EXPECT_EQ(mine.flags, kEventStop);
}

TEST(AdapterLayer, AResetEndsParkedRequestsAndRestartsTheTimer) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  // The hook parks the request and does not return it, so nothing but the reset can end it.
  held(e).SubmitRAID = [&e](REQ* r) { PutToQ_Bottom(e, &r->hdr, kQueueParked, 0); };
  auto parked = read10();
  h.port().submit(0, *parked);
  h.port().pump();
  EXPECT_FALSE(parked->completed());
  std::size_t timerCallsBefore = h.port().timerCalls().size();
  auto reset = RequestBlock::function(SRB_FUNCTION_RESET_BUS);
  h.run(*reset);
  EXPECT_EQ(reset->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(parked->completed());
  // The parked request ends as cut off by a bus reset (0x0E), with SCSI status 0x22, command
  // terminated. The sense data is in fixed format with its valid bit set (0x70 + 0x80 = 0xF0), six
  // additional bytes, sense key 4 for a hardware error and additional code 0x44.
  EXPECT_EQ(parked->srb.SrbStatus, 0x0E);
  EXPECT_EQ(parked->srb.ScsiStatus, 0x22);
  EXPECT_EQ(parked->sense[0], 0xF0);
  EXPECT_EQ(parked->sense[2], 4);
  EXPECT_EQ(parked->sense[7], 6);
  EXPECT_EQ(parked->sense[12], 0x44);
  const auto& calls = h.port().timerCalls();
  // A timer call of zero cancels the pending timer and the next one arms it for two seconds. The
  // order matters, as the zero call coming last would leave the timer off.
  ASSERT_GE(calls.size(), timerCallsBefore + 2);
  EXPECT_EQ(calls[timerCallsBefore].microseconds, 0u);
  EXPECT_EQ(calls[timerCallsBefore + 1].microseconds, 2'000'000u);
  EXPECT_TRUE(h.port().timerArmed(0));
  // Two per channel: one from the start and one from the reset.
  for (UCHAR c = 0; c < 4; ++c) EXPECT_EQ(h.fake().count("CAM_InitATAChannel " + std::to_string(c)), 2u);
  EXPECT_TRUE(h.port().loggedErrors().empty());
  EXPECT_EQ(queueHead(e, kQueueParked, 0), nullptr);
}

TEST(AdapterLayer, AnInterruptBeforeAnyDiskIsNotClaimed) {
  {
    HarnessOptions o;
    o.fakeController = false;
    DriverHarness h(o);
    h.start();
    EXPECT_EQ(h.engine().adapterLayer.Device_Exist, 0);
    // The chip raises an interrupt while Device_Exist is still 0, so the driver has to leave it
    // unclaimed.
    h.hw().controllers()[0]->finishSequence(1);
    h.port().pump();
    EXPECT_EQ(h.port().unclaimedInterrupts(0), 1u);
    EXPECT_EQ(h.port().claimedInterrupts(0), 0u);
  }
  HarnessOptions o;
  o.controllers = 2;
  // Each controller has four channels, so channel 5 is channel 1 of the second one. Device_Exist
  // covers the engine as a whole and is set although the first controller has no disk.
  o.devices = [](FakeController& f) { f.addDevice(5, 0, makeDisk("D", "S", "F", 16383, 16, 63, 1000000)); };
  DriverHarness h(o);
  h.start();
  EXPECT_EQ(h.engine().adapterLayer.Device_Exist, 1);
  h.fake().isr = [&](UCHAR) {
    h.hw().controllers()[1]->mmioRead(0x40, 4);  // serviced: the line drops
    return UCHAR(1);
  };
  h.hw().controllers()[1]->finishSequence(1);
  h.port().pump();
  // The interrupt of the second controller calls CAM_ISR with 2 and leaves the first one's
  // handler, called with 1, alone.
  EXPECT_EQ(h.fake().count("CAM_ISR 2"), 1u);
  EXPECT_EQ(h.fake().count("CAM_ISR 1"), 0u);
  EXPECT_EQ(h.port().claimedInterrupts(1), 1u);
}

TEST(AdapterLayer, InitialisationWritesTheDeviceRecordsAndPresenceBytes) {
  HarnessOptions o;
  o.devices = [](FakeController& f) {
    f.addDevice(0, 0, makeDisk("Disk Model Number One", "SN-0001", "FW-1.00", 16383, 16, 63, 80000000));
    DEV_INFO second = makeDisk("Second", "SN-2", "2.00", 1024, 255, 63, 0x12345678);
    second.CapacityHigh = 0xBEEF;
    // The second disk differs on purpose: its UdmaMode is 0, so the bytes at offset 176 of its
    // record stay zero where the first disk has 5, and its CapacityHigh fills the word at offset
    // 122.
    second.UdmaMode = 0;
    f.addDevice(2, 1, second);
    f.setEnclosure(2, 0x22);
  };
  DriverHarness h(o);
  h.start();
  const std::vector<UCHAR> idle = enclosureRefreshes(h.fake());
  for (UCHAR channel : idle) EXPECT_EQ(channel, 2);
  unsigned idleChecks = unsigned(idle.size());
  const auto& bytes = h.engine().adapters[0].found.g_AdapterExtension.bytes();
  // The expected record, written from the record's layout.
  std::array<UCHAR, 1528> expected{};
  // Numbers are stored low byte first, so put32 writes the low half before the high half.
  auto put16 = [&](std::size_t at, unsigned v) {
    expected[at] = UCHAR(v);
    expected[at + 1] = UCHAR(v >> 8);
  };
  auto put32 = [&](std::size_t at, ULONG v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  // Copies no terminator and at most n bytes, so a short text is followed by the zeros already in
  // the array.
  auto text = [&](std::size_t at, const char* s, std::size_t n) { std::memcpy(&expected[at], s, std::min(n, std::strlen(s))); };
  put32(0, 0xD000);
  put32(4, 0xD040);
  put32(8, 0xD080);
  // Taken from the record itself, so these four bytes are not checked by the comparison below.
  put32(12, bytes[12] | bytes[13] << 8 | bytes[14] << 16 | ULONG(bytes[15]) << 24);
  put32(16, 0xD0C0);
  put32(36, 11);
  put32(40, 9);
  put32(44, 0xFEA00000);
  put32(72, 4);
  // Device records begin at byte 76 and take 178 bytes each, indexed by channel * 2 + device.
  // Channel 2, device 1 is therefore record 5, at 76 + 890 = 966.
  std::size_t r0 = 76;
  put16(r0 + 2, 16383);
  put16(r0 + 6, 16);
  put16(r0 + 12, 63);
  text(r0 + 20, "SN-0001", 20);
  text(r0 + 46, "FW-1.00", 8);
  text(r0 + 54, "Disk Model Number One", 22);
  expected[r0 + 103] = 4;
  // The capacity is split into 16-bit words, low word first: 80000000 is 0x04C4B400, so 0xB400
  // goes to offset 118 and 0x04C4 to offset 120.
  put16(r0 + 118, 80000000 & 0xFFFF);
  put16(r0 + 120, 80000000 >> 16);
  put16(r0 + 126, 2);
  put16(r0 + 176, 5);
  std::size_t r5 = 76 + 5 * 178;  // channel 2, device 1
  put16(r5 + 2, 1024);
  put16(r5 + 6, 255);
  put16(r5 + 12, 63);
  text(r5 + 20, "SN-2", 20);
  text(r5 + 46, "2.00", 8);
  text(r5 + 54, "Second", 22);
  expected[r5 + 103] = 4;
  put16(r5 + 118, 0x5678);
  put16(r5 + 120, 0x1234);
  put16(r5 + 122, 0xBEEF);
  put16(r5 + 126, 2);
  // One presence byte per device index: 1500 + 0 and 1500 + 5.
  expected[1500] = 1;
  expected[1505] = 1;
  // The expected array starts as zeros, so this also fails on a stray value in a byte that was not
  // listed above.
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
  EXPECT_EQ(h.engine().adapterLayer.Device_Exist, 1);
  EXPECT_EQ(idleChecks, 0u);  // device 1 of a channel is never tied to its enclosure
  EXPECT_EQ(h.fake().timeouts[0].Time[kAtaCommandTimeout], 180u);
  EXPECT_EQ(h.ext(0)->SavedTimeouts.Time[kAtaCommandTimeout], 180u);
  EXPECT_EQ(h.ext(0)->SavedTimeouts.Time[kAtapiCommandTimeout], 360u);
  EXPECT_EQ(h.engine().chores.RebuildRate, 1u);
  EXPECT_EQ(h.engine().adapters[0].requests.IsCardInitialize, 1);
  EXPECT_EQ(h.engine().tables.blDiskFlag[0] & 1, 1);
  EXPECT_EQ(h.engine().tables.blDiskFlag[5] & 1, 1);
  EXPECT_EQ(h.engine().tables.blDiskFlag[1] & 1, 0);
}

TEST(AdapterLayer, InitialisationWalksTheChannelsAndLightsTheEnclosures) {
  HarnessOptions o;
  o.devices = [](FakeController& f) {
    f.addDevice(1, 0, makeDisk("A", "1", "1", 100, 16, 63, 100000));
    f.setEnclosure(1, 0x10);
    f.setChannelPresent(3, true);
  };
  DriverHarness h(o);
  h.start();
  const std::vector<UCHAR> idle = enclosureRefreshes(h.fake());
  std::vector<std::string> walk;
  for (const auto& l : h.fake().log) {
    // rfind gives a nonzero result when the line does not start with the prefix, so a line is kept
    // when it starts with none of the four.
    if (l.rfind("CAM_GetInfo", 0) && l.rfind("CAM_Init ", 0) && l.rfind("CAM_SetTimeoutTime", 0) &&
        l.rfind(kStatusRead, 0))
      walk.push_back(l);
  }
  // The disk on channel 1 is device 1 * 2 + 0 = 2, and its LED calls come before device 3 is
  // tried. Channels 0 and 2 have nothing present, so no device is enumerated there; channel 3 is
  // present without disks, so both 6 and 7 are tried.
  EXPECT_EQ(walk, (std::vector<std::string>{
                      "CAM_InitSATAEnclosure 0",
                      "CAM_InitATAChannel 0", "CAM_EnumATAChannel 0", "CAM_EnumEnclosure 0",
                      "CAM_InitATAChannel 1", "CAM_EnumATAChannel 1", "CAM_EnumEnclosure 1",
                      "CAM_EnumATADevice 2", "CAM_CtrlLED 1 3,255,2", "CAM_CtrlLED 1 1,255,1", "CAM_CtrlLED 1 3,2,4",
                      "CAM_EnumATADevice 3",
                      "CAM_InitATAChannel 2", "CAM_EnumATAChannel 2", "CAM_EnumEnclosure 2",
                      "CAM_InitATAChannel 3", "CAM_EnumATAChannel 3", "CAM_EnumEnclosure 3",
                      "CAM_EnumATADevice 6", "CAM_EnumATADevice 7",
                      "CAM_InitWithoutDiskSATAEnclosures 0 2,255,2", "CAM_InitWithoutDiskSATAEnclosures 0 0,255,2"}));
  // Device 0 of a channel is tied to its enclosure, so one status read appears here, where the
  // test above expects none for device 1.
  EXPECT_EQ(idle, std::vector<UCHAR>{1});
  EXPECT_EQ(h.engine().adapterLayer.DeviceInfo[2].Enclosure, h.fake().BOXConfig(1));
}

TEST(AdapterLayer, TheAdapterStateEntryDoesNothing) {
  DriverHarness h;
  h.start();
  // auto takes a copy here; a reference to the live record would compare equal to itself whatever
  // the calls did.
  auto before = h.engine().adapters[0].found.g_AdapterExtension.bytes();
  EXPECT_TRUE(RaidAdapterState(h.engine(), h.ext(0), nullptr, TRUE));
  EXPECT_TRUE(RaidAdapterState(h.engine(), h.ext(0), nullptr, FALSE));
  EXPECT_EQ(before, h.engine().adapters[0].found.g_AdapterExtension.bytes());
}

}  // namespace

namespace {

TEST(PseudoDevice, OnlyThePseudoDeviceAnswersWhileNoArrayIsReady) {
  struct Case {
    const char* name;
    UCHAR target, lun, evpd, allocation;
    UCHAR srbStatus, scsiStatus;
    ULONG bytes;
  };
  // All cases run on one harness with a disk but no array, so the flags checked after the loop
  // show the combined effect. The failing case returns 0x84, which is the error status 0x04 with
  // the flag 0x80 for valid sense data.
  const Case cases[] = {
      {"standard, 36 bytes", 0, 0, 0, 36, SRB_STATUS_SUCCESS, 0, 36},
      {"standard, 4 bytes", 0, 0, 0, 4, SRB_STATUS_SUCCESS, 0, 4},
      {"standard, 96 bytes asked", 0, 0, 0, 96, SRB_STATUS_SUCCESS, 0, 48},
      // The member page: no members; no more than the buffer holds.
      {"vital product data", 0, 0, 1, 255, SRB_STATUS_SUCCESS, 0, 96},
      {"vital product data, short allocation", 0, 0, 1, 200, 0x84, 2, 0},
      {"another target", 1, 0, 0, 36, SRB_STATUS_SELECTION_TIMEOUT, 0, 0},
      {"another LUN", 0, 1, 0, 36, SRB_STATUS_SELECTION_TIMEOUT, 0, 0},
  };
  HarnessOptions o;
  o.devices = [](FakeController& f) { f.addDevice(0, 0, makeDisk("D", "S", "F", 100, 16, 63, 100800)); };
  DriverHarness h(o);
  h.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RequestBlock::scsi(c.target, c.lun, {0x12, c.evpd, c.evpd ? UCHAR(0xC0) : UCHAR(0), 0, c.allocation, 0}, 96);
    // The 0xEE filler lets the test find how much was written: the first such byte marks the end
    // of the answer, provided the answer itself holds no 0xEE.
    std::fill(r->data.begin(), r->data.end(), 0xEE);
    h.run(*r);
    EXPECT_EQ(r->srb.SrbStatus, c.srbStatus);
    EXPECT_EQ(r->srb.ScsiStatus, c.scsiStatus);
    std::size_t written = std::find(r->data.begin(), r->data.end(), 0xEE) - r->data.begin();
    EXPECT_EQ(written, c.bytes);
    if (c.bytes >= 36 && !c.evpd) {
      // Bytes 8 to 35 are the 8-byte vendor, 16-byte product and 4-byte revision fields of
      // standard INQUIRY data, padded with spaces.
      EXPECT_EQ(std::string(r->data.begin() + 8, r->data.begin() + 36), "Tessari 0+0 Pseudo      1.10");
      // The additional length follows the bytes returned, less the first four read as its own
      // header by the test: 36 gives 32 and 48 gives 44.
      EXPECT_EQ(r->data[4], c.bytes - 4);
    }
    if (c.evpd && c.bytes) {
      EXPECT_EQ(r->data[1], 0xC0);
      // The page length of 0xEC is 236, and with the four header bytes the page takes 240. An
      // allocation of 255 covers that and one of 200 does not, which matches the two page cases in
      // the table.
      EXPECT_EQ(r->data[3], 0xEC);
      EXPECT_EQ(r->data[4], 0);  // members
    }
    if (c.scsiStatus == 2) {
      // Sense key 5 is an illegal request, and 0x24 says that a field of the CDB is invalid.
      EXPECT_EQ(r->sense[2], 5);
      EXPECT_EQ(r->sense[12], 0x24);
    }
  }
  // The pseudo device's answer marks every present disk's block as not valid.
  EXPECT_EQ(h.engine().tables.blDiskFlag[0], 0x03);
  // Disk 1 is absent and its flags stay zero, while disk 0 has the second bit added to its
  // presence bit.
  EXPECT_EQ(h.engine().tables.blDiskFlag[1], 0x00);
  EXPECT_TRUE(h.engine().adapterLayer.SystemFlag & kSystemCompleted);
  EXPECT_EQ(h.engine().adapters[0].requests.Device_Inquiry_Success, 1);
}

}  // namespace
