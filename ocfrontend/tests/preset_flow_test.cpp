// The main window's buttons and the preset flow against the fake libraries
// and scripted dialogs: the ignore rules, the preset pictures, each preset
// flow by answer, applying a preset live, re-applying the stored setting,
// saving a user preset, and the panel toggles.
#include <gtest/gtest.h>

#include "ocfrontend/tests/support/logic_fixture.h"
#include "ocfrontend/tests/support/recording_views.h"
#include "platform/profile/profile_file.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// The fixture wires the real preset flow, main window logic and tuning panel to recorders and
// scripted dialogs, so a test writes "Config.ini", presses a button by its tag and reads back the
// trace, the pictures and the file. The members are declared in dependency order: the flow takes
// references to the views, dialogs, power and main above it, so it must stay below them. The panel
// comes last and is therefore destroyed first, while what it refers to still exists.
class Presets : public LogicTest {
 protected:
  // Builds a new ProfileFile for each read, so a check made after a click does not go through an
  // object opened before it.
  platform::profile::ProfileFile ini() const { return platform::profile::ProfileFile(folder.path() / "Config.ini"); }
  // The main window and the panel made as the program makes them.
  PresetFlow& make() {
    // The main window gets its setting flow before FormCreate, so the link is there for whatever
    // the creation sets going.
    main.SetSettingFlow(&flow);
    main.FormCreate();
    // Tests that loop call make() once per case, and each call replaces the panel. The new one is
    // built before the old one is destroyed.
    tune = std::make_unique<TunePanel>(state, libs, timers, tuneView, dialogs, power, main, folder.path());
    tune->FormCreate();
    // The flow is handed a bare pointer while the fixture owns the panel, so this has to be
    // repeated for each new panel or the flow would be left with the destroyed one.
    flow.SetTunePanel(tune.get());
    flow.UpdatePresetButtons();
    // Setting up makes library and view calls of its own. Clearing the trace here leaves a test
    // with just the calls its own steps cause.
    trace().clear();
    return flow;
  }
  // A full press as the flow sees it, with the pointer inside the button throughout: the last
  // argument is false when the button is released outside it.
  void click(int tag) {
    flow.Mouse(tag, ButtonEvent::Down, true);
    flow.Mouse(tag, ButtonEvent::Move, true);
    flow.Mouse(tag, ButtonEvent::Up, true);
  }
  // The calls that send or save, in order.
  static std::vector<std::string> sent() {
    // Filters the trace by prefix and keeps its order. The blank after "OCAPI_ApplyPreset" and
    // "OCAPI_Apply" matters: it keeps longer names such as OCAPI_ApplyPresetCheck out. No prefix
    // is the start of another, so a line is taken at most once. Lines are cut at " at ", so
    // "dialog Confirm 1 at 360,320: ..." becomes "dialog Confirm 1" and the tables need neither
    // positions nor question texts.
    std::vector<std::string> out;
    for (const auto& l : trace()) {
      for (const char* p : {"call OCAPI_ApplyPreset ", "call OCAPI_Apply ", "call OCAPI_SetCpuFanSpeedGrade",
                            "call OCAPI_EnableWhirr", "call OCAPI_SaveCurrent", "power", "dialog Confirm"})
        if (l.rfind(p, 0) == 0) out.push_back(l.substr(0, l.find(" at ") == std::string::npos ? l.size() : l.find(" at ")));
    }
    return out;
  }

  RecordingView mainView;
  // Shares the one state object with the flow and the panel, which is how a change made by one of
  // them is seen by the others.
  FerroxMain main{state, libs, timers, mainView, folder.path()};
  RecordingTuneView tuneView;
  RecordingPresetView view;
  ScriptedDialogs dialogs{state};
  RecordingPower power;
  FerroxTexts texts;
  PresetFlow flow{state, libs, view, dialogs, power, main, texts, folder.path()};
  std::unique_ptr<TunePanel> tune;
};

// One row of the ignore table. Press and release are judged apart: downIgnored means the press
// does not show the button's "Dn" picture, upActs means the release opens a dialog.
struct IgnoreCase {
  const char* config;
  bool saveEnabled;
  int tag;
  bool downIgnored, upActs;
};

