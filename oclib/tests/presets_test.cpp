// The overclocking profiles and presets on the board: the factory profiles
// and the file they write, the preset checks, bus stepping, and applying
// live and through the BIOS settings (the restart that brings those into
// force is in cmos_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "oclib/clock_gen.h"
#include "oclib/chipset.h"
#include "oclib/tests/board_machine.h"
#include "sim/board/bios.h"

namespace fs = std::filesystem;
using namespace aferrox;
using aferrox::testing::BoardMachine;
using platform::profile::ProfileFile;
using sim::board::Access;

namespace {

// The start-up a front end makes: the identity first, then Initialization.
Library& startUp(BoardMachine& m) {
  // Attaches first, since reading the identity needs the driver. Initialization then reads the
  // board's state, builds the profiles and writes them to the configuration file.
  Library& l = m.attach();
  char product[256] = {};
  l.DMI_Initial();
  l.DMI_GetMBProduct(product);
  l.DMI_Close();
  EXPECT_EQ(l.Initialization(), 1);
  return l;
}

// A VCO table of the given frequencies, PLL bytes M = 10 + row, N = 100 + row.
void writeVcoTable(BoardMachine& m, const std::vector<double>& mhz) {
  // Goes into the library's folder and so has to be written before LoadCpuVcoTable or
  // Initialization reads it. The item count in the first section must match the rows that follow.
  std::ofstream out(m.folder() / "CpuVco.ini");
  out << "[Info]\nitems=" << mhz.size() << "\nName=VCO\n[VCO]\n";
  // The PLL bytes are in hexadecimal and the frequency is decimal, so row 1 at 424 MHz reads "1=b
  // 65 424". The stream is set back to decimal each time, as the next row number would otherwise
  // turn hexadecimal as well.
  for (std::size_t i = 0; i < mhz.size(); ++i) out << i << "=" << std::hex << 10 + i << " " << 100 + i << std::dec << " " << mhz[i] << "\n";
}

TEST(Profiles, TheFactoryProfilesFollowTheirFormulas) {
  BoardMachine m;
  Library& l = startUp(m);
  const TOcParameters& d = l.defaultProfile();
  EXPECT_EQ(d.Multipiler, 14);
  // Frequencies are in units of 10 kHz, so this is 200 MHz.
  EXPECT_EQ(d.SystemBusFrequency, 20000);
  EXPECT_EQ(d.MemoryFrequency, 40000) << "two DDR400 modules";
  // Voltages are rows of the list: 11000 + 24 x 125 = 14000, in units of 0.1 mV.
  EXPECT_EQ(d.CpuVoltage, 24) << "the processor's own 1.4000 V";
  EXPECT_EQ(d.MemoryVoltage, 1);
  EXPECT_EQ(d.AgpVoltage, 1);
  EXPECT_EQ(d.CpuFanSpeedGrade, 11);
  // The PLL bytes and the BIOS settings are read from the running board, so these values describe
  // the simulated machine as it starts.
  EXPECT_EQ(d.ClockGen.PLL1_M, 0x8E);
  EXPECT_EQ(d.ClockGen.PLL1_N, 0xB7);
  EXPECT_EQ(d.Cmos.KyMode, 1);
  EXPECT_EQ(d.Cmos.SpdEnabled, 1);
  EXPECT_EQ(d.Cmos.MemoryFrequencySelect, 7);

  struct Row {
    int row;
    std::int32_t bus, grade;
  } silent[] = {{0, 19400, 10}, {3, 18000, 10}, {5, 14000, 9}, {6, 10000, 7}};
  // Each silent row takes a percentage off the default bus: row 0 takes 3 %, 20000 x 0.97 = 19400,
  // and row 6 takes half.
  for (const Row& r : silent) {
    const TOcParameters& p = l.silentProfile(r.row);
    EXPECT_EQ(p.SystemBusFrequency, r.bus) << r.row;
    EXPECT_EQ(p.CpuFanSpeedGrade, r.grade) << r.row;
    EXPECT_EQ(p.MemoryVoltage, 1) << r.row;
    // The VCO runs at twice the bus. 19400 is 194 MHz and needs 388 MHz, which is 19400 / 50. The
    // PLL reaches that only to within 1 MHz.
    EXPECT_NEAR(VcoMhz(p.ClockGen.PLL1_M, p.ClockGen.PLL1_N), r.bus / 50.0, 1.0) << r.row;
  }
  const TOcParameters& p3 = l.performanceProfile(3);
  // Row 3 adds 10 % to the bus. It also lowers the memory clock and turns SPD off, so the profile
  // has to carry its own timing.
  EXPECT_EQ(p3.SystemBusFrequency, 22000);
  EXPECT_EQ(p3.MemoryFrequency, 26600);
  EXPECT_EQ(p3.Cmos.SpdEnabled, 0);
  EXPECT_EQ(p3.Cmos.DramTiming.tRAS, 2);
  EXPECT_EQ(p3.Cmos.DramTiming.tCL, 2) << "SPD chose CL3";
  EXPECT_EQ(p3.MemoryVoltage, 0) << "the class of the 10 % increment";
  EXPECT_EQ(p3.CpuFanSpeedGrade, 15);
  // From row 24 to row 32 is 8 steps of 12.5 mV, 1.4000 V to 1.5000 V.
  EXPECT_EQ(l.performanceProfile(6).CpuVoltage, 32) << "row 6 raises the CPU voltage by 0.1 V";
  EXPECT_EQ(l.performanceProfile(0).Cmos.SpdEnabled, 1) << "rows 0 and 1 change nothing else";
  struct Ddr {
    int row;
    std::int32_t bus, memoryVoltage, cpuVoltage;
  } ddr[] = {{7, 21600, 1, 24}, {8, 23300, 2, 24}, {9, 25000, 3, 24}, {10, 26600, 3, 32}, {11, 27500, 3, 32}};
  // The DDR rows take their bus from the memory speed in their name: DDR 550 needs 275 MHz, which
  // is 27500. The memory keeps its 400 setting and runs faster because the bus does.
  for (const Ddr& r : ddr) {
    const TOcParameters& p = l.performanceProfile(r.row);
    EXPECT_EQ(p.SystemBusFrequency, r.bus) << r.row;
    EXPECT_EQ(p.MemoryVoltage, r.memoryVoltage) << r.row;
    EXPECT_EQ(p.CpuVoltage, r.cpuVoltage) << r.row;
    EXPECT_EQ(p.AgpVoltage, 2) << r.row;
    EXPECT_EQ(p.MemoryFrequency, 40000) << r.row;
    EXPECT_EQ(p.Cmos.MemoryFrequencySelect, 2) << r.row;
    EXPECT_EQ(p.Cmos.KyMode, 0) << r.row;
  }
  EXPECT_EQ(l.noneProfile().SystemBusFrequency, 20000);
  EXPECT_EQ(l.noneProfile().Multipiler, 14);
}

TEST(Profiles, InitializationWritesTheExpectedFile) {
  BoardMachine m;
  Library& l = startUp(m);
  std::ifstream in(l.configFile());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ifstream golden(std::string(SD_SOURCE) + "/oclib/tests/data/config-after-init.ini");
  std::string want((std::istreambuf_iterator<char>(golden)), {});
  // Compares the text byte for byte, so the order of sections and keys and the line format are
  // fixed too. The checks that follow name a few of the values.
  EXPECT_EQ(text, want);
  ProfileFile f(l.configFile());
  std::vector<std::string> sections = {"Default"};
  // One Default, seven silent rows, NONE and twelve performance rows, in the order in which they
  // are written.
  for (int r = 0; r < 7; ++r) sections.push_back("Quiet" + std::to_string(r));
  sections.push_back("NONE");
  for (int r = 0; r < 12; ++r) sections.push_back("Game" + std::to_string(r));
  EXPECT_EQ(f.sectionNames(), sections);
  // Each profile has 7 basic keys. The 31 others, for the BIOS settings and timing, are there only
  // where the profile brings its own: Default does, the silent rows and Game0 and Game1 do not,
  // Game2 and up do.
  EXPECT_EQ(f.keyNames("Default").size(), 7u + 31u);
  EXPECT_EQ(f.keyNames("Quiet4").size(), 7u);
  EXPECT_EQ(f.keyNames("Game1").size(), 7u);
  EXPECT_EQ(f.keyNames("Game2").size(), 38u);
  // Around here the table has one row for each MHz, and row 100 is 200 MHz.
  EXPECT_EQ(f.readInteger("Game3", "uiCpuExtFreqIdx", -1), 120) << "220 MHz is row 120";
  EXPECT_EQ(f.readInteger("Game11", "SystemBusFrequency", -1), 27500);
  EXPECT_EQ(f.readInteger("Default", "uiFanControlSelect", -1), 5);
  EXPECT_EQ(f.readInteger("NONE", "uiFanControlSelect", -1), 6);
}

TEST(Profiles, ThePresetLists) {
  BoardMachine m;
  Library& l = startUp(m);
  // The high word is the number of presets and the low word the size of one name: seven rows of 30
  // bytes. Kinds without a list answer 0.
  EXPECT_EQ(l.GetPresetList(1, nullptr), 0x7001E);
  EXPECT_EQ(l.GetPresetList(2, nullptr), (12 << 16) + 30);
  EXPECT_EQ(l.GetPresetList(0, nullptr), 0);
  EXPECT_EQ(l.GetPresetList(3, nullptr), 0);
  TPresetName names[12];
  // The fill shows whether a name is padded with zeros up to its full 30 bytes.
  std::memset(names, 0x55, sizeof names);
  EXPECT_EQ(l.GetPresetList(2, names), 1);
  EXPECT_STREQ(names[0].Name, "PM +3%");
  EXPECT_STREQ(names[11].Name, "DDR 550");
  for (std::size_t k = std::strlen("DDR 550"); k < 30; ++k) EXPECT_EQ(names[11].Name[k], 0);
  EXPECT_EQ(l.GetPresetList(4, names), 0);
  // The size is worked out anew at each query, so a changed strap shows without another
  // Initialization. The five DDR rows are offered only with the 400 strap, and 12 - 5 leaves 7.
  m.board()->chipset().setStraps(2, 1);  // memory strap 333
  EXPECT_EQ(l.GetPresetList(2, nullptr), 0x7001E);
  TPresetName silent[7];
  EXPECT_EQ(l.GetPresetList(1, silent), 1);
  EXPECT_STREQ(silent[6].Name, "SM -50%");
}

TEST(Presets, TheRestartCheck) {
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  // Bit 7 of CMOS byte 0x51 tells whether the running timing comes from SPD. The other bits are
  // kept.
  auto setSpd = [&](bool on) {
    std::uint8_t b = board->cmos().standard(0x51);
    board->cmos().setStandard(0x51, static_cast<std::uint8_t>(on ? b | 0x80 : b & 0x7F));
  };
  auto setLiveCl = [&](int code) {  // code 0 CL2, 1 CL2.5, 2 CL3
    // The chipset numbers its CAS values differently from the profiles: CL2 is 1, CL2.5 is 0 and
    // CL3 is 2, held in bits 5-6.
    std::uint32_t reg = code == 0 ? 1 : code == 1 ? 0 : 2;
    board->setDramTiming((board->dramTiming() & ~0x60u) | reg << 5);
  };
  struct Case {
    const char* what;
    bool runningSpd;
    int liveCl;
    int kind, index;
    // 1 means that a restart is needed. 0 covers two cases, a preset that can be applied live and
    // one that does not exist, so 0 alone does not prove that a preset is usable.
    int want;
  } cases[] = {
      {"Default with SPD running", true, 2, 0, 0, 0},
      {"a silent row", true, 2, 1, 4, 0},
      {"Default without SPD running", false, 2, 0, 0, 1},
      {"a DDR row while SPD runs", true, 2, 2, 8, 1},
      {"a DDR row, same CAS", false, 2, 2, 8, 0},
      {"a DDR row, other CAS", false, 1, 2, 8, 1},
      {"a row with another memory clock", true, 2, 2, 3, 1},
      {"another kind", true, 2, 4, 0, 0},
      {"a silent index out of range", true, 2, 1, 7, 0},
      {"a performance index out of range", false, 1, 2, -1, 0},
      {"a user preset never saved", true, 2, 3, 1, 0},
  };
  for (const Case& c : cases) {
    // Both states are set for each case, because the board keeps what the case before left.
    setSpd(c.runningSpd);
    setLiveCl(c.liveCl);
    EXPECT_EQ(l.ApplyPresetCheck(c.kind, c.index), c.want) << c.what;
  }
  // The rest of the request is zero, and the check compares the ratio alone here: 14 is what runs,
  // 12 is not.
  TApplyParam s{};
  s.Multiplier = 14;
  s.VcoIndex = 140;
  EXPECT_EQ(l.ApplyCheck(&s), 0) << "another bus alone needs no restart";
  s.Multiplier = 12;
  EXPECT_EQ(l.ApplyCheck(&s), 1);
}

TEST(StepFsb, StepsOfSixPercentThroughTheTable) {
  struct Case {
    const char* what;
    std::vector<double> table;
    int from, to;
    // One step is 6 % of the starting frequency. From 200 that is 12 MHz, and 60 / 12 = 5 steps,
    // plus a last one held at the target, make six writes. From 400 to 424 the step is 24, which
    // gives one step and the capped one. Where the table has no row within 1 MHz, as with 236
    // against 237.5, the row written before is written again.
    std::vector<int> rows;  // the rows whose PLL bytes each step writes
  } cases[] = {
      {"400 to 424: two steps, the second capped", {400, 424}, 0, 1, {1, 1}},
      {"424 to 400: one step", {400, 424}, 1, 0, {0}},
      {"200 to 260: six steps", {200, 212, 224, 236, 248, 260}, 0, 5, {1, 2, 3, 4, 5, 5}},
      {"a step with no row within 1 MHz keeps the last", {200, 212, 224, 237.5, 248, 260}, 0, 5, {1, 2, 2, 4, 5, 5}},
      {"a row of no frequency goes straight to the target", {0, 250}, 0, 1, {1}},
      {"the same row does nothing", {400, 424}, 1, 1, {}},
      {"a row outside the table does nothing", {400, 424}, -1, 1, {}},
  };
  for (const Case& c : cases) {
    // A machine for each case, since the table is read from its folder and the bus would otherwise
    // start where the last case left it.
    BoardMachine m;
    writeVcoTable(m, c.table);
    Library& l = m.attach();
    ASSERT_TRUE(l.LoadCpuVcoTable()) << c.what;
    auto board = m.board();
    TClockGenSet rec;
    // StepFsb changes only the PLL bytes of this record and writes the whole block back, so the
    // record has to hold the chip's current contents first.
    ASSERT_TRUE(ReadClockGen(l.smbus(), rec));
    board->clockGenerator().clearWriteLog();
    std::uint64_t before = m.clock().sleptMs();
    l.StepFsb(c.from, c.to, rec);
    const auto& log = board->clockGenerator().writeLog();
    ASSERT_EQ(log.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < log.size(); ++i) {
      // Bytes 11 and 12 of a written block are M and N. As the table gives each row its own pair,
      // they name the row used.
      EXPECT_EQ(log[i][11], 10 + c.rows[i]) << c.what << " step " << i;
      EXPECT_EQ(log[i][12], 100 + c.rows[i]) << c.what << " step " << i;
    }
    // Each step: a block read and write (10 ms each, and 10 ms after the
    // write) and the 200 ms wait.
    EXPECT_EQ(m.clock().sleptMs() - before, c.rows.size() * (10 + 20 + 200)) << c.what;
  }
}

TEST(StepFsb, AHugeDistanceIsCappedAtOneHundredSteps) {
  BoardMachine m;
  // 6 % of 0.5 is 0.03 MHz, which would take nearly 20000 steps to reach 600. At 230 ms a step
  // that would be over an hour.
  writeVcoTable(m, {0.5, 600});
  Library& l = m.attach();
  ASSERT_TRUE(l.LoadCpuVcoTable());
  TClockGenSet rec;
  ASSERT_TRUE(ReadClockGen(l.smbus(), rec));
  m.board()->clockGenerator().clearWriteLog();
  l.StepFsb(0, 1, rec);
  EXPECT_EQ(m.board()->clockGenerator().writeLog().size(), 100u);
}

// The order of hardware writes: positions of the first write of each kind.
struct Order {
  // The value is a position in the trace. -1 means there was no such access, so a test has to look
  // at both sides before a smaller number proves an earlier write.
  long cpu = -1, agp = -1, memory = -1, clock = -1, dram = -1;
};
Order orderOf(const std::vector<Access>& trace) {
  Order o;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const Access& a = trace[i];
    // Keeps the first position only. Later accesses of the same kind must not move it, or the
    // order would be that of the last ones.
    auto first = [&](long& at) {
      if (at < 0) at = static_cast<long>(i);
    };
    if (a.kind == Access::Kind::Out8 && a.where == 0x2E && a.value == 0x87) first(o.cpu);
    if (a.kind == Access::Kind::Out8 && a.where == 0x4B8) first(o.agp);
    if (a.kind == Access::Kind::Out8 && a.where == 0x48F) first(o.memory);
    // The value is the device address on the SMBus. Its lowest bit is clear for a write, so
    // reading the clock generator beforehand does not count as moving the bus.
    if (a.kind == Access::Kind::Out8 && a.where == 0x404 && a.value == 0xD2) first(o.clock);
    // The memory timing is reached by mapping chipset registers, not through a port. The BIOS area
    // at 0xF0000 is mapped with the same size and has to be left out.
    if (a.kind == Access::Kind::Map && a.value == 0xFFF0 && a.where != 0xF0000) first(o.dram);
  }
  return o;
}

