// "CpuVco.ini" and the VCO table's lookups, and the keys of "Config.ini".
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "oclib/clock_gen.h"
#include "oclib/config_file.h"
#include "oclib/tests/board_machine.h"
#include "oclib/vco_table.h"
#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace aferrox;
using aferrox::testing::BoardMachine;
using platform::profile::ProfileFile;

namespace {

// Each load() replaces the same "CpuVco.ini" in a private directory and reloads the one table_, so
// a test can run many texts in turn. Tests change or inspect the table through the same object the
// lookups use.
class VcoFile : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is written out
  // before Load() opens the file.
  bool load(const std::string& text) {
    std::ofstream(dir_.path() / "CpuVco.ini") << text;
    return table_.Load(dir_.path() / "CpuVco.ini");
  }
  // Returns a copy, so a snapshot taken before FindVcoRow() doesn't show the rewrite; call it
  // again afterwards. An empty table gives an empty vector.
  std::vector<TsmValueT1> rows() { return {table_.rows(), table_.rows() + table_.count()}; }
  TestDir dir_;
  VcoTable table_;
};

TEST_F(VcoFile, RowsAsTheFileGivesThem) {
  ASSERT_TRUE(load("[Info]\r\nitems=3\r\nName=VCO\r\n[VCO]\r\n0=5 d1 443.86\r\n1=\r\n2=6 e0 452.00\r\n"));
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Index, 0);
  EXPECT_EQ(r[0].M, 5);
  EXPECT_EQ(r[0].N, 0xD1);
  EXPECT_FLOAT_EQ(r[0].MHz, 443.86f);
  EXPECT_EQ(r[1].Index, 0) << "an empty value copies the row before it, its number too";
  EXPECT_FLOAT_EQ(r[1].MHz, 443.86f);
  EXPECT_EQ(r[2].Index, 2);
  EXPECT_EQ(r[2].N, 0xE0);
}

// M and N are hexadecimal and the frequency decimal: "85 10 573.0" gives M 133 and N 16. Each
// blank found ends one field, and what is left is the frequency. For "zz", 'z' - 87 is 35, so M is
// 35 * 16 + 35 = 595.
TEST_F(VcoFile, ValueForms) {
  struct Case {
    const char* value;
    int m, n;
    float mhz;
  } cases[] = {
      {"05 D1 443.86", 5, 209, 443.86f},
      {"  0A ff 500.5  ", 10, 255, 500.5f},
      {"443.86", 0, 0, 443.86f},     // no blank: M and N stay as they were
      {"5 443.86", 5, 0, 443.86f},   // one blank: N stays
      {"85 10 573.0", 0x85, 0x10, 573.0f},
      {"zz 1 450", ('z' - 87) * 16 + ('z' - 87), 1, 450.0f},  // characters are not checked
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(load(std::string("[Info]\nitems=1\nName=V\n[V]\n0=") + c.value + "\n")) << c.value;
    auto r = rows();
    ASSERT_EQ(r.size(), 1u) << c.value;
    EXPECT_EQ(r[0].M, c.m) << c.value;
    EXPECT_EQ(r[0].N, c.n) << c.value;
    EXPECT_FLOAT_EQ(r[0].MHz, c.mhz) << c.value;
  }
}

// One bad frequency empties the whole table, so the good row 0 of the first case is lost too.
// "443,86" fails because the parse stops at the comma, and "inf" because it isn't finite. A bad
// item count is no error: it becomes 0 or is capped at 4096. A missing file also counts as
// success, with no rows.
TEST_F(VcoFile, BadFilesGiveAnEmptyTableAndNothingThrows) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t count;
  } cases[] = {
      {"[Info]\nitems=2\nName=V\n[V]\n0=5 d1 443.86\n1=6 e0 abc\n", false, 0},
      {"[Info]\nitems=1\nName=V\n[V]\n0=5 d1 443,86\n", false, 0},
      {"[Info]\nitems=1\nName=V\n[V]\n0=5 d1 inf\n", false, 0},
      {"[Info]\nitems=-5\nName=V\n", true, 0},
      {"[Info]\nitems=abc\nName=V\n", true, 0},
      {"[Info]\nitems=99999999\nName=V\n", true, 4096},
      {"[Info]\nitems=2\n", true, 2},  // no section name: empty rows of zeros
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.text), c.ok) << c.text;
    EXPECT_EQ(table_.count(), c.count) << c.text;
    if (c.count == 0) {
      EXPECT_EQ(table_.rows(), nullptr) << c.text;
    }
  }
  VcoTable missing;
  EXPECT_TRUE(missing.Load(dir_.path() / "none.ini"));
  EXPECT_EQ(missing.count(), 0u);
  EXPECT_EQ(missing.FindVcoRow(5, 0xD1), -1);
}

