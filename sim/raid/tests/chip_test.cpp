// The simulated controller chip as the driver relies on it: sequences and
// their registers, direct commands, the packet engine and what it refuses,
// empty channels, SATA links and their events and the reset lines (the
// serial bus, the enclosures and the XOR engine are enclosure_test.cpp's).
// The IDENTIFY data is checked by an outside decoder (hdparm).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/tests/test_dir.h"
#include "sim/raid/controller.h"

using namespace sim::raid;

namespace {

constexpr std::uint32_t kChannel = 0x200, kPort = 0x400;

DiskConfig disk(unsigned port, unsigned device = 0, std::uint64_t sectors = 100000) {
  DiskConfig d;
  d.port = port;
  d.device = device;
  d.sectors = sectors;
  d.model = "Chip Test Disk";
  d.serial = "CT" + std::to_string(port) + std::to_string(device);
  d.firmware = "2.5";
  return d;  // no image path: an in-memory image
}

struct Rig {
  explicit Rig(ControllerConfig cfg) : chip(std::move(cfg)) {}
  static ControllerConfig withDisks(std::vector<DiskConfig> disks, ChipKind kind = ChipKind::Sata) {
    ControllerConfig cfg = ControllerConfig::standard(0);
    cfg.kind = kind;
    cfg.disks = std::move(disks);
    return cfg;
  }

  std::uint32_t ch(unsigned port, std::uint32_t reg) const { return kChannel + port * 0x80 + reg; }
  std::uint8_t rb(std::uint32_t off) { return std::uint8_t(chip.mmioRead(off, 1)); }
  void wb(std::uint32_t off, std::uint8_t v) { chip.mmioWrite(off, 1, v); }
  void advance(std::uint64_t us) { chip.clock().advance(us); }

  // A buffer of the machine's memory.
  PhysicalMemory::Block block(std::uint32_t bytes) { return *chip.memory().allocate(bytes); }

  // A packet's hardware part: control, ID, list, then the command block.
  std::uint32_t packet(std::uint8_t control, unsigned id, std::uint32_t list,
                       const std::vector<std::pair<std::uint8_t, std::uint8_t>>& block, std::uint32_t next = 0) {
    PhysicalMemory::Block b = this->block(64);
    std::array<std::byte, 64> hw{};
    hw[0] = std::byte(control);
    hw[2] = std::byte(id);
    hw[3] = std::byte{0xFF};
    for (int i = 0; i < 4; ++i) {
      hw[4 + i] = std::byte(list >> (8 * i));
      hw[8 + i] = std::byte(next >> (8 * i));
    }
    std::size_t at = 12;
    for (auto [code, value] : block) {
      hw[at++] = std::byte(code);
      hw[at++] = std::byte(value);
    }
    chip.memory().write(b.physical, hw);
    return b.physical;
  }
  // A 28-bit command block.
  static std::vector<std::pair<std::uint8_t, std::uint8_t>> block28(std::uint8_t command, std::uint32_t lba,
                                                                    std::uint8_t count, std::uint8_t device = 0xE0) {
    return {{0x26, device}, {0x36, device}, {0x2E, 0x08}, {0x21, 0}, {0x22, count}, {0x23, std::uint8_t(lba)},
            {0x24, std::uint8_t(lba >> 8)}, {0x25, std::uint8_t(lba >> 16)},
            {0x36, std::uint8_t(device | ((lba >> 24) & 0x0F))}, {0x2F, command}};
  }
  // A scatter/gather list over the given pieces.
  std::uint32_t list(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pieces) {
    PhysicalMemory::Block b = block(std::uint32_t(8 * pieces.size()));
    std::vector<std::byte> bytes(8 * pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      auto [address, count] = pieces[k];
      for (int i = 0; i < 4; ++i) bytes[8 * k + i] = std::byte(address >> (8 * i));
      bytes[8 * k + 4] = std::byte(count & 0xFF);
      bytes[8 * k + 5] = std::byte((count >> 8) & 0xFF);
      bytes[8 * k + 7] = std::byte(k + 1 == pieces.size() ? 0x80 : 0);
    }
    chip.memory().write(b.physical, bytes);
    return b.physical;
  }
  void start(unsigned port, unsigned id, std::uint32_t packet) {
    chip.mmioWrite(id * 4, 4, 1);
    chip.mmioWrite(ch(port, 0x40), 4, packet);
  }