TEST(Presets, ALivePerformancePresetRaisesVoltagesFirstAndStepsTheBus) {
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  // Switched on only now, so that the accesses of the start-up do not count as the first ones.
  board->trace().setEnabled(true);
  board->clockGenerator().clearWriteLog();
  std::uint32_t before = l.GetCurrentCpuFrequency();
  ASSERT_EQ(l.ApplyPreset(2, 3, 0), 1);
  Order o = orderOf(board->trace().records());
  EXPECT_LT(o.cpu, o.agp);
  EXPECT_LT(o.agp, o.memory);
  EXPECT_LT(o.memory, o.clock) << "raising: voltages before the bus";
  EXPECT_GT(o.dram, o.clock) << "the timing of a preset without SPD, at the end";
  // 200 to 220 MHz: 400 + 6 % = 424 capped at 440, then 440.
  const auto& log = board->clockGenerator().writeLog();
  // One step is 6 % of 400, or 24 MHz. The distance of 40 takes one full step, and the second is
  // held at the target.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NEAR(sim::board::vcoMhzOf(log[0][11], log[0][12]), 424, 1);
  EXPECT_NEAR(sim::board::vcoMhzOf(log[1][11], log[1][12]), 440, 1);
  EXPECT_EQ(l.GetCurrentCpuFrequency(), board->clockGenerator().bus10kHz() * 14);
  EXPECT_NEAR(l.GetCurrentCpuFrequency(), 22000 * 14, 14 * 20) << "from " << before;
  // Index 0 is what the factory row carries. Reading the pins shows that it reached the board and
  // was not just stored.
  EXPECT_EQ(board->gpio().memoryVoltageIndex(), 0);
  TSpdTiming t;
  ASSERT_TRUE(ReadDramTiming(l.gio(), t));
  EXPECT_EQ(t.tRAS, 2);
  EXPECT_EQ(t.tRP, 0);

  // orderOf takes first positions, so the records of the raise have to go before the lowering is
  // judged.
  board->trace().clear();
  ASSERT_EQ(l.ApplyPreset(0, 0, 0), 1);  // back to Default: lowering
  o = orderOf(board->trace().records());
  // The voltage must be high enough for the bus at each moment. Going up it therefore rises first,
  // and going down it falls last.
  EXPECT_LT(o.clock, o.cpu) << "lowering: the bus first";
  EXPECT_LT(o.cpu, o.agp);
  EXPECT_LT(o.agp, o.memory);
  TSpdTiming after;
  ASSERT_TRUE(ReadDramTiming(l.gio(), after));
  EXPECT_EQ(after.tRAS, 2) << "Default takes its timing from SPD: the register is not written";
  EXPECT_EQ(l.GetCurrentCpuFrequency(), 280000u);
  EXPECT_TRUE(board->trace().problems().empty());
}