// Targets are in hundredths of a MHz. 44400 is 444.00, which is 0.14 from row 0 and 8.00 from row
// 1, so row 0 wins; 44800 is 4.14 from row 0 and 4.00 from row 1, so row 1 does. Below the first
// row the first is taken, but above the last the lookup fails.
TEST_F(VcoFile, FindingTheRowForAFrequency) {
  ASSERT_TRUE(load("[Info]\nitems=2\nName=V\n[V]\n0=5 d1 443.86\n1=6 e0 452.00\n"));
  struct Case {
    std::uint32_t target;
    int row;
  } cases[] = {{44400, 0}, {44800, 1}, {44386, 0}, {40000, 0}, {45200, 1}, {45201, -1}};
  for (const Case& c : cases) {
    // 77 is in neither row, so it shows whether the outputs were written.
    std::uint16_t m = 77, n = 77;
    EXPECT_EQ(table_.FindVcoRowForFrequency(c.target, &m, &n), c.row) << c.target;
    if (c.row < 0) {
      EXPECT_EQ(m, 77) << "untouched";
    } else {
      EXPECT_EQ(m, c.row == 0 ? 5 : 6);
    }
  }
}

TEST_F(VcoFile, FindingTheRowOfAPllSettingRewritesTheNearest) {
  ASSERT_TRUE(load("[Info]\nitems=2\nName=V\n[V]\n0=5 d1 443.86\n1=6 e0 452.00\n"));
  EXPECT_EQ(table_.FindVcoRow(6, 0xE0), 1) << "an exact setting";
  EXPECT_FLOAT_EQ(rows()[1].MHz, 452.0f) << "not rewritten";
  // No row has this setting. Its 445.904 MHz is about 2.04 above row 0 and 6.10 below row 1, so
  // row 0 is overwritten with it, and the table keeps its two rows.
  EXPECT_EQ(table_.FindVcoRow(5, 0xD2), 0);
  auto r = rows();
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].N, 0xD2);
  EXPECT_NEAR(r[0].MHz, 445.904, 0.001);
  EXPECT_EQ(table_.FindVcoRow(0x05, 0xFF), 1) << "above every row: the last";
  EXPECT_NEAR(rows()[1].MHz, VcoMhz(5, 0xFF), 0.001);
}

// The row's M and N differ from the setting asked for, so the search by setting misses and the
// match comes from the frequency. That comparison is exact, with no tolerance.
TEST_F(VcoFile, ARowWhoseFrequencyIsExactIsReturnedAsItIs) {
  float exact = VcoMhz(5, 0xD1);
  ASSERT_TRUE(load("[Info]\nitems=2\nName=V\n[V]\n0=4 d0 " + std::to_string(exact) + "\n1=6 e0 452.00\n"));
  // The file's text rounds; set the row to the exact value the setting gives.
  table_.rows()[0].MHz = exact;
  EXPECT_EQ(table_.FindVcoRow(5, 0xD1), 0);
  EXPECT_EQ(rows()[0].M, 4) << "the row holds the frequency already: not rewritten";
}

// Callers keep the pointer GetVcoList() gave them, so a reload must not free or reuse the old
// rows. Close() ends that promise: pointers from either load are invalid after it.
TEST(VcoTable, ANewTableKeepsTheOldRowsUntilClose) {
  BoardMachine m;
  Library& l = m.attach();
  ASSERT_TRUE(l.LoadCpuVcoTable());
  std::uint32_t count = 0;
  TsmValueT1* first = l.GetVcoList(&count);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(count, 201u);
  ASSERT_TRUE(l.LoadCpuVcoTable());
  std::uint32_t again = 0;
  TsmValueT1* second = l.GetVcoList(&again);
  EXPECT_NE(second, first);
  EXPECT_FLOAT_EQ(first[100].MHz, second[100].MHz) << "the old rows are still readable";
  EXPECT_EQ(l.Close(), 1);
  EXPECT_EQ(l.GetVcoList(&count), nullptr);
  EXPECT_EQ(count, 0u);
}

// The profile and its Cmos part both have Multipiler and MemoryFrequencySelect, but the file has
// one key for each. The two copies get different values here, 14 against 12 and 40000 against 2,
// to show which one is saved.
TEST(ConfigFile, SavingAUserPresetWritesItsKeysOnce) {
  TestDir dir;
  ProfileFile f(dir.path() / "Config.ini");
  TOcParameters p;
  p.Multipiler = 14;
  p.Cmos.Multipiler = 12;
  p.MemoryFrequencySelect = 40000;
  p.Cmos.MemoryFrequencySelect = 2;
  p.ClockGen.PLL1_M = 0x8E;
  SaveOcParameters(f, 3, 2, p);
  EXPECT_EQ(f.readString("OC", "OcType"), "3");
  EXPECT_EQ(f.readString("OC", "OcIndex"), "2");
  auto keys = f.keyNames("Preset2");
  EXPECT_EQ(keys.size(), 31u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 31u);
  EXPECT_EQ(f.readInteger("Preset2", "Multipiler", 0), 14) << "the profile's own field stays";
  EXPECT_EQ(f.readInteger("Preset2", "MemoryFrequencySelect", 0), 40000);
  EXPECT_EQ(f.readInteger("preset2", "pll1_m", 0), 0x8E) << "names are case-blind";
  // Kind 98 goes to the section "Current". OcType changes, while OcIndex keeps the 2 from the save
  // before and the 5 passed here is not stored.
  SaveOcParameters(f, 98, 5, p);
  EXPECT_EQ(f.readString("OC", "OcType"), "98");
  EXPECT_EQ(f.readString("OC", "OcIndex"), "2") << "kind 98 writes no index";
  EXPECT_TRUE(f.sectionExists("Current"));
}

