// The working setting from and to "Config.ini": which section each key of
// each kind comes from, the readers' defaults, and the order SaveSetting
// writes in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ocfrontend/core/tune_config.h"
#include "platform/win/tests/test_dir.h"

using namespace ferrox;

namespace {

// The order matters: entry i goes with kFields[i], with the value base + i in the test file and
// with character i of LoadCase::sources. A key added here needs its place in all of them.
const char* const kKeys[] = {"uiCpuSelect",  "uiCpuExtFreqIdx", "uiCpuExtFreqNum",    "uiMultipilerIdx",
                             "uiMultipilerNum", "uiVoltSelect", "uiCpuVoltIdx",       "uiAgpVoltIdx",
                             "uiMemVoltIdx", "uiFanControlSelect", "uiTempIdx", "uiFanSpeedGradeIdx",
                             "uiWhirrStstus"};

// Pointers to members let one loop check every numeric field by position, as in t.*kFields[i].
std::int32_t tagTuneConfig::*const kFields[] = {
    &tagTuneConfig::uiCpuSelect,  &tagTuneConfig::uiCpuExtFreqIdx, &tagTuneConfig::uiCpuExtFreqNum,
    &tagTuneConfig::uiMultipilerIdx, &tagTuneConfig::uiMultipilerNum, &tagTuneConfig::uiVoltSelect,
    &tagTuneConfig::uiCpuVoltIdx, &tagTuneConfig::uiAgpVoltIdx, &tagTuneConfig::uiMemVoltIdx,
    &tagTuneConfig::uiFanControlSelect, &tagTuneConfig::uiTempIdx, &tagTuneConfig::uiFanSpeedGradeIdx,
    &tagTuneConfig::uiWhirrStstus};

// Every section holds every key, its value telling the section apart.
std::string section(const std::string& name, int base) {
  std::ostringstream s;
  s << "[" << name << "]\n";
  // Key i holds base + i, so a value names both its section and its key: 303 is uiMultipilerIdx of
  // the section with base 300. The path is text and so is written separately, named after its
  // section.
  for (int i = 0; i < 13; ++i) s << kKeys[i] << "=" << base + i << "\n";
  s << "uiTestApPath=" << name << ".exe\n";
  return s.str();
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so a load
// that follows sees all of the text.
void write(const TestDir& dir, const std::string& text) { std::ofstream(dir.path() / "Config.ini") << text; }

std::string read(const TestDir& dir) {
  std::ifstream in(dir.path() / "Config.ini");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LoadCase {
  int kind, n;
  int ownBase;           // the kind's own section
  const char* ownPath;   // where uiTestApPath comes from
  const char* sources;   // per key: S own section, D "Default"
};

// Loads each kind from one file in which every section is complete, so a value from the wrong
// section shows by its hundreds. For kind 1, index 2, "D" in first place expects uiCpuSelect 100
// from "Default" and "S" in second place expects uiCpuExtFreqIdx 201 from "Quiet2".
TEST(LoadSetting, EachKindReadsEachKeyFromItsOwnSectionOrFromDefault) {
  TestDir dir;
  // "Preset3" is written in full although its flag is 0: the values from "Default" then show that
  // the flag decides, not an absent section.
  write(dir, "[oc]\nPreset2Valid=1\nPreset3Valid=0\n" + section("Default", 100) + section("Quiet2", 200) +
                 section("Game5", 300) + section("Preset2", 400) + section("Preset3", 450) + section("Current", 500) +
                 section("NONE", 600));
  //                          keys: Sel Idx Num MIdx MNum VSel CV AV MV Fan Tmp Grd Whirr
  const LoadCase cases[] = {
      {0, 0, 100, "Default.exe", "SSSSSSSSSSSSS"},
      {1, 2, 200, "Default.exe", "DSDSDDSSSSDSD"},
      {2, 5, 300, "Default.exe", "DSDSDDSSSSDSD"},
      {3, 2, 400, "Preset2.exe", "SSSSSSSSSSSSS"},
      {3, 3, 100, "Default.exe", "SSSSSSSSSSSSS"},  // never saved: "Default" throughout
      {98, 0, 500, "Current.exe", "SSSSSSSSSSSSS"},
      {99, 0, 600, "Default.exe", "DSDSDDSSSDDSD"},  // the fan mode from "Default" too
      {7, 1, 100, "Default.exe", "SSSSSSSSSSSSS"},
  };
  for (const auto& c : cases) {
    tagTuneConfig t = LoadSetting(dir.path(), c.kind, c.n);
    for (int i = 0; i < 13; ++i) {
      const int base = c.sources[i] == 'S' ? c.ownBase : 100;
      EXPECT_EQ(t.*kFields[i], base + i) << "kind " << c.kind << " " << c.n << ": " << kKeys[i];
    }
    EXPECT_EQ(t.uiTestApPath, c.ownPath) << "kind " << c.kind;
    // Not a key of the file, so a load leaves it at 0 whatever the kind.
    EXPECT_EQ(t.WhirrTarget, 0);
  }
}

TEST(LoadSetting, MissingOrUnreadableKeysTakeTheReadersDefaults) {
  TestDir dir;
  // No file has been written yet, so every value here is the default of its reader.
  tagTuneConfig defaults = LoadSetting(dir.path(), 0, 0);
  EXPECT_EQ(defaults.uiCpuSelect, 0);
  EXPECT_EQ(defaults.uiVoltSelect, 2);
  EXPECT_EQ(defaults.uiCpuVoltIdx, 55) << "one past the CPU list, kept: every use checks it";
  EXPECT_EQ(defaults.uiAgpVoltIdx, 1);
  EXPECT_EQ(defaults.uiMemVoltIdx, 1);
  EXPECT_EQ(defaults.uiFanControlSelect, 5);
  EXPECT_EQ(defaults.uiTempIdx, 50);
  EXPECT_EQ(defaults.uiFanSpeedGradeIdx, 15);
  EXPECT_EQ(defaults.uiWhirrStstus, 0);
  EXPECT_EQ(defaults.uiTestApPath, "");
  // The default target depends on the kind: 55 for kind 1, 50 for kinds 0 and 2.
  EXPECT_EQ(LoadSetting(dir.path(), 1, 0).uiTempIdx, 55) << "a silent preset's own target";
  EXPECT_EQ(LoadSetting(dir.path(), 2, 0).uiTempIdx, 50);

  // One kind of odd text for each key. "12abc" does not count as 12 but gives the default 0,
  // blanks around 61 are dropped, and the path keeps its inner quotes, which the command line
  // needs later to find the program.
  write(dir, "[Default]\nuiCpuExtFreqIdx=abc\nuiMultipilerIdx=12abc\nuiCpuVoltIdx=99999999999\nuiTempIdx= 61 \n"
             "uiFanSpeedGradeIdx=-3\nuiTestApPath=\"C:\\tools\\burn in.exe\" -t 5\n");
  tagTuneConfig odd = LoadSetting(dir.path(), 0, 0);
  EXPECT_EQ(odd.uiCpuExtFreqIdx, 0);
  EXPECT_EQ(odd.uiMultipilerIdx, 0);
  EXPECT_EQ(odd.uiCpuVoltIdx, 55) << "a number beyond 32 bits is no number";
  EXPECT_EQ(odd.uiTempIdx, 61);
  EXPECT_EQ(odd.uiFanSpeedGradeIdx, -3) << "read as it stands; every use bounds it";
  EXPECT_EQ(odd.uiTestApPath, "\"C:\\tools\\burn in.exe\" -t 5");
}

TEST(SaveSetting, WritesTheKindTheIndexThenTheFourteenKeysInOrder) {
  TestDir dir;
  write(dir, "[oc]\nOcType=1\n");
  tagTuneConfig t;
  t.uiCpuSelect = 1;
  t.uiCpuExtFreqIdx = 2;
  t.uiCpuExtFreqNum = 3;
  t.uiMultipilerIdx = 4;
  t.uiMultipilerNum = 5;
  t.uiVoltSelect = 3;
  t.uiCpuVoltIdx = 7;
  t.uiAgpVoltIdx = 1;
  t.uiMemVoltIdx = 2;
  t.uiFanControlSelect = 6;
  t.uiTempIdx = 52;
  t.uiFanSpeedGradeIdx = 12;
  t.uiWhirrStstus = 2;
  t.uiTestApPath = "burn.exe";
  t.WhirrTarget = 77;  // not a key
  ASSERT_TRUE(SaveSetting(dir.path(), 3, 2, t));
  // Comparing the whole file fixes the order of the keys as well as their values. It also shows
  // that OcType was replaced in place, under the existing heading, and that saving kind 3 sets the
  // valid flag of its slot.
  EXPECT_EQ(read(dir),
            "[oc]\nOcType=3\nOcIndex=2\nPreset2Valid=1\n\n"
            "[Preset2]\nuiCpuSelect=1\nuiCpuExtFreqIdx=2\nuiCpuExtFreqNum=3\nuiMultipilerIdx=4\nuiMultipilerNum=5\n"
            "uiVoltSelect=3\nuiCpuVoltIdx=7\nuiAgpVoltIdx=1\nuiMemVoltIdx=2\nuiFanControlSelect=6\nuiTempIdx=52\n"
            "uiFanSpeedGradeIdx=12\nuiWhirrStstus=2\nuiTestApPath=burn.exe\n")
      << "the section \"oc\" is the same as \"OC\"";
  tagTuneConfig back = LoadSetting(dir.path(), 3, 2);
  // The load gives 0 for this field, which is not stored, so it is cleared here before the two
  // settings are compared as a whole.
  t.WhirrTarget = 0;
  EXPECT_EQ(back, t);

  ASSERT_TRUE(SaveSetting(dir.path(), 99, 0, t));
  // The 40 characters are exactly these four lines. OcIndex is still 2 although 0 was passed.
  EXPECT_EQ(read(dir).substr(0, 40), "[oc]\nOcType=99\nOcIndex=2\nPreset2Valid=1\n") << "kind 99: only OcType";
  EXPECT_EQ(read(dir).find("[None]"), std::string::npos);

  // The other kinds each write a section of their own, with the index in the name for kinds 1 and
  // 2. The heading is searched together with the first key, so the keys must follow it directly.
  for (auto [kind, n, name] : {std::tuple{0, 0, "[Default]"}, std::tuple{1, 4, "[Quiet4]"},
                               std::tuple{2, 11, "[Game11]"}, std::tuple{98, 0, "[Current]"}}) {
    ASSERT_TRUE(SaveSetting(dir.path(), kind, n, t));
    std::string text = read(dir);
    EXPECT_NE(text.find(std::string(name) + "\nuiCpuSelect=1\n"), std::string::npos) << name;
    EXPECT_NE(text.find("OcType=" + std::to_string(kind) + "\nOcIndex=" + std::to_string(n) + "\n"),
              std::string::npos);
  }
}

}  // namespace