// Being ignored on the press does not imply being ignored on the release. With performance stored,
// tag 2 stays as it is when pressed but still acts when released, while tag 1 with the default
// stored does neither.
TEST_F(Presets, EachButtonIgnoresTheMouseByItsRule) {
  const IgnoreCase cases[] = {
      {"[OC]\nOcType=0\n", false, 1, true, false},
      {"[OC]\nOcType=2\n", false, 1, false, true},
      {"[OC]\nOcType=2\n", false, 2, true, true},  // a release still opens the list
      {"[OC]\nOcType=1\n", false, 3, true, true},
      {"[OC]\nOcType=0\n", false, 3, false, true},
      {"[OC]\nOcType=0\n", false, 4, true, false},  // preset 1 never saved
      {"[OC]\nOcType=3\nOcIndex=1\nPreset1Valid=1\n", false, 4, true, false},  // the one in force
      {"[OC]\nOcType=3\nOcIndex=2\nPreset1Valid=1\n", false, 4, false, true},
      {"[OC]\nOcType=0\n", false, 7, true, false},
      {"[OC]\nOcType=0\n", true, 7, false, true},
      {"[OC]\nOcType=0\n", false, 12, false, true},
  };
  for (const auto& c : cases) {
    writeConfig(c.config);
    // Set before UpdatePresetButtons so that the buttons are drawn for this case's value; tag 7 is
    // ignored or acts by this flag alone in the two rows that differ only in it.
    state.SaveEnabled = c.saveEnabled;
    flow.UpdatePresetButtons();
    const std::string name = MainButtonName(c.tag);
    // A placeholder that is no picture name, so a picture left over from an earlier case with the
    // same tag cannot pass for the result of this press.
    view.pictures[name] = "-";
    flow.Mouse(c.tag, ButtonEvent::Down, true);
    EXPECT_EQ(view.pictures[name] != name + "Dn", c.downIgnored) << c.config << " tag " << c.tag;
    trace().clear();
    flow.Mouse(c.tag, ButtonEvent::Up, true);
    // The prefix "dialog" matches a confirm box, a list and the save dialog alike, so one check
    // serves the different buttons.
    EXPECT_EQ(!traced("dialog").empty(), c.upActs) << c.config << " tag " << c.tag;
  }
}

// Works without make(): UpdatePresetButtons reads the stored setting from the file itself. A user
// preset shows as selected when the type is 3, the index names it and its valid flag is set. With
// OcIndex=2, img2 is selected and the current preset is 2; with OcIndex=7 the saved preset 2 is
// merely up and the current one is -1.
TEST_F(Presets, ThePresetButtonsShowTheStoredSettingAndTheSavedPresets) {
  struct Case {
    const char* config;
    std::map<std::string, std::string> pictures;
    int current;
  };
  const Case cases[] = {
      {"", {{"imgDef", "imgDefUp"}, {"img1", "img1Dis"}, {"imgSave", "imgSaveDis"}}, -1},
      {"[OC]\nOcType=0\n", {{"imgDef", "imgDefSe"}, {"imgGame", "imgGameUp"}}, -1},
      {"[OC]\nOcType=1\n", {{"imgQuiet", "imgQuietSe"}, {"imgDef", "imgDefUp"}}, -1},
      {"[OC]\nOcType=2\nOcIndex=5\n", {{"imgGame", "imgGameSe"}}, -1},
      {"[OC]\nOcType=3\nOcIndex=2\nPreset2Valid=1\nPreset3Valid=1\n",
       {{"img1", "img1Dis"}, {"img2", "img2Se"}, {"img3", "img3Up"}}, 2},
      {"[OC]\nOcType=3\nOcIndex=7\nPreset2Valid=1\n", {{"img2", "img2Up"}}, -1},
  };
  for (const auto& c : cases) {
    writeConfig(c.config);
    flow.UpdatePresetButtons();
    // Just the controls named in the row are compared; the others may show anything.
    for (const auto& [control, picture] : c.pictures) EXPECT_EQ(view.pictures[control], picture) << c.config << control;
    EXPECT_EQ(state.CurrentUserPreset, c.current) << c.config;
  }
  EXPECT_EQ(state.Data.OcType, 3);
  writeConfig("");
  flow.UpdatePresetButtons();
  EXPECT_EQ(state.Data.OcType, 99) << "no stored setting reads 99 here";
}

// The answers are used up in order, one per question: 1 accepts, 0 cancels, and at the restart
// question 2 means No. A check of 1 makes the library report that the preset needs a restart. A
// null imgDef leaves the picture unchecked.
struct DefaultCase {
  const char* what;
  std::deque<int> answers;
  int check;
  std::vector<std::string> sent;
  const char* imgDef;
};

