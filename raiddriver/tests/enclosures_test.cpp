// The drive enclosures on the simulated chip: serial-bus discovery by kind
// byte, the tying of slots to channels (by port, by the activity of the
// channel's drive), the readings and their conversions, the poll with its
// reading countdown, enclosures that fail, stop answering or answer
// nonsense, the parallel-ATA drive box (its register state, power, LED,
// drive changes and poll), the status the management interface reads, and
// the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "raiddriver/controller/enclosure_registers.h"
#include "raiddriver/controller/monitor_readings.h"
#include "raiddriver/testing/chip_rig.h"
#include "raiddriver/engine/adapter/adapter_edit.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::ChipSetup;
using testing::held;
using testing::simDisk;

constexpr unsigned kPollPasses = 5;  // 180 ticks in passes of 36

sim::raid::EnclosureConfig enclosure(unsigned bays = 4, bool monitor = true) {
  sim::raid::EnclosureConfig e;
  e.name = "enclosure";
  e.bays = bays;
  e.monitor = monitor;
  e.sensorSets = bays == 4 ? 3 : 1;
  return e;
}

ChipSetup fourDisks(std::vector<sim::raid::EnclosureConfig> enclosures) {
  ChipSetup s;
  s.disks = {simDisk(0), simDisk(1), simDisk(2), simDisk(3)};
  s.enclosures = std::move(enclosures);
  return s;
}

// Four single-bay enclosures, one in each slot.
std::vector<sim::raid::EnclosureConfig> singleBays(bool monitor, std::array<int, 4> ports = {0, 1, 2, 3}) {
  std::vector<sim::raid::EnclosureConfig> out;
  for (unsigned s = 0; s < 4; ++s) {
    sim::raid::EnclosureConfig e = enclosure(1, monitor);
    e.slot = s;
    e.ports = {ports[s], -1, -1, -1};
    out.push_back(e);
  }
  return out;
}

struct Readings {
  UCHAR reprobe = 0, noDrive = 0;
  std::array<SHORT, 3> temperatures{};
  std::array<ULONG, 3> fans{};
  ULONG mv3V3 = 0, mv5V = 0, mv12V = 0;
  bool operator==(const Readings&) const = default;
};
void PrintTo(const Readings& r, std::ostream* out) {
  *out << "no drive " << int(r.noDrive) << ", temperatures " << r.temperatures[0] << "/" << r.temperatures[1] << "/"
       << r.temperatures[2] << ", fans " << r.fans[0] << "/" << r.fans[1] << "/" << r.fans[2] << ", " << r.mv3V3 << "/"
       << r.mv5V << "/" << r.mv12V << " mV";
}

// What the management interface would read; none when the channel has no
// enclosure with readings.
std::optional<Readings> readings(ChipRig& rig, UCHAR channel) {
  std::array<UCHAR, boxstatus::kBytes> b{};
  if (!rig.cam().CAM_Get_Enclosure_Status(channel, b.data())) return std::nullopt;
  Readings r;
  r.reprobe = b[boxstatus::kReprobe];
  r.noDrive = b[boxstatus::kNoDrive];
  for (unsigned i = 0; i < 3; ++i) {
    r.temperatures[i] = boxstatus::temperatureOf(b.data(), i);
    r.fans[i] = boxstatus::fanOf(b.data(), i);
  }
  r.mv3V3 = readLe32(b.data() + boxstatus::kMillivolts3V3);
  r.mv5V = readLe32(b.data() + boxstatus::kMillivolts5V);
  r.mv12V = readLe32(b.data() + boxstatus::kMillivolts12V);
  return r;
}

// The default readings as the chip gives them with fan divisor 2 (a count
// of 1,350,000 / (rpm x 4), rounded): 35, 37.5 and 33 degrees; 4,800, 4,700
// and 4,650 rpm; 3,312, 5,026 and 12,038 mV (register 207, 187 and 198).
Readings defaults(unsigned sensors) {
  Readings r;
  r.temperatures = {70, sensors > 1 ? SHORT(75) : SHORT(0), sensors > 2 ? SHORT(66) : SHORT(0)};
  r.fans = {1'350'000 / (70 * 4), sensors > 1 ? 1'350'000u / (72 * 4) : 0, sensors > 2 ? 1'350'000u / (73 * 4) : 0};
  r.mv3V3 = 207 * 16;
  r.mv5V = 187 * 1344 / 50;
  r.mv12V = 198 * 608 / 10;
  return r;
}