TEST(Presets, TheLiveDefaultWritesItsBiosValuesInTheBiosForm) {
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  auto layout = board->setupLayout();
  layout.memoryVoltage.set(board->cmos(), 0);
  layout.agpVoltage.set(board->cmos(), 0);
  // The two settings were changed behind the library's back, so the checksums have to be made
  // right again before it works on them.
  sim::board::storeChecksums(board->cmos());
  ASSERT_EQ(l.ApplyPreset(0, 0, 0), 1);
  EXPECT_EQ(layout.memoryVoltage.get(board->cmos()), 2) << "list index 1 is the BIOS's value 2";
  EXPECT_EQ(layout.agpVoltage.get(board->cmos()), 2);
  // 1 is the mode a factory preset leaves in the BIOS settings; a manual setting leaves 0.
  EXPECT_EQ(layout.tuningMode.get(board->cmos()), 1);
  EXPECT_TRUE(sim::board::checksumsValid(board->cmos()));
  ASSERT_EQ(l.ApplyPreset(2, 8, 1), 1);  // the same values through the BIOS, twice
  // The second application is compared with the whole bank, so a value that is converted again
  // from its stored form, or a checksum that drifts, would show.
  auto first = board->cmos().extendedBank();
  ASSERT_EQ(l.ApplyPreset(2, 8, 1), 1);
  EXPECT_EQ(board->cmos().extendedBank(), first);
  EXPECT_EQ(layout.memoryVoltage.get(board->cmos()), 2) << "a factory row keeps Default's selections";
  EXPECT_EQ(layout.agpVoltage.get(board->cmos()), 2);
}