// The last argument of OCAPI_ApplyPreset tells the two ways apart: 1 with a restart, 0 live.
// Answering No to the restart still applies the preset, so {1, 2} ends in "0 0 0" followed by the
// fan call, whereas Yes sends "0 0 1", restarts and makes no fan call.
TEST_F(Presets, TheDefaultButtonAsksThenAppliesLiveOrThroughTheBiosWithARestart) {
  const DefaultCase cases[] = {
      {"OK, restart needed, Yes", {1, 1}, 1,
       {"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 0 0 1", "power privilege on", "power restart",
        "power privilege off"},
       nullptr},
      {"OK, restart needed, No", {1, 2}, 1,
       {"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 0 0 0", "call OCAPI_EnableWhirr 1"}, nullptr},
      {"OK, restart needed, Cancel", {1, 0}, 1, {"dialog Confirm 1", "dialog Confirm 2"}, "imgDefUp"},
      {"Cancel", {0}, 0, {"dialog Confirm 1"}, "imgDefUp"},
      {"OK, no restart", {1}, 0, {"dialog Confirm 1", "call OCAPI_ApplyPreset 0 0 0", "call OCAPI_EnableWhirr 1"},
       nullptr},
  };
  for (const auto& c : cases) {
    writeConfig("[OC]\nOcType=2\nOcIndex=3\n[Default]\nuiFanControlSelect=5\n");
    ProgramState fresh;
    fakeAFerrox().presetCheck = c.check;
    std::string typeAtApply;
    // Storing leaves no line in the trace that sent() would show, so the order is caught by
    // reading the file from inside the library call.
    fakeAFerrox().onApplyPreset = [&] { typeAtApply = ini().readString("OC", "OcType"); };
    make();
    // Has to come after make(), because creating the panel turns the automatic fan on. Were it
    // still on, the default preset would have nothing to switch and the expected "EnableWhirr 1"
    // would not be sent.
    fakeAFerrox().whirrState = 1;  // the chip's automatic fan off again
    dialogs.answers = c.answers;
    click(kTagDefault);
    EXPECT_EQ(sent(), c.sent) << c.what;
    if (c.imgDef) {
      EXPECT_EQ(view.pictures["imgDef"], c.imgDef) << c.what;
    }
    // Selects the row answered Yes. The type must already be 0 in the file at the time of the
    // call, in place of the 2 it started with.
    if (c.check && c.answers.size() > 1 && c.answers[1] == 1) {
      EXPECT_EQ(typeAtApply, "0") << "stored before the library writes the BIOS settings";
    }
    // Selects the row cancelled at the first question, where the performance type stored at the
    // start has to survive.
    if (c.answers.size() == 1 && c.answers[0] == 0) {
      EXPECT_EQ(ini().readString("OC", "OcType"), "2") << c.what << ": nothing changed";
    }
  }
}

TEST_F(Presets, TheListButtonsOfferTheirPresetsWithTheStoredRowSelected) {
  writeConfig("[OC]\nOcType=2\nOcIndex=5\n");
  make();
  // The row comes from the stored OcIndex, as the type says that the index belongs to the
  // performance list.
  EXPECT_EQ(state.PerfListRow, 5);
  dialogs.listChoice = -1;
  click(kTagPerformance);
  EXPECT_EQ(traced("dialog List"), (std::vector<std::string>{"dialog List 2 kind 2 rows 12 selected 5 at 184,318"}));
  EXPECT_EQ(dialogs.lastRows[7], "DDR 433");
  EXPECT_TRUE(traced("call OCAPI_ApplyPreset ").empty()) << "no row chosen: nothing applied";
  // The press and the closed list leave no mark: the stored type is still 2, so the button returns
  // to its selected picture, not to the plain up one.
  EXPECT_EQ(view.pictures["imgGame"], "imgGameSe");
  // The silent list, row 3 chosen and confirmed, no restart needed.
  dialogs.listChoice = 3;
  dialogs.answers = {1};
  trace().clear();
  click(kTagSilent);
  // The first 37 characters end just before the selected row's number, which is left unchecked
  // here.
  EXPECT_EQ(traced("dialog List").at(0).substr(0, 37), "dialog List 3 kind 2 rows 7 selected ");
  EXPECT_EQ(traced("dialog Confirm").at(0),
            "dialog Confirm 1 at 360,320: Do you want to change the setting to preset Silent :|SM -10% -> 1");
  EXPECT_EQ(traced("call OCAPI_ApplyPreset "), (std::vector<std::string>{"call OCAPI_ApplyPreset 1 3 0"}));
  EXPECT_EQ(ini().readString("OC", "OcType"), "1");
  EXPECT_EQ(ini().readString("OC", "OcIndex"), "3");
  EXPECT_EQ(state.SilentListRow, 3);
  // The two lists do not both keep a row: taking silent row 3 sets the performance row, 5 until
  // now, back to 0.
  EXPECT_EQ(state.PerfListRow, 0);
  EXPECT_EQ(view.pictures["imgQuiet"], "imgQuietSe");
}

