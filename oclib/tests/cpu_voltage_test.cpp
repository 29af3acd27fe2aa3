// CPU identification, straps, the DRAM timing register and the voltage
// controls, against the board.
#include <gtest/gtest.h>

#include <set>

#include "oclib/chipset.h"
#include "oclib/cpu.h"
#include "oclib/tests/board_machine.h"
#include "oclib/voltage.h"
#include "oclib/voltage_table.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;
using sim::board::Access;

namespace {

TEST(CpuInfo, TheDefaultBoardsProcessor) {
  BoardMachine m;
  Library& l = m.attach();
  // VcoIndex is a row of this table, so it has to be loaded before GetCpuInfo can find one.
  ASSERT_TRUE(l.LoadCpuVcoTable());
  TCpuInfo info{};
  ASSERT_EQ(l.GetCpuInfo(&info), 1);
  EXPECT_EQ(info.Ratio, 14);
  EXPECT_EQ(info.MinRatio, 10);
  EXPECT_EQ(info.MaxRatio, 14);
  EXPECT_EQ(info.RatioLocked, 0);
  EXPECT_EQ(info.BusClock, 20000);
  EXPECT_EQ(info.LogicalCount, 2);
  EXPECT_EQ(info.HyperThreading, 1);
  EXPECT_EQ(info.RatioMirror, 14);
  EXPECT_EQ(info.EffectiveRatio, 14);
  EXPECT_EQ(info.VcoIndex, 100) << "200 MHz at divider 2 is row 100 of CpuVco.ini";
  EXPECT_EQ(info.CpuDivider, 2);
  EXPECT_EQ(l.cpuInfo().VcoIndex, 100);
  // A null pointer asks for the size in bytes: the five ratios 10 to 14 at two bytes each make 10.
  // With a buffer the call fills it and returns 1 instead, so the result is not a count in that
  // case.
  EXPECT_EQ(l.GetMultipilerList(nullptr), 10);
  std::uint16_t list[5] = {};
  EXPECT_EQ(l.GetMultipilerList(list), 1);
  EXPECT_EQ(std::vector<std::uint16_t>(list, list + 5), (std::vector<std::uint16_t>{10, 11, 12, 13, 14}));
}

// Models 0 and 1 report one fixed ratio as minimum and maximum, and as locked. The later models
// can report a range. When the minimum bits are not below the ratio, or the ratio is locked, the
// minimum falls back to 1.
TEST(CpuInfo, TheFrequencyIdRegisters) {
  struct Case {
    const char* what;
    std::uint32_t eax;
    std::uint8_t ratio, minBits;
    bool locked;
    std::uint8_t busCode;
    int wantRatio, wantMin, wantMax, wantLocked, wantBus;
    // Two bytes for each ratio from minimum to maximum, and 0 when locked. 12 to 18 gives 7 * 2 =
    // 14, 1 to 15 gives 30, and 1 to 12 gives 24.
    std::int32_t listBytes;
  } cases[] = {
      {"model 0, register 0x2A r = 2", 0xF07, 18, 0, false, 0, 18, 18, 18, 1, 10000, 0},
      {"model 1, r = 14", 0xF12, 14, 0, false, 0, 14, 14, 14, 1, 10000, 0},
      {"model 2 unlocked 12..18", 0xF29, 18, 12, false, 2, 18, 12, 18, 0, 20000, 14},
      {"model 3 unlocked, bits 15 above ratio 14", 0xF34, 14, 15, false, 1, 14, 1, 15, 0, 13333, 30},
      {"model 2 locked", 0xF29, 16, 12, true, 2, 16, 1, 16, 1, 20000, 0},
      {"model 2 with Min == Max", 0xF29, 12, 12, false, 2, 12, 1, 12, 0, 20000, 24},
  };
  for (const Case& c : cases) {
    BoardMachine m;
    Library& l = m.attach();
    sim::board::CpuConfig cpu;
    cpu.eax = c.eax;
    cpu.ratio = c.ratio;
    cpu.minRatio = c.minBits;
    cpu.ratioLocked = c.locked;
    cpu.busCode = c.busCode;
    // The processor is swapped after attach, so the expected values also show that GetCpuInfo
    // reads it anew.
    m.board()->cpu().replace(cpu);
    TCpuInfo info{};
    ASSERT_EQ(l.GetCpuInfo(&info), 1) << c.what;
    EXPECT_EQ(info.Ratio, c.wantRatio) << c.what;
    EXPECT_EQ(info.MinRatio, c.wantMin) << c.what;
    EXPECT_EQ(info.MaxRatio, c.wantMax) << c.what;
    EXPECT_EQ(info.RatioLocked, c.wantLocked) << c.what;
    EXPECT_EQ(info.BusClock, c.wantBus) << c.what;
    EXPECT_EQ(l.GetMultipilerList(nullptr), c.listBytes) << c.what;
  }
}

TEST(CpuInfo, AnUnknownProcessorKeepsTheCallersRatioFields) {
  BoardMachine m;
  Library& l = m.attach();
  sim::board::CpuConfig cpu;
  cpu.eax = 0x6D8;  // not of family 15
  cpu.ebx = 0x00010000;
  m.board()->cpu().replace(cpu);
  TCpuInfo info{};
  // The record is in and out: for a processor whose registers are not understood the call still
  // returns 1 and leaves these fields as they came. A caller has to set them beforehand or not
  // rely on them.
  info.Ratio = 9;
  info.MinRatio = 7;
  info.BusClock = 12345;
  ASSERT_EQ(l.GetCpuInfo(&info), 1);
  EXPECT_EQ(info.Ratio, 9);
  EXPECT_EQ(info.MinRatio, 7);
  EXPECT_EQ(info.BusClock, 12345);
  EXPECT_EQ(info.HyperThreading, 0);
  EXPECT_EQ(l.GetMultipilerList(nullptr), 0) << "an internal read starts from a zeroed record";
}

TEST(CpuInfo, AnUnreadableClockGeneratorGivesNoRowAndRewritesNone) {
  BoardMachine m;
  Library& l = m.attach();
  ASSERT_TRUE(l.LoadCpuVcoTable());
  // A copy taken while the clock generator still answers. A row of -1 used as an index into the
  // table would damage memory, so the rows are compared one by one afterwards.
  std::vector<TsmValueT1> before(l.vco().rows(), l.vco().rows() + l.vco().count());
  m.board()->clockGenerator().absent = true;
  TCpuInfo info{};
  // A value that no default would give, to show that the divider is left alone when no row is
  // found.
  info.CpuDivider = 3;
  ASSERT_EQ(l.GetCpuInfo(&info), 1);
  EXPECT_EQ(info.VcoIndex, -1);
  EXPECT_EQ(info.CpuDivider, 3);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(l.vco().rows()[i].MHz, before[i].MHz);
}

TEST(Chipset, TheStrapTable) {
  struct Case {
    std::uint32_t bus, ratio, clock;
  } cases[] = {{0, 0, 0},     {0, 1, 26600}, {0, 2, 0},     {0, 3, 0},     {1, 0, 26600}, {1, 1, 33300},
               {1, 2, 0},     {1, 3, 0},     {2, 0, 26600}, {2, 1, 33300}, {2, 2, 40000}, {2, 3, 0},
               {3, 0, 0},     {3, 1, 0},     {3, 2, 0},     {3, 3, 0}};
  // The bus strap sits in bits 16-17 and the memory ratio in bits 26-27; 0x1234 is noise in the
  // low bits that must not matter. Bus 2 with ratio 2 gives 0x08021234 and a clock of 40000, or
  // 400 MHz. Pairs without a meaning give 0.
  for (const Case& c : cases)
    EXPECT_EQ(MemoryClockOfStraps(0x1234 | c.bus << 16 | c.ratio << 26), c.clock) << c.bus << "/" << c.ratio;
  BoardMachine m;
  Library& l = m.attach();
  EXPECT_EQ(ReadFsbStrap(l.gio()), 20000u);
  EXPECT_EQ(ReadMemoryClock(l.gio()), 40000u);
  // The memory clock keeps its ratio to the bus: 40000 / 20000 * 22000 = 44000.
  EXPECT_EQ(ScaleMemoryFrequency(l.gio(), 20000, 22000), 44000u);
  EXPECT_EQ(ScaleMemoryFrequency(l.gio(), 0, 22000), 0u) << "no class, no division by zero";
}

TEST(Chipset, TheDramTimingRegisterRoundTrip) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // The alternating pattern sets some bits outside the timing fields and clears others, so a write
  // that touches them shows either way.
  board->setDramTiming(0xA5A5A5A5u);
  board->trace().setEnabled(true);
  TSpdTiming t;
  t.MemoryClock = 12345;
  ASSERT_TRUE(ReadDramTiming(l.gio(), t));
  EXPECT_EQ(t.MemoryClock, 12345u) << "the clock is left alone";
  auto pci = board->trace().portRecords(0xCF8, 0xCFF);
  ASSERT_GE(pci.size(), 6u);
  // A PCI configuration address has the enable bit 31, then bus, device, function and register.
  // 0x800000F4 is register 0xF4 of device 0. 0x80003010, expected further down, is register 0x10
  // of device 6, because 6 << 11 is 0x3000.
  EXPECT_EQ(pci[0], (Access{Access::Kind::Out32, 0xCF8, 0x800000F4}));
  EXPECT_EQ(pci[2], (Access{Access::Kind::Out32, 0xCF8, 0x800000F4})) << "the address again before the write";
  EXPECT_EQ(pci[4], (Access{Access::Kind::Out32, 0xCF8, 0x80003010})) << "device 6 visible before its base is read";
  // All 36 combinations are written and read back. tRCD is set to 2 - tRP, so the two differ
  // except at 1, and swapping their fields would be noticed.
  for (std::uint8_t cl : {0, 1, 2})
    for (std::uint8_t rp : {0, 1, 2})
      for (std::uint8_t ras : {2, 3, 4, 5}) {
        TSpdTiming w{0, cl, rp, static_cast<std::uint8_t>(2 - rp), ras};
        ASSERT_TRUE(WriteDramTiming(l.gio(), w));
        TSpdTiming r;
        ASSERT_TRUE(ReadDramTiming(l.gio(), r));
        EXPECT_EQ(r.tCL, cl);
        EXPECT_EQ(r.tRP, rp);
        EXPECT_EQ(r.tRCD, 2 - rp);
        EXPECT_EQ(r.tRAS, ras);
        EXPECT_EQ(board->dramTiming() & ~0x3EFu, 0xA5A5A5A5u & ~0x3EFu) << "bit 4 and bits 10-31 kept";
      }
  // Each read and write maps the device's registers for itself, so after the loops none of those
  // mappings may be left.
  EXPECT_EQ(board->memory().liveMappings(), 0u);
  EXPECT_TRUE(board->trace().problems().empty());
  EXPECT_EQ(EncodeDramTiming(0, {0, 0, 0, 0, 0}), 1u << 5) << "code CL2 is register value 1";
  // All ones in the four fields, which is 0x3EF. These are values the encoder does not produce,
  // yet decoding has to return codes inside the tables.
  TSpdTiming odd = DecodeDramTiming(3u | 3u << 2 | 3u << 5 | 7u << 7);
  EXPECT_EQ(odd.tCL, 2) << "values outside the tables decode slow";
  EXPECT_EQ(odd.tRP, 0);
  EXPECT_EQ(odd.tRAS, 2);
}

