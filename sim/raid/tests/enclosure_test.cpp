// The simulated chip's serial bus with its enclosures (slots, LEDs, the
// activity latch, the monitor chips and their faults), the drive box in
// front of a parallel channel, and the XOR engine, as the driver relies on
// them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "sim/raid/controller.h"

using namespace sim::raid;

namespace {

constexpr std::uint32_t kControl = 0x51, kReadCount = 0x52, kWriteCount = 0x53, kFrame = 0x54, kData = 0x58;
constexpr std::uint8_t kDone = 0x02, kFailed = 0x04;

DiskConfig disk(unsigned port, unsigned device = 0) {
  DiskConfig d;
  d.port = port;
  d.device = device;
  d.sectors = 2'000'000;
  d.model = "Bay Disk";
  d.serial = "BAY" + std::to_string(port);
  return d;
}

EnclosureConfig fourBays() {
  EnclosureConfig e;
  e.name = "raid.0.enclosure.0";
  return e;
}

struct Bus {
  explicit Bus(std::vector<EnclosureConfig> enclosures,
               std::vector<DiskConfig> disks = {disk(0), disk(1), disk(2), disk(3)})
      : chip(config(std::move(enclosures), std::move(disks))) {}
  static ControllerConfig config(std::vector<EnclosureConfig> e, std::vector<DiskConfig> d) {
    ControllerConfig c = ControllerConfig::standard(0);
    c.enclosures = std::move(e);
    c.disks = std::move(d);
    return c;
  }

  struct Result {
    std::uint8_t status;
    std::uint32_t data;
    unsigned polls;
  };
  // A polled transfer as the driver makes one: at most 2,048 status reads.
  Result transfer(std::uint32_t frame, std::uint8_t writeCount, std::uint8_t readCount) {
    chip.mmioWrite(kControl, 1, 0x1E);
    chip.mmioWrite(kWriteCount, 1, writeCount);
    chip.mmioWrite(kReadCount, 1, readCount);
    chip.mmioWrite(kFrame, 4, frame);
    Result r{0, 0, 0};
    while (r.polls < 2048) {
      ++r.polls;
      r.status = std::uint8_t(chip.mmioRead(kControl, 1));
      if (r.status & (kDone | kFailed)) break;
    }
    r.data = chip.mmioRead(kData, 4);
    return r;
  }
  bool write(std::uint8_t address, std::initializer_list<std::uint8_t> bytes = {}) {
    std::uint32_t frame = address;
    unsigned i = 1;
    for (std::uint8_t b : bytes) frame |= std::uint32_t(b) << (8 * i++);
    return transfer(frame, std::uint8_t(1 + bytes.size()), 0).status & kDone;
  }
  std::optional<std::uint8_t> read(std::uint8_t address) {
    Result r = transfer(address | 1u, 0, 1);
    if (!(r.status & kDone)) return std::nullopt;
    return std::uint8_t(r.data);
  }
  // A monitor-chip register through slot s.
  std::optional<std::uint8_t> chipRead(unsigned s, std::uint8_t reg) {
    write(std::uint8_t(s * 0x20 + 0x02));
    std::optional<std::uint8_t> v;
    if (write(0x50, {reg})) v = read(0x50);
    write(std::uint8_t(s * 0x20 + 0x04));
    return v;
  }
  void chipWrite(unsigned s, std::uint8_t reg, std::uint8_t value) {
    write(std::uint8_t(s * 0x20 + 0x02));
    write(0x50, {reg, value});
    write(std::uint8_t(s * 0x20 + 0x04));
  }
  void advance(std::uint64_t us) { chip.clock().advance(us); }