TEST_F(Presets, AUserPresetCancelledAtTheRestartQuestionOnlyShowsItsButtonUp) {
  writeConfig("[OC]\nOcType=0\nPreset1Valid=1\nPreset2Valid=1\nPreset3Valid=1\n");
  make();
  fakeAFerrox().presetCheck = 1;
  dialogs.answers = {1, 0};
  // Emptied so that the comparison of the whole map below also proves that no other button was
  // redrawn. The map keeps the last picture per control, so the pressed picture is already
  // replaced by "img2Up".
  view.pictures.clear();
  click(kTagUser1 + 1);
  EXPECT_EQ(traced("dialog Confirm").at(0),
            "dialog Confirm 1 at 360,320: Are you sure to change the setting to preset 2?| -> 1");
  EXPECT_EQ(view.pictures, (std::map<std::string, std::string>{{"img2", "img2Up"}}));
  EXPECT_TRUE(traced("call OCAPI_ApplyPreset ").empty());
}

TEST_F(Presets, RestartingIntoAUserPresetKeepsThatPresetsOwnValues) {
  // The setting in force differs from user preset 2; the restart question's
  // Yes must store preset 2 as it is, not the setting in force as preset 2.
  writeConfig("[OC]\nOcType=0\nPreset2Valid=1\n[Default]\nuiCpuExtFreqIdx=1\nuiCpuVoltIdx=20\nuiTempIdx=45\n"
              "[Preset2]\nuiCpuSelect=1\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=3\nuiCpuVoltIdx=30\nuiAgpVoltIdx=2\n"
              "uiMemVoltIdx=3\nuiFanControlSelect=6\nuiTempIdx=62\nuiFanSpeedGradeIdx=12\nuiTestApPath=burn.exe\n");
  make();
  // Taken before the click, as the flow may rewrite the section. The arguments are kind 3, a user
  // preset, and its number 2.
  const tagTuneConfig preset = LoadSetting(folder.path(), 3, 2);
  // Guards the test itself: if the setting in force already equalled the preset, storing the wrong
  // one of the two would go unnoticed.
  ASSERT_NE(state.AppliedConfig, preset);
  fakeAFerrox().presetCheck = 1;
  dialogs.answers = {1, 1};
  click(kTagUser1 + 1);
  ASSERT_EQ(traced("call OCAPI_ApplyPreset "), (std::vector<std::string>{"call OCAPI_ApplyPreset 3 2 1"}));
  tagTuneConfig stored = LoadSetting(folder.path(), 3, 2);
  // Takes WhirrTarget out of the comparison by making it equal on both sides; the remaining
  // compared fields must come back as they were.
  stored.WhirrTarget = preset.WhirrTarget;
  EXPECT_EQ(stored, preset);
  EXPECT_EQ(ini().readString("OC", "OcType"), "3");
  EXPECT_EQ(ini().readString("OC", "OcIndex"), "2");
}