TEST(Voltage, TheTablesProperties) {
  std::set<std::uint8_t> codes;
  for (int r = 0; r <= 50; ++r) {
    codes.insert(kCpuVoltageTable[r].code);
    // Voltages rise strictly over rows 0-50, so a higher row always means a higher voltage there.
    // Raising by a fixed number of rows depends on this.
    if (r > 0) {
      EXPECT_GT(kCpuVoltageTable[r].voltage, kCpuVoltageTable[r - 1].voltage);
    }
  }
  EXPECT_EQ(codes.size(), 51u) << "rows 0-50 have distinct codes";
  // Rows 51-54 reuse the codes of rows 47-50 and add 1000, which is 0.1 V in the table's units of
  // 0.1 mV. The code alone cannot tell such a pair apart; the boost pin does.
  for (int r = 51; r <= 54; ++r) {
    EXPECT_EQ(kCpuVoltageTable[r].code, kCpuVoltageTable[r - 4].code);
    EXPECT_EQ(kCpuVoltageTable[r].voltage, kCpuVoltageTable[r - 4].voltage + 1000);
  }
  for (std::uint8_t code : {0x00, 0x0A, 0x1F, 0x3F}) EXPECT_EQ(RowOfCode(code), -1) << int(code);
}

TEST(Voltage, EveryRowSetReadsBackAndReachesTheMonitor) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  for (int row = 0; row < 55; ++row) {
    ASSERT_EQ(l.voltages().SetCpuVoltage(row), 1);
    EXPECT_EQ(l.GetCpuVoltage(), row);
    EXPECT_EQ(board->coreVoltage(), kCpuVoltageTable[row].voltage) << row;
    EXPECT_EQ(board->gpio().boost(), row > 50) << row;
    THealthData h{};
    l.GetHealthData(&h);
    // The table counts in 0.1 mV and the monitor in millivolts, hence the division by 10. The
    // reading may be off by up to 8 mV.
    EXPECT_NEAR(h.Vcore, kCpuVoltageTable[row].voltage / 10, 8) << row;
  }
  EXPECT_TRUE(board->trace().problems().empty());
}