  Controller chip;
};

TEST(Chip, APacketChainReadsThroughAScatteredListAndCompletesByInterrupt) {
  Rig r(Rig::withDisks({disk(0)}));
  std::vector<std::byte> pattern(8 * 512);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::byte(i * 7 + 3);
  r.chip.disk(0)->image().write(1000 * 512, pattern);

  std::vector<std::byte> target(8 * 512);
  r.chip.memory().mapBuffer(target.data(), target.size(), PhysicalMemory::Layout::Scattered);
  // The buffer's physical runs as the list's pieces, at most 600 bytes each.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  for (std::size_t off = 0; off < target.size();) {
    auto t = *r.chip.memory().toPhysical(target.data() + off);
    auto n = std::uint32_t(std::min<std::size_t>({t.contiguousBytes, 600, target.size() - off}));
    pieces.push_back({t.physical, n});
    off += n;
  }
  ASSERT_GE(pieces.size(), 7u);  // 4 KiB in pieces of at most 600 bytes
  std::uint32_t p = r.packet(0x04, 3, r.list(pieces), Rig::block28(0xC8, 1000, 8));
  r.start(0, 3, p);
  EXPECT_EQ(r.rb(r.ch(0, 0x4B)) & 0x20, 0x20);
  EXPECT_FALSE(r.chip.interruptAsserted());
  r.advance(0);
  EXPECT_EQ(r.rb(r.ch(0, 0x4B)) & 0x20, 0);
  EXPECT_TRUE(r.chip.interruptAsserted());
  EXPECT_EQ(r.chip.mmioRead(3 * 4, 1), 0u);            // every packet completed
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 3);        // sequence 3 finished
  EXPECT_FALSE(r.chip.interruptAsserted());            // read to clear
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 0u);
  EXPECT_EQ(target, pattern);
  ASSERT_FALSE(r.chip.disk(0)->commands().empty());
  EXPECT_EQ(r.chip.disk(0)->commands().back(), (DiskCommand{0xC8, 0, 1000, 8, true}));
}

TEST(Chip, ASequenceRegisterKeepsItsCountWhenItsSequenceStops) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> fault;  // set before the packet starts
    std::function<void(Rig&)> stop;   // after it started
    bool ends;                        // the sequence ends (with bit 3 in 0x40)
    std::uint8_t errorCode;
  };
  const Case cases[] = {
      {"a medium error", [](Rig& r) { r.chip.disk(0)->faults.mediumErrors.push_back({1004, 1}); }, [](Rig&) {}, true, 0x00},
      {"a stop (+0x48)", [](Rig& r) { r.chip.disk(0)->faults.hangNext = 1; }, [](Rig& r) { r.wb(r.ch(0, 0x48), 1); }, false, 0},
      {"a module reset", [](Rig& r) { r.chip.disk(0)->faults.hangNext = 1; },
       [](Rig& r) {
         r.chip.mmioWrite(r.ch(0, 0x60), 4, 0x800);
         EXPECT_EQ(r.chip.mmioRead(r.ch(0, 0x60), 4) & 0x800, 0x800u);
         r.chip.mmioWrite(r.ch(0, 0x60), 4, 0);
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Rig::withDisks({disk(0)}));
    c.fault(r);
    PhysicalMemory::Block buf = r.block(8 * 512);
    std::uint32_t p = r.packet(0x04, 3, r.list({{buf.physical, 8 * 512}}), Rig::block28(0xC8, 1000, 8));
    r.start(0, 3, p);
    r.advance(100);
    c.stop(r);
    r.advance(60'000'000);  // a stopped sequence never completes later
    EXPECT_EQ(r.rb(r.ch(0, 0x4B)) & 0x20, 0);
    EXPECT_EQ(r.chip.mmioRead(3 * 4, 4), 1u);
    EXPECT_EQ(r.chip.mmioRead(0x40, 4), c.ends ? (1u << 3) : 0u);
    if (c.ends) {
      EXPECT_EQ(r.rb(r.ch(0, 0x4A)), c.errorCode);  // the device's registers stay as it set them: status, error, the failing LBA
      EXPECT_EQ(r.rb(r.ch(0, 0x38)), 0x51);
      EXPECT_EQ(r.rb(r.ch(0, 0x04)), 0x40);
      EXPECT_EQ(r.rb(r.ch(0, 0x0C)) | r.rb(r.ch(0, 0x10)) << 8, 1004);
    }
    r.chip.mmioWrite(3 * 4, 4, 2);  // until the register is written again
    EXPECT_EQ(r.chip.mmioRead(3 * 4, 4), 2u);
  }
}