TEST(Presets, ManualSettingsLiveAndThroughTheBios) {
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  TApplyParam s{};
  s.Multiplier = 14;
  s.VcoIndex = 110;  // 210 MHz
  s.CpuVoltageIndex = 30;
  s.AgpVoltageIndex = 2;
  s.MemoryVoltageIndex = 3;
  board->trace().setEnabled(true);
  // The last argument 0 means live. Row 110 is above the running 100, so this is a raise and the
  // voltages go first.
  ASSERT_EQ(l.Apply(&s, 0), 1);
  Order o = orderOf(board->trace().records());
  EXPECT_LT(o.cpu, o.agp);
  EXPECT_LT(o.agp, o.memory);
  EXPECT_LT(o.memory, o.clock);
  EXPECT_NEAR(board->clockGenerator().bus10kHz(), 21000, 10);
  EXPECT_EQ(l.GetCpuVoltage(), 30);
  EXPECT_EQ(l.GetMemoryVoltage(), 3);
  EXPECT_EQ(l.GetAgpVoltage(), 2);

  board->trace().clear();
  // Row 100 is below the running 110, which makes this a lowering. For a manual setting memory
  // comes before AGP on the way down, while a preset writes AGP before memory in both directions.
  s.VcoIndex = 100;
  s.AgpVoltageIndex = 1;
  s.MemoryVoltageIndex = 1;
  ASSERT_EQ(l.Apply(&s, 0), 1);
  o = orderOf(board->trace().records());
  EXPECT_LT(o.clock, o.cpu) << "lowering: the bus first";
  EXPECT_LT(o.cpu, o.memory) << "then CPU, memory, AGP";
  EXPECT_LT(o.memory, o.agp);

  board->trace().clear();
  s.CpuVoltageIndex = 31;  // the same row: only the voltage that differs
  ASSERT_EQ(l.Apply(&s, 0), 1);
  o = orderOf(board->trace().records());
  // -1 shows that bus, AGP and memory were left alone, as their rows equal the running ones.
  EXPECT_EQ(o.clock, -1);
  EXPECT_EQ(o.agp, -1);
  EXPECT_EQ(o.memory, -1);
  EXPECT_GE(o.cpu, 0);

  s.VcoIndex = 9999;  // no such row: nothing moves the bus
  board->clockGenerator().clearWriteLog();
  // A row outside the table is ignored, not refused: both the live way and the BIOS way return 1
  // and the clock generator gets no write.
  ASSERT_EQ(l.Apply(&s, 0), 1);
  ASSERT_EQ(l.Apply(&s, 1), 1);
  EXPECT_TRUE(board->clockGenerator().writeLog().empty());
  EXPECT_TRUE(board->trace().problems().empty());
}

