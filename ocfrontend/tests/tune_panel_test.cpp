// The tuning panel's logic against the fake libraries and scripted
// dialogs: the value steps and their bounds, AUTO, the fan modes, the value
// lists, the options, the test program, the creation and the reconciling of
// the automatic fan, and the Apply flow call by call.
#include <gtest/gtest.h>

#include <set>

#include "ocfrontend/core/command_line.h"
#include "ocfrontend/tests/support/logic_fixture.h"
#include "ocfrontend/tests/support/recording_views.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// Holds the panel with the windows, dialogs and power control it works on. A test writes its
// "Config.ini" first, then calls make(), and clicks after that, since click() needs the panel to
// exist.
class Tune : public LogicTest {
 protected:
  // The main window's creation, then the panel's, as the program makes them.
  TunePanel& make() {
    main.FormCreate();
    panel = std::make_unique<TunePanel>(state, libs, timers, view, dialogs, power, main, folder.path());
    panel->FormCreate();
    // The calls of both creations are dropped, so a test's trace starts with its own first action.
    trace().clear();
    return *panel;
  }
  // A whole press and release on one control. Some controls act on the press and some on the
  // release, so all three events are sent.
  void click(int tag) {
    panel->Mouse(tag, ButtonEvent::Down, true);
    panel->Mouse(tag, ButtonEvent::Move, true);
    panel->Mouse(tag, ButtonEvent::Up, true);
  }

  RecordingView mainView;
  FerroxMain main{state, libs, timers, mainView, folder.path()};
  RecordingTuneView view;
  ScriptedDialogs dialogs{state};
  RecordingPower power;
  // Declared last and so destroyed first, while the main form, the view and the dialogs it refers
  // to still exist.
  std::unique_ptr<TunePanel> panel;
};

// One click on a step button: `before` is put into the field that the tag and the selection pick,
// and `after` is what the field must hold then.
struct StepCase {
  const char* what;
  int select;  // uiCpuSelect or uiVoltSelect or fan mode, by the tag
  int tag;
  int before, after;
};

TEST_F(Tune, EachStepStopsAtItsBoundAndStillMarksThePanelChanged) {
  // 900 VCO rows: the external frequency stops at 884.
  auto& rows = fakeAFerrox().vcoRows;
  // With 900 rows the table ends at index 899, well past 884, so the stop at 884 comes from the
  // step's own bound and not from the end of the table.
  rows.clear();
  for (int i = 0; i < 900; ++i) rows.push_back({i, 5, i & 0xFF, 300.0f + i * 0.5f});
  writeConfig("[Default]\nuiMultipilerNum=5\n");
  make();
  // The bounds in index terms: 0 to 884 for the external frequency, 0 to 4 for five ratios, up to
  // 54 for the CPU voltage and 3 for the other two, 20 to 100 for the temperature, 7 to 15 for the
  // fan grade. At a bound `before` and `after` are equal.
  const StepCase cases[] = {
      {"ext +", 0, kTagAddCpu, 10, 11},       {"ext + at 884", 0, kTagAddCpu, 884, 884},
      {"ext - at 0", 0, kTagMinCpu, 0, 0},    {"ext -", 0, kTagMinCpu, 7, 6},
      {"ratio +", 1, kTagAddCpu, 3, 4},       {"ratio + at num-1", 1, kTagAddCpu, 4, 4},
      {"ratio - at 0", 1, kTagMinCpu, 0, 0},  {"cpu volt +", 2, kTagAddVolt, 53, 54},
      {"cpu volt + at 54", 2, kTagAddVolt, 54, 54}, {"agp + at 3", 3, kTagAddVolt, 3, 3},
      {"mem +", 4, kTagAddVolt, 2, 3},        {"mem - at 0", 4, kTagMinVolt, 0, 0},
      {"temp + at 100", 5, kTagAddTemp, 100, 100}, {"temp - at 20", 5, kTagMinTemp, 20, 20},
      {"temp +", 5, kTagAddTemp, 50, 51},     {"grade + at 15", 6, kTagAddFan, 15, 15},
      {"grade - at 7", 6, kTagMinFan, 7, 7},  {"grade -", 6, kTagMinFan, 12, 11},
  };
  for (const auto& c : cases) {
    tagTuneConfig& w = state.WorkingConfig;
    // Points at the field the click should change. The tag gives the group and the selection the
    // field within it: kTagAddVolt with selection 3 means uiAgpVoltIdx, with 4 uiMemVoltIdx.
    std::int32_t* field = nullptr;
    if (c.tag == kTagAddCpu || c.tag == kTagMinCpu) {
      w.uiCpuSelect = c.select;
      field = c.select == 0 ? &w.uiCpuExtFreqIdx : &w.uiMultipilerIdx;
    } else if (c.tag == kTagAddVolt || c.tag == kTagMinVolt) {
      w.uiVoltSelect = c.select;
      field = c.select == 2 ? &w.uiCpuVoltIdx : c.select == 3 ? &w.uiAgpVoltIdx : &w.uiMemVoltIdx;
    } else {
      w.uiFanControlSelect = c.select;
      field = c.select == 5 ? &w.uiTempIdx : &w.uiFanSpeedGradeIdx;
    }
    *field = c.before;
    // Put back for each case; otherwise the changed look left by the case before would satisfy the
    // check below.
    panel->SetApplySkin(kApplyNormal);
    click(c.tag);
    EXPECT_EQ(*field, c.after) << c.what;
    EXPECT_EQ(panel->ApplySkin(), kApplyChanged) << c.what << ": a step at its limit still marks the panel";
  }
  // The multiplier does not move while the ratio is locked.
  fakeAFerrox().cpuInfo.RatioLocked = 1;
  // The state's copy is locked along with the library's answer, so a fresh reading would agree
  // with it.
  state.Data.CpuInfo.RatioLocked = 1;
  state.WorkingConfig.uiCpuSelect = 1;
  state.WorkingConfig.uiMultipilerIdx = 2;
  click(kTagAddCpu);
  click(kTagMinCpu);
  EXPECT_EQ(state.WorkingConfig.uiMultipilerIdx, 2);
}