TEST(Voltage, BoostAndTheVidPins) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  EXPECT_EQ(l.voltages().ReadNativeCpuVoltageIndex(), 24) << "the processor's own 1.4000 V";
  l.voltages().SetCpuVoltage(51);
  // Row 51 is row 47's code with the boost on. Row 50 below must switch the boost off again, or it
  // would run 0.1 V too high and read as row 54.
  EXPECT_EQ(board->vidCode(), 0x23);
  EXPECT_TRUE(board->gpio().boost());
  EXPECT_EQ(l.GetCpuVoltage(), 51);
  l.voltages().SetCpuVoltage(50);
  EXPECT_FALSE(board->gpio().boost());
  EXPECT_EQ(l.GetCpuVoltage(), 50);
  l.voltages().SetCpuVoltage(0);
  // Set behind the library's back. Row 0 is 1.1000 V and the boost adds 0.1 V, which is the
  // voltage of row 8, so the row is worked out from the code and the boost together.
  board->gpio().setBoost(true);
  EXPECT_EQ(l.GetCpuVoltage(), 8) << "code 0x3E with the boost on is 1.2000 V";
  EXPECT_EQ(l.voltages().ReadNativeCpuVoltageIndex(), 0) << "after a change the pins show the code last set";
  EXPECT_EQ(board->coreVoltage(), 12000) << "and the current row is put back (as row 8's own code)";
  // Code 0x3A gives 1.2000 V without the boost, so putting the row back has also switched the
  // boost off. With it on, the core would run at 1.3000 V.
  EXPECT_EQ(board->vidCode(), 0x3A);
}

