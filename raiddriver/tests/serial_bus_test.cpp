// The controller layer's serial bus on the simulated chip: polled transfers
// (acknowledged, not, timed out), the transfer queue and its routines, the
// LED encodings, the slot LEDs set at discovery, and the access indication
// with its coalescing, whose writes the simulated bus logs.
#include <gtest/gtest.h>

#include <vector>

#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/enclosure_registers.h"
#include "raiddriver/testing/cam_test_access.h"
#include "raiddriver/testing/chip_rig.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::ChipSetup;
using testing::simDisk;

// The default machine's shape: four disks in the four bays of one enclosure
// with a monitor chip.
ChipSetup inFourBays() {
  ChipSetup s;
  s.disks = {simDisk(0), simDisk(1), simDisk(2), simDisk(3)};
  sim::raid::EnclosureConfig e;
  e.name = "enclosure";
  s.enclosures = {e};
  return s;
}

// A write as the bus logged it: the address and the bytes after it.
struct Write {
  UCHAR address;
  std::vector<UCHAR> bytes;
  bool operator==(const Write&) const = default;
};
void PrintTo(const Write& w, std::ostream* out) {
  *out << "write 0x" << std::hex << int(w.address);
  for (UCHAR b : w.bytes) *out << " 0x" << int(b);
}

std::vector<Write> writes(ChipRig& rig) {
  std::vector<Write> out;
  for (const sim::raid::SerialTransfer& t : rig.chip().serialBus().transfers()) {
    if (!(t.address & 1)) out.push_back({t.address, t.written});
  }
  return out;
}

// Holds the bus as polled work does, so that queued entries wait.
struct HeldBus {
  explicit HeldBus(ChipRig& r) : rig(r) { rig.cam().takeSerialBus(0); }
  ~HeldBus() { rig.cam().releaseSerialBus(0); }
  ChipRig& rig;
};

I2C_REQUEST write(UCHAR address, UCHAR count = 1) {
  I2C_REQUEST e;
  e.Routine = &ControllerLayer::I2CNoOpReturn;
  e.Frame = address;
  e.Count = count;
  return e;
}

TEST(SerialBus, PolledTransfersAreAcknowledgedOrNotOrTimeOut) {
  ChipRig rig(inFourBays());
  ControllerLayer& cam = rig.cam();
  cam.takeSerialBus(0);
  // An enclosure's slot answers; an address nobody decodes does not.
  EXPECT_EQ(cam.CAM_SerialBusWriteDATAPolling(0, 0x00, 1) & chip::kSerialStatus, chip::kSerialDone);
  EXPECT_EQ(cam.CAM_SerialBusWriteDATAPolling(0, 0x90, 1) & chip::kSerialStatus, chip::kSerialFailed);
  UCHAR status = 0;
  EXPECT_EQ(cam.CAM_SerialBusReadDATAPolling(0, 0x00, 1, &status) & 0xFF, 0x1Fu);  // the kind byte
  EXPECT_EQ(status & chip::kSerialStatus, chip::kSerialDone);
  // A device that holds the bus: the poll gives up after its 2,048 reads.
  rig.chip().serialBus().holdBus(true);
  EXPECT_EQ(cam.CAM_SerialBusWriteDATAPolling(0, 0x00, 1) & chip::kSerialStatus, 0);
  cam.CAM_SerialBusReadDATAPolling(0, 0x20, 1, &status);
  EXPECT_EQ(status & chip::kSerialStatus, 0);
  rig.chip().serialBus().holdBus(false);
  EXPECT_EQ(cam.CAM_SerialBusWriteDATAPolling(0, 0x00, 1) & chip::kSerialStatus, chip::kSerialDone);
  cam.releaseSerialBus(0);
}