// Performance and silent presets run the fan at a fixed grade, so the automatic fan is switched
// off first if it is on, then the grade is sent. For {2, 4, 2} that is "EnableWhirr 0" and then
// grade 15 from [Game4]; for {1, 2, 1} it is already off and grade 10 goes out alone. The default
// wants it on and sends nothing when it is.
TEST_F(Presets, ApplyingAPresetNowSetsTheFanByItsKind) {
  struct Case {
    int kind, n;
    int whirr;  // the chip's automatic fan: 1 off, 2 on
    std::vector<std::string> fan;
    int whirrAfter;
  };
  const Case cases[] = {
      {2, 4, 2, {"call OCAPI_EnableWhirr 0", "call OCAPI_SetCpuFanSpeedGrade 15"}, 1},
      {1, 2, 1, {"call OCAPI_SetCpuFanSpeedGrade 10"}, 1},
      {0, 0, 1, {"call OCAPI_EnableWhirr 1"}, 2},
      {0, 0, 2, {}, 2},
      {3, 1, 2, {}, 2},  // untouched; the panel's refresh then takes the chip's state
  };
  for (const auto& c : cases) {
    writeConfig("[Game4]\nuiFanSpeedGradeIdx=15\nuiFanControlSelect=6\n[Quiet2]\nuiFanSpeedGradeIdx=10\n"
                "uiFanControlSelect=6\n[Default]\nuiFanControlSelect=5\n[OC]\nPreset1Valid=1\n");
    make();
    // Set after make(), whose panel creation changes the chip's fan state and would overwrite the
    // value of the case.
    fakeAFerrox().whirrState = c.whirr;
    fakeAFerrox().whirrTarget = 52;
    trace().clear();
    flow.ApplyPresetNow(c.kind, c.n);
    std::vector<std::string> fan;
    // Applying makes other library calls too, so the fan calls are picked out and compared by
    // themselves, in order.
    for (const auto& l : traced("call OCAPI_")) {
      if (l.rfind("call OCAPI_EnableWhirr", 0) == 0 || l.rfind("call OCAPI_SetCpuFanSpeedGrade", 0) == 0) fan.push_back(l);
    }
    EXPECT_EQ(fan, c.fan) << "kind " << c.kind;
    EXPECT_EQ(state.WorkingConfig.uiWhirrStstus, c.whirrAfter) << "kind " << c.kind;
    if (c.kind == 0) {
      EXPECT_EQ(state.WorkingConfig.uiTempIdx, 52) << "the target the chip holds";
    }
    // After an apply the working and the applied record agree, which goes with Save being off
    // below.
    EXPECT_EQ(state.AppliedConfig, state.WorkingConfig);
    // All five automatic flags follow the kind together: on for the default preset, off for the
    // other kinds.
    EXPECT_EQ(state.AutoFlags, (AutoFlagSet{c.kind == 0, c.kind == 0, c.kind == 0, c.kind == 0, c.kind == 0}));
    EXPECT_EQ(ini().readString("OC", "OcType"), std::to_string(c.kind));
    EXPECT_FALSE(state.SaveEnabled);
    EXPECT_FALSE(traced("view LEDRefresh").empty()) << "the readouts are refreshed";
  }
}

// The interactive flag stands for a start without an argument. It decides whether a needed restart
// may be asked about at all.
struct ReapplyCase {
  const char* what;
  const char* config;
  bool interactive;
  int check;
  std::deque<int> answers;
  std::vector<std::string> sent;
};