// AUTO needs both the flag and the index stored in "Default". With Default index 1, index 2 shows
// 210.00 although the flag is set, and index 1 without the flag shows its plain 200.00.
TEST_F(Tune, AutoShowsOnlyForTheDefaultIndexWithItsFlagAndAStepClearsTheFlag) {
  writeConfig("[Default]\nuiCpuExtFreqIdx=1\nuiMultipilerIdx=2\nuiCpuVoltIdx=20\nuiAgpVoltIdx=1\nuiMemVoltIdx=1\n");
  make();
  tagTuneConfig& w = state.WorkingConfig;
  struct Case {
    int cpuSelect, index;
    bool flag;
    const char* text;
  };
  // Multiplier index 3 reads 13 because the ratios start at 10. Index 7 lies past the three
  // frequency rows and gives the blank glyphs instead of a reading beyond the table.
  for (const Case& c : {Case{0, 1, true, "AUTO*"}, Case{0, 2, true, "210.00"}, Case{0, 1, false, "200.00"},
                        Case{1, 2, true, "AUTO*"}, Case{1, 3, true, "13"}, Case{0, 7, false, "******"}}) {
    w.uiCpuSelect = c.cpuSelect;
    (c.cpuSelect == 0 ? w.uiCpuExtFreqIdx : w.uiMultipilerIdx) = c.index;
    // The selection doubles as the flag's index: 0 and 1 for the CPU group, 2 to 4 for the
    // voltages.
    state.AutoFlags[static_cast<std::size_t>(c.cpuSelect)] = c.flag;
    panel->ShowCpuValue();
    EXPECT_EQ(view.leds["imgCPUFreq"], c.text) << c.cpuSelect << "/" << c.index << "/" << c.flag;
    EXPECT_EQ(view.mhzMask, c.cpuSelect == 1) << "the unit looks inactive for the multiplier";
  }
  struct VoltCase {
    int select, index;
    bool flag;
    const char* text;
  };
  for (const VoltCase& c : {VoltCase{2, 20, true, "AUTO*"}, VoltCase{2, 21, true, "1.1000"},
                            VoltCase{3, 1, true, "AUTO*"}, VoltCase{3, 1, false, "1.6000"},
                            VoltCase{4, 1, true, "AUTO*"}, VoltCase{4, 3, true, "2.8500"},
                            VoltCase{2, 55, false, "******"}, VoltCase{9, 20, true, "AUTO*"}}) {
    w.uiVoltSelect = c.select;
    // Any selection other than 3 or 4 shows the CPU voltage, so the test sets that index and flag
    // for it too. That is how selection 9 with index 20 comes to show AUTO.
    const int select = c.select == 3 || c.select == 4 ? c.select : 2;
    (select == 2 ? w.uiCpuVoltIdx : select == 3 ? w.uiAgpVoltIdx : w.uiMemVoltIdx) = c.index;
    state.AutoFlags[static_cast<std::size_t>(select)] = c.flag;
    panel->ShowVoltValue();
    EXPECT_EQ(view.leds["imgVolt"], c.text) << c.select << "/" << c.index;
  }
  // An edit by + or - clears the flag of the selection it edits, and only a
  // selection that names a flag clears one.
  state.AutoFlags = {true, true, true, true, true};
  // Selections 0 and 4 are edited, so flags 0 and 4 go out and the three between them stay.
  w.uiCpuSelect = 0;
  w.uiVoltSelect = 4;
  click(kTagAddCpu);
  click(kTagMinVolt);
  EXPECT_EQ(state.AutoFlags, (AutoFlagSet{false, true, true, true, false}));
  // The CPU group names flags 0 and 1, the voltage group 2 to 4: a selection
  // outside its group clears nothing, not even one that is another group's
  // flag (2, 1).
  struct Invalid {
    int cpuSelect, voltSelect;
  };
  // 7, -3 and 5 lie outside all five flags, so using them as an index unchecked would write
  // outside the set.
  for (const Invalid& c : {Invalid{7, -3}, Invalid{2, 1}, Invalid{-1, 5}}) {
    state.AutoFlags = {true, true, true, true, true};
    w.uiCpuSelect = c.cpuSelect;
    w.uiVoltSelect = c.voltSelect;
    click(kTagAddCpu);
    click(kTagAddVolt);
    EXPECT_EQ(state.AutoFlags, (AutoFlagSet{true, true, true, true, true}))
        << "invalid selections " << c.cpuSelect << "/" << c.voltSelect << " clear nothing";
  }
}

