// The dialogs' logic: the chooser's skins and Apply, the preset names and
// the first slot offered, the preferences, the confirmation's layouts.
#include <gtest/gtest.h>

#include <fstream>

#include "ocfrontend/core/confirm_layout.h"
#include "ocfrontend/core/list_choice.h"
#include "ocfrontend/core/preferences.h"
#include "ocfrontend/core/preset_names.h"
#include "platform/win/tests/test_dir.h"

using namespace ferrox;

namespace {

// Returns the raw text of the file, so the tests compare section order, key order and line ends
// exactly. A missing file gives an empty string.
std::string read(const TestDir& d) {
  std::ifstream in(d.path() / "Config.ini");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The second argument is the number of rows. For list kind 2 the large skin starts at 8 rows; the
// other kinds tested stay small even at 900.
TEST(ListChooser, TheLargeSkinOnlyForALongPerformanceList) {
  EXPECT_EQ(ListSkinFor(2, 7), kListSmall);
  EXPECT_EQ(ListSkinFor(2, 8), kListLarge);
  EXPECT_EQ(ListSkinFor(2, 12), kListLarge);
  EXPECT_EQ(ListSkinFor(3, 12), kListSmall) << "the silent list";
  EXPECT_EQ(ListSkinFor(10, 900), kListSmall) << "the tuning panel's lists";
  EXPECT_EQ(ListSkinFor(11, 56), kListSmall);
  EXPECT_EQ(ListSkin(kListLarge).listWidth, 95);
  EXPECT_STREQ(ListSkin(kListSmall).applySet, "_S");
}

// One choice in a list: the list kind, the value selected on the panel and the row taken, then the
// edited index and its automatic flag before and after.
struct ChoiceCase {
  int kind, select, row;
  std::int32_t before;
  bool flagBefore;
  std::int32_t after;
  bool flagAfter;
  ListRedraw redraw;
};

// Row 0 copies the index from DefaultConfig and sets the flag; row r stores r - 1 and clears the
// flag. With five VCO rows, row 4 gives index 3, while row 6 and row -1 leave index and flag as
// they were.
TEST(ListChooser, ApplyTakesRowZeroAsDefaultAndRowRAsIndexRMinusOne) {
  // VcoTable points into this vector, so it must outlive each ProgramState made in the loop.
  std::vector<TsmValueT1> rows(5);
  const ChoiceCase cases[] = {
      // CPU list, external frequency (Default row 3)
      {0, 0, 0, 1, false, 3, true, ListRedraw::CpuValue},
      {0, 0, 2, 1, true, 1, false, ListRedraw::CpuValue},  // the Default value, chosen by row: flag cleared
      {0, 0, 4, 1, true, 3, false, ListRedraw::CpuValue},
      {0, 0, 6, 1, true, 1, true, ListRedraw::CpuValue},   // past the 5 rows: nothing changes
      {0, 0, -1, 1, true, 1, true, ListRedraw::CpuValue},  // no row chosen
      // multiplier (Default index 2, 4 ratios)
      {0, 1, 0, 0, false, 2, true, ListRedraw::CpuValue},
      {0, 1, 4, 0, true, 3, false, ListRedraw::CpuValue},
      {0, 1, 5, 0, true, 0, true, ListRedraw::CpuValue},
      // voltages (Default indexes 20, 1, 1)
      {1, 2, 0, 5, false, 20, true, ListRedraw::VoltValue},
      {1, 2, 55, 5, true, 54, false, ListRedraw::VoltValue},
      {1, 2, 56, 5, true, 5, true, ListRedraw::VoltValue},
      {1, 3, 4, 0, true, 3, false, ListRedraw::VoltValue},
      {1, 4, 1, 2, true, 0, false, ListRedraw::VoltValue},
      {1, 4, 5, 2, true, 2, true, ListRedraw::VoltValue},
      {1, 9, 3, 7, true, 2, false, ListRedraw::VoltValue},  // an invalid selection counts as the CPU voltage
  };
  for (const auto& c : cases) {
    ProgramState s;
    s.Data.VcoTable = rows.data();
    s.Data.VcoRowCount = 5;
    // Ratios 10 to 13 make four entries, so row 4 is the last valid one (index 3) and row 5 is
    // refused.
    s.Data.FillRatioTable(10, 13);
    s.DefaultConfig.uiCpuExtFreqIdx = 3;
    s.DefaultConfig.uiMultipilerIdx = 2;
    s.DefaultConfig.uiCpuVoltIdx = 20;
    s.DefaultConfig.uiAgpVoltIdx = 1;
    s.DefaultConfig.uiMemVoltIdx = 1;
    s.ListKind = c.kind;
    tagTuneConfig& w = s.WorkingConfig;
    std::int32_t* field = nullptr;
    std::size_t flag = 0;
    if (c.kind == 0) {
      w.uiCpuSelect = c.select;
      field = c.select == 1 ? &w.uiMultipilerIdx : &w.uiCpuExtFreqIdx;
      flag = c.select == 1 ? 1 : 0;
    } else {
      w.uiVoltSelect = c.select;
      // Anything but 3 or 4 falls back to 2, so the case with selection 9 checks the CPU voltage
      // and its flag. The selection also serves as the index into AutoFlags, where 0 and 1 belong
      // to the external frequency and the multiplier.
      const int v = c.select == 3 || c.select == 4 ? c.select : 2;
      field = v == 3 ? &w.uiAgpVoltIdx : v == 4 ? &w.uiMemVoltIdx : &w.uiCpuVoltIdx;
      flag = static_cast<std::size_t>(v);
    }
    *field = c.before;
    s.AutoFlags[flag] = c.flagBefore;
    // The redraw follows the list kind and is asked for even when the row was refused and nothing
    // changed.
    EXPECT_EQ(ApplyListChoice(s, c.row), c.redraw);
    EXPECT_EQ(*field, c.after) << c.kind << "/" << c.select << " row " << c.row;
    EXPECT_EQ(s.AutoFlags[flag], c.flagAfter) << c.kind << "/" << c.select << " row " << c.row;
    // The row is kept as given, including the refused ones such as -1 and 56.
    EXPECT_EQ(s.ListResult, c.row);
  }
  // The preset list only takes the row.
  ProgramState s;
  s.ListKind = kListKindPreset;
  s.WorkingConfig.uiCpuExtFreqIdx = 4;
  EXPECT_EQ(ApplyListChoice(s, 6), ListRedraw::None);
  EXPECT_EQ(s.ListResult, 6);
  EXPECT_EQ(s.WorkingConfig.uiCpuExtFreqIdx, 4);
  // Relies on a fresh ProgramState starting with all five flags set; a row wrongly applied as a
  // value would clear one.
  EXPECT_EQ(s.AutoFlags, (AutoFlagSet{true, true, true, true, true}));
}

// Slots count from 1, so an empty second name gives 2. When all three are named there is no free
// slot and the first is offered.
TEST(PresetNames, TheFirstSlotOfferedIsTheLowestWithoutAName) {
  EXPECT_EQ(InitialSaveSlot({"Fast", "", "Quiet"}), 2);
  EXPECT_EQ(InitialSaveSlot({"a", "b", "c"}), 1);
  EXPECT_EQ(InitialSaveSlot({"", "", ""}), 1);
  EXPECT_EQ(InitialSaveSlot({"a", "b", ""}), 3);
}

TEST(PresetNames, AreWrittenAllThreeOnOneLineEach) {
  TestDir dir;
  // The second name carries line breaks that would otherwise start an [OC] section. Only the
  // breaks are dropped and the rest is joined, so reading back gives the joined name, not the one
  // passed in.
  ASSERT_TRUE(WritePresetNames(dir.path(), {"Fast", "Night\r\n[OC]\nOcType=2", ""}));
  EXPECT_EQ(read(dir), "[PresetName]\nPreset1=Fast\nPreset2=Night[OC]OcType=2\nPreset3=\n")
      << "a line break cannot add a section or a key";
  EXPECT_EQ(ReadPresetNames(dir.path()), (PresetNames{"Fast", "Night[OC]OcType=2", ""}));
}

TEST(Preferences, DefaultToSilentAndThreeSecondsAndAreWrittenAsTheyShow) {
  TestDir dir;
  // The folder has no Config.ini yet, so these values are the defaults.
  Preferences none = ReadPreferences(dir.path());
  EXPECT_EQ(none.sound, 0);
  EXPECT_EQ(none.interval, 3);
  ASSERT_TRUE(WritePreferences(dir.path(), true, 17));
  EXPECT_EQ(read(dir), "[Preference]\nMonitorInterval=17\nSound=1\n");
  Preferences back = ReadPreferences(dir.path());
  EXPECT_EQ(back.sound, 1);
  EXPECT_EQ(back.interval, 17);
  // One file whatever the case of its name: "config.ini" is "Config.ini".
  std::ofstream(dir.path() / "Config.ini") << "[preference]\nmonitorinterval=0\nsound=abc\n";
  // The stored 0 comes back instead of the default 3, which shows that the lower-case section and
  // key were found. A sound value that is not a number reads as 0.
  Preferences odd = ReadPreferences(dir.path());
  EXPECT_EQ(odd.interval, 0) << "read as stored; the timer holds it to 1..60";
  EXPECT_EQ(odd.sound, 0);
  // Both names may exist only where the file system treats them as one file; a second, separate
  // file would mean the settings had been split.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.ini") &&
               !std::filesystem::equivalent(dir.path() / "config.ini", dir.path() / "Config.ini"));
}

TEST(ConfirmLayout, EachModeShowsItsButtons) {
  auto names = [](int mode) {
    std::string out;
    // Held in a local for the whole loop, since looping over a dereferenced temporary could leave
    // b referring to something already destroyed. The mode must be 1 to 3, as other modes have no
    // layout to dereference.
    const auto layout = ConfirmLayout(mode);
    for (const ConfirmButton& b : *layout)
      if (b.visible) out += std::string(b.name) + "@" + std::to_string(b.left) + " ";
    return out;
  };
  EXPECT_EQ(names(1), "imgOK@218 imgCancel@271 ");
  // The text follows the layout's own order, not the screen: imgCancel comes first here but stands
  // furthest right, at 271.
  EXPECT_EQ(names(2), "imgCancel@271 imgYes@165 imgNo@218 ");
  EXPECT_EQ(names(3), "imgYes@218 imgNo@271 ");
  EXPECT_FALSE(ConfirmLayout(0));
  EXPECT_FALSE(ConfirmLayout(4));
  // Hidden buttons are checked too, as nothing here filters on visible. imgOK and imgYes share tag
  // 1, so a caller sees the same answer from either; imgNo is 2 and imgCancel 0.
  for (int mode : {1, 2, 3}) {
    const auto layout = ConfirmLayout(mode);
    for (const ConfirmButton& b : *layout)
      EXPECT_EQ(b.tag, std::string(b.name) == "imgNo" ? 2 : std::string(b.name) == "imgCancel" ? 0 : 1);
  }
}

}  // namespace