// An interactive start applies live even when the library reports that a restart is needed. A
// start with an argument asks question 3 in that case, and No still applies live. Where OcIndex is
// not stored the call carries 1, hence "0 1 0" for the bare default. Type 98 sends the [Current]
// values themselves, its multiplier index 1 going out as m=11. Row 40 lies outside the 12
// performance rows, so nothing is sent.
TEST_F(Presets, TheStoredSettingIsReappliedAtTheFirstTick) {
  const ReapplyCase cases[] = {
      {"interactive performance 5: live, no question", "[OC]\nOcType=2\nOcIndex=5\n", true, 1, {},
       {"call OCAPI_ApplyPreset 2 5 0", "call OCAPI_SetCpuFanSpeedGrade 15"}},
      {"with an argument, a restart needed: asked, Yes", "[OC]\nOcType=1\nOcIndex=2\n", false, 1, {1},
       {"dialog Confirm 3", "call OCAPI_ApplyPreset 1 2 1", "power privilege on", "power restart",
        "power privilege off"}},
      {"with an argument, a restart needed: No applies live", "[OC]\nOcType=1\nOcIndex=2\n", false, 1, {2},
       {"dialog Confirm 3", "call OCAPI_ApplyPreset 1 2 0", "call OCAPI_SetCpuFanSpeedGrade 15"}},
      {"with an argument, no restart: live", "[OC]\nOcType=0\n", false, 0, {}, {"call OCAPI_ApplyPreset 0 1 0"}},
      {"the BIOS setting: the working record live", "[OC]\nOcType=98\n[Current]\nuiCpuExtFreqIdx=1\n"
       "uiMultipilerIdx=1\nuiCpuVoltIdx=5\nuiAgpVoltIdx=1\nuiMemVoltIdx=1\n", true, 0, {},
       {"call OCAPI_Apply m=11 vco=1 cpu=5 agp=1 mem=1 bios=0"}},
      {"a live tuning: nothing", "[OC]\nOcType=99\n", true, 1, {}, {}},
      {"a row the library does not have: nothing", "[OC]\nOcType=2\nOcIndex=40\n", true, 1, {}, {}},
      {"a kind it does not know: nothing", "[OC]\nOcType=7\n", false, 1, {}, {}},
  };
  for (const auto& c : cases) {
    writeConfig(c.config);
    ProgramState fresh;
    make();
    // Set after make() and before the call, since ReapplyStoredSetting chooses between asking and
    // applying live by it.
    state.InteractiveStart = c.interactive;
    fakeAFerrox().presetCheck = c.check;
    fakeAFerrox().whirrState = 1;
    dialogs.answers = c.answers;
    trace().clear();
    flow.ReapplyStoredSetting();
    std::vector<std::string> got = sent();
    // The automatic fan calls are dropped from this comparison, so the rows state just the preset,
    // the grade and the restart; the part after the loop checks the switching itself.
    std::erase_if(got, [](const std::string& l) { return l.rfind("call OCAPI_EnableWhirr", 0) == 0; });
    EXPECT_EQ(got, c.sent) << c.what;
  }
  // A performance setting with the chip's automatic fan on: switched off,
  // and the stored result of that call kept as the state.
  writeConfig("[OC]\nOcType=2\nOcIndex=1\n[Game1]\nuiFanSpeedGradeIdx=14\n");
  make();
  state.InteractiveStart = true;
  // Marks the automatic fan as on in the working record, so the switch to a fixed grade has
  // something to turn off.
  state.WorkingConfig.uiWhirrStstus = 2;
  trace().clear();
  flow.ReapplyStoredSetting();
  EXPECT_EQ(sent(), (std::vector<std::string>{"call OCAPI_ApplyPreset 2 1 0", "call OCAPI_EnableWhirr 0",
                                              "call OCAPI_SetCpuFanSpeedGrade 14"}));
  EXPECT_EQ(state.WorkingConfig.uiWhirrStstus, 1);
  // The panel's manual readout shows the grade that was sent, 14 from [Game1], so the display and
  // the fan agree.
  EXPECT_EQ(tuneView.leds["imgManual"], "14");
}

// Each preset button by its answers: what is asked and sent, in order, and
// which setting "Config.ini" then holds.
struct FlowCase {
  const char* what;
  int tag;
  // User presets open no list, so their rows carry -1 as well.
  int row;  // the list row taken (performance and silent), -1 none
  int check;  // OCAPI_ApplyPresetCheck
  // An empty queue stands for a question closed without an answer, which the flow has to treat as
  // Cancel.
  std::deque<int> answers;
  std::vector<std::string> sent;
  // The type expected in the file afterwards. As each case starts from type 0 and none of them
  // chooses the default, "0" also marks the rows in which nothing may be applied.
  const char* ocType;
  const char* ocIndex;
};