  Controller chip;
};

TEST(SerialBus, ATransferEndsOnTheClockOrAsItsStatusIsPolledAndItsStatusIsWriteOneToClear) {
  Bus b({});
  // No device: an address-only write (3 bytes' time: start, 9 bits, stop)
  // ends not acknowledged; polled, after about as many reads as it lasts.
  Bus::Result r = b.transfer(0x41, 1, 0);
  EXPECT_EQ(r.status, 0x18 | kFailed);
  EXPECT_GE(r.polls, 100u);
  EXPECT_LE(r.polls, 120u);
  EXPECT_FALSE(b.chip.interruptAsserted());  // masked
  b.chip.mmioWrite(kControl, 1, 0x06);       // clears the status, unmasks
  EXPECT_EQ(b.chip.mmioRead(kControl, 1), 0u);

  // Interrupt-driven: nothing until the clock has moved on by its length.
  b.chip.mmioWrite(kWriteCount, 1, 1);
  b.chip.mmioWrite(kFrame, 4, 0x20);
  b.advance(100);
  EXPECT_FALSE(b.chip.interruptAsserted());
  b.advance(20);
  EXPECT_EQ(b.chip.peek(kControl, 1), kFailed);
  EXPECT_TRUE(b.chip.interruptAsserted());
  b.chip.mmioWrite(kControl, 1, 0x04);  // one to clear
  EXPECT_FALSE(b.chip.interruptAsserted());
  EXPECT_EQ(b.chip.serialBus().transfers().size(), 2u);
  EXPECT_TRUE(b.chip.serialBus().transfers().back().interrupt);
}

TEST(SerialBus, AStopEndsARunningTransferAndAHeldBusEndsNone) {
  Bus b({fourBays()});
  b.chip.serialBus().holdBus(true);
  Bus::Result r = b.transfer(0x00, 1, 0);
  EXPECT_EQ(r.polls, 2048u);  // timed out
  EXPECT_EQ(r.status & (kDone | kFailed), 0);
  b.advance(1'000'000);
  EXPECT_EQ(b.chip.peek(kControl, 1) & (kDone | kFailed), 0);
  b.chip.mmioWrite(kControl, 1, 0x18);  // stop
  EXPECT_EQ(b.chip.mmioRead(kControl, 1), 0x18 | kFailed);
  EXPECT_TRUE(b.chip.serialBus().transfers().back().stopped);
  b.chip.serialBus().holdBus(false);
  EXPECT_TRUE(b.write(0x00));
}

TEST(SerialBus, TheKindByteTellsTheEnclosuresShape) {
  struct Case {
    unsigned bays;
    bool monitor;
    unsigned sets;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {4, true, 3, 0x1F}, {4, true, 2, 0x0B}, {4, false, 2, 0x01}, {1, true, 1, 0x02}, {1, false, 1, 0x00}};
  for (const Case& c : cases) {
    EnclosureConfig e = fourBays();
    e.bays = c.bays;
    e.monitor = c.monitor;
    e.sensorSets = c.sets;
    Bus b({e});
    for (unsigned s = 0; s < 4; ++s) {
      SCOPED_TRACE(std::to_string(c.bays) + " bays, slot " + std::to_string(s));
      std::optional<std::uint8_t> k = b.read(std::uint8_t(s * 0x20));
      if (s < c.bays) {
        EXPECT_EQ(k, c.kind);
        EXPECT_TRUE(b.write(std::uint8_t(s * 0x20)));
      } else {
        EXPECT_FALSE(k);
        EXPECT_FALSE(b.write(std::uint8_t(s * 0x20)));
      }
    }
  }
}

TEST(SerialBus, LedCommandsSetTheBaysLeds) {
  struct Case {
    std::uint8_t offset;
    std::vector<std::uint8_t> bytes;
    BayLeds leds;
  };
  const Case cases[] = {
      {0x06, {}, {2, 0xFF, 0, 0xFF, 0}},        {0x08, {}, {3, 0xFF, 0, 0xFF, 0}},  {0x0A, {}, {4, 0xFF, 0, 0xFF, 0}},
      {0x0C, {}, {0, 0xFF, 1, 0xFF, 0}},        {0x12, {0x13}, {0, 3, 0, 0xFF, 0}}, {0x12, {0x02}, {0, 0xFF, 0, 2, 0}},
      {0x16, {0xA0}, {0, 0xFF, 0, 0xFF, 0xA0}},
  };
  for (const Case& c : cases) {
    Bus b({fourBays()});
    std::uint32_t frame = 0x40 + c.offset;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) frame |= std::uint32_t(c.bytes[i]) << (8 * (i + 1));
    ASSERT_TRUE(b.transfer(frame, std::uint8_t(1 + c.bytes.size()), 0).status & kDone);
    EXPECT_EQ(b.chip.enclosure(2)->leds(2), c.leds) << "offset " << int(c.offset);
    EXPECT_EQ(b.chip.enclosure(2)->leds(1), BayLeds{});  // the other bays are left alone
  }
  // 0x80 puts them out again; 0x18 is colour 0.
  Bus b({fourBays()});
  b.write(0x0A);
  b.write(0x16, {0xF0});
  b.write(0x12, {0x80});
  EXPECT_EQ(b.chip.enclosure(0)->leds(0), BayLeds{});
  b.write(0x06);
  b.write(0x18);
  EXPECT_EQ(b.chip.enclosure(0)->leds(0).statusColour, 0);
  EXPECT_EQ(b.read(0x08), 1);  // the default colour code
}

