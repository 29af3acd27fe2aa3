// The BIOS settings in CMOS, and the restart that brings them into force.
#include "oclib/cmos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "oclib/tests/board_machine.h"
#include "oclib/voltage_table.h"
#include "platform/win/power.h"
#include "platform/win/system.h"
#include "sim/board/bios.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;

namespace {

// The library on a board whose layout it chose from the board's product.
Library& attachWithLayout(BoardMachine& m, const std::string& product = "QX710-E") {
  // The firmware has to be swapped between attach and DMI_Initial, because DMI_Initial takes the
  // table from the board as it then stands.
  Library& l = m.attach();
  if (product != "QX710-E") {
    sim::board::FirmwareSpec desc;
    desc.boardProduct = product;
    m.board()->installFirmware(desc);
  }
  // Zeroed so that it is a proper empty string if no product is found. DMI_GetMBProduct chooses
  // the layout from whatever the buffer holds after the call.
  char name[256] = {};
  l.DMI_Initial();
  // This call is made for its side effect on the library's CMOS layout. The layout outlives
  // DMI_Close, so the tests can read and write CMOS records after this helper returns.
  l.DMI_GetMBProduct(name);
  l.DMI_Close();
  return l;
}

// The name has to match exactly. QX710-E and QX710SE share one set of fields, while a shorter
// name, another model or the same name in lower case falls to the other set.
TEST(Cmos, TheLayoutsAsATable) {
  struct Case {
    const char* product;
    std::uint32_t kyIndex, kyMask, agpIndex, agpMask, memVIndex, memVMask, agpVIndex, agpVMask, memFIndex, memFMask;
  } cases[] = {
      {"QX710-E", 0x33, 0x0F, 0x33, 0x18, 0x36, 0x70, 0x37, 0x03, 0x63, 0x0E},
      {"QX710SE", 0x33, 0x0F, 0x33, 0x18, 0x36, 0x70, 0x37, 0x03, 0x63, 0x0E},
      {"QX710", 0x32, 0x07, 0x24, 0xC0, 0x35, 0x07, 0x35, 0x18, 0x50, 0x18},
      {"QX720-E", 0x32, 0x07, 0x24, 0xC0, 0x35, 0x07, 0x35, 0x18, 0x50, 0x18},
      {"qx710se", 0x32, 0x07, 0x24, 0xC0, 0x35, 0x07, 0x35, 0x18, 0x50, 0x18},
  };
  for (const Case& c : cases) {
    TCmosLayout l = SelectCmosLayout(c.product);
    EXPECT_EQ(l.KyMode.index, c.kyIndex) << c.product;
    EXPECT_EQ(l.KyMode.mask, c.kyMask) << c.product;
    EXPECT_EQ(l.AgpFrequencySelect.index, c.agpIndex) << c.product;
    EXPECT_EQ(l.AgpFrequencySelect.mask, c.agpMask) << c.product;
    // The shift is the position of the mask's lowest set bit: 0x18 starts at bit 3 and 0xC0 at bit
    // 6.
    EXPECT_EQ(l.AgpFrequencySelect.shift, c.agpMask == 0x18 ? 3u : 6u) << c.product;
    EXPECT_EQ(l.MemoryVoltageSelect.index, c.memVIndex) << c.product;
    EXPECT_EQ(l.MemoryVoltageSelect.mask, c.memVMask) << c.product;
    EXPECT_EQ(l.AgpVoltageSelect.index, c.agpVIndex) << c.product;
    EXPECT_EQ(l.AgpVoltageSelect.mask, c.agpVMask) << c.product;
    EXPECT_EQ(l.MemoryFrequencySelect.index, c.memFIndex) << c.product;
    EXPECT_EQ(l.MemoryFrequencySelect.mask, c.memFMask) << c.product;
  }
}

// A field write shifts the value into the mask, keeps the byte's other bits and moves the checksum
// by new byte minus old byte. In the first row 2 << 3 is 0x10, so 0xE7 becomes 0xF7 and 0x1234
// becomes 0x1244. In the second, 9 & 7 leaves 1.
TEST(Cmos, WritingOneField) {
  BoardMachine m;
  Library& l = m.attach();
  auto& cmos = m.board()->cmos();
  struct Case {
    std::uint8_t mask;
    std::int32_t value;
    std::uint8_t old;
    std::uint16_t checksum;
    std::uint8_t wantByte;
    std::uint16_t wantChecksum;
  } cases[] = {
      {0x18, 2, 0xE7, 0x1234, 0xF7, 0x1234 - 0xE7 + 0xF7},
      {0x07, 9, 0xF0, 0x0100, 0xF1, 0x0100 - 0xF0 + 0xF1},  // cut to the field
      {0xC0, 3, 0x00, 0x0005, 0xC0, 0x00C5},
      {0x0F, 0, 0xFF, 0x0005, 0xF0, 0xFFF6},  // wraps around below 0
      {0x70, 7, 0x00, 0xFFF0, 0x70, 0x0060},  // wraps around above 0xFFFF
      {0x18, 3, 0x00, 0x0000, 0x18, 0x0000},  // a checksum of 0 stays 0
  };
  for (const Case& c : cases) {
    cmos.setExtended(0x40, c.old);
    // A copy, because WriteCmosField changes the checksum through the reference it is given.
    // Storing that word in CMOS is left to the caller.
    std::uint16_t checksum = c.checksum;
    l.cmos().WriteCmosField(MakeCmosField(0x40, c.mask), c.value, checksum, true);
    EXPECT_EQ(cmos.extended(0x40), c.wantByte) << int(c.mask);
    EXPECT_EQ(checksum, c.wantChecksum) << int(c.mask);
  }
  // A default TCmosField points at index 0, which in the standard bank is the clock's seconds. The
  // value 5 would show up there, and in the checksum, if an empty field were not skipped.
  cmos.setStandard(0x00, 0x37);
  std::uint16_t checksum = 0x1000;
  l.cmos().WriteCmosField(TCmosField{}, 5, checksum, false);
  EXPECT_EQ(cmos.standard(0x00), 0x37) << "no layout: the clock byte is left alone";
  EXPECT_EQ(checksum, 0x1000);
}

TEST(Cmos, TheBusInMegahertz) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  auto& cmos = m.board()->cmos();
  TCmosSet s;
  l.cmos().ReadCmosSet(s);
  EXPECT_EQ(s.FsbSelect, 20000);
  // Counted after the read, so the difference below belongs to WriteCmosSet alone. Four writes are
  // two words of two bytes each; bytes that already hold the wanted value are not written again.
  int before = cmos.writes();
  ASSERT_EQ(l.cmos().WriteCmosSet(s), 1);
  EXPECT_EQ(cmos.writes() - before, 4) << "a record equal to CMOS writes the two checksum words only";
  // Bit 0 is clear in 0xAA, so the ninth bit of the bus has to be seen arriving, and the
  // alternating bits above it show whether they were kept.
  cmos.setExtended(0x2B, 0xAA);
  // FsbSelect is in units of 10 kHz, while CMOS holds whole megahertz in nine bits. 26600 / 100 is
  // 266, or 0x10A: 0x0A goes to 0x2A and the 1 to bit 0 of 0x2B.
  s.FsbSelect = 26600;
  l.cmos().WriteCmosSet(s);
  EXPECT_EQ(cmos.extended(0x2A), 0x0A);
  EXPECT_EQ(cmos.extended(0x2B), 0xAB) << "bit 8 set, bits 1-7 kept";
  EXPECT_TRUE(sim::board::checksumsValid(cmos)) << "the bus is outside the checksum";
}