TEST_F(Tune, EachFanModeIgnoresTheOtherModesButtons) {
  make();
  tagTuneConfig& w = state.WorkingConfig;
  // Mode 5 steers by temperature and mode 6 by a fixed grade; each has its own pair of buttons.
  w.uiFanControlSelect = 5;
  w.uiFanSpeedGradeIdx = 10;
  w.uiTempIdx = 50;
  trace().clear();
  click(kTagAddFan);
  click(kTagMinFan);
  EXPECT_EQ(w.uiFanSpeedGradeIdx, 10);
  // One step up and one down would cancel out in the grade, so it is the empty trace that shows
  // both clicks were ignored.
  EXPECT_TRUE(trace().empty()) << "not even a picture";
  click(kTagAddTemp);
  EXPECT_EQ(w.uiTempIdx, 51);
  w.uiFanControlSelect = 6;
  click(kTagMinTemp);
  EXPECT_EQ(w.uiTempIdx, 51);
  click(kTagAddFan);
  EXPECT_EQ(w.uiFanSpeedGradeIdx, 11);
}

TEST_F(Tune, TheAutomaticOptionIgnoresAPressUntilTheStateIsKnownButItsReleaseStillActs) {
  make();
  tagTuneConfig& w = state.WorkingConfig;
  // State 0 means the fan state is not known, 1 that the automatic is off and 2 that it is on.
  w.uiWhirrStstus = 0;
  w.uiFanControlSelect = 6;
  panel->SetApplySkin(kApplyNormal);
  // The option's number equals the mode it selects: option 5 sets uiFanControlSelect to 5 and has
  // the picture "imgOpt5".
  click(kTagOpt0 + 5);
  EXPECT_EQ(w.uiFanControlSelect, 5) << "the release switched to automatic";
  EXPECT_EQ(panel->ApplySkin(), kApplyChanged);
  EXPECT_EQ(view.pictures["imgOpt5"], "imgOptDn");
  // In automatic mode the grade buttons take the disabled picture; the manual mode below does the
  // same to the temperature buttons.
  EXPECT_EQ(view.pictures["imgAddFan"], "imgAddDis");
  // Known off: the option marks both settings on; the manual option marks them off.
  w.uiWhirrStstus = 1;
  // Both settings start from the same known state, since the options write to both and both are
  // checked after each click.
  state.AppliedConfig.uiWhirrStstus = 1;
  click(kTagOpt0 + 5);
  EXPECT_EQ(w.uiWhirrStstus, 2);
  EXPECT_EQ(state.AppliedConfig.uiWhirrStstus, 2);
  click(kTagOpt6);
  EXPECT_EQ(w.uiWhirrStstus, 1);
  EXPECT_EQ(state.AppliedConfig.uiWhirrStstus, 1);
  EXPECT_EQ(w.uiFanControlSelect, 6);
  EXPECT_EQ(view.pictures["imgAddTemp"], "imgAddDis");
}