TEST(SerialBus, TheActivityLatchSeesOnlyItsBaysDriveWhileArmed) {
  Bus b({fourBays()}, {disk(0), disk(2)});
  EXPECT_EQ(b.read(0x12), 0x40);  // a drive in bay 0
  EXPECT_EQ(b.read(0x32), 0x00);  // none in bay 1
  auto command = [&](unsigned port) {
    std::uint32_t ch = 0x200 + port * 0x80;
    b.chip.mmioWrite(ch + 0x18, 1, 0xE0);
    b.chip.mmioWrite(ch + 0x1C, 1, 0x40);
    b.advance(1000);
  };
  command(2);  // not armed
  EXPECT_EQ(b.read(0x52), 0x40);
  b.write(0x52, {0x04});  // armed
  b.write(0x12, {0x04});
  command(2);
  EXPECT_EQ(b.read(0x52), 0x4C);  // present, armed, seen
  EXPECT_EQ(b.read(0x12), 0x44);  // bay 0's drive did nothing
  b.write(0x52, {0x48});          // cleared, disarmed
  EXPECT_EQ(b.read(0x52), 0x40);
  EXPECT_FALSE(b.chip.enclosure(0)->latch(2));
}

TEST(SerialBus, TheMonitorChipAnswersBehindItsSlot) {
  Bus b({fourBays()});
  // Closed: nothing answers at 0x50 (slot 2 does not decode that offset).
  EXPECT_FALSE(b.write(0x50, {0x4F}));
  // Vendor ID through any slot.
  b.write(0x22);
  b.write(0x50, {0x4E, 0x80});
  EXPECT_EQ(b.chipRead(1, 0x4F), 0x5C);
  b.chipWrite(1, 0x4E, 0x00);
  EXPECT_EQ(b.chipRead(3, 0x4F), 0xA3);
  // The readings of the default enclosure.
  EXPECT_EQ(b.chipRead(0, 0x22), 207);  // 3,312 mV / 16
  EXPECT_EQ(b.chipRead(0, 0x23), 187);  // 5,026 mV / 26.88
  EXPECT_EQ(b.chipRead(0, 0x24), 198);  // 12,038 mV / 60.8
  EXPECT_EQ(b.chipRead(0, 0x27), 35);
  EXPECT_EQ(b.chipRead(0, 0x28), 141);  // 4,800 rpm, divisor 2: 1,350,000 / 9,600
  b.chipWrite(0, 0x47, 0xA0);           // divisor 4 for fans 1 and 2
  EXPECT_EQ(b.chipRead(0, 0x28), 70);
  b.chipWrite(0, 0x5D, 0x20);  // and divisor bit 2 of fan 1: 64
  EXPECT_EQ(b.chipRead(0, 0x28), 4);
  // Temperature 2 in bank 1: 37.5 degrees.
  b.chipWrite(0, 0x4E, 0x01);
  EXPECT_EQ(b.chipRead(0, 0x50), 37);
  EXPECT_EQ(b.chipRead(0, 0x51), 0x80);
  b.chipWrite(0, 0x4E, 0x02);
  EXPECT_EQ(b.chipRead(0, 0x50), 33);
  EXPECT_EQ(b.chipRead(0, 0x51), 0x00);
}