TEST(Cmos, TimingByHandMovesTheChecksumEvenFromZero) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  auto& cmos = m.board()->cmos();
  // The second checksum word lives in standard bytes 0x3E and 0x3F. Clearing both sets up the
  // special value 0, which layout fields and timing fields treat differently.
  cmos.setStandard(0x3E, 0);
  cmos.setStandard(0x3F, 0);
  TCmosSet s;
  l.cmos().ReadCmosSet(s);
  s.MemoryVoltageSelect = 0;  // a layout field: the zero checksum stays zero
  l.cmos().WriteCmosSet(s);
  EXPECT_EQ(sim::board::storedWord2(cmos), 0);
  s.SpdEnabled = 0;
  // The first member is the clock and the other four are timing codes. The 2 lands in bits 0-1 of
  // byte 0x51, the two 1s in bits 2-3 and 5-6, and the 4 in bits 5-7 of byte 0x50. Bit 7 of 0x51
  // carries SpdEnabled.
  s.DramTiming = {0, 1, 2, 1, 4};
  l.cmos().WriteCmosSet(s);
  EXPECT_NE(sim::board::storedWord2(cmos), 0);
  EXPECT_EQ(cmos.standard(0x51) >> 7, 0);
  EXPECT_EQ((cmos.standard(0x51) >> 5) & 3, 1);
  EXPECT_EQ(cmos.standard(0x51) & 3, 2);
  EXPECT_EQ((cmos.standard(0x51) >> 2) & 3, 1);
  EXPECT_EQ(cmos.standard(0x50) >> 5, 4);
}