TEST_F(Tune, TheCreationSwitchesAnAutomaticFanThatIsOffOnAndLocksAFixedRatio) {
  fakeAFerrox().whirrState = 1;
  fakeAFerrox().whirrTarget = 57;
  fakeAFerrox().cpuInfo.RatioLocked = 1;
  // The creation is written out here instead of calling make(), which would clear the very calls
  // this test looks for. Clearing between the two leaves just the panel's own.
  main.FormCreate();
  trace().clear();
  TunePanel p(state, libs, timers, view, dialogs, power, main, folder.path());
  p.FormCreate();
  std::vector<std::string> calls = traced("call OCAPI_");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "call OCAPI_EnableWhirr 1"), calls.end());
  EXPECT_EQ(state.WorkingConfig.uiWhirrStstus, 2);
  // The panel takes the target from the library, 57, once the automatic fan is on.
  EXPECT_EQ(state.WorkingConfig.uiTempIdx, 57);
  EXPECT_EQ(state.AppliedConfig.uiWhirrStstus, 0) << "the applied setting was copied before";
  EXPECT_EQ(traced("tune LockMultiplier").size(), 1u);
  EXPECT_TRUE(p.MultiplierLocked());
  // Starts on the other selection, so a click that got through to the multiplier option would show
  // as a change.
  state.WorkingConfig.uiCpuSelect = 0;
  p.Mouse(17, ButtonEvent::Down, true);
  p.Mouse(17, ButtonEvent::Up, true);
  EXPECT_EQ(state.WorkingConfig.uiCpuSelect, 0) << "the multiplier option takes no mouse";
}

// A stored 0 adopts the state the hardware reports, without a call. A known stored state that
// differs is sent to the hardware: hardware 1 and stored 2 calls EnableWhirr with 1 and ends at 2.
// Equal states need no call.
TEST_F(Tune, RefreshFromSettingBringsTheHardwareToTheStoredFanState) {
  make();
  struct Case {
    int hardware, stored;
    const char* enable;  // the EnableWhirr call expected, or null
    int after;
  };
  const Case cases[] = {{2, 0, nullptr, 2}, {1, 0, nullptr, 1}, {1, 2, "call OCAPI_EnableWhirr 1", 2},
                        {2, 1, "call OCAPI_EnableWhirr 0", 1}, {2, 2, nullptr, 2}};
  for (const auto& c : cases) {
    fakeAFerrox().whirrState = c.hardware;
    state.WorkingConfig.uiWhirrStstus = c.stored;
    trace().clear();
    panel->RefreshFromSetting();
    auto enables = traced("call OCAPI_EnableWhirr");
    EXPECT_EQ(enables.size(), c.enable ? 1u : 0u) << c.hardware << "/" << c.stored;
    // The size check above does not end the test when it fails, so the first element is read only
    // if there is one.
    if (c.enable && !enables.empty()) {
      EXPECT_EQ(enables[0], c.enable);
    }
    EXPECT_EQ(state.WorkingConfig.uiWhirrStstus, c.after);
  }
  // With hardware state 0 even a stored "on" must not switch anything.
  fakeAFerrox().whirrState = 0;
  state.WorkingConfig.uiWhirrStstus = 2;
  trace().clear();
  panel->RefreshFromSetting();
  EXPECT_TRUE(traced("call OCAPI_EnableWhirr").empty()) << "state 0 from the hardware: stop";
}