TEST(SerialBus, SensorFaultsDevelopInMachineTime) {
  EnclosureConfig e = fourBays();
  e.faults.fanStops = 2;
  e.faults.fanStopsAfterUs = 60'000'000;
  e.faults.temperatureRises = 1;
  e.faults.temperatureRisePerMinute = 3;
  e.faults.voltageDrifts = Rail::V12;
  e.faults.voltageDriftPerMinute = -608;
  e.readings.temperatureHalfDegrees[0] = -20;  // -10 degrees
  Bus b({e});
  EXPECT_EQ(b.chipRead(0, 0x29), 144);   // 4,700 rpm
  EXPECT_EQ(b.chipRead(0, 0x27), 0xF6);  // -10
  b.advance(120'000'000);
  EXPECT_EQ(b.chipRead(0, 0x29), 255);   // stopped: too slow to count
  EXPECT_EQ(b.chipRead(0, 0x27), 0xFC);  // -4
  EXPECT_EQ(b.chipRead(0, 0x24), 178);   // 12,038 - 1,216 mV
}

TEST(SerialBus, AnEnclosureThatStopsAnsweringOrAnswersNonsense) {
  EnclosureConfig silent = fourBays();
  silent.stopsAnsweringAfterUs = 10'000'000;
  Bus b({silent});
  EXPECT_EQ(b.read(0x00), 0x1F);
  EXPECT_TRUE(b.write(0x00));
  b.advance(10'000'000);
  EXPECT_FALSE(b.write(0x00));
  EXPECT_FALSE(b.read(0x00));
  EXPECT_FALSE(b.chipRead(0, 0x4F));
  // The data register keeps what it held (the last good read).
  EXPECT_EQ(b.transfer(0x01, 0, 1).data & 0xFF, 0x1Fu);

  EnclosureConfig odd = fourBays();
  odd.nonsense = true;
  Bus n({odd});
  EXPECT_TRUE(n.write(0x00));
  std::set<std::uint8_t> kinds;
  for (int i = 0; i < 16; ++i) kinds.insert(*n.read(0x00));
  EXPECT_GT(kinds.size(), 4u);
  for (int i = 0; i < 64; ++i) {
    n.chipWrite(0, 0x4E, 0x80);
    EXPECT_NE(n.chipRead(0, 0x4F), 0x5C);  // never the vendor ID
  }
}

// ---- The XOR engine ----

struct XorRig {
  XorRig() : chip(ControllerConfig::standard(0)) {}
  // A packet's hardware part with its ID and link.
  std::uint32_t packet(unsigned id, std::uint32_t next = 0) {
    PhysicalMemory::Block b = *chip.memory().allocate(24);
    std::array<std::byte, 24> hw{};
    hw[2] = std::byte(id);
    hw[3] = std::byte{0xFF};
    for (int i = 0; i < 4; ++i) hw[20 + i] = std::byte(next >> (8 * i));
    chip.memory().write(b.physical, hw);
    return b.physical;
  }
  void start(unsigned id, unsigned packets, std::uint32_t first) {
    chip.mmioWrite(id * 4, 4, packets);
    chip.mmioWrite(0x180, 4, first);
  }
  Controller chip;
};

