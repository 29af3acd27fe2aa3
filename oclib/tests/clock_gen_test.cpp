// The clock generator's formulas and read-merge-write, and the SPD
// selection over sets of modules.
#include "oclib/clock_gen.h"

#include <gtest/gtest.h>

#include <random>

#include "oclib/tests/board_machine.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;

namespace {

TEST(ClockGen, FormulasOfThePllBytes) {
  // N is 209 and M is 5, so (209 + 8) * 14.318 / (5 + 2) gives 443.858 MHz.
  EXPECT_NEAR(VcoMhz(0x05, 0xD1), 443.858, 0.001);
  EXPECT_NEAR(VcoMhz(0x85, 0x10), (272 + 8) * 14.318 / 7, 0.001) << "bit 7 of M is bit 8 of N";
  TClockGenSet r;
  r.PLL1_M = 0x05;
  r.PLL1_N = 0xD1;
  r.DIVIDER_CPU = 2;
  // 443.858 MHz over a divider of 2 is 22192.9 in units of 10 kHz; the expected value shows that
  // the fraction is cut, not rounded.
  EXPECT_EQ(FsbFromClockGen(r), 22192u);
  r.DIVIDER_CPU = 0;
  EXPECT_EQ(FsbFromClockGen(r), 0u) << "no setting read: no bus, no division by zero";
  struct Case {
    std::uint8_t asel;
    std::uint32_t pci;
  } cases[] = {{0, 3333}, {1, 4000}, {2, 3636}, {3, 3333}};
  for (const Case& c : cases) {
    r.ASEL = c.asel;
    EXPECT_EQ(PciFrequencyFromClockGen(r), c.pci) << int(c.asel);
  }
}

TEST(ClockGen, DividerCodesBothWays) {
  for (std::uint8_t code = 0; code < 16; ++code) EXPECT_EQ(DividerCode(kDividerTable[code]), code);
  for (std::uint8_t missing : {0, 1, 9, 11, 255}) EXPECT_EQ(DividerCode(missing), std::nullopt) << int(missing);
  std::uint8_t block[25] = {};
  block[15] = 0xA7;
  block[16] = 0x53;
  TClockGenSet r = DecodeClockGen(block);
  EXPECT_EQ(r.DIVIDER_SRC, 20);
  EXPECT_EQ(r.DIVIDER_CPU, 14);
  EXPECT_EQ(r.DIVIDER_3V66, 7);
  r.DIVIDER_CPU = 255;  // a missing key of a user preset
  r.DIVIDER_SRC = 24;
  // Byte 15 holds the SRC code in its high half and the CPU code in its low half. Moving SRC from
  // 20 to 24 turns A into D, while the CPU's 7 stays because 255 has no code.
  MergeClockGen(r, block);
  EXPECT_EQ(block[15], 0xD7) << "a divider without a code keeps its bits; the other takes its code";
  EXPECT_EQ(block[16], 0x53);
}

TEST(ClockGen, AReadThenWriteChangesOnlyThePllModeBits) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // The fixed seed gives the same twenty blocks on every run. Random bytes also fill bits the
  // decoded record does not hold, so a merge that lost them would show.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    sim::board::ClockGenBlock block;
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    board->clockGenerator().setBlock(block);
    TClockGenSet r;
    ASSERT_TRUE(ReadClockGen(l.smbus(), r));
    ASSERT_TRUE(WriteClockGen(l.smbus(), r));
    auto after = board->clockGenerator().block();
    // Bits 6 and 5 of byte 5 must read 01 after the write, whatever they were: 0xFF becomes 0xBF.
    block[5] = static_cast<std::uint8_t>((block[5] & ~0x60) | 0x20);
    EXPECT_EQ(after, block) << "round " << round;
  }
}