TEST(Chip, ADirectCommandIsBoundToTheNextCommandWriteAndReadsOneOnAnError) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "clean");
    Rig r(Rig::withDisks({disk(0), disk(1)}));
    if (failing) r.chip.disk(1)->faults.mediumErrors.push_back({50, 1});
    r.chip.mmioWrite(5 * 4, 1, 1);  // a byte write: a direct command
    r.wb(r.ch(1, 0x08), 4);
    r.wb(r.ch(1, 0x0C), 48);
    r.wb(r.ch(1, 0x18), 0xE0);
    EXPECT_FALSE(r.chip.interruptAsserted());
    r.wb(r.ch(1, 0x1C), 0x40);  // READ VERIFY SECTORS
    r.advance(0);
    EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 5);
    EXPECT_EQ(r.chip.mmioRead(5 * 4, 1), failing ? 1u : 0u);
    // The device's interrupt shows in +0x63 too; the status register clears it.
    EXPECT_EQ(r.rb(r.ch(1, 0x63)) & 0x08, 0x08);
    EXPECT_EQ(r.rb(r.ch(1, 0x38)), failing ? 0x51 : 0x50);
    EXPECT_EQ(r.rb(r.ch(1, 0x63)) & 0x08, 0x08);  // not by the alternate status
    r.rb(r.ch(1, 0x1C));
    EXPECT_EQ(r.rb(r.ch(1, 0x63)) & 0x08, 0);
  }
  // A command without an armed sequence never raises the line.
  Rig r(Rig::withDisks({disk(0)}));
  r.wb(r.ch(0, 0x18), 0xE0);
  r.wb(r.ch(0, 0x1C), 0xE7);
  r.advance(1000);
  EXPECT_FALSE(r.chip.interruptAsserted());
  EXPECT_EQ(r.rb(r.ch(0, 0x63)) & 0x08, 0x08);
}