TEST(Presets, TheBiosBusClassOfAManualSetting) {
  BoardMachine m;
  // Twice the bus, in MHz: 123, 123.5, 150 and 200 MHz. The BIOS is given only a class of 100, 133
  // or 200, and the first two rows lie on either side of the border between 100 and 133.
  writeVcoTable(m, {246.0, 247.0, 300.0, 400.0});
  Library& l = startUp(m);
  auto board = m.board();
  struct Case {
    std::uint32_t row;
    int mhz;
  } cases[] = {{0, 100}, {1, 133}, {2, 133}, {3, 200}};
  for (const Case& c : cases) {
    TApplyParam s{};
    s.Multiplier = 12;
    s.VcoIndex = c.row;
    s.MemoryVoltageIndex = 2;
    s.AgpVoltageIndex = 0;
    ASSERT_EQ(l.Apply(&s, 1), 1);
    // The BIOS keeps the bus in nine bits, the low eight in byte 0x2A and the ninth in bit 0 of
    // 0x2B.
    int mhz = board->cmos().extended(0x2A) | (board->cmos().extended(0x2B) & 1) << 8;
    EXPECT_EQ(mhz, c.mhz) << c.row;
    EXPECT_EQ(board->cmos().standard(0x38), 12);
    EXPECT_EQ(board->setupLayout().tuningMode.get(board->cmos()), 0);
    // The BIOS counts these lists the other way round, as 3 minus the index: 2 becomes 1, 0
    // becomes 3, and 1 becomes 2.
    EXPECT_EQ(board->setupLayout().memoryVoltage.get(board->cmos()), 1) << "index 2";
    EXPECT_EQ(board->setupLayout().agpVoltage.get(board->cmos()), 3) << "index 0";
    EXPECT_TRUE(sim::board::checksumsValid(board->cmos()));
  }
  ProfileFile f(l.configFile());
  // 98 marks a manual setting made through the BIOS. A saved preset writes its kind there, as in
  // "3" for a user preset.
  EXPECT_EQ(f.readString("OC", "OcType"), "98");
  EXPECT_EQ(f.readInteger("Current", "Multipiler", 0), 14) << "the running state is what is saved";
  EXPECT_EQ(board->cpu().ratio(), 14) << "nothing changes until a restart";
}