TEST(ConfigFile, LoadingAMissingPresetGives255Everywhere) {
  TestDir dir;
  ProfileFile f(dir.path() / "Config.ini");
  // One unrelated key is enough to make the section exist. Loading then succeeds, and each missing
  // key reads as 255; only a missing section makes it fail.
  f.writeString("Preset1", "Other", "1");
  TOcParameters p;
  // Set beforehand to show that loading overwrites old values and doesn't keep them as defaults.
  p.CpuVoltage = 3;
  EXPECT_TRUE(LoadOcParameters(f, 3, 1, p));
  EXPECT_EQ(p.Multipiler, 255);
  EXPECT_EQ(p.Cmos.Multipiler, 255);
  EXPECT_EQ(p.CpuVoltage, 255);
  EXPECT_EQ(p.ClockGen.DIVIDER_CPU, 255);
  EXPECT_EQ(p.CpuFanSpeedGrade, 255);
  EXPECT_EQ(p.Cmos.AgpVoltageSelect, 0) << "no key: it starts zeroed";
  EXPECT_FALSE(LoadOcParameters(f, 3, 2, p)) << "no section at all";
  TOcParameters saved;
  saved.SystemBusFrequency = 22000;
  saved.ClockGen.PLL1_N = 0xB7;
  // The round trip checks that saving and loading agree on key names and on values above 255, such
  // as 22000.
  SaveOcParameters(f, 3, 3, saved);
  TOcParameters back;
  ASSERT_TRUE(LoadOcParameters(f, 3, 3, back));
  EXPECT_EQ(back.SystemBusFrequency, 22000);
  EXPECT_EQ(back.ClockGen.PLL1_N, 0xB7);
  EXPECT_EQ(back.Cmos.Multipiler, back.Multipiler) << "both from the one key";
}

// PLL1_M and PLL1_N match row 1 of the VCO table, which becomes uiCpuExtFreqIdx. Multipiler 14
// with the argument 10 gives index 4, and the last argument, 6, is stored as uiFanControlSelect.
// The voltages and the fan grade are stored unchanged.
TEST(ConfigFile, UiIndexesAndSections) {
  TestDir dir;
  ProfileFile f(dir.path() / "config.ini");
  std::ofstream(dir.path() / "CpuVco.ini") << "[Info]\nitems=2\nName=V\n[V]\n0=5 d1 443.86\n1=6 e0 452.00\n";
  VcoTable vco;
  ASSERT_TRUE(vco.Load(dir.path() / "CpuVco.ini"));
  TOcParameters p;
  p.ClockGen.PLL1_M = 6;
  p.ClockGen.PLL1_N = 0xE0;
  p.Multipiler = 14;
  p.CpuVoltage = 24;
  p.AgpVoltage = 1;
  p.MemoryVoltage = 2;
  p.CpuFanSpeedGrade = 11;
  WriteUiIndexes(f, "Quiet3", p, vco, 10, 6);
  ProfileFile other(dir.path() / "Config.ini");
  // The default of -9 is no expected index, so a key that wasn't written can't pass by accident.
  EXPECT_EQ(other.readInteger("QUIET3", "uiCpuExtFreqIdx", -9), 1) << "one file, whatever the case";
  EXPECT_EQ(other.readInteger("Quiet3", "uiMultipilerIdx", -9), 4);
  EXPECT_EQ(other.readInteger("Quiet3", "uiCpuVoltIdx", -9), 24);
  EXPECT_EQ(other.readInteger("Quiet3", "uiAgpVoltIdx", -9), 1);
  EXPECT_EQ(other.readInteger("Quiet3", "uiMemVoltIdx", -9), 2);
  EXPECT_EQ(other.readInteger("Quiet3", "uiFanSpeedGradeIdx", -9), 11);
  EXPECT_EQ(other.readInteger("Quiet3", "uiFanControlSelect", -9), 6);
  // The number matters only for some kinds: kind 2 puts it in the name, while kind 0 gives
  // "Default" even with 4.
  EXPECT_EQ(SectionOf(0, 4), "Default");
  EXPECT_EQ(SectionOf(2, 11), "Game11");
  EXPECT_EQ(SectionOf(99, 0), "NONE");
  EXPECT_EQ(SectionOf(98, 0), "Current");
}

}  // namespace