TEST(SerialBus, TheQueueHolds64AndARoutineOnlyEntryRunsFirst) {
  ChipRig rig(inFourBays());
  ControllerLayer& cam = rig.cam();
  rig.run(100'000);
  rig.chip().serialBus().clearTransfers();
  {
    HeldBus held(rig);
    cam.CAMInitI2CQ(0);
    ControllerLayerTestAccess(cam).markSerialBusBusy(0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(cam.PutToI2CQueue(0, write(0x06)), 1);
    I2C_REQUEST poll;
    poll.Routine = &ControllerLayer::Get_SataBox_Status;
    poll.Index = 2;
    ASSERT_EQ(cam.PutToI2CQueue(0, poll), 1);
    EXPECT_EQ(cam.GetFromI2CQueue(0), 64);  // in front of the head, which stepped back from 0
    EXPECT_EQ(cam.inspection().adapters[0].I2CQueueCurrent.Routine, &ControllerLayer::Get_SataBox_Status);
    // One without a routine leaves the bus free when its turn comes.
    cam.CAMInitI2CQ(0);
    ASSERT_EQ(cam.PutToI2CQueue(0, I2C_REQUEST{}), 1);
    EXPECT_EQ(cam.CAM_StartI2C(0), 1);
    EXPECT_EQ(cam.inspection().adapters[0].I2CBusy, 0);
    cam.CAMInitI2CQ(0);
    ControllerLayerTestAccess(cam).markSerialBusBusy(0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(cam.PutToI2CQueue(0, write(0x06)), 1) << i;
    EXPECT_EQ(cam.PutToI2CQueue(0, write(0x06)), 0);
    EXPECT_EQ(cam.PutToI2CQueue(0, poll), 0);         // full for routine-only entries too
    EXPECT_EQ(cam.PutToI2CQueue(2, write(0x06)), 0);  // no such adapter
  }
  // Released, the 64 go out one after the other, each from the last one's
  // completion interrupt.
  rig.run(100'000);
  EXPECT_EQ(writes(rig).size(), 64u);
  EXPECT_EQ(cam.inspection().adapters[0].I2CBusy, 0);
  for (const auto& t : rig.chip().serialBus().transfers()) EXPECT_TRUE(t.interrupt);
}

TEST(SerialBus, LedRequestsAreEncodedAsTheEnclosureTakesThem) {
  struct Case {
    const char* what;
    UCHAR kind;
    UCHAR request[2];
    std::vector<Write> sent;  // slot 1's addresses are 0x20 + offset
  };
  const std::vector<Case> cases = {
      {"status colour 2, pattern 0", LED_STATUS, {2, 0}, {{0x26, {}}, {0x32, {0x13}}}},
      {"status colour 0 alone", LED_STATUS, {0, 0xFF}, {{0x38, {}}}},
      {"status pattern 2 alone", LED_STATUS, {0xFF, 2}, {{0x32, {0x10}}}},
      {"status: an invalid colour ignores the request", LED_STATUS, {5, 0}, {}},
      {"status: an invalid pattern sends the colour", LED_STATUS, {4, 3}, {{0x2A, {}}}},
      {"activity mode 1, pattern 1", LED_ACTIVITY, {1, 1}, {{0x2C, {}}, {0x32, {0x02}}}},
      {"activity mode 0 alone", LED_ACTIVITY, {0, 0xFF}, {{0x2E, {}}}},
      {"activity: an invalid mode", LED_ACTIVITY, {2, 0}, {}},
      {"global: the slot's colour 3, pattern 1", LED_GLOBAL, {0xFF, 1}, {{0x36, {0x80}}}},
      {"global colour 4, pattern 0", LED_GLOBAL, {4, 0}, {{0x36, {0xF0}}}},
      {"global colour 2, the slot's pattern 2", LED_GLOBAL, {2, 0xFF}, {{0x36, {0x10}}}},
      {"global colour 0 whatever the pattern", LED_GLOBAL, {0, 7}, {{0x36, {0x00}}}},
      {"global: an invalid pattern", LED_GLOBAL, {3, 3}, {}},
      {"global: an invalid colour", LED_GLOBAL, {1, 0}, {}},
  };
  ChipRig rig(inFourBays());
  ControllerLayer& cam = rig.cam();
  rig.run(100'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControllerLayerTestAccess(cam).setSlotLeds(0, 1, 3, 2);
    rig.chip().serialBus().clearTransfers();
    UCHAR r[2] = {c.request[0], c.request[1]};
    UCHAR stored;
    {
      HeldBus held(rig);
      auto routine = &ControllerLayer::HDAccess_LEDI2CReturn;
      stored = c.kind == LED_STATUS   ? cam.CAM_SBOX_StatusLED(0, 1, r, routine)
               : c.kind == LED_GLOBAL ? cam.CAM_SBOX_GlobalLED(0, 1, r, routine)
                                      : cam.CAM_SBOX_ActiveLED(0, 1, r, routine);
      // Of two writes the first carries the no-op routine, the last the caller's.
      const auto& q = cam.inspection().adapters[0];
      unsigned n = (q.I2CQueueTail + kI2CQueueEntries - q.I2CQueueHead) % kI2CQueueEntries;
      ASSERT_EQ(n, c.sent.size());
      for (unsigned i = 0; i < n; ++i) {
        const I2C_REQUEST& e = q.CAM_I2CQueue[(q.I2CQueueHead + i) % kI2CQueueEntries];
        EXPECT_EQ(e.Routine, i + 1 == n ? routine : &ControllerLayer::I2CNoOpReturn);
        EXPECT_EQ(e.Index, 1);
        EXPECT_EQ(e.Kind, c.kind);
      }
    }
    EXPECT_EQ(stored, c.sent.empty() ? 0 : 1);
    rig.run(10'000);
    EXPECT_EQ(writes(rig), c.sent);
    if (c.kind == LED_GLOBAL && c.request[0] == 0xFF) {
      EXPECT_EQ(r[0], 3);  // filled in for the caller
    }
  }
  // The encodings on the enclosure itself.
  rig.chip().serialBus().clearTransfers();
  UCHAR status[3] = {2, 0, LED_STATUS}, global[3] = {0xFF, 1, LED_GLOBAL};
  cam.CAM_CtrlLED(1, status);
  cam.CAM_CtrlLED(1, global);
  rig.run(10'000);
  EXPECT_EQ(writes(rig), (std::vector<Write>{{0x26, {}}, {0x32, {0x13}}, {0x36, {0x20}}}));
  const sim::raid::BayLeds& leds = rig.chip().enclosure(1)->leds(1);
  EXPECT_EQ(leds.statusColour, 2);
  EXPECT_EQ(leds.statusPattern, 3);
  EXPECT_EQ(leds.global, 0x20);  // the slot's colour is 2 now
  EXPECT_EQ(cam.inspection().adapters[0].SBOXType[1].StatusColour, 2);
  EXPECT_EQ(cam.inspection().adapters[0].SBOXType[1].GlobalPattern, 1);
  // An invalid colour is not taken as the slot's.
  UCHAR invalid[3] = {9, 0xFF, LED_STATUS};
  cam.CAM_CtrlLED(1, invalid);
  EXPECT_EQ(cam.inspection().adapters[0].SBOXType[1].StatusColour, 2);
}

TEST(SerialBus, DiscoverySetsEachSlotsLedsAndTheAdapterLayerLightsTheBays) {
  ChipRig rig(inFourBays());
  rig.run(100'000);
  for (unsigned bay = 0; bay < 4; ++bay) {
    SCOPED_TRACE("bay " + std::to_string(bay));
    const sim::raid::BayLeds& leds = rig.chip().enclosure(bay)->leds(bay);
    // The slot initialisation: the global LED off, the status LED left
    // alone, activity mode 0 with pattern 2 (idle). Then the three commands
    // of a found disk: status colour 3, activity mode 1, the global LED in
    // colour 3 with pattern 2.
    EXPECT_EQ(leds.activityPattern, 0);  // code 0x00: pattern 2
    EXPECT_EQ(leds.statusPattern, 0xFF);
    EXPECT_EQ(leds.activityMode, 1);
    EXPECT_EQ(leds.statusColour, 3);
    EXPECT_EQ(leds.global, 0x40);
    const LED_SHADOW& activity = rig.cam().inspection().adapters[0].HDAccess_ActiveLED_Buffer[bay];
    EXPECT_EQ(activity.Sent[1], 2);
    EXPECT_EQ(activity.Sent[2], bay);
  }
}

TEST(SerialBus, AnEmptyBaysLedsAreTheSlotInitialisationsAndTheNoDiskCommands) {
  ChipSetup s = inFourBays();
  s.disks.pop_back();  // bay 3 stays empty
  ChipRig rig(s);
  rig.run(100'000);
  std::vector<Write> slot3;
  for (const sim::raid::SerialTransfer& t : rig.chip().serialBus().transfers()) {
    bool monitor = t.address == 0x62 || t.address == 0x64;
    if (!(t.address & 1) && t.address >= 0x60 && !monitor && !t.stopped) slot3.push_back({t.address, t.written});
  }
  // The global LED off (colour 0), the activity LED in mode 0 with pattern
  // 2 (the status LED left alone); then (2, 0xFF, 2) and (0, 0xFF, 2) for
  // a bay without a disk: status colour 2, then 0.
  EXPECT_EQ(slot3, (std::vector<Write>{{0x76, {0x00}}, {0x6E, {}}, {0x72, {0x00}}, {0x66, {}}, {0x78, {}}}));
  EXPECT_EQ(rig.chip().enclosure(3)->leds(3), (sim::raid::BayLeds{0, 0xFF, 0, 0, 0x00}));
}

struct AccessRig {
  AccessRig() : rig(inFourBays()) {
    rig.run(100'000);
    rig.chip().serialBus().clearTransfers();
  }
  void indicate(UCHAR on) { rig.cam().CAM_SBOX_HDAccess_LED(2, on); }
  std::vector<Write> sent() { return writes(rig); }
  const LED_SHADOW& shadow() { return rig.cam().inspection().adapters[0].HDAccess_ActiveLED_Buffer[2]; }
  ChipRig rig;
};

TEST(SerialBus, TheAccessIndicationKeepsOneWriteInFlightAndOneWaiting) {
  const Write busy{0x52, {0x03}}, idle{0x52, {0x00}};
  struct Case {
    const char* what;
    std::vector<UCHAR> switches;  // while the first write is in flight
    std::vector<Write> sent;
  };
  const Case cases[] = {
      {"on", {1}, {busy}},
      {"on, off: the off waits for the on's completion", {1, 0}, {busy, idle}},
      {"on, off, on: the waiting off is dropped", {1, 0, 1}, {busy}},
      {"on, off, off", {1, 0, 0}, {busy, idle}},
      {"off while idle: no change", {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccessRig r;
    for (UCHAR on : c.switches) r.indicate(on);
    r.rig.run(10'000);
    EXPECT_EQ(r.sent(), c.sent);
    EXPECT_EQ(r.shadow().InFlight, 0);
    EXPECT_EQ(r.shadow().Waiting, 0);
  }
  // A channel's work switches it: on as its sequence starts, off when it
  // falls idle.
  AccessRig r;
  auto buffer = r.rig.buffer(4096);
  r.rig.cam().CAM_SubmitATA(r.rig.data(2, 0x20, 100, buffer, true));
  r.rig.run(10'000);
  EXPECT_EQ(r.sent(), (std::vector<Write>{busy, idle}));
  EXPECT_EQ(r.rig.chip().enclosure(2)->leds(2).activityPattern, 0);
}

TEST(SerialBus, AnLedWriteTheFullQueueRefusesLeavesTheLedFree) {
  AccessRig r;
  ControllerLayer& cam = r.rig.cam();
  {
    HeldBus held(r.rig);
    unsigned stored = 0;
    while (stored < 100 && cam.PutToI2CQueue(0, write(0x06))) ++stored;
    ASSERT_LT(stored, 100u);
    r.indicate(1);  // refused: the queue is full
    EXPECT_EQ(r.shadow().InFlight, 0);
    cam.CAMInitI2CQ(0);
    ControllerLayerTestAccess(cam).markSerialBusBusy(0);
  }
  // The LED follows the channel again at once.
  r.indicate(1);
  r.rig.run(10'000);
  EXPECT_EQ(r.sent(), (std::vector<Write>{{0x52, {0x03}}}));
  EXPECT_EQ(r.shadow().InFlight, 0);
}

TEST(SerialBus, PolledWorkStopsAQueuedTransferAndSendsItAgainAfter) {
  AccessRig r;
  ControllerLayer& cam = r.rig.cam();
  r.indicate(1);  // a queued write now runs, its completion not yet in
  EXPECT_EQ(r.shadow().InFlight, 1);
  cam.takeSerialBus(0);
  EXPECT_TRUE(r.rig.chip().serialBus().transfers().back().stopped);
  EXPECT_EQ(cam.CAM_SerialBusWriteDATAPolling(0, 0x00, 1) & chip::kSerialStatus, chip::kSerialDone);
  EXPECT_EQ(r.shadow().InFlight, 1);  // not done: it was cut short
  cam.releaseSerialBus(0);
  r.rig.run(10'000);
  // Sent whole after the polled work, and only then complete.
  std::vector<Write> sent = r.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (Write{0x52, {0x03}}));
  EXPECT_FALSE(r.rig.chip().serialBus().transfers().back().stopped);
  EXPECT_EQ(r.shadow().InFlight, 0);
  EXPECT_EQ(r.rig.chip().enclosure(2)->leds(2).activityPattern, 3);
  EXPECT_EQ(cam.inspection().adapters[0].I2CBusy, 0);
  // A transfer that had ended acknowledged is complete: its routine runs.
  r.indicate(0);
  r.rig.chip().clock().advance(1000);  // ended, its interrupt not yet taken
  cam.takeSerialBus(0);
  EXPECT_EQ(r.shadow().InFlight, 0);
  cam.releaseSerialBus(0);
  r.rig.run(10'000);
  EXPECT_EQ(r.sent().size(), 4u);
}

}  // namespace
}  // namespace kalvport