TEST(Presets, SavingAndApplyingAUserPreset) {
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  TApplyParam s{};
  s.Multiplier = 14;
  s.VcoIndex = 115;
  s.CpuVoltageIndex = 28;
  s.AgpVoltageIndex = 1;
  s.MemoryVoltageIndex = 2;
  // Saving records the state of the board, so the settings have to be live first.
  ASSERT_EQ(l.Apply(&s, 0), 1);
  // Kind 3 with index 2 writes the section Preset2 and notes both numbers under OC as the choice
  // in force.
  ASSERT_EQ(l.SaveCurrentOcParameters(3, 2), 1);
  ProfileFile f(l.configFile());
  EXPECT_EQ(f.readString("OC", "OcType"), "3");
  EXPECT_EQ(f.readString("OC", "OcIndex"), "2");
  EXPECT_EQ(f.readInteger("Preset2", "CpuVoltage", -1), 28);
  // Goes back to the default first, so that the voltage row 28 further down can only come from the
  // saved preset.
  ASSERT_EQ(l.ApplyPreset(0, 0, 0), 1);
  EXPECT_EQ(l.GetCpuVoltage(), 24);
  EXPECT_EQ(l.ApplyPresetCheck(3, 2), 0);
  ASSERT_EQ(l.ApplyPreset(3, 2, 0), 1);
  EXPECT_EQ(l.GetCpuVoltage(), 28);
  EXPECT_NEAR(board->clockGenerator().bus10kHz(), 21500, 50) << "a row of the table";
  // The call still reports 1 for an index that is no preset, so its result does not tell whether a
  // section was written.
  EXPECT_EQ(l.SaveCurrentOcParameters(3, -1), 1);
  EXPECT_FALSE(f.sectionExists("Preset-1")) << "no section for an index that is not a preset";
  EXPECT_EQ(l.ApplyPreset(3, 3, 0), 0) << "a preset never saved applies nothing";
  EXPECT_EQ(l.ApplyPreset(5, 0, 0), 0);
}