// Any record written leaves both checksum words right for the BIOS, on
// either layout, as long as the word is not 0 to begin with.
TEST(Cmos, EveryWriteKeepsTheChecksumsValid) {
  for (const char* product : {"QX710-E", "QX720"}) {
    BoardMachine m;
    Library& l = attachWithLayout(m, product);
    auto& cmos = m.board()->cmos();
    // A fixed seed, so that a failing round can be run again with the same bytes and records.
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
      for (int i = 0x40; i < 0x80; ++i) cmos.standardBank()[i] = static_cast<std::uint8_t>(random());
      for (int i = 0x20; i < 0x40; ++i) cmos.extendedBank()[i] = static_cast<std::uint8_t>(random());
      // The random fill leaves the stored sums wrong. Field writes only move a sum by a
      // difference, so it has to be right before the record is written to be right afterwards.
      sim::board::storeChecksums(cmos);
      // A layout field leaves a checksum of 0 at 0, so such a round could not end with a valid
      // sum.
      if (sim::board::storedWord2(cmos) == 0) continue;
      TCmosSet s;
      // The mode may be cut or overlaid: one layout gives it three bits, the other shares its bit
      // 3 with the AGP frequency. That is why it is not compared after the read, and neither is
      // the memory frequency, which has only two bits under mask 0x18.
      s.KyMode = random() % 16;
      // 511 is the largest bus nine bits can hold, so each value drawn here survives the round
      // trip through CMOS.
      s.FsbSelect = static_cast<std::int32_t>(random() % 512) * 100;
      s.Multipiler = random() % 32;
      s.MemoryFrequencySelect = random() % 8;
      s.AgpFrequencySelect = random() % 4;
      s.MemoryVoltageSelect = random() % 6;  // 5 is outside the table
      s.AgpVoltageSelect = random() % 4;  // the AGP field has two bits
      s.SpdEnabled = random() % 2;
      s.DramTiming = {0, static_cast<std::uint8_t>(random() % 3), static_cast<std::uint8_t>(random() % 3),
                      static_cast<std::uint8_t>(random() % 3), static_cast<std::uint8_t>(2 + random() % 4)};
      ASSERT_EQ(l.cmos().WriteCmosSet(s), 1);
      EXPECT_TRUE(sim::board::checksumsValid(cmos)) << product << " round " << round;
      TCmosSet back;
      l.cmos().ReadCmosSet(back);
      EXPECT_EQ(back.FsbSelect, s.FsbSelect) << round;
      EXPECT_EQ(back.Multipiler, s.Multipiler) << round;
      EXPECT_EQ(back.AgpVoltageSelect, s.AgpVoltageSelect) << round;
      // Index 5 has no row, so only the checksum is checked for it and not the value read back.
      if (s.MemoryVoltageSelect <= 4) {
        EXPECT_EQ(back.MemoryVoltageSelect, s.MemoryVoltageSelect) << round;
      }
      EXPECT_EQ(back.AgpFrequencySelect, s.AgpFrequencySelect) << product << " round " << round;
    }
  }
}