TEST(Chip, RefusesPacketsTheChipWouldNotRun) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> act;
  };
  auto readPacket = [](Rig& r, std::uint8_t control, std::uint8_t command, std::uint32_t bytes = 512) {
    PhysicalMemory::Block buf = r.block(bytes);
    return r.packet(control, 2, r.list({{buf.physical, bytes}}), Rig::block28(command, 0, std::uint8_t(bytes / 512)));
  };
  const Case cases[] = {
      {"a PIO command in a DMA packet", [&](Rig& r) { r.start(0, 2, readPacket(r, 0x04, 0x20)); }},
      {"a write command in a device-to-memory packet", [&](Rig& r) { r.start(0, 2, readPacket(r, 0x04, 0xCA)); }},
      {"a read command in a memory-to-device packet", [&](Rig& r) { r.start(0, 2, readPacket(r, 0x00, 0xC8)); }},
      {"a packet at unmapped memory", [](Rig& r) { r.start(0, 2, 0x0FF00000); }},
      {"a list entry at unmapped memory",
       [](Rig& r) { r.start(0, 2, r.packet(0x04, 2, r.list({{0x0FF00000, 512}}), Rig::block28(0xC8, 0, 1))); }},
      {"a list of 34 entries",
       [](Rig& r) {
         PhysicalMemory::Block buf = r.block(34 * 16);
         std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
         for (unsigned i = 0; i < 34; ++i) pieces.push_back({buf.physical + 16 * i, 16});
         r.start(0, 2, r.packet(0x04, 2, r.list(pieces), Rig::block28(0xC8, 0, 1)));
       }},
      {"an unknown command-block code",
       [](Rig& r) { r.start(0, 2, r.packet(0x08, 2, 0, {{0x26, 0xE0}, {0x27, 1}, {0x2F, 0xE7}})); }},
      {"a packet under an ID that is not armed",
       [&](Rig& r) { r.chip.mmioWrite(r.ch(0, 0x40), 4, readPacket(r, 0x04, 0xC8)); }},
      {"+0x40 written while the engine runs",
       [&](Rig& r) {
         r.chip.disk(0)->faults.hangNext = 1;
         r.start(0, 2, readPacket(r, 0x04, 0xC8));
         r.chip.mmioWrite(4 * 4, 4, 1);
         r.chip.mmioWrite(r.ch(0, 0x40), 4, readPacket(r, 0x04, 0xC8));
       }},
      {"task-file access while the engine runs",
       [&](Rig& r) {
         r.chip.disk(0)->faults.hangNext = 1;
         r.start(0, 2, readPacket(r, 0x04, 0xC8));
         r.rb(r.ch(0, 0x1C));
       }},
      {"a write to a register the chip does not have", [](Rig& r) { r.wb(0x100, 1); }},
  };
  for (const Case& c : cases) {
    Rig r(Rig::withDisks({disk(0)}));
    EXPECT_THROW(c.act(r), ChipFault) << c.what;
  }
}

// A list entry's count of 0 is 64 KiB; a 28-bit count of 0 is 256 sectors.
TEST(Chip, ZeroCountsMean64KiBAnd256Sectors) {
  Rig r(Rig::withDisks({disk(0)}));
  std::vector<std::byte> pattern(128 * 1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::byte(i / 512 + i);
  r.chip.disk(0)->image().write(0, pattern);
  PhysicalMemory::Block buf = r.block(128 * 1024);
  // list(): a count of 65,536 is stored as 0.
  r.start(0, 2, r.packet(0x04, 2, r.list({{buf.physical, 65536}, {buf.physical + 65536, 65536}}), Rig::block28(0xC8, 0, 0)));
  r.advance(0);
  EXPECT_EQ(r.chip.mmioRead(2 * 4, 1), 0u);
  EXPECT_TRUE(r.chip.diagnostics().empty());
  EXPECT_EQ(std::memcmp(buf.host, pattern.data(), pattern.size()), 0);
  EXPECT_EQ(r.chip.disk(0)->commands().back().count, 0u);
}

TEST(Chip, AListThatDoesNotMatchTheSectorsFailsThePacket) {
  Rig r(Rig::withDisks({disk(0)}));
  PhysicalMemory::Block buf = r.block(4096);
  r.start(0, 6, r.packet(0x04, 6, r.list({{buf.physical, 1536}}), Rig::block28(0xC8, 0, 4)));
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 6);
  EXPECT_EQ(r.chip.mmioRead(6 * 4, 1), 1u);
  EXPECT_EQ(r.rb(r.ch(0, 0x4A)), 0x10);
  ASSERT_EQ(r.chip.diagnostics().size(), 1u);
  EXPECT_NE(r.chip.diagnostics()[0].find("1536 bytes for 2048"), std::string::npos);
  EXPECT_TRUE(r.chip.disk(0)->commands().empty());  // the disk never saw it
}