TEST(Voltage, EveryAccessIsFramedByTheEntryAndExitSequences) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // Switched on after attach, so that the sessions counted below come from the next three calls
  // alone.
  board->trace().setEnabled(true);
  l.voltages().SetCpuVoltage(30);
  l.GetCpuVoltage();
  l.voltages().ReadNativeCpuVoltageIndex();
  auto sio = board->trace().portRecords(0x2E, 0x2F);
  int open = 0, sessions = 0;
  for (std::size_t i = 0; i < sio.size(); ++i) {
    const Access& a = sio[i];
    // Writing 0x87 twice to port 0x2E opens configuration mode and 0xAA closes it. The port is
    // part of the test because the same values sent to the data port 0x2F would be plain data.
    if (a.kind == Access::Kind::Out8 && a.where == 0x2E && a.value == 0x87) {
      ASSERT_LT(i + 1, sio.size());
      EXPECT_EQ(sio[i + 1], (Access{Access::Kind::Out8, 0x2E, 0x87}));
      EXPECT_EQ(open, 0) << "no session inside a session";
      open = 1;
      ++sessions;
      // Steps over the second 0x87, which would otherwise be taken for the start of another
      // session.
      ++i;
    } else if (a.kind == Access::Kind::Out8 && a.where == 0x2E && a.value == 0xAA) {
      EXPECT_EQ(open, 1);
      open = 0;
    } else {
      EXPECT_EQ(open, 1) << "an access outside configuration mode: " << sim::board::describe(a);
    }
  }
  EXPECT_EQ(open, 0);
  EXPECT_EQ(sessions, 5);
  EXPECT_FALSE(board->superIo().configMode());
}

TEST(Voltage, RowsAndIndexesOutsideTheirTablesWriteNothing) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  board->trace().setEnabled(true);
  for (int bad : {-1, 55, 255, 100000}) {
    // The return value does not tell a refused row from one that was set: both give 1. Only the
    // trace shows that nothing was written.
    EXPECT_EQ(l.voltages().SetCpuVoltage(bad), 1);
    EXPECT_EQ(l.voltages().SetMemoryVoltage(bad), 1);
    EXPECT_EQ(l.voltages().SetAgpVoltage(bad), 1);
  }
  for (const Access& a : board->trace().records())
    EXPECT_NE(a.kind, Access::Kind::Out8) << sim::board::describe(a);
}