TEST(ClockGen, AFailedOrShortReadLeavesTheRecordAndTheDeviceAlone) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // 24 bytes is one short of the 25-byte block and 40 is above the SMBus maximum of 32, so both
  // are refused.
  for (std::size_t count : {24u, 40u}) {
    board->clockGenerator().countOverride = count;
    TClockGenSet r;
    r.PLL1_M = 0x77;
    EXPECT_FALSE(ReadClockGen(l.smbus(), r)) << count;
    EXPECT_EQ(r.PLL1_M, 0x77) << count;
    EXPECT_FALSE(WriteClockGen(l.smbus(), r)) << count;
  }
  board->clockGenerator().countOverride = 0;
  board->clockGenerator().absent = true;
  TClockGenSet r;
  EXPECT_FALSE(WriteClockGen(l.smbus(), r));
  EXPECT_TRUE(board->clockGenerator().writeLog().empty());
}

TEST(ClockGen, WritingThePllMovesTheMeasuredCpuClockAndItsTemperature) {
  BoardMachine m;
  Library& l = m.attach();
  TClockGenSet r;
  ASSERT_TRUE(ReadClockGen(l.smbus(), r));
  EXPECT_EQ(l.GetCurrentCpuFrequency(), FsbFromClockGen(r) * 14);
  THealthData cool{};
  l.GetHealthData(&cool);
  r.PLL1_M = 0x05;
  r.PLL1_N = 0xD1;
  ASSERT_TRUE(WriteClockGen(l.smbus(), r));
  // The CPU runs at 14 times the bus: 22192 * 14 is 310688, or 3106.88 MHz.
  EXPECT_EQ(l.GetCurrentCpuFrequency(), 22192u * 14);
  m.clock().advance(120000);
  THealthData warm{};
  l.GetHealthData(&warm);
  EXPECT_GT(warm.CpuTemperature, cool.CpuTemperature) << "a faster bus heats the CPU";
}

// One module's bytes: CL bitmap, tRP, tRCD, tRAS and three cycle times.
TSpdBytes module(std::uint8_t cl, std::uint8_t t0, std::uint8_t t1 = 0, std::uint8_t t2 = 0, std::uint8_t trp = 0x3C,
                 std::uint8_t trcd = 0x3C, std::uint8_t tras = 40) {
  // Cycle times hold nanoseconds and tenths in their two hex digits, so 0x75 is 7.5 ns. tRP and
  // tRCD count quarter nanoseconds (0x3C is 15 ns) and tRAS whole ones. t0 belongs to the highest
  // latency set in cl, t1 and t2 to the next lower ones.
  return {cl, trp, trcd, tras, {t0, t1, t2}};
}
// SmbReadByte gives 0xFF when a read fails, so a slot without a module looks like this.
constexpr TSpdBytes kEmpty = {0xFF, 0xFF, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF}};