// A packet to a parallel channel's position where no device sits (device 1
// pulled from behind device 0) reaches no device: no sector count, no list
// to match it against, no interrupt; the engine waits until it is stopped.
TEST(Chip, APacketToAnEmptyParallelPositionWaitsForEver) {
  Rig r(Rig::withDisks({disk(0, 0)}, ChipKind::Parallel));
  PhysicalMemory::Block buf = r.block(8 * 512);
  r.start(0, 5, r.packet(0x04, 5, r.list({{buf.physical, 8 * 512}}), Rig::block28(0xC8, 0, 8, 0xF0)));
  r.advance(10'000'000);
  EXPECT_EQ(r.chip.mmioRead(0x40, 4), 0u) << "never completed";
  EXPECT_EQ(r.rb(r.ch(0, 0x4B)) & 0x20, 0x20) << "the engine still runs";
  EXPECT_TRUE(r.chip.diagnostics().empty());
  EXPECT_TRUE(r.chip.disk(0, 0)->commands().empty());
  r.wb(r.ch(0, 0x48), 1);
  EXPECT_EQ(r.rb(r.ch(0, 0x4B)) & 0x20, 0x00) << "stopped";
  EXPECT_EQ(r.chip.mmioRead(5 * 4, 1), 1u) << "its packet not completed";
}

TEST(Chip, WriteVerifyInADmaWritePacketRunsAndIsNoted) {
  Rig r(Rig::withDisks({disk(0)}));
  PhysicalMemory::Block buf = r.block(512);
  std::memset(buf.host, 0x3C, 512);
  r.start(0, 1, r.packet(0x00, 1, r.list({{buf.physical, 512}}), Rig::block28(0x3C, 9, 1)));
  r.advance(0);
  EXPECT_EQ(r.chip.mmioRead(1 * 4, 1), 0u);
  std::array<std::byte, 512> back{};
  r.chip.disk(0)->image().read(9 * 512, back);
  EXPECT_EQ(back[511], std::byte{0x3C});
  ASSERT_EQ(r.chip.diagnostics().size(), 1u);
  EXPECT_NE(r.chip.diagnostics()[0].find("WRITE VERIFY"), std::string::npos);
}

TEST(Chip, IdentifyInADataInPacketIsAccepted) {
  Rig r(Rig::withDisks({disk(0)}));
  PhysicalMemory::Block buf = r.block(512);
  r.start(0, 1, r.packet(0x04, 1, r.list({{buf.physical, 512}}), Rig::block28(0xEC, 0, 1)));
  r.advance(0);
  EXPECT_EQ(r.chip.mmioRead(1 * 4, 1), 0u);
  IdentifyWords w = r.chip.disk(0)->identify();
  EXPECT_EQ(std::memcmp(buf.host, w.data(), 512), 0);
  EXPECT_EQ(identifyText(w, 27, 20), "Chip Test Disk");
}