// A user preset from a tampered file: no value outside its range reaches
// the clock generator, the voltage pins or CMOS.
TEST(Presets, ATamperedUserPresetAppliesNothing) {
  struct Case {
    const char* what;
    const char* key;
    // A null value means that the key is deleted instead of changed.
    const char* value;
  } cases[] = {
      {"a missing PLL key", "PLL1_M", nullptr},  {"a missing divider", "DIVIDER_CPU", nullptr},
      {"a negative voltage row", "CpuVoltage", "-1"}, {"a huge voltage row", "CpuVoltage", "99999999999"},
      {"text for a number", "MemoryVoltage", "two"}, {"a ratio beyond the CPU", "Multipiler", "40"},
      {"a timing code beyond its table", "tRAS", "9"}, {"a PLL setting far off the table", "PLL1_M", "127"},
  };
  BoardMachine m;
  Library& l = startUp(m);
  auto board = m.board();
  for (const Case& c : cases) {
    // Saves a whole preset again in each round, which undoes the damage of the round before.
    // Nothing has been applied in between, so the same state is saved each time.
    ASSERT_EQ(l.SaveCurrentOcParameters(3, 1), 1);
    ProfileFile f(l.configFile());
    EXPECT_EQ(l.ApplyPresetCheck(3, 1), 0) << "untampered it is usable and needs no restart";
    if (c.value)
      f.writeString("Preset1", c.key, c.value);
    else
      f.deleteKey("Preset1", c.key);
    board->trace().clear();
    board->trace().setEnabled(true);
    board->clockGenerator().clearWriteLog();
    // The counter is compared, not the contents, so even a write that changes nothing would be
    // noticed.
    int cmosWrites = board->cmos().writes();
    // Both ways must refuse. The values are checked as a whole before the first write, so a single
    // bad key keeps the sound ones from the hardware too.
    EXPECT_EQ(l.ApplyPreset(3, 1, 0), 0) << c.what;
    EXPECT_EQ(l.ApplyPreset(3, 1, 1), 0) << c.what;
    EXPECT_EQ(l.ApplyPresetCheck(3, 1), 0) << c.what;
    EXPECT_TRUE(board->clockGenerator().writeLog().empty()) << c.what;
    EXPECT_EQ(board->cmos().writes(), cmosWrites) << c.what;
    for (const Access& a : board->trace().records()) {
      bool write = a.kind == Access::Kind::Out8;
      // Only writes are barred from these ports. Reading the board to judge the preset is allowed.
      EXPECT_FALSE(write && (a.where == 0x2E || a.where == 0x48E || a.where == 0x48F || a.where == 0x4B8))
          << c.what << ": " << sim::board::describe(a);
    }
  }
}