// Bus and modules both limit the class: one module gives 26600 at bus 10000 but 33300 at 13333. In
// the slower module case both share CL2.5 at 6.0 ns, which gives 33300; 15 ns then rounds up to 3
// clocks (code 1) and 40 ns to 7 (code 3).
TEST(Spd, SelectionOverModuleSets) {
  struct Case {
    const char* what;
    TSpdBytes slots[4];
    std::int32_t bus;
    std::uint32_t clock;
    std::uint8_t tCL, tRP, tRCD, tRAS;
  } cases[] = {
      {"CL2.5+3 at 5 ns beside CL3 at 5 ns", {module(0x18, 0x50, 0x50), module(0x10, 0x50), kEmpty, kEmpty}, 20000,
       40000, 2, 1, 1, 2},
      {"no module", {kEmpty, kEmpty, kEmpty, kEmpty}, 20000, 40000, 2, 0, 0, 2},
      {"bus 100: class 266 only", {module(0x1C, 0x50, 0x60, 0x75), kEmpty, kEmpty, kEmpty}, 10000, 26600, 0, 2, 2,
       4},
      {"bus 133: 333 at CL2.5", {module(0x1C, 0x50, 0x60, 0x75), kEmpty, kEmpty, kEmpty}, 13333, 33300, 1, 1, 1, 3},
      {"bus 200: 400 at CL3", {module(0x1C, 0x50, 0x60, 0x75), kEmpty, kEmpty, kEmpty}, 20000, 40000, 2, 1, 1, 2},
      {"the slower module sets the class", {module(0x1C, 0x50, 0x60, 0x75), module(0x0C, 0x60, 0x75), kEmpty, kEmpty},
       20000, 33300, 1, 1, 1, 3},
      {"5.0 ns qualifies for 400", {module(0x10, 0x50), kEmpty, kEmpty, kEmpty}, 20000, 40000, 2, 1, 1, 2},
      {"5.1 ns does not", {module(0x10, 0x51), kEmpty, kEmpty, kEmpty}, 20000, 33300, 2, 1, 1, 3},
      {"6.0 ns qualifies for 333", {module(0x10, 0x60), kEmpty, kEmpty, kEmpty}, 13333, 33300, 2, 1, 1, 3},
      {"6.1 ns does not", {module(0x10, 0x61), kEmpty, kEmpty, kEmpty}, 13333, 26600, 2, 2, 2, 4},
      {"7.5 ns qualifies for 266", {module(0x10, 0x75), kEmpty, kEmpty, kEmpty}, 10000, 26600, 2, 2, 2, 4},
      {"7.6 ns does not: nothing qualifies", {module(0x10, 0x76), kEmpty, kEmpty, kEmpty}, 10000, 26600, 2, 2, 2, 4},
      {"tRP 15 ns rounds up to 3 clocks at 400", {module(0x10, 0x50, 0, 0, 0x3C, 0x28, 45), kEmpty, kEmpty, kEmpty},
       20000, 40000, 2, 1, 2, 2},
      {"a module in slot 2 only", {kEmpty, kEmpty, module(0x08, 0x50), kEmpty}, 20000, 40000, 1, 1, 1, 2},
      {"a fourth latency has no cycle time to pass",
       {module(0x1E, 0x75, 0x75, 0x75), kEmpty, kEmpty, kEmpty}, 20000, 26600, 2, 2, 2, 4},
  };
  for (const Case& c : cases) {
    TSpdTiming t = SelectSpdTimingFrom(c.slots, c.bus);
    EXPECT_EQ(t.MemoryClock, c.clock) << c.what;
    // The casts make a failure print the codes as numbers, not as characters.
    EXPECT_EQ(int(t.tCL), c.tCL) << c.what;
    EXPECT_EQ(int(t.tRP), c.tRP) << c.what;
    EXPECT_EQ(int(t.tRCD), c.tRCD) << c.what;
    EXPECT_EQ(int(t.tRAS), c.tRAS) << c.what;
  }
}

TEST(Spd, TheBoardsModulesAndAModuleOfAnotherSpeed) {
  BoardMachine m;
  Library& l = m.attach();
  std::uint64_t before = m.clock().sleptMs();
  TSpdTiming t = SelectSpdTiming(l.smbus(), 20000);
  // Four slots of seven bytes each. Attaching may have slept already, so only the difference
  // counts; a reissued read would add 20 ms and fail here.
  EXPECT_EQ(m.clock().sleptMs() - before, 28u * 20) << "28 byte reads of 20 ms";
  EXPECT_EQ(t.MemoryClock, 40000u) << "both DDR400 modules run CL3 at 5 ns";
  EXPECT_EQ(t.tCL, 2);
  EXPECT_EQ(t.tRP, 1) << "15 ns at 5 ns is 3 clocks";
  EXPECT_EQ(t.tRAS, 2) << "40 ns at 5 ns is 8 clocks";
  // The new module's highest latency is CL2.5, so CL3 is no longer common to both and the tCL code
  // drops from 2 to 1.
  m.board()->setSpd(1, sim::board::parseSpd("333 2,2.5"));
  t = SelectSpdTiming(l.smbus(), 20000);
  EXPECT_EQ(t.MemoryClock, 33300u) << "a DDR333 module beside it slows both";
  EXPECT_EQ(t.tCL, 1);
  EXPECT_EQ(t.tRAS, 3) << "40 ns at 6 ns is 7 clocks";
}

}  // namespace