// A read of the channel's disk completes without error.
void expectServed(ChipRig& rig, UCHAR channel) {
  auto buffer = rig.buffer(4096);
  rig.cam().CAM_SubmitATA(rig.data(channel, 0x20, 8, buffer, true));
  rig.run(10'000);
  ASSERT_FALSE(rig.done().empty());
  EXPECT_EQ(rig.done().back().Status, 0);
}

unsigned monitorOpenings(ChipRig& rig, UCHAR slot) {
  unsigned n = 0;
  for (const auto& t : rig.chip().serialBus().transfers()) n += t.address == slot * 0x20 + enclosure::kOpenMonitor;
  return n;
}

TEST(Enclosures, ReadingsConvertAsTheChipCountsThem) {
  struct Temperature {
    UCHAR high, low;
    bool nineBits;
    SHORT half;
  };
  const Temperature temperatures[] = {
      {0xF6, 0, false, -20},   {0x7F, 0, false, 254},    {0x80, 0, false, -256},
      {0x00, 0, false, 0},     {0xFF, 0x80, true, -1},   {0x33, 0x00, true, 102},
      {0x33, 0x80, true, 103}, {0x80, 0x00, true, -256}, {0x7F, 0x80, true, 255},
  };
  for (const Temperature& t : temperatures) {
    EXPECT_EQ(t.nineBits ? halfDegreesOf9(t.high, t.low) : halfDegreesOf8(t.high), t.half) << int(t.high);
  }
  struct Fan {
    UCHAR count, divisor;
    ULONG rpm;
  };
  const Fan fans[] = {{0, 2, 0}, {0x99, 2, 2205}, {255, 2, 1323}, {1, 0, 1'350'000}, {255, 7, 41}, {70, 2, 4821}};
  for (const Fan& f : fans) EXPECT_EQ(fanRpm(f.count, f.divisor), f.rpm) << int(f.count);
  struct Volt {
    UCHAR reading;
    ULONG (*convert)(UCHAR);
    ULONG mv;
  };
  const Volt volts[] = {{0xBA, millivolts5V, 4999}, {0xC5, millivolts12V, 11977}, {0xCF, millivolts3V3, 3312},
                        {0xFF, millivolts5V, 6854}, {0xFF, millivolts12V, 15504}, {0, millivolts12V, 0}};
  for (const Volt& v : volts) EXPECT_EQ(v.convert(v.reading), v.mv) << int(v.reading);
}

TEST(Enclosures, TheKindByteDecidesWhatDiscoveryFinds) {
  struct Case {
    const char* what;
    std::vector<sim::raid::EnclosureConfig> enclosures;
    UCHAR found;
    std::array<UCHAR, 4> kinds;  // the slots' kinds, 0 for none
    UCHAR sets;
  };
  auto withKind = [](UCHAR k) {
    sim::raid::EnclosureConfig e = enclosure();
    e.kindByte = k;
    return std::vector<sim::raid::EnclosureConfig>{e};
  };
  std::vector<sim::raid::EnclosureConfig> mixed = singleBays(true);
  mixed[1].monitor = false;
  const Case cases[] = {
      {"four bays, a chip, three sensor sets", withKind(0x1F), 1, {16, 16, 16, 16}, 3},
      {"four bays, a chip, two sensor sets", withKind(0x0B), 1, {16, 16, 16, 16}, 2},
      {"four bays, no chip", withKind(0x01), 1, {4, 4, 4, 4}, 2},
      {"sensor bits of no kind end the discovery", withKind(0x07), 0, {0, 0, 0, 0}, 0},
      {"single bays with a chip", singleBays(true), 1, {8, 8, 8, 8}, 1},
      {"single bays without", singleBays(false), 1, {2, 2, 2, 2}, 1},
      {"a slot of another kind ends it", mixed, 1, {8, 0, 0, 0}, 1},
      {"nothing on the bus", {}, 0, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipRig rig(fourDisks(c.enclosures));
    EXPECT_EQ(rig.cam().CAM_InitSATAEnclosure(0), c.found);
    for (unsigned s = 0; s < 4; ++s) {
      const SBOX_SLOT& slot = rig.cam().inspection().adapters[0].SBOXType[s];
      EXPECT_EQ((slot.Flags & SBOX_PRESENT) ? slot.Kind : 0, c.kinds[s]) << "slot " << s;
      if (c.kinds[s]) {
        EXPECT_EQ(slot.SensorSets, c.sets);
      }
    }
    rig.run(100'000);                             // the slots' LED writes go out
    EXPECT_EQ(rig.cam().inspection().adapters[0].I2CBusy, 0);  // and the bus is free again
  }
}

TEST(Enclosures, AFourBayEnclosureFillsNineReadingsAndASingleBayFive) {
  {
    ChipRig four(fourDisks({enclosure()}));
    for (UCHAR ch = 0; ch < 4; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const BOX_CONFIG& b = *four.cam().BOXConfig(ch);
      EXPECT_EQ(b.Kind, BOX_KIND_FOUR_MONITOR);
      EXPECT_EQ(b.Channel, UCHAR(ch << 4));  // enclosure 0, bay = port
      EXPECT_EQ(b.Bays, 4);
      EXPECT_EQ(b.Flags & (BOX_MONITOR | BOX_FOUR_BAYS), BOX_MONITOR | BOX_FOUR_BAYS);
      std::optional<Readings> r = readings(four, ch);
      ASSERT_TRUE(r);
      Readings expected = defaults(3);
      expected.reprobe = 1;  // set at enumeration, until the first poll
      EXPECT_EQ(*r, expected);
      // The adapter layer's record of the drive points at the enclosure.
      EXPECT_EQ(four.e().adapterLayer.DeviceInfo[ch * 2].Enclosure, four.cam().BOXConfig(ch));
    }
  }
  ChipRig single(fourDisks(singleBays(true)));
  std::optional<Readings> r = readings(single, 2);
  ASSERT_TRUE(r);
  Readings expected = defaults(1);
  expected.reprobe = 1;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(single.cam().BOXConfig(2)->Kind, BOX_KIND_SINGLE_MONITOR);
  EXPECT_EQ(single.cam().BOXConfig(2)->Channel, 2);  // the enclosure counter: one enclosure a slot
}

TEST(Enclosures, SensorsAreReadEveryThirdPollAndFollowAFault) {
  sim::raid::EnclosureConfig e = enclosure();
  e.faults.fanStops = 1;
  e.faults.fanStopsAfterUs = 5'000'000;  // after the start, before the first poll
  ChipRig rig(fourDisks({e}));
  EXPECT_EQ(readings(rig, 0)->fans[0], defaults(3).fans[0]);
  rig.chip().serialBus().clearTransfers();
  for (unsigned poll = 1; poll <= 3; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    rig.passes(kPollPasses);
    EXPECT_EQ(readings(rig, 0)->reprobe, 0);  // cleared by each poll
    bool third = poll == 3;
    EXPECT_EQ(monitorOpenings(rig, 0) > 0, third);
    // A stopped fan counts 255: 1,323 rpm with divisor 2.
    EXPECT_EQ(readings(rig, 0)->fans[0], third ? 1323u : defaults(3).fans[0]);
  }
}

TEST(Enclosures, AnEnclosureThatStopsAnsweringIsGoneAndKeepsItsReadings) {
  sim::raid::EnclosureConfig e = enclosure();
  e.stopsAnsweringAfterUs = 5'000'000;
  {
    ChipRig rig(fourDisks({e}));
    Readings before = *readings(rig, 1);
    rig.passes(3 * kPollPasses);  // the third poll reads: nothing answers
    std::optional<Readings> after = readings(rig, 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->noDrive, 1);  // the enclosure is reported gone ...
    after->noDrive = before.noDrive;
    after->reprobe = before.reprobe;
    EXPECT_EQ(*after, before);  // ... and its readings are neither zeros nor stale bytes
    // The disks are served all the while.
    expectServed(rig, 1);
  }
  // Polled transfers that time out update nothing either: a bus held by a
  // device of an enclosure that answers.
  ChipRig held(fourDisks({enclosure()}));
  Readings before = *readings(held, 1);
  std::optional<Readings> after;
  held.chip().serialBus().holdBus(true);
  held.cam().Get_SataEnclosure_Datas(1);
  held.chip().serialBus().holdBus(false);
  after = readings(held, 1);
  EXPECT_EQ(after->noDrive, 1);
  after->noDrive = before.noDrive;
  EXPECT_EQ(*after, before);
  held.cam().Get_SataEnclosure_Datas(1);  // it answers again
  EXPECT_EQ(*readings(held, 1), before);
}

TEST(Enclosures, AReadingThatCouldNotBeReadKeepsItsValue) {
  ChipRig rig(fourDisks({enclosure()}));
  Readings before = *readings(rig, 0);
  rig.chip().enclosure(0)->silenceMonitor(true);  // the bay answers, its chip does not
  rig.cam().Get_SataEnclosure_Datas(0);
  Readings after = *readings(rig, 0);
  EXPECT_EQ(after.noDrive, 0);
  EXPECT_EQ(after, before);
  rig.chip().enclosure(0)->silenceMonitor(false);
  rig.cam().Get_SataEnclosure_Datas(0);
  EXPECT_EQ(*readings(rig, 0), before);
}

TEST(Enclosures, ASingleBaysPulledDriveCountsAsNoDrive) {
  ChipRig rig(fourDisks(singleBays(true)));
  rig.run(100'000);
  rig.chip().unplug(2);
  rig.run(100'000);
  EXPECT_FALSE(rig.cam().inspection().gDrvConfig[4].Flags & DEV_PRESENT);
  EXPECT_EQ(rig.cam().inspection().channels[2].PlugOff_Flag, 1);
  EXPECT_EQ(readings(rig, 2)->noDrive, 1);
  rig.passes(3 * kPollPasses);  // the bay still has no drive when its sensors are read
  EXPECT_EQ(readings(rig, 2)->noDrive, 1);
  EXPECT_EQ(readings(rig, 2)->fans[0], 0u);
  rig.chip().plug(2);
  rig.run(500'000);
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[4].Flags & DEV_PRESENT);
  EXPECT_EQ(rig.cam().inspection().channels[2].PlugOff_Flag, 0);
  rig.passes(3 * kPollPasses);
  EXPECT_EQ(readings(rig, 2)->noDrive, 0);
  EXPECT_EQ(readings(rig, 2)->fans[0], defaults(1).fans[0]);
}

TEST(Enclosures, AnEnclosureThatAnswersNonsenseShowsNoReadings) {
  for (bool fourBays : {true, false}) {
    SCOPED_TRACE(fourBays ? "four bays" : "single bays");
    std::vector<sim::raid::EnclosureConfig> es = fourBays ? std::vector{enclosure()} : singleBays(true);
    for (auto& e : es) {
      e.nonsense = true;
      e.kindByte.reset();
    }
    ChipRig rig(fourDisks(es));
    for (UCHAR ch = 0; ch < 4; ++ch) {
      if (std::optional<Readings> r = readings(rig, ch)) {
        EXPECT_FALSE(rig.cam().BOXConfig(ch)->Flags & BOX_MONITOR) << "a chip that never gave its vendor ID";
        EXPECT_EQ(r->fans, (std::array<ULONG, 3>{}));
        EXPECT_EQ(r->temperatures, (std::array<SHORT, 3>{}));
      }
    }
    rig.passes(3 * kPollPasses);
    expectServed(rig, 3);
  }
}

TEST(Enclosures, TyingByActivityPicksTheBayWhoseLatchSawTheSeeks) {
  struct Case {
    const char* what;
    std::vector<sim::raid::EnclosureConfig> enclosures;
    std::array<UCHAR, 4> slotOfChannel;
  };
  sim::raid::EnclosureConfig chipless = enclosure(4, false);
  chipless.ports = {2, 0, 3, 1};
  const Case cases[] = {
      {"four bays without a chip", {chipless}, {1, 3, 0, 2}},
      {"single bays without a chip", singleBays(false, {3, 2, 1, 0}), {3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipRig rig(fourDisks(c.enclosures));
    for (UCHAR ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(rig.cam().inspection().channels[ch].ChnlMapToSBOXChnl, c.slotOfChannel[ch]) << "channel " << int(ch);
      const BOX_CONFIG& b = *rig.cam().BOXConfig(ch);
      EXPECT_NE(b.Kind, kNoEnclosure);
      EXPECT_FALSE(b.Flags & BOX_MONITOR);
      EXPECT_FALSE(rig.cam().inspection().adapters[0].SBOXType[c.slotOfChannel[ch]].Flags & SBOX_UNTIED);
    }
  }
  // A drive in no bay of the enclosure: no slot saw it, the channel has none.
  sim::raid::EnclosureConfig three = enclosure(4, false);
  three.ports = {0, 1, 2, -1};
  ChipRig rig(fourDisks({three}));
  EXPECT_EQ(rig.cam().BOXConfig(3)->Kind, kNoEnclosure);
  EXPECT_EQ(rig.cam().BOXConfig(3)->Channel, kNoEnclosure);
  EXPECT_TRUE(rig.cam().inspection().adapters[0].SBOXType[3].Flags & SBOX_UNTIED);
  rig.run(100'000);
  // The empty bay gets the adapter layer's LEDs for bays without a disk:
  // (2, 0xFF, 2), then (0, 0xFF, 2).
  std::vector<UCHAR> colours;
  for (const auto& t : rig.chip().serialBus().transfers()) {
    if (t.address == 0x66 || t.address == 0x78) colours.push_back(t.address);
  }
  EXPECT_EQ(colours, (std::vector<UCHAR>{0x66, 0x78}));
}

// The tying's seeks: for each bay tried, a READ VERIFY of 256 sectors near
// the far end of what 28-bit addressing reaches on the disk (its end, or
// the last sectors below 2^28 on a larger disk), then one near its start;
// all of them within the disk, so that the disk seeks and answers.
TEST(Enclosures, TheTyingSeeksReachTheFarEndOfTheDiskWithinIt) {
  for (std::uint64_t sectors : {std::uint64_t(1'000'000), (std::uint64_t(1) << 28) + (1u << 20)}) {
    SCOPED_TRACE(sectors);
    ChipSetup s = fourDisks(singleBays(false, {3, 2, 1, 0}));
    s.disks[0].sectors = sectors;
    ChipRig rig(s);
    ASSERT_EQ(rig.cam().inspection().channels[0].ChnlMapToSBOXChnl, 3);
    const std::uint64_t reach = std::min<std::uint64_t>(sectors, std::uint64_t(1) << 28);
    std::vector<sim::raid::DiskCommand> verifies;
    for (const auto& c : rig.disk(0).commands()) {
      if (c.code == 0x40) verifies.push_back(c);
    }
    ASSERT_EQ(verifies.size(), 8u) << "two for each of the four bays tried";
    for (unsigned bay = 0; bay < 4; ++bay) {
      SCOPED_TRACE(bay);
      const auto& far = verifies[2 * bay];
      const auto& near = verifies[2 * bay + 1];
      EXPECT_EQ(far.count, 0u) << "a count of 0: 256 sectors";
      EXPECT_LE(far.lba + 256, reach);
      EXPECT_GT(far.lba + 256, reach - 4 * 65536);
      EXPECT_EQ(near.count, 0u);
      EXPECT_LT(near.lba, 4u * 65536);
    }
  }
}

TEST(Enclosures, AWakeUpLeavesOnePollAChannel) {
  ChipRig rig(fourDisks({enclosure()}));
  auto polls = [&] {
    unsigned n = 0;
    for (const CamRoutine& r : rig.e().adapters[0].timerPass.delayfun) {
      for (UCHAR ch = 0; ch < 4; ++ch) n += r == rig.cam().inspection().channels[ch].Chk_BOX_Function;
    }
    return n;
  };
  EXPECT_EQ(polls(), 4u);
  rig.cam().CAM_ReInit(&editFound(rig.e(), 0).AdapterInfo);
  rig.cam().CAM_InitSATAEnclosure(0);
  for (UCHAR ch = 0; ch < 4; ++ch) {
    rig.cam().CAM_InitATAChannel(ch);
    rig.cam().CAM_EnumEnclosure(ch, nullptr);
  }
  EXPECT_EQ(polls(), 4u);
}

TEST(Enclosures, CloseSendsTheBaysLedsOutAndHoldsTheBus) {
  ChipRig rig(fourDisks({enclosure()}));
  rig.run(100'000);
  rig.cam().CAM_CloseSATAEnclosure(0);
  for (unsigned bay = 0; bay < 4; ++bay) EXPECT_EQ(rig.chip().enclosure(bay)->leds(bay), sim::raid::BayLeds{});
  EXPECT_EQ(rig.cam().inspection().adapters[0].I2CBusy, 1);
  rig.chip().serialBus().clearTransfers();
  const UCHAR led[3] = {4, 0xFF, LED_STATUS};
  rig.cam().CAM_CtrlLED(0, led);
  rig.cam().CAM_SBOX_HDAccess_LED(0, 1);
  rig.passes(3 * kPollPasses);
  EXPECT_TRUE(rig.chip().serialBus().transfers().empty());
  // The next discovery takes the bus again.
  EXPECT_EQ(rig.cam().CAM_InitSATAEnclosure(0), 1);
  rig.run(100'000);
  EXPECT_EQ(rig.cam().inspection().adapters[0].I2CBusy, 0);
}

// ---- The drive box ----

ChipSetup boxed(sim::raid::DriveBoxConfig box) {
  ChipSetup s;
  s.kind = sim::raid::ChipKind::Parallel;
  s.disks = {simDisk(1), simDisk(2)};
  box.name = "box";
  box.port = 1;
  s.boxes = {box};
  return s;
}

TEST(Enclosures, ADriveBoxIsFoundUnlockedPoweredAndLit) {
  struct Case {
    const char* what;
    bool full, switched, fan, temperature, powered;
    UCHAR flags;
    bool readings;
  };
  const Case cases[] = {
      {"full-featured", true, true, true, true, true, 0x27, true},
      {"switched, with fan and temperature", false, true, true, true, true, 0x27, true},
      {"switched, no fan", false, true, false, true, true, 0x23, true},
      {"switched, no temperature sensor", false, true, true, false, true, 0x26, true},
      // Off at its first reading: a temperature of 0 leaves it without readings.
      {"switched, off at power-on", false, true, true, true, false, 0x23, true},
      {"without the switched state: no box", false, false, true, true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::raid::DriveBoxConfig b;
    b.full = c.full;
    b.switched = c.switched;
    b.fan = c.fan;
    b.temperature = c.temperature;
    b.powered = c.powered;
    ChipRig rig(boxed(b));
    const BOX_CONFIG& box = *rig.cam().BOXConfig(1);
    EXPECT_EQ(box.Kind, c.readings ? BOX_KIND_DRIVE_BOX : kNoEnclosure);
    EXPECT_EQ(rig.cam().BOXConfig(2)->Kind, kNoEnclosure);  // a plain drive echoes the knock
    if (!c.readings) {
      EXPECT_FALSE(readings(rig, 1));
      continue;
    }
    EXPECT_EQ(box.Flags, c.flags);
    EXPECT_EQ(box.Channel, 1);
    // The drive is found (powered on first when it was off), and sits behind the box.
    EXPECT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
    EXPECT_EQ(rig.cam().inspection().gDrvConfig[2].Enclosure, &box);
    EXPECT_TRUE(rig.chip().driveBox(1)->powered());
    EXPECT_FALSE(rig.chip().driveBox(1)->inRegisterState());
    // The disk's LED command (3, 0xFF, 2) lit the box: colour 3 is value 2.
    EXPECT_EQ(rig.chip().driveBox(1)->led(), 2);
    std::optional<Readings> r = readings(rig, 1);
    ASSERT_TRUE(r);
    // A box is read only when it has a fan, and keeps none when it was off.
    const bool read = c.fan && c.powered;
    EXPECT_EQ(r->fans[0], read ? 4821u : 0u);
    EXPECT_EQ(r->temperatures[0], read ? 70 : 0);
    EXPECT_EQ(r->mv5V, c.fan ? 187u * 1344 / 50 : 0u);
    EXPECT_EQ(r->mv12V, c.fan ? 198u * 608 / 10 : 0u);
    EXPECT_EQ(r->noDrive, 0);
    // Its drive serves.
    expectServed(rig, 1);
  }
}

TEST(Enclosures, TheBoxPollFollowsItsDrive) {
  ChipRig rig(boxed({}));
  auto present = [&] { return bool(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT); };
  auto identifies = [&] {
    const auto& log =
        rig.chip().channel(1).device(0) ? rig.chip().disk(1)->commands() : std::deque<sim::raid::DiskCommand>{};
    return std::count_if(log.begin(), log.end(), [](const sim::raid::DiskCommand& c) { return c.code == 0xEC; });
  };
  rig.passes(kPollPasses);
  EXPECT_TRUE(present());
  rig.chip().unplug(1);
  rig.passes(kPollPasses);
  EXPECT_FALSE(present());  // the box said: no drive
  EXPECT_FALSE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  rig.chip().plug(1);
  rig.passes(kPollPasses);
  EXPECT_TRUE(present());  // a drive change: probed again as an arrival
  EXPECT_TRUE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  auto probes = identifies();
  rig.passes(kPollPasses);
  EXPECT_TRUE(present());
  EXPECT_EQ(identifies(), probes);  // acknowledged: no second arrival
  EXPECT_EQ(readings(rig, 1)->noDrive, 0);
}

// A box that cuts its drive's power has its drive taken as gone at the next
// poll, and no more while it stays off; when the box powers it again by
// itself (its own power key), the poll after the spin-up probes it as an
// arrival, and the drive serves again.
TEST(Enclosures, ADriveItsBoxPowersAgainIsProbedAsAnArrival) {
  ChipRig rig(boxed({}));
  auto present = [&] { return bool(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT); };
  rig.passes(kPollPasses);
  ASSERT_TRUE(present());
  rig.chip().driveBox(1)->powerOff();
  rig.passes(3 * kPollPasses);
  EXPECT_FALSE(present());
  EXPECT_FALSE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  EXPECT_EQ(readings(rig, 1)->noDrive, 1);
  EXPECT_FALSE(rig.chip().driveBox(1)->powered()) << "nothing powered it again";
  rig.chip().driveBox(1)->pressPowerKey();
  rig.chip().clock().advance(sim::raid::DriveBox::kSpinUpUs);
  ASSERT_TRUE(rig.chip().channel(1).device(0));
  rig.passes(kPollPasses);
  EXPECT_TRUE(present());
  EXPECT_TRUE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  EXPECT_EQ(readings(rig, 1)->noDrive, 0);
  expectServed(rig, 1);
}

TEST(Enclosures, ABoxReportThatPutsWorkOnTheChannelLeavesItsTaskFileAlone) {
  ChipRig rig(boxed({}));
  // Whoever learns of the arrival reads the disk at once: the packet engine
  // then has the channel's task file.
  auto buffer = rig.buffer(4096);
  held(rig.e()).SetDriveStatus = [&](UCHAR channel, UCHAR, UCHAR event) {
    if (channel == 1 && event == 1) rig.cam().CAM_SubmitATA(rig.data(1, 0x20, 8, buffer, true));
    return BOOLEAN(TRUE);
  };
  rig.passes(2 * kPollPasses);  // the reading countdown is at 10
  rig.chip().unplug(1);
  rig.chip().plug(1);  // the box has seen a drive put in
  rig.passes(kPollPasses);
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0);
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  // The readings wait for the next poll.
  EXPECT_EQ(readLe16(rig.cam().inspection().channels[1].gBOXStatus.data() + boxstatus::kCountdown), 0);
  rig.passes(kPollPasses);
  EXPECT_EQ(readLe16(rig.cam().inspection().channels[1].gBOXStatus.data() + boxstatus::kCountdown), 30);
}

// A drive box that answers while its monitor chip does not: each reading
// whose transfers never end keeps its last value; a box whose chip does not
// answer when it is found has no monitor, and its sensors are never read.
TEST(Enclosures, ABoxReadingThatCouldNotBeReadKeepsItsValue) {
  ChipRig rig(boxed({}));
  Readings before = *readings(rig, 1);
  ASSERT_NE(before.fans[0], 0u);
  rig.chip().driveBox(1)->silenceMonitor(true);
  rig.cam().Get_Enclosure_Datas(1);
  EXPECT_EQ(*readings(rig, 1), before);
  rig.chip().driveBox(1)->silenceMonitor(false);
  rig.cam().Get_Enclosure_Datas(1);
  EXPECT_EQ(*readings(rig, 1), before);
}

TEST(Enclosures, ABoxWhoseMonitorChipIsSilentWhenFoundHasNoMonitor) {
  ChipSetup s = boxed({});
  s.tweak = [](sim::raid::Controller& chip) { chip.driveBox(1)->silenceMonitor(true); };
  ChipRig rig(s);
  const BOX_CONFIG& b = rig.cam().inspection().channels[1].gBOXConfig;
  EXPECT_EQ(b.Kind, BOX_KIND_DRIVE_BOX);
  EXPECT_FALSE(b.Flags & BOX_MONITOR);
  EXPECT_EQ(b.Sensor7, 0);
  rig.chip().driveBox(1)->silenceMonitor(false);
  rig.passes(3 * kPollPasses);
  EXPECT_EQ(readings(rig, 1)->fans[0], 0u) << "its sensors are never read";
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT) << "its drive is served";
}

// A drive whose command times out because its box cut its power, or whose
// box no longer answers by then, is taken as gone at the time-out.
TEST(Enclosures, ABoxWhoseDriveLosesPowerIsSeenAtTheTimeOut) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the box falls silent" : "the box cuts the drive's power");
    sim::raid::DriveBoxConfig b;
    if (silent) b.stopsAnsweringAfterUs = 5'000'000;
    ChipRig rig(boxed(b));
    ASSERT_LT(rig.chip().clock().nowUs(), 5'000'000u);
    auto buffer = rig.buffer(4096);
    if (silent) rig.disk(1).faults.hangNext = 1;
    rig.cam().CAM_SubmitATA(rig.data(1, 0x20, 8, buffer, true));
    if (silent) {
      rig.chip().clock().advance(5'000'000 - rig.chip().clock().nowUs());
    } else {
      rig.chip().driveBox(1)->powerOff();  // the command never finishes
    }
    for (unsigned pass = 0; pass < 10 && rig.done().empty(); ++pass) {
      EXPECT_EQ(rig.cam().inspection().channels[1].gBOXStatus[boxstatus::kNoDrive], 0);
      rig.passes(1);
    }
    ASSERT_EQ(rig.done().size(), 1u);
    EXPECT_EQ(rig.done()[0].Status & 0x05, 0x05);  // failed, timed out
    EXPECT_EQ(rig.cam().inspection().channels[1].gBOXStatus[boxstatus::kNoDrive], 1);
    EXPECT_FALSE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  }
}

TEST(Enclosures, ABoxPollWhileEveryPacketIsTakenIsTriedAgainAPeriodLater) {
  ChipRig rig(boxed({}));
  ControllerLayer& cam = rig.cam();
  std::vector<PUCHAR> packets;
  while (PUCHAR p = cam.CAMAllocATAPacket(1)) packets.push_back(p);
  ASSERT_EQ(packets.size(), 8u);
  USHORT countdown = readLe16(cam.inspection().channels[1].gBOXStatus.data() + boxstatus::kCountdown);
  rig.e().camTimer(0, 0, cam.inspection().channels[1].Chk_BOX_Function);  // the poll falls due now
  cam.Chk_BOX(1);
  EXPECT_TRUE(cam.inspection().channels[1].BOX_Timeout_TimerID) << "re-armed";
  EXPECT_EQ(readLe16(cam.inspection().channels[1].gBOXStatus.data() + boxstatus::kCountdown), countdown);  // not polled
  for (PUCHAR p : packets) cam.CAMFreeATAPacket(1, p);
  rig.passes(kPollPasses);
  EXPECT_EQ(readLe16(cam.inspection().channels[1].gBOXStatus.data() + boxstatus::kCountdown), countdown - 10);
}

TEST(Enclosures, ABoxThatStopsAnsweringLosesItsDrive) {
  sim::raid::DriveBoxConfig b;
  b.stopsAnsweringAfterUs = 5'000'000;
  ChipRig rig(boxed(b));
  rig.passes(kPollPasses);
  EXPECT_FALSE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  EXPECT_EQ(readings(rig, 1)->noDrive, 1);
}

TEST(Enclosures, ABoxThatAnswersNonsenseBringsNoReadings) {
  sim::raid::DriveBoxConfig b;
  b.nonsense = true;
  ChipRig rig(boxed(b));
  rig.passes(3 * kPollPasses);
  if (std::optional<Readings> r = readings(rig, 1)) {
    EXPECT_FALSE(rig.cam().BOXConfig(1)->Flags & BOX_MONITOR);
  }
  expectServed(rig, 2);
}

}  // namespace
}  // namespace kalvport