// Rows 0-46 are 12.5 mV apart, so 0.1 V is eight rows. From 47 on, the boosted row four further up
// is 0.1 V higher, so 47 becomes 51. The result stops at 54, and rows outside the table come back
// unchanged.
TEST(Voltage, RaisingByOneTenthOfAVolt) {
  struct Case {
    int row, want;
  } cases[] = {{40, 44}, {39, 43}, {0, 8}, {1, 9}, {46, 50}, {47, 51}, {50, 54}, {51, 54}, {54, 54},
               {-1, -1}, {55, 55}, {255, 255}};
  for (const Case& c : cases) EXPECT_EQ(RaiseCpuVoltageIndex(c.row), c.want) << c.row;
}

TEST(Voltage, MemoryAndAgpRoundTripsKeepTheOtherBits) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  for (int i = 0; i < 4; ++i) {
    // The byte under test starts at 0 and its neighbours at 0xFF. The memory selection uses only
    // bits 3 and 4 of byte 1, so the rest of that byte has to stay 0.
    board->gpio().setBytes({0xFF, 0x00, 0xFF});
    l.voltages().SetMemoryVoltage(i);
    EXPECT_EQ(l.GetMemoryVoltage(), i);
    EXPECT_EQ(board->gpio().bytes()[1] & ~0x18, 0x00);
    EXPECT_EQ(board->gpio().memoryVoltage(), 25500 + 1000 * i);
    board->gpio().setBytes({0xFF, 0xFF, 0x00});
    l.voltages().SetAgpVoltage(i);
    EXPECT_EQ(l.GetAgpVoltage(), i);
    EXPECT_EQ(board->gpio().bytes()[2] & ~0x05, 0x00);
    // The AGP selection is bits 0 and 2 of byte 2. It is tried over 0x00 and again over 0xFF,
    // since one background alone would miss other bits being cleared or being set.
    board->gpio().setBytes({0xFF, 0xFF, 0xFF});
    l.voltages().SetAgpVoltage(i);
    EXPECT_EQ(board->gpio().bytes()[2] | 0x05, 0xFF);
    EXPECT_EQ(board->gpio().agpVoltage(), 15000 + 1000 * i);
  }
  // The clock is in units of 10 kHz and a limit belongs to the class above it: 349.99 MHz is class
  // 0, 350 MHz is class 1 and 500 MHz is class 3.
  EXPECT_EQ(MemoryVoltageClass(34999), 0);
  EXPECT_EQ(MemoryVoltageClass(35000), 1);
  EXPECT_EQ(MemoryVoltageClass(49999), 1);
  EXPECT_EQ(MemoryVoltageClass(50000), 3);
  EXPECT_EQ(DefaultMemoryVoltageIndex(40000), 1);
  EXPECT_EQ(DefaultMemoryVoltageIndex(33300), 0);
}

TEST(DegradedMode, WithoutTheDriverTheCpuAndVoltageExportsGiveTheirEmptyAnswers) {
  BoardMachine m;
  // Removed before attach, so the library never finds its driver in this test.
  std::filesystem::remove(m.folder() / "VanoGIO.sys");
  Library& l = m.attach();
  TCpuInfo info{};
  EXPECT_EQ(l.GetCpuInfo(&info), 0);
  EXPECT_EQ(l.GetMultipilerList(nullptr), 0);
  EXPECT_EQ(l.GetCpuVoltage(), -1);
  // 3 is also a real voltage index, so unlike the -1 of the processor voltage it does not tell a
  // caller that the read failed.
  EXPECT_EQ(l.GetMemoryVoltage(), 3);
  EXPECT_EQ(l.GetAgpVoltage(), 3);
  EXPECT_EQ(l.voltages().ReadNativeCpuVoltageIndex(), -1);
  TSpdTiming t;
  EXPECT_FALSE(ReadDramTiming(l.gio(), t));
  EXPECT_EQ(ReadFsbStrap(l.gio()), 10000u) << "a strap of 0 reads as class 100";
}

}  // namespace