// The kinds differ in the fan: live performance and silent presets switch the automatic fan off
// and send their grade, while user preset 2 sends no fan call although its section holds grade 12.
// A restart answered Yes makes no fan call for any of the three.
TEST_F(Presets, EachPresetFlowByItsAnswersSendsAndStoresItsSetting) {
  const std::vector<std::string> restart = {"power privilege on", "power restart", "power privilege off"};
  // Takes its first list by value and appends to that copy, so the shared restart sequence stays
  // unchanged for the other rows.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const FlowCase cases[] = {
      {"performance: the list closed", kTagPerformance, -1, 0, {}, {}, "0", "0"},
      {"performance: Cancel", kTagPerformance, 4, 0, {0}, {"dialog Confirm 1"}, "0", "0"},
      {"performance: no restart", kTagPerformance, 4, 0, {1},
       {"dialog Confirm 1", "call OCAPI_ApplyPreset 2 4 0", "call OCAPI_EnableWhirr 0",
        "call OCAPI_SetCpuFanSpeedGrade 13"}, "2", "4"},
      {"performance: restart, Yes", kTagPerformance, 4, 1, {1, 1},
       with({"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 2 4 1"}, restart), "2", "4"},
      {"performance: restart, No", kTagPerformance, 4, 1, {1, 2},
       {"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 2 4 0", "call OCAPI_EnableWhirr 0",
        "call OCAPI_SetCpuFanSpeedGrade 13"},
       "2", "4"},
      {"performance: restart, Cancel", kTagPerformance, 4, 1, {1, 0}, {"dialog Confirm 1", "dialog Confirm 2"}, "0",
       "0"},
      {"silent: the list closed", kTagSilent, -1, 1, {}, {}, "0", "0"},
      {"silent: no restart", kTagSilent, 2, 0, {1},
       {"dialog Confirm 1", "call OCAPI_ApplyPreset 1 2 0", "call OCAPI_EnableWhirr 0",
        "call OCAPI_SetCpuFanSpeedGrade 9"}, "1", "2"},
      {"silent: restart, Yes", kTagSilent, 2, 1, {1, 1},
       with({"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 1 2 1"}, restart), "1", "2"},
      {"silent: restart, Cancel", kTagSilent, 2, 1, {1, 0}, {"dialog Confirm 1", "dialog Confirm 2"}, "0", "0"},
      {"user 2: Cancel", kTagUser1 + 1, -1, 0, {0}, {"dialog Confirm 1"}, "0", "0"},
      {"user 2: no restart", kTagUser1 + 1, -1, 0, {1}, {"dialog Confirm 1", "call OCAPI_ApplyPreset 3 2 0"}, "3",
       "2"},
      {"user 2: restart, Yes", kTagUser1 + 1, -1, 1, {1, 1},
       with({"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 3 2 1"}, restart), "3", "2"},
      {"user 2: restart, No", kTagUser1 + 1, -1, 1, {1, 2},
       {"dialog Confirm 1", "dialog Confirm 2", "call OCAPI_ApplyPreset 3 2 0"}, "3", "2"},
      {"user 2: restart, Cancel", kTagUser1 + 1, -1, 1, {1, 0}, {"dialog Confirm 1", "dialog Confirm 2"}, "0", "0"},
      {"user 2: the question closed by the window system", kTagUser1 + 1, -1, 1, {}, {"dialog Confirm 1"}, "0", "0"},
  };
  // Each section has its own fan grade, 13, 9 and 12, so a grade in the trace tells which section
  // it was read from. [Default] has no external frequency index and yields 0, which the cancelled
  // rows rely on.
  const std::string config =
      "[OC]\nOcType=0\nOcIndex=0\nPreset2Valid=1\n[Default]\nuiFanControlSelect=5\n"
      "[Game4]\nuiFanSpeedGradeIdx=13\nuiFanControlSelect=6\nuiCpuExtFreqIdx=2\n"
      "[Quiet2]\nuiFanSpeedGradeIdx=9\nuiFanControlSelect=6\nuiCpuExtFreqIdx=0\n"
      "[Preset2]\nuiCpuExtFreqIdx=2\nuiCpuVoltIdx=30\nuiFanControlSelect=6\nuiFanSpeedGradeIdx=12\n";
  for (const auto& c : cases) {
    // Rewritten for each case, because an accepted preset changes the type and index in the file.
    writeConfig(config);
    make();  // the panel's creation switched the chip's automatic fan on: a live
             // performance or silent preset switches it off for its grade
    fakeAFerrox().presetCheck = c.check;
    dialogs.answers = c.answers;
    dialogs.listChoice = c.row;
    trace().clear();
    click(c.tag);
    EXPECT_EQ(sent(), c.sent) << c.what;
    EXPECT_EQ(ini().readString("OC", "OcType"), c.ocType) << c.what;
    EXPECT_EQ(ini().readString("OC", "OcIndex"), c.ocIndex) << c.what;
    // This includes the rows answered Yes to the restart: there too the preset counts as applied
    // at once and Save is off.
    if (std::string(c.ocType) != "0") {
      // The preset's own values are what its section holds and what is in force.
      const std::string section = c.tag == kTagPerformance ? "Game4" : c.tag == kTagSilent ? "Quiet2" : "Preset2";
      const char* ext = c.tag == kTagSilent ? "0" : "2";
      EXPECT_EQ(ini().readString(section, "uiCpuExtFreqIdx"), ext) << c.what;
      EXPECT_EQ(state.AppliedConfig.uiCpuExtFreqIdx, std::stoi(ext)) << c.what;
      EXPECT_FALSE(state.SaveEnabled) << c.what;
    } else {
      // The 0 comes from the default setting loaded at the start; a performance or user preset
      // applied by mistake would show 2.
      EXPECT_EQ(state.AppliedConfig.uiCpuExtFreqIdx, 0) << c.what << ": nothing applied";
    }
  }
}