TEST(XorEngine, AChainEndsLikeAChannelsAndAnErrorKeepsItsCount) {
  XorRig r;
  std::uint32_t second = r.packet(5);
  r.start(5, 2, r.packet(5, second));
  EXPECT_TRUE(r.chip.xorBlock().running());
  r.chip.clock().advance(20);
  EXPECT_FALSE(r.chip.interruptAsserted());
  r.chip.clock().advance(20);
  EXPECT_TRUE(r.chip.interruptAsserted());
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 5);
  EXPECT_EQ(r.chip.mmioRead(5 * 4, 1), 0u);

  // The second packet fails: the register keeps it as not completed.
  r.chip.xorBlock().failNext(0x35, 1);
  r.start(6, 2, r.packet(6, r.packet(6)));
  r.chip.clock().advance(100);
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 6);
  EXPECT_EQ(r.chip.mmioRead(6 * 4, 1), 1u);
  EXPECT_EQ(r.chip.mmioRead(0x186, 1), 0x35u);
}

TEST(XorEngine, AResetStopsAHungChainForGood) {
  XorRig r;
  r.chip.xorBlock().hangNext();
  r.start(2, 1, r.packet(2));
  r.chip.clock().advance(1'000'000);
  EXPECT_FALSE(r.chip.interruptAsserted());
  EXPECT_EQ(r.chip.mmioRead(2 * 4, 1), 1u);
  std::uint32_t v = r.chip.mmioRead(0x1BC, 4);
  r.chip.mmioWrite(0x1BC, 4, v | 0x800);
  r.chip.mmioWrite(0x1BC, 4, v);
  EXPECT_FALSE(r.chip.xorBlock().running());
  EXPECT_EQ(r.chip.xorBlock().resets(), 1u);
  r.chip.clock().advance(1'000'000);
  EXPECT_FALSE(r.chip.interruptAsserted());
  // The engine takes work again.
  r.start(2, 1, r.packet(2));
  r.chip.clock().advance(20);
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 2);
}

TEST(XorEngine, RefusesAStartItCouldNotRun) {
  struct Case {
    const char* what;
    std::function<void(XorRig&)> act;
  };
  const Case cases[] = {
      {"not armed as a packet chain", [](XorRig& r) { r.chip.mmioWrite(0x180, 4, r.packet(3)); }},
      {"started while its chain runs",
       [](XorRig& r) {
         r.start(3, 1, r.packet(3));
         r.start(4, 1, r.packet(4));
       }},
      {"unmapped memory", [](XorRig& r) { r.start(3, 1, 0x10); }},
      {"takes a 32-bit write", [](XorRig& r) { r.chip.mmioWrite(0x180, 1, 1); }},
      {"read-only", [](XorRig& r) { r.chip.mmioWrite(0x186, 1, 1); }},
  };
  for (const Case& c : cases) {
    XorRig r;
    try {
      c.act(r);
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const ChipFault& f) {
      EXPECT_NE(std::string(f.what()).find(c.what), std::string::npos) << f.what();
    }
  }
}

// ---- The drive box ----

struct BoxRig {
  explicit BoxRig(DriveBoxConfig box, bool withDisk = true) : chip(config(box, withDisk)) {}
  static ControllerConfig config(DriveBoxConfig box, bool withDisk) {
    ControllerConfig c = ControllerConfig::standard(0);
    c.kind = ChipKind::Parallel;
    if (withDisk) c.disks = {disk(1)};
    box.port = 1;
    c.boxes = {box};
    return c;
  }
  std::uint8_t rb(std::uint32_t reg) { return std::uint8_t(chip.mmioRead(0x280 + reg, 1)); }
  void wb(std::uint32_t reg, std::uint8_t v) { chip.mmioWrite(0x280 + reg, 1, v); }
  // The knock; the last sector-count read.
  std::uint8_t knock() {
    wb(0x18, 0xE0);
    rb(0x1C);
    wb(0x08, 0x80);
    for (int i = 0; i < 3; ++i) wb(0x18, 0xE0);
    rb(0x08);
    rb(0x18);
    return rb(0x08);
  }
  void leave() {
    wb(0x61, std::uint8_t(rb(0x61) & ~1));
    wb(0x18, 0xE0);
    rb(0x1C);
  }
  // A monitor-chip register through the box.
  std::uint8_t chipRead(std::uint8_t reg) {
    wb(0x14, 0xC0);
    for (std::uint8_t b : {reg, std::uint8_t(0x5A), std::uint8_t(0x02)}) wb(0x10, b);
    EXPECT_EQ(rb(0x10) & 3, 1);
    wb(0x14, 0xD0);
    wb(0x10, 0x5B);
    wb(0x10, 0x11);
    EXPECT_EQ(rb(0x10) & 3, 1);
    wb(0x14, 0xD0);
    return rb(0x10);
  }
  Controller chip;
};