TEST(Chip, EmptyChannelsReadAsTheDriverExpects) {
  struct Case {
    const char* what;
    ChipKind kind;
    std::vector<DiskConfig> disks;
    std::uint8_t select;
    std::uint8_t status, lbaMid;  // after 0x55 is written to LBA mid
  };
  const Case cases[] = {
      {"a parallel channel without devices", ChipKind::Parallel, {}, 0xA0, 0xFF, 0xFF},
      {"device 1 absent behind device 0", ChipKind::Parallel, {disk(0, 0)}, 0xB0, 0x00, 0x55},
      {"device 1 present", ChipKind::Parallel, {disk(0, 0), disk(0, 1)}, 0xB0, 0x50, 0x55},
      {"a SATA port without a link", ChipKind::Sata, {}, 0xA0, 0x7F, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(Rig::withDisks(c.disks, c.kind));
    r.wb(r.ch(0, 0x18), c.select);
    r.wb(r.ch(0, 0x10), 0x55);
    EXPECT_EQ(r.rb(r.ch(0, 0x1C)), c.status);
    EXPECT_EQ(r.rb(r.ch(0, 0x38)), c.status);
    EXPECT_EQ(r.rb(r.ch(0, 0x10)), c.lbaMid);
  }
  // An ATA disk's signature after reset is not the ATAPI pair.
  Rig r(Rig::withDisks({disk(1)}));
  bool atapi = r.rb(r.ch(1, 0x10)) == 0x14 && r.rb(r.ch(1, 0x14)) == 0xEB;
  EXPECT_FALSE(atapi);
}

TEST(Chip, PlugAndUnplugEventsLatchEvenWhileMaskedAndGateOnlyTheLine) {
  Rig r(Rig::withDisks({disk(2)}));
  EXPECT_EQ(r.rb(0x6D), 0x04);
  EXPECT_EQ(r.rb(0x6C), 0x00);  // the links that came up with the power latched nothing
  r.wb(0x6E, 0x44);
  r.chip.unplug(2);
  EXPECT_EQ(r.rb(0x6C), 0x40);
  EXPECT_EQ(r.rb(0x6D), 0x00);
  EXPECT_EQ(r.rb(r.ch(2, 0x1C)), 0x7F);
  EXPECT_FALSE(r.chip.interruptAsserted());
  // A dword write: byte 0 clears events, byte 1 is the read-only link byte, byte 2 the mask.
  r.chip.mmioWrite(0x6C, 4, 0x00000000);
  EXPECT_EQ(r.rb(0x6E), 0x00);
  EXPECT_TRUE(r.chip.interruptAsserted());
  r.chip.mmioWrite(0x6C, 4, 0x00000040);
  EXPECT_FALSE(r.chip.interruptAsserted());
  r.chip.plug(2);
  EXPECT_EQ(r.rb(0x6D), 0x00);
  r.advance(r.chip.linkUpUs());
  EXPECT_EQ(r.rb(0x6D), 0x04);
  EXPECT_EQ(r.rb(0x6C), 0x04);
  EXPECT_TRUE(r.chip.interruptAsserted());
}

TEST(Chip, AResetLineHoldsItsPortsDeviceAndReleasesItIntoAPowerOnReset) {
  Rig r(Rig::withDisks({disk(1)}));
  EXPECT_EQ(r.rb(0x49) & 0xF0, 0xF0);
  r.wb(0x49, 0xD0);  // port 1 low
  EXPECT_EQ(r.rb(0x6D), 0x00);
  EXPECT_EQ(r.rb(0x6C), 0x20);
  r.wb(0x49, 0xF0);
  r.advance(r.chip.linkUpUs());
  EXPECT_EQ(r.rb(0x6D), 0x02);
  EXPECT_EQ(r.rb(r.ch(1, 0x1C)) & 0x80, 0x80);  // still busy from the reset
  r.advance(50'000);
  EXPECT_EQ(r.rb(r.ch(1, 0x1C)), 0x50);
  EXPECT_EQ(r.rb(r.ch(1, 0x08)), 1);
  EXPECT_EQ(r.rb(r.ch(1, 0x0C)), 1);
}

// A write's bytes go to the image on a thread of its own while the other
// disks take theirs, and its command ends after them. Whatever can come in
// between (the disk pulled out, its reset line, its engine stopped, another
// event that fails) finds the bytes in the image first: after it the
// operating system may take its memory back, and the image must not take
// what is written there next.
TEST(Chip, AWritesBytesAreInTheImageBeforeAnythingElseCanHappen) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> between;  // runs after the write was handed over
    bool throws;
  };
  const Case cases[] = {
      {"the disk is pulled out", [](Rig& r) { r.chip.unplug(0); }, false},
      {"the port's reset line goes low", [](Rig& r) { r.wb(0x49, 0xE0); }, false},
      {"the engine is stopped (+0x48)", [](Rig& r) { r.wb(r.ch(0, 0x48), 1); }, false},
      {"another event fails", [](Rig&) { throw std::runtime_error("an event that fails"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Rig::withDisks({disk(0)}));
    constexpr std::uint32_t kBytes = 256 * 512;
    PhysicalMemory::Block buf = r.block(kBytes);
    std::vector<std::byte> pattern(kBytes);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::byte(i * 13 + i / 512);
    std::memcpy(buf.host, pattern.data(), kBytes);
    r.start(0, 2, r.packet(0x00, 2, r.list({{buf.physical, 65536}, {buf.physical + 65536, 65536}}),
                           Rig::block28(0xCA, 2000, 0)));
    // Scheduled after the command's start, so it runs after the disk took
    // the write and before the command's end at the same time.
    r.chip.clock().scheduleIn(0, [&] {
      c.between(r);
      std::memset(buf.host, 0xEE, kBytes);  // the memory taken back and used again
    });
    if (c.throws) {
      EXPECT_THROW(r.advance(0), std::runtime_error);
      std::memset(buf.host, 0xEE, kBytes);
    } else {
      r.advance(0);
    }
    if (!r.chip.disk(0)) r.chip.plug(0);
    std::vector<std::byte> image(kBytes);
    r.chip.disk(0)->image().read(2000 * 512, image);
    EXPECT_TRUE(image == pattern);
  }
}

// The bytes of a write are in the image for whatever reads them once the
// command has ended: the disk's next read, the image itself, another disk's
// write at the same time beside it.
TEST(Chip, WritesOnSeveralDisksAtOnceAreReadBackAtOnce) {
  Rig r(Rig::withDisks({disk(0), disk(1), disk(2), disk(3)}));
  constexpr std::uint32_t kBytes = 128 * 512;
  std::vector<PhysicalMemory::Block> from, back;
  for (unsigned port = 0; port < 4; ++port) {
    from.push_back(r.block(kBytes));
    back.push_back(r.block(kBytes));
    for (std::uint32_t i = 0; i < kBytes; ++i) from[port].host[i] = std::byte(i * (port + 3) + i / 512);
    // Two packets linked: the write, then the read of the same sectors.
    std::uint32_t read = r.packet(0x04, port + 1, r.list({{back[port].physical, kBytes}}), Rig::block28(0xC8, 300, 128));
    r.start(port, port + 1,
            r.packet(0x00, port + 1, r.list({{from[port].physical, kBytes}}), Rig::block28(0xCA, 300, 128), read));
  }
  r.advance(0);
  for (unsigned port = 0; port < 4; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(r.chip.mmioRead((port + 1) * 4, 1), 0u);  // both packets completed
    EXPECT_EQ(std::memcmp(back[port].host, from[port].host, kBytes), 0);
    std::vector<std::byte> image(kBytes);
    r.chip.disk(port)->image().read(300 * 512, image);
    EXPECT_EQ(std::memcmp(image.data(), from[port].host, kBytes), 0);
  }
}

// An image file that takes no more bytes (here: past the process's file size
// limit) is a disk whose write fails: the packet ends with the device's
// write fault and the first sector not written, the image keeps what it
// took, and the disk goes on serving.
TEST(Chip, AWriteTheImageFileRefusesEndsItsPacketWithAWriteFault) {
  struct Case {
    const char* name;
    std::uint32_t lba;
    std::uint8_t sectors;
    std::uint32_t reported;  // the failing sector the device reports
    bool knob;               // a write fault of the disk's own after the image's
  };
  const Case cases[] = {
      {"wholly past the limit", 4096, 8, 4096, false},
      {"across the limit", 2040, 16, 2048, false},
      {"across the limit, a faulty sector after it", 2040, 16, 2048, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    DiskConfig d = disk(0);
    d.image = dir.path() / "disk.img";
    Rig r(Rig::withDisks({d}));
    if (c.knob) r.chip.disk(0)->faults.writeFaults.push_back({c.lba + c.sectors - 1, 1});
    // The image exists at its size: from here on, nothing is written past 1 MiB (sector 2048).
    struct Limit {
      rlimit before{};
      Limit() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit now = before;
        now.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &now);
      }
      ~Limit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
      }
    } limit;
    PhysicalMemory::Block buf = r.block(c.sectors * 512u);
    std::memset(buf.host, 0x5A, c.sectors * 512u);
    r.start(0, 4, r.packet(0x00, 4, r.list({{buf.physical, c.sectors * 512u}}), Rig::block28(0xCA, c.lba, c.sectors)));
    r.advance(0);
    EXPECT_EQ(r.chip.mmioRead(0x40, 4), 1u << 4);  // the sequence ended
    EXPECT_EQ(r.chip.mmioRead(4 * 4, 4), 1u);      // its packet not completed
    EXPECT_EQ(r.rb(r.ch(0, 0x38)) & 0x21, 0x21);  // device fault and error
    EXPECT_EQ(r.rb(r.ch(0, 0x04)), 0x04);         // aborted
    EXPECT_EQ(r.rb(r.ch(0, 0x0C)) | r.rb(r.ch(0, 0x10)) << 8, c.reported);
    std::vector<std::byte> image(c.sectors * 512u);
    r.chip.disk(0)->image().read(std::uint64_t(c.lba) * 512, image);
    for (std::uint32_t s = 0; s < c.sectors; ++s)
      EXPECT_EQ(image[s * 512], std::byte(c.lba + s < c.reported ? 0x5A : 0x00)) << "sector " << c.lba + s;
    // Below the limit the disk writes as before.
    r.start(0, 5, r.packet(0x00, 5, r.list({{buf.physical, 512}}), Rig::block28(0xCA, 10, 1)));
    r.advance(0);
    EXPECT_EQ(r.chip.mmioRead(5 * 4, 4), 0u);
    r.chip.disk(0)->image().read(10 * 512, std::span(image).first(512));
    EXPECT_EQ(image[0], std::byte{0x5A});
  }
}