TEST(Presets, ATamperedFileNeverCrashesInitialization) {
  // The first has a negative kind, a section given twice and a number too large for an integer.
  // The second has no ini structure, and the third repeats a section and has text for a number.
  const char* files[] = {
      "[OC]\nOcType=-5\n[Default]\nuiCpuVoltIdx=x\n[Default]\nASEL=99999999999999\n",
      "\x01\x02 not an ini at all [",
      "[Preset1]\n[Preset1]\nMultipiler=abc\n",
  };
  for (const char* text : files) {
    BoardMachine m;
    // Written before Attach and Initialization, so the library meets the damaged file at its first
    // reading.
    std::ofstream(m.folder() / "Config.ini") << text;
    Library& l = m.attach();
    EXPECT_EQ(l.Initialization(), 1) << text;
    // The third file does have a section Preset1, and it still counts as no preset because its
    // values cannot be used.
    EXPECT_EQ(l.ApplyPreset(3, 1, 0), 0) << text;
  }
}

TEST(DegradedMode, WithoutTheDriverThePresetsStillBuild) {
  BoardMachine m;
  fs::remove(m.folder() / "VanoGIO.sys");
  Library& l = m.attach();
  EXPECT_EQ(l.Initialization(), 1);
  EXPECT_EQ(l.defaultProfile().SystemBusFrequency, 0);
  // No chipset strap can be read, so the DDR rows are missing and seven rows remain.
  EXPECT_EQ(l.GetPresetList(2, nullptr), 0x7001E);
  TOcParameters c;
  l.GetCurrentOcParameters(c);
  EXPECT_EQ(c.SystemBusFrequency, 0);
  EXPECT_EQ(c.MemoryFrequency, 0);
  // Reports 1 although no hardware answers. The default bus is 0, and the calculations made from
  // it must not fail.
  EXPECT_EQ(l.ApplyPreset(2, 3, 0), 1);
  TApplyParam s{};
  s.VcoIndex = 100;
  EXPECT_EQ(l.Apply(&s, 0), 1);
  EXPECT_EQ(l.Apply(&s, 1), 1);
}

TEST(Presets, AnUnreadableClockGeneratorGivesABusOfZero) {
  BoardMachine m;
  Library& l = startUp(m);
  // Taken away only after the start-up, so the profiles are sound and just the later readings
  // fail.
  m.board()->clockGenerator().absent = true;
  TOcParameters c;
  l.GetCurrentOcParameters(c);
  // The memory clock is worked out from the bus, so it is 0 as well and not an old or invented
  // value.
  EXPECT_EQ(c.SystemBusFrequency, 0);
  EXPECT_EQ(c.MemoryFrequency, 0);
  TApplyParam s{};
  s.VcoIndex = 120;
  s.CpuVoltageIndex = 26;
  // The bus cannot be stepped without the record from the clock generator. That part is left out
  // and the call goes on to the voltages.
  EXPECT_EQ(l.Apply(&s, 0), 1);
  EXPECT_EQ(l.GetCpuVoltage(), 26) << "the voltages still follow";
}

}  // namespace