TEST_F(Tune, TheValueListsOfferAutoThenTheTableAndApplyIntoTheWorkingSetting) {
  writeConfig("[Default]\nuiCpuExtFreqNum=3\nuiCpuExtFreqIdx=1\n");
  make();
  tagTuneConfig& w = state.WorkingConfig;
  w.uiCpuSelect = 0;
  w.uiCpuExtFreqIdx = 2;
  state.AutoFlags[0] = false;
  dialogs.listChoice = 1;
  // The chooser's Apply has the panel redraw its values.
  dialogs.afterList = [this] {
    panel->ShowCpuValue();
    panel->ShowVoltValue();
  };
  click(kTagShoCpu);
  // Four rows are AUTO and the three frequencies, and index 2 is row 3. The position follows from
  // the fixed geometry: 337 + 140 less the list's width of 90 is 387, and 206 + 50 is 256.
  EXPECT_EQ(traced("dialog List").back(), "dialog List 10 kind 0 rows 4 selected 3 at 387,256");
  EXPECT_EQ(dialogs.lastRows, (std::vector<std::string>{"AUTO", "190.00", "200.00", "210.00"}));
  EXPECT_EQ(w.uiCpuExtFreqIdx, 0) << "row 1 is index 0";
  EXPECT_FALSE(state.AutoFlags[0]);
  EXPECT_EQ(view.leds["imgCPUFreq"], "190.00");
  EXPECT_FALSE(state.ListFromTune) << "the chooser clears it";
  // Row 0 takes the Default index and sets the flag.
  dialogs.listChoice = 0;
  click(kTagShoCpu);
  // The list opens on row 1 because the choice before left index 0. Taking row 0 then brings back
  // index 1, the one in "Default".
  EXPECT_EQ(dialogs.lastSelected, 1);
  EXPECT_EQ(w.uiCpuExtFreqIdx, 1);
  EXPECT_TRUE(state.AutoFlags[0]);
  EXPECT_EQ(view.leds["imgCPUFreq"], "AUTO*");
  // The voltage list: every entry of the selected list.
  w.uiVoltSelect = 4;
  // Index 2 opens on row 3, and choosing row 4 stores index 3. The list has five rows, AUTO and
  // four voltages, and its button lies one pixel lower than the CPU list's, hence 257.
  w.uiMemVoltIdx = 2;
  state.AutoFlags[4] = false;
  dialogs.listChoice = 4;
  click(kTagShoVolt);
  EXPECT_EQ(traced("dialog List").back(), "dialog List 11 kind 1 rows 5 selected 3 at 387,257");
  EXPECT_EQ(dialogs.lastRows.back(), "2.8500");
  EXPECT_EQ(w.uiMemVoltIdx, 3);
  // A stored count beyond the real table, and an index outside it.
  state.AppliedConfig.uiCpuExtFreqNum = 50;
  // Index 40 has no row, so the list opens with nothing selected. Row 9 would be index 8, also
  // past the three rows, and so must not be stored.
  w.uiCpuExtFreqIdx = 40;
  state.AutoFlags[0] = false;
  dialogs.listChoice = 9;
  click(kTagShoCpu);
  EXPECT_EQ(dialogs.lastRows.size(), 4u) << "bounded by the three rows the table has";
  EXPECT_EQ(dialogs.lastSelected, -1);
  EXPECT_EQ(w.uiCpuExtFreqIdx, 40) << "a row past the table changes nothing";
  // The multiplier list.
  w.uiCpuSelect = 1;
  // The stored count of 30 is cut to the five ratios the library offers, 10 to 14. Row 5 is then
  // index 4, the last one.
  w.uiMultipilerNum = 30;
  dialogs.listChoice = 5;
  click(kTagShoCpu);
  EXPECT_EQ(dialogs.lastRows, (std::vector<std::string>{"AUTO", "10", "11", "12", "13", "14"}));
  EXPECT_EQ(w.uiMultipilerIdx, 4);
}

TEST_F(Tune, AZeroDividerShowsPlaceholdersAndKeepsTheStoredRow) {
  writeConfig("[Default]\nuiCpuExtFreqNum=3\nuiCpuExtFreqIdx=1\n");
  make();
  // Frequencies are worked out with this divider, so zero has to be caught before the division.
  state.Data.CpuDivider = 0;  // a CPU the library could not read
  tagTuneConfig& w = state.WorkingConfig;
  w.uiCpuSelect = 0;
  w.uiCpuExtFreqIdx = 2;
  state.AutoFlags[0] = false;
  panel->ShowCpuValue();
  EXPECT_EQ(view.leds["imgCPUFreq"], "******") << "the blank glyphs";
  dialogs.listChoice = -1;
  click(kTagShoCpu);
  // The rows stay in place with a placeholder each, so that row numbers still match table indices
  // and the stored index 2 is still row 3.
  EXPECT_EQ(dialogs.lastRows, (std::vector<std::string>{"AUTO", "--", "--", "--"}));
  EXPECT_EQ(dialogs.lastSelected, 3) << "the stored row still chosen";
  EXPECT_EQ(w.uiCpuExtFreqIdx, 2);
}