// Saving writes the working record, not the values the slot held before, and makes the saved
// preset the selected one. The core voltage index 21 set by hand must therefore turn up in
// [Preset3], with img3 selected and Save disabled again.
TEST_F(Presets, SavingAUserPresetNamesItStoresItAndShowsIt) {
  writeConfig("[OC]\nOcType=99\n");
  make();
  // Needed after make(), as the Save button ignores the mouse while this is false and the click
  // would open no dialog.
  state.SaveEnabled = true;
  state.WorkingConfig.uiCpuVoltIdx = 21;
  dialogs.saveSlot = 3;
  trace().clear();
  click(kTagSave);
  EXPECT_EQ(traced("dialog Save"), (std::vector<std::string>{"dialog Save at 460,310"}));
  EXPECT_EQ(traced("call OCAPI_SaveCurrentOcParameters"), (std::vector<std::string>{"call OCAPI_SaveCurrentOcParameters 3 3"}));
  EXPECT_EQ(ini().readString("OC", "Preset3Valid"), "1");
  EXPECT_EQ(ini().readString("Preset3", "uiCpuVoltIdx"), "21");
  EXPECT_EQ(view.pictures["img3"], "img3Se");
  EXPECT_EQ(view.pictures["imgSave"], "imgSaveDis");
  EXPECT_FALSE(state.SaveEnabled);
  // Cancelled: nothing stored, Save shows up again.
  state.SaveEnabled = true;
  // An empty slot is the cancelled dialog. The flag had to be raised again before it, because the
  // successful save above cleared it.
  dialogs.saveSlot.reset();
  trace().clear();
  click(kTagSave);
  EXPECT_TRUE(traced("call OCAPI_Save").empty());
  EXPECT_EQ(view.pictures["imgSave"], "imgSaveUp");
}

// One flag, TunePanelShown, is shared by the large and the small toggle: opening by one changes
// the pictures and hints of both, and either press acts on the panel's present state.
TEST_F(Presets, TheToolButtonsAndTheTuningPanelToggles) {
  make();
  click(kTagTune);
  EXPECT_EQ(traced("dialog ShowTunePanel"), (std::vector<std::string>{"dialog ShowTunePanel at 337,206"}));
  EXPECT_TRUE(state.TunePanelShown);
  EXPECT_TRUE(view.disabled["imgT"]);
  EXPECT_EQ(view.pictures["imgExpand"], "imgBackUp");
  EXPECT_EQ(view.hints["imgT"], "Shrink Tuning panel");
  EXPECT_EQ(view.pictures["imgT"], "imgTUp");
  // The small toggle uses the open panel's pictures and closes it.
  flow.Mouse(kTagExpand, ButtonEvent::Down, true);
  // The same button has two sets of pictures: "Back" while the panel is open and "Expand" once it
  // is closed.
  EXPECT_EQ(view.pictures["imgExpand"], "imgBackDn");
  flow.Mouse(kTagExpand, ButtonEvent::Up, true);
  EXPECT_EQ(traced("dialog FadeOutTunePanel").size(), 1u);
  EXPECT_FALSE(state.TunePanelShown);
  EXPECT_EQ(view.pictures["imgExpand"], "imgExpandUp");
  EXPECT_EQ(view.hints["imgT"], "Display Tuning panel");
  EXPECT_TRUE(view.disabled["imgExpand"]);
  // Outside, a release does nothing.
  trace().clear();
  flow.Mouse(kTagExpand, ButtonEvent::Down, true);
  // The press was inside, but the release is not, which is how a user takes back a press.
  flow.Mouse(kTagExpand, ButtonEvent::Up, false);
  EXPECT_TRUE(traced("dialog").empty());

  trace().clear();
  click(kTagHelp);
  click(kTagWeb);
  click(kTagMinimize);
  click(kTagClose);
  // The help page is looked up in the program's own folder, so its expected path is built from the
  // test folder.
  EXPECT_EQ(traced("view open"), (std::vector<std::string>{"view open " + (folder.path() / "manual/index.htm").string(),
                                                          "view open https://veltro.example/"}));
  EXPECT_EQ(traced("view MinimizeToTray").size(), 1u);
  EXPECT_EQ(traced("view Terminate").size(), 1u);
  // The scripted dialog hands back an interval of 0 seconds. The monitor timer must not take it as
  // it is, so the main window raises it to the lower limit of 1000 ms.
  dialogs.preferInterval = 0;
  click(kTagPrefer);
  EXPECT_EQ(traced("dialog Prefer"), (std::vector<std::string>{"dialog Prefer at 31,360"}));
  EXPECT_EQ(main.tmrMonitor().interval(), 1000u) << "a stored 0 s runs at 1 s";
}

}  // namespace