TEST(Cmos, TheTuningModeNoLongerClearsTheAgpFrequencyItSharesAByteWith) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  auto& cmos = m.board()->cmos();
  cmos.setExtended(0x33, 0x0D);  // AGP selection 1 (bit 3), mode bits 0x05
  sim::board::storeChecksums(cmos);
  TCmosSet s;
  l.cmos().ReadCmosSet(s);
  EXPECT_EQ(s.AgpFrequencySelect, 1);
  EXPECT_EQ(s.KyMode, 0x0D) << "the mode's mask takes in the AGP bit";
  s.KyMode = 0;
  l.cmos().WriteCmosSet(s);
  // Only bits 0-2 are checked. Bit 3 belongs to both fields and ends up holding AGP selection 1,
  // so a fresh read would give a KyMode of 8 here, not the 0 that was written.
  EXPECT_EQ(cmos.extended(0x33) & 0x07, 0);
  TCmosSet back;
  l.cmos().ReadCmosSet(back);
  EXPECT_EQ(back.AgpFrequencySelect, 1) << "the AGP selection was put back";
  EXPECT_TRUE(sim::board::checksumsValid(cmos));
  s.KyMode = 1;
  s.AgpFrequencySelect = 2;
  l.cmos().WriteCmosSet(s);
  // The AGP selection has the last word on the shared bit. Mode 1 gives 0x01 and AGP 2 << 3 gives
  // 0x10, together 0x11.
  EXPECT_EQ(cmos.extended(0x33) & 0x1F, 0x11) << "mode 1 in bits 0-3, AGP 2 in bits 3-4";
}

TEST(Cmos, WithNoLayoutTheLayoutFieldsReadZeroAndNothingIsWrittenThere) {
  BoardMachine m;
  Library& l = m.attach();  // no DMI_GetMBProduct: no layout
  auto& cmos = m.board()->cmos();
  // An empty layout's fields have index 0, so a write that did not skip them would change this
  // byte.
  cmos.setStandard(0x00, 0x42);
  TCmosSet s;
  l.cmos().ReadCmosSet(s);
  EXPECT_EQ(s.KyMode, 0);
  EXPECT_EQ(s.AgpFrequencySelect, 0);
  EXPECT_EQ(s.MemoryFrequencySelect, 0);
  s.KyMode = 3;
  s.MemoryFrequencySelect = 2;
  l.cmos().WriteCmosSet(s);
  EXPECT_EQ(cmos.standard(0x00), 0x42);
  EXPECT_TRUE(sim::board::checksumsValid(cmos));
}

// --- The restart -----------------------------------------------------

// The machine's next boot, as a new process of it would see it.
struct NextBoot {
  // The new System shares nothing with the old one but the machine's directory. What the next boot
  // should find must have been saved there before this is constructed.
  explicit NextBoot(BoardMachine& m) : system(m.machine().dir()) {
    system.devices().has("VanoGIO");
    // The pointer can be null, which is why the first restart test asserts on it before use.
    board = sim::board::boardOf(system.devices());
  }
  platform::win::System system;
  std::shared_ptr<sim::board::Board> board;
};

// Windows refuses a shutdown unless the process has enabled its shutdown privilege, so that comes
// first, and it is given back afterwards. A failing ASSERT here leaves only this function; the
// calling test goes on.
void restart(BoardMachine& m) {
  ASSERT_TRUE(platform::win::adjustShutdownPrivilege(m.system(), true));
  ASSERT_TRUE(platform::win::exitWindowsEx(m.system(), platform::win::EWX_REBOOT | platform::win::EWX_FORCE, 0));
  platform::win::adjustShutdownPrivilege(m.system(), false);
}

TEST(Restart, AMultiplierGoesThroughTheBiosAndTheRestart) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  ASSERT_EQ(l.Initialization(), 1);
  TApplyParam s{};
  s.Multiplier = 12;
  // Row 100 is the 200 MHz bus the board already runs at, so the restart changes the multiplier
  // and the voltages but not the bus.
  s.VcoIndex = 100;
  s.CpuVoltageIndex = 24;
  s.AgpVoltageIndex = 2;
  s.MemoryVoltageIndex = 3;
  ASSERT_EQ(l.ApplyCheck(&s), 1);
  ASSERT_EQ(l.Apply(&s, 1), 1);
  // The running processor still has its old ratio. The 12 waits in CMOS until the BIOS applies it
  // at the next power-on.
  EXPECT_EQ(m.board()->cpu().ratio(), 14);
  l.Detach();
  restart(m);
  m.unload();
  NextBoot next(m);
  ASSERT_NE(next.board, nullptr);
  EXPECT_EQ(next.board->lastBoot(), "power-on");
  EXPECT_EQ(next.board->cpu().ratio(), 12);
  EXPECT_EQ(next.board->gpio().memoryVoltageIndex(), 3);
  EXPECT_EQ(next.board->gpio().agpVoltageIndex(), 2);
  // A second library over the new System reads the result through the public calls, as a program
  // started after the restart would. The frequency it should report is 20000 * 12 = 240000 in
  // units of 10 kHz, or 2400 MHz.
  Library again(next.system, m.clock(), LibraryOptions{m.folder(), true, {}});
  again.Attach();
  TCpuInfo info{};
  ASSERT_EQ(again.GetCpuInfo(&info), 1);
  EXPECT_EQ(info.Ratio, 12);
  EXPECT_EQ(again.GetCurrentCpuFrequency(), 20000u * 12);
  EXPECT_EQ(again.GetMemoryVoltage(), 3);
  again.Detach();
}