TEST_F(Tune, TheTestProgramStartsAsAnArgumentListAndAFailureIsOnlyLogged) {
  make();
  view.programs = {"C:\\Program Files\\Burn In\\burn.exe"};
  // Without the C++ escapes the last argument reads "a \"b\"": the outer quotes hold it together,
  // and the escaped ones arrive as part of the text.
  view.runFile = "\"C:\\Program Files\\Burn In\\burn.exe\" -t 5 \"a \\\"b\\\"\"";
  click(kTagRun);
  EXPECT_EQ(traced("tune start"), (std::vector<std::string>{"tune start [C:\\Program Files\\Burn In\\burn.exe] [-t] [5] [a \"b\"]"}));
  // The path the open dialog puts in the box, unquoted, starts too.
  view.runFile = "C:\\Program Files\\Burn In\\burn.exe -t 5";
  trace().clear();
  click(kTagRun);
  EXPECT_EQ(traced("tune start"), (std::vector<std::string>{"tune start [C:\\Program Files\\Burn In\\burn.exe] [-t] [5]"}));
  view.startWorks = false;
  view.startError = "ERROR_ACCESS_DENIED";
  trace().clear();
  click(kTagRun);
  EXPECT_EQ(traced("tune start").size(), 1u);
  EXPECT_TRUE(traced("tune message").empty()) << "a program that cannot be started is silent";
  EXPECT_EQ(traced("tune failed start"),
            (std::vector<std::string>{"tune failed start [C:\\Program Files\\Burn In\\burn.exe -t 5] ERROR_ACCESS_DENIED"}))
      << "but the machine's log keeps it";
  // A line that names no program starts nothing and is logged; a blank one
  // asks for nothing.
  const struct {
    const char* line;
    bool logged;
  } none[] = {{"   ", false}, {"", false}, {"C:\\nothere.exe", true}, {"C:\\Program Files\\Other\\x.exe", true},
              {"\"\" -t", true}};
  // An empty pair of quotes is not a blank line: something was asked for, so it is logged like any
  // name that is not found.
  for (const auto& c : none) {
    view.runFile = c.line;
    trace().clear();
    click(kTagRun);
    EXPECT_TRUE(traced("tune start").empty()) << c.line;
    EXPECT_TRUE(traced("tune message").empty()) << c.line;
    // The log keeps the line exactly as it stood in the box, with a fixed reason, as no start was
    // tried that could have given one.
    const std::vector<std::string> logged = {std::string("tune failed start [") + c.line + "] names no program of this machine"};
    EXPECT_EQ(traced("tune failed start"), c.logged ? logged : std::vector<std::string>{}) << c.line;
  }
  view.browsed = "C:\\Tools\\stress.exe";
  click(kTagBwe);
  EXPECT_EQ(view.runFile, "C:\\Tools\\stress.exe");
  EXPECT_EQ(state.WorkingConfig.uiTestApPath, "") << "what is typed or browsed does not enter the setting";
}

// The program of a command line as the process start finds it: quoted as
// it stands, unquoted tried at each blank, ".exe" added to a name without
// an extension; the rest split as the runtime splits it.
TEST(CommandLine, FindsTheProgramAsTheProcessStartDoes) {
  // "C:\Program.exe" is there on purpose: it makes the shorter reading of an unquoted "C:\Program
  // Files" path win.
  const std::set<std::string> programs = {"C:\\Program Files\\Burn In\\burn.exe", "C:\\Program.exe",
                                          "C:\\Tools\\a b.exe", "tool.exe", "C:\\x.y\\run.exe"};
  auto isProgram = [&](const std::string& name) { return programs.count(name) != 0; };
  struct Case {
    const char* line;
    std::optional<ProgramCall> call;
  };
  // Unquoted lines try the shortest candidate first. For "C:\Tools\a b c" the name "C:\Tools\a"
  // fails, then "C:\Tools\a b" succeeds with ".exe" added, and "c" is left as the argument. In
  // "C:\x.y\run" the dot belongs to the folder, so the name still counts as having no extension.
  const Case cases[] = {
      {"C:\\Program Files\\Burn In\\burn.exe -t 5", ProgramCall{"C:\\Program.exe", {"Files\\Burn", "In\\burn.exe", "-t", "5"}}},
      {"\"C:\\Program Files\\Burn In\\burn.exe\" -t 5", ProgramCall{"C:\\Program Files\\Burn In\\burn.exe", {"-t", "5"}}},
      {"\"C:\\Program Files\\Burn In\\burn\"", ProgramCall{"C:\\Program Files\\Burn In\\burn.exe", {}}},
      {"C:\\Tools\\a b c", ProgramCall{"C:\\Tools\\a b.exe", {"c"}}},
      {"  tool   \"x y\"", ProgramCall{"tool.exe", {"x y"}}},
      {"C:\\x.y\\run", ProgramCall{"C:\\x.y\\run.exe", {}}},
      {"\"tool.exe", ProgramCall{"tool.exe", {}}},  // an unclosed quote ends with the line
      {"tool.exe; rm -rf / && y", std::nullopt},     // no program "tool.exe;": no shell reads the rest
      {"nothing here", std::nullopt},
      {"\"\" x", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line, isProgram), c.call) << c.line;
  // Without a "C:\Program.exe" the longer prefix is the program.
  auto noShort = [&](const std::string& name) { return name != "C:\\Program.exe" && isProgram(name); };
  EXPECT_EQ(SplitCommandLine("C:\\Program Files\\Burn In\\burn.exe -t 5", noShort),
            (ProgramCall{"C:\\Program Files\\Burn In\\burn.exe", {"-t", "5"}}));
}