// hdparm (Debian's package) decodes the IDENTIFY data from a hex dump.
TEST(Chip, HdparmDecodesTheSimulatedIdentifyData) {
  Rig r(Rig::withDisks({[] {
    DiskConfig d = disk(0, 0, 300'000'000);
    d.model = "Simulated ATA Disk";
    d.serial = "SIM12345";
    d.firmware = "1.00";
    return d;
  }()}));
  TestDir dir;
  { std::ofstream(dir.path() / "identify.txt") << identifyHexDump(r.chip.disk(0)->identify()); }
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess("/usr/sbin/hdparm", {"--Istdin"}, dir.path(), &error, dir.path() / "out.txt",
                                       dir.path() / "identify.txt");
  ASSERT_TRUE(p) << "hdparm is needed: " << error;
  ASSERT_EQ(p->wait(std::chrono::seconds(60)), 0);
  std::ifstream in(dir.path() / "out.txt");
  std::string out((std::istreambuf_iterator<char>(in)), {});
  for (const char* says : {"Model Number:       Simulated ATA Disk", "Serial Number:      SIM12345",
                           "Firmware Revision:  1.00", "LBA48  user addressable sectors:   300000000",
                           "LBA    user addressable sectors:   268435455", "48-bit Address feature set",
                           "SMART feature set", "udma5", "Checksum: correct"}) {
    EXPECT_NE(out.find(says), std::string::npos) << says << "\n" << out;
  }
}

}  // namespace