TEST(DriveBox, APlainDriveEchoesTheKnockAndABoxAnswersIt) {
  ControllerConfig plain = ControllerConfig::standard(0);
  plain.kind = ChipKind::Parallel;
  plain.disks = {disk(1)};
  Controller c(plain);
  c.mmioWrite(0x280 + 0x08, 1, 0x80);
  for (int i = 0; i < 3; ++i) c.mmioWrite(0x280 + 0x18, 1, 0xE0);
  EXPECT_EQ(c.mmioRead(0x280 + 0x08, 1), 0x80u);  // bit 7: no box

  DriveBoxConfig partial;
  partial.fan = false;
  BoxRig r(partial);
  EXPECT_EQ(r.knock(), 0x10);
  r.wb(0x08, 0x13);
  r.wb(0x0C, 0x00);
  EXPECT_EQ(r.rb(0x08) & 3, 3);
  r.wb(0x08, 0x14);
  r.wb(0x0C, 0x03);
  EXPECT_EQ(r.rb(0x14) & 0x02, 0);     // not the full-featured kind
  EXPECT_EQ(r.rb(0x18) & 0x0C, 0x04);  // no fan, a temperature
  r.wb(0x14, 0x03);
  r.wb(0x14, 0x10);
  EXPECT_EQ(r.rb(0x14) & 0x10, 0x10);  // the switched state
  r.wb(0x10, 0x00);
  EXPECT_TRUE(r.chip.driveBox(1)->inRegisterState());
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x08);  // a powered drive
  EXPECT_EQ(r.chipRead(0x4F), 0xA3);
  r.leave();
  EXPECT_FALSE(r.chip.driveBox(1)->inRegisterState());
  // Now the switch line enters it directly.
  r.wb(0x61, 0x01);
  EXPECT_EQ(r.rb(0x14), 0x03);
  r.leave();
  EXPECT_NE(r.rb(0x14), 0x03);  // the drive's own register again
}

TEST(DriveBox, PowerTheLedAndTheDriveState) {
  DriveBoxConfig full;
  full.full = true;
  full.powered = false;
  BoxRig r(full);
  EXPECT_EQ(r.chip.disk(1), nullptr);  // an unpowered drive is not on the channel
  EXPECT_EQ(r.knock(), 0x10);
  EXPECT_EQ(r.rb(0x14) & 0x02, 0x02);  // full-featured: in the register state already
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x02);  // off
  r.wb(0x08, 0x07);                    // power on
  r.chip.clock().advance(DriveBox::kSpinUpUs);
  EXPECT_NE(r.chip.disk(1), nullptr);
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x08);
  r.wb(0x08, std::uint8_t((r.rb(0x08) & ~3) | 2));
  EXPECT_EQ(r.chip.driveBox(1)->led(), 2);
  // Readings through the box: the bank-1 temperature and the fan.
  r.wb(0x14, 0xB0);
  for (std::uint8_t b : {std::uint8_t(0x01), std::uint8_t(0x4E), std::uint8_t(0x5A), std::uint8_t(0x03)}) r.wb(0x10, b);
  EXPECT_EQ(r.chipRead(0x50), 35);
  r.leave();
  // A drive pulled and put back: absent, then changed until acknowledged.
  r.chip.unplug(1);
  r.wb(0x61, 0x01);
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x01);
  r.chip.plug(1);
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x0C);
  r.leave();
  r.wb(0x18, 0x08);
  r.wb(0x61, 0x01);
  EXPECT_EQ(r.rb(0x18) & 0x0F, 0x08);
}

}  // namespace