TEST(CommandLine, SplitsAsTheRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Backslashes are special just before a quote: two of them give one and leave the quote its
  // meaning, while a single one makes the quote plain text. Elsewhere they stand as they are. A
  // doubled quote inside quotes gives one quote. An empty pair of quotes is one empty argument,
  // while an empty line has none.
  const Case cases[] = {
      {"burn.exe", {"burn.exe"}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" /q", {"C:\\Program Files\\x.exe", "/q"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"\"", {""}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"x; rm -rf / && y", {"x;", "rm", "-rf", "/", "&&", "y"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommandLine(c.line), c.args) << c.line;
}

// The Apply flow's calls after the first question, in five cases.
struct ApplyCase {
  // The answers are 0 for Cancel, 1 for Yes and 2 for No, in the order the questions come. A
  // `check` of 1 has the library report that the setting needs a restart, which brings the second
  // question.
  const char* what;
  std::deque<int> answers;
  std::uint8_t check;
  std::vector<std::string> calls;  // library calls, restart and saves
  const char* savedType;           // OcType after, or null for unchanged
  bool live;
};

TEST_F(Tune, ApplyAsksThenAppliesLiveOrThroughTheBiosAndARestart) {
  // Kind 2 with index 3 reads its values from "Game3". After an Apply that is cancelled, OcType
  // must still be 2; a live one stores 99 and one through the BIOS 98.
  const std::string stored =
      "[OC]\nOcType=2\nOcIndex=3\n[Game3]\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=2\nuiCpuVoltIdx=20\n"
      "uiAgpVoltIdx=1\nuiMemVoltIdx=2\nuiFanControlSelect=5\n";
  // The ratio is sent as its value, 10 + index 2 = 12, while the other fields go out as plain
  // indices.
  const std::string param = "m=12 vco=2 cpu=20 agp=1 mem=2";
  const ApplyCase cases[] = {
      {"Cancel on the first question", {0}, 0, {}, "2", false},
      {"no restart needed", {1}, 0,
       {"call OCAPI_EnableWhirr 1", "call OCAPI_SetWhirrTarget 48",
        "call OCAPI_ApplyCheck " + param, "call OCAPI_Apply " + param + " bios=0"},
       "99", true},
      {"restart needed, Yes", {1, 1}, 1,
       {"call OCAPI_EnableWhirr 1", "call OCAPI_SetWhirrTarget 48",
        "call OCAPI_ApplyCheck " + param, "call OCAPI_Apply " + param + " bios=1", "power privilege on",
        "power restart", "power privilege off"},
       "98", false},
      {"restart needed, No", {1, 2}, 1,
       {"call OCAPI_EnableWhirr 1", "call OCAPI_SetWhirrTarget 48",
        "call OCAPI_ApplyCheck " + param, "call OCAPI_Apply " + param + " bios=0"},
       "99", true},
      {"restart needed, Cancel", {1, 0}, 1,
       {"call OCAPI_EnableWhirr 1", "call OCAPI_SetWhirrTarget 48",
        "call OCAPI_ApplyCheck " + param},
       "2", false},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so the working setting, the fakes and the file are set up again
    // for each.
    state.WorkingConfig = {};
    resetFakes();
    fakeAFerrox().whirrTarget = 48;  // what the fan's target reads once the creation switched it on
    writeConfig(stored);
    // Each case creates its own main form and panel, so that they load the file just written and
    // not what an earlier case left.
    FerroxMain m(state, libs, timers, mainView, folder.path());
    m.FormCreate();
    TunePanel p(state, libs, timers, view, dialogs, power, m, folder.path());
    p.FormCreate();  // the fan was off: the creation switched it on
    // Cleared after the creation, so that a value of true below can only come from the Apply.
    state.ManualApplied = false;
    state.SaveEnabled = false;
    fakeAFerrox().applyCheck = c.check;
    dialogs.answers = c.answers;
    p.SetApplySkin(kApplyChanged);
    trace().clear();
    p.Mouse(kTagApy, ButtonEvent::Down, true);
    p.Mouse(kTagApy, ButtonEvent::Up, true);
    // What is sent, and the restart; the readings between are left out.
    std::vector<std::string> calls;
    for (const auto& l : trace()) {
      const bool reading = l == "call OCAPI_GetCpuInfo" || l == "call OCAPI_GetWhirrInfo";
      // Keeps the order of the calls, which is part of what is checked: the fan first, then the
      // check, the apply and the restart between the two privilege calls.
      if ((l.rfind("call OCAPI_", 0) == 0 && !reading) || l.rfind("power", 0) == 0) calls.push_back(l);
    }
    EXPECT_EQ(calls, c.calls) << c.what;
    // Opened after the click, so it reads what the Apply has stored.
    platform::profile::ProfileFile ini(folder.path() / "Config.ini");
    EXPECT_EQ(ini.readString("OC", "OcType"), c.savedType) << c.what;
    EXPECT_EQ(state.ManualApplied, c.live) << c.what;
    EXPECT_EQ(state.SaveEnabled, c.live) << c.what;
    const bool first = c.answers.front() == 0;
    EXPECT_EQ(p.ApplySkin(), first ? kApplyChanged : kApplyNormal) << c.what << ": the changed look stays only on the first Cancel";
    EXPECT_EQ(traced("view LEDRefresh").empty(), first) << c.what;
    if (!first) {
      // The creation switched the fan on in the working setting after the applied copy was made,
      // so the two differ until an Apply copies them. Cancel on the second question must leave
      // them different; when the check is 0 there is no second question.
      EXPECT_EQ(state.AppliedConfig == state.WorkingConfig, c.check == 0 || c.answers.back() != 0) << c.what;
    }
    auto confirms = traced("dialog Confirm");
    ASSERT_FALSE(confirms.empty());
    // The dialog is centred on the button: 337 + 250 + 30 is the button's middle, and less half of
    // the dialog's 350 that gives 442. The button ends at 206 + 128 + 20 = 354, so 367 lies 13
    // below it.
    EXPECT_EQ(confirms[0], "dialog Confirm 1 at 442,367: Do you want to apply current setting?| -> " +
                               std::to_string(c.answers.front()))
        << "placed below the Apply button";
  }
}

TEST_F(Tune, ASettingWithAnIndexOutsideItsTableIsNotSentToTheLibrary) {
  writeConfig("[Default]\nuiCpuExtFreqIdx=1\n");  // the CPU voltage key is missing: 55
  make();
  // The two bad values are treated differently. The temperature target is cut to 100 and still
  // sent, but a voltage index of 55, one past the last, has no sensible nearest value and stops
  // the Apply with a message.
  state.WorkingConfig.uiTempIdx = 250;  // a target from an edited file
  dialogs.answers = {1};
  click(kTagApy);
  EXPECT_EQ(traced("call OCAPI_SetWhirrTarget"), (std::vector<std::string>{"call OCAPI_SetWhirrTarget 100"}));
  // The prefix also matches OCAPI_ApplyCheck, so not even the check may see the bad index.
  EXPECT_TRUE(traced("call OCAPI_Apply").empty());
  ASSERT_EQ(traced("tune message").size(), 1u);
  EXPECT_NE(traced("tune message")[0].find("outside its range"), std::string::npos);
}

TEST(RestartSystem, RestartsOnlyWhenThePrivilegeWasEnabledAndAlwaysDisablesIt) {
  for (bool works : {true, false}) {
    // The trace is shared by all recorders, so the lines of the round before are removed first.
    trace().clear();
    RecordingPower power;
    power.privilegeWorks = works;
    RestartSystem(power);
    // The whole trace is compared, which fixes the order too: the privilege is given back after
    // the restart call, and also when enabling it failed and no restart was asked for.
    const std::vector<std::string> expected =
        works ? std::vector<std::string>{"power privilege on", "power restart", "power privilege off"}
              : std::vector<std::string>{"power privilege on", "power privilege off"};
    EXPECT_EQ(trace(), expected);
  }
}

}  // namespace