TEST(Restart, APerformancePresetThroughTheBiosRunsItsMemoryTimingAfterTheRestart) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  ASSERT_EQ(l.Initialization(), 1);
  ASSERT_EQ(l.ApplyPresetCheck(2, 10), 1) << "timing by hand needs the BIOS";
  ASSERT_EQ(l.ApplyPreset(2, 10, 1), 1);
  l.Detach();
  restart(m);
  m.unload();
  NextBoot next(m);
  // The mask 0x3EF covers the four timing fields in bits 0-3 and 5-9 and leaves out bit 4. The
  // expected value is 0x40 for CL plus 0x100 for tRAS, 0x140 in all.
  EXPECT_EQ(next.board->dramTiming() & 0x3EF, (0u << 0) | (0u << 2) | (2u << 5) | (2u << 7))
      << "CL3 (register 2), tRP 0, tRCD 0, tRAS 2";
  EXPECT_EQ(next.board->gpio().memoryVoltageIndex(), 1) << "a factory row's BIOS voltages are Default's";
  EXPECT_EQ(next.board->gpio().agpVoltageIndex(), 1);
  EXPECT_EQ(next.board->chipset().config().memoryStrap, 2) << "DDR400";
}

TEST(Restart, WithoutARestartTheNextProcessFindsTheBoardAsItWasLeft) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  ASSERT_EQ(l.Initialization(), 1);
  // With a last argument of 0 the preset acts on the running board at once instead of going
  // through the BIOS.
  ASSERT_EQ(l.ApplyPreset(2, 3, 0), 1);  // live: 220 MHz
  l.voltages().SetCpuVoltage(30);
  std::uint32_t bus = m.board()->clockGenerator().bus10kHz();
  l.Detach();
  m.unload();
  // No restart runs here, so the test saves the board's state itself. It must do so before
  // NextBoot is built, or the live bus and voltage would not be found.
  m.board()->saveState();
  NextBoot next(m);
  EXPECT_EQ(next.board->lastBoot(), "resumed");
  EXPECT_EQ(next.board->clockGenerator().bus10kHz(), bus);
  EXPECT_EQ(next.board->coreVoltage(), kCpuVoltageTable[30].voltage);
}

TEST(Restart, ABadChecksumMakesTheBiosLoadItsDefaultsAndSaySo) {
  BoardMachine m;
  Library& l = attachWithLayout(m);
  TApplyParam s{};
  // Differs from the default ratio of 14, so finding 14 after the restart proves that the saved
  // setting was thrown away.
  s.Multiplier = 11;
  s.VcoIndex = 100;
  ASSERT_EQ(l.Apply(&s, 1), 1);
  // Flipping all eight bits turns b into 255 - b, which moves the byte sum by 255 - 2b. That is
  // odd and so never 0, whatever the byte held, and the stored checksum cannot match by chance.
  m.board()->cmos().setStandard(0x45, m.board()->cmos().standard(0x45) ^ 0xFF);  // corrupt a covered byte
  l.Detach();
  restart(m);
  m.unload();
  NextBoot next(m);
  ASSERT_FALSE(next.board->biosLog().empty());
  EXPECT_NE(next.board->biosLog().front().find("checksum error"), std::string::npos) << next.board->biosLog().front();
  EXPECT_EQ(next.board->cpu().ratio(), 14) << "the defaults run";
  // Loading the defaults also stores matching sums, so the boot after this one would not report
  // the same error.
  EXPECT_TRUE(sim::board::checksumsValid(next.board->cmos()));
  std::ifstream log(m.machine().dir() / "state" / "bios.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("checksum error"), std::string::npos);
}

}  // namespace
