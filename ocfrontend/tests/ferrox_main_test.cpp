// The main window's logic against the fake libraries, on a virtual clock:
// the creation event's order, what it copies and writes, the readouts, the
// monitor and frequency ticks, the power broadcast and the docking of the
// tuning panel; and a missing driver or a tampered "Config.ini" that show
// blanks or zeros and nothing else.
#include <gtest/gtest.h>

#include <map>

#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/tests/support/logic_fixture.h"
#include "ocfrontend/tests/support/recording_views.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// Fixture for the window's logic without a window. The view and the setting flow record their
// calls in the shared trace beside the library calls, so one list shows the order across all
// three. make() only constructs; a test that needs the creation event calls FormCreate() itself.
class MainLogic : public LogicTest {
 protected:
  // The window's logic, made as the window makes it, with the trace cleared.
  FerroxMain& make() {
    // The trace is cleared last, so what a test reads starts after construction.
    main = std::make_unique<FerroxMain>(state, libs, timers, view, folder.path());
    main->SetSettingFlow(&flow);
    trace().clear();
    return *main;
  }

  RecordingView view;
  RecordingFlow flow;
  // Declared after view and flow, so it is destroyed before them: the logic is given both and must
  // not outlive them.
  std::unique_ptr<FerroxMain> main;
};

TEST_F(MainLogic, TheCreationEventRunsItsStepsInOrder) {
  // Type 2 with index 5 selects [Game5]. Its indices give the readouts below: row 2 is 210 MHz and
  // 4 x 210 = 840 for the FSB, ratio index 3 is 10 + 3 = 13, memory row 2 is 2.75 and AGP row 3 is
  // 1.80. The clock is still 2800.00, because it comes from the processor information and not from
  // the setting.
  writeConfig("[OC]\nOcType=2\nOcIndex=5\n[Game5]\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=3\nuiMemVoltIdx=2\n"
              "uiAgpVoltIdx=3\n");
  make().FormCreate();
  const std::vector<std::string> expected = {
      "call OCAPI_Initialization",
      "call lgInit",
      "call OCAPI_GetCpuVoltageList",
      "call OCAPI_GetMemoryVoltageList",
      "call OCAPI_GetAgpVoltageList",
      "call OCAPI_GetPresetList 2 size",
      "call OCAPI_GetPresetList 2 names",
      "call OCAPI_GetPresetList 1 size",
      "call OCAPI_GetPresetList 1 names",
      "view PlaceDial 0 124 71",
      "view PlaceDial 1 231 -47",
      "view PlaceDial 2 -45 147",
      "call OCAPI_GetCpuInfo",
      "call OCAPI_GetVcoList",
      "view MoveCpuBar 140 121",
      "call OCAPI_GetHealthData",
      "view ShowLED imgCPUTemp 45",
      "view ShowLED imgMBTemp 33",
      "view ShowLED imgCPUFan 3500",
      "view ShowLED imgPowerFan 2700",
      "view ShowLED imgChassisFan 2300",
      "view ShowLED imgCPUVolt 1.40",  // the measured core voltage of the same reading
      "view ShowLED imgMemoryVolt 2.75",
      "view ShowLED imgAGPVolt 1.80",
      // RefreshReadouts
      "view ShowLED imgCPURatio 13.0",
      "view ShowLED imgCPUExt 210.00",
      "view ShowLED imgFSB 840.00",
      "call OCAPI_GetCpuInfo",
      "view ShowLED imgCPU 2800.00",
      "view LEDRefresh",
      "view ShowLED imgMemoryVolt 2.75",
      "view ShowLED imgAGPVolt 1.80",
      "flow UpdatePresetButtons",
      // one frequency tick, then the usage
      "view ShowLED imgCPU 2800.00",
      "view LoadCpuBar bar_05.bmp",
      "call lgUpdate",
      "view ShowLED imgCPU1Perf 10",
      "view ShowLED imgCPU2Perf 20",
      "view bar 1 2",
      "view bar 2 4",
      "view imgHTBarMask",
  };
  // The whole trace is compared, so an extra, missing or moved call fails as well. A deliberate
  // change to the creation order has to change this list too.
  EXPECT_EQ(trace(), expected);
  EXPECT_EQ(state.Data.BarFolder, folder.path() / "RES");
  EXPECT_EQ(state.Data.PerfPresetCount, 12);
  EXPECT_EQ(state.Data.PresetName(2, 11), "DDR 550");
  EXPECT_EQ(state.Data.SilentPresetCount, 7);
  EXPECT_EQ(state.Data.PresetName(1, 6), "SM -50%");
  // The last of the 55 rows: 8375 + 6750 = 15125. Index 55 is the first one outside the table,
  // which the resume test relies on.
  EXPECT_EQ(state.Data.CpuVoltList[54], 8375 + 125 * 54);
  EXPECT_EQ(state.PerfListRow, 5) << "the stored performance preset is preselected";
  EXPECT_EQ(state.AppliedConfig, state.WorkingConfig);
  EXPECT_EQ(state.WorkingConfig.uiCpuExtFreqIdx, 2);
  // The shared clock is kept in hundredths of a MHz, so 2800.00 MHz is stored as 280000.
  EXPECT_EQ(state.CurCpuFreq.load(), 280000u) << "14 x 400 MHz / 2";
  EXPECT_EQ(view.widths["imgCPU"], 7);
  EXPECT_EQ(view.lists["imgCPU"], 'L');
  EXPECT_EQ(view.lists["imgCPUExt"], 'M');
}

// The stored setting (here the Default, after a reset at start) is applied
// only at the first monitor tick, which may first ask whether to restart.
// Until then the hardware runs what it ran, and the window shows that, as
// the library recorded it ("None"): the external frequency times the ratio
// is the clock beside them, and no readout is blank. Once the setting is
// applied, the readouts show it.
TEST_F(MainLogic, UntilTheStoredSettingIsAppliedTheWindowShowsWhatTheHardwareRuns) {
  // The two sections differ in all four indices, so a readout taken from the wrong one shows at
  // once: [Default] would give 200.00, 14.0, 2.55 and 1.50, [NONE] gives 210.00, 13.0, 2.75 and
  // 1.80.
  writeConfig("[OC]\nOcType=0\nOcIndex=0\n"
              "[Default]\nuiCpuExtFreqIdx=1\nuiMultipilerIdx=4\nuiMemVoltIdx=0\nuiAgpVoltIdx=0\n"
              "[NONE]\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=3\nuiMemVoltIdx=2\nuiAgpVoltIdx=3\n");
  auto& info = fakeAFerrox().cpuInfo;
  // The fake hardware is made to agree with [NONE]: VCO row 2 is 420 MHz, and 13 x 420 / 2 = 2730.
  info.VcoIndex = 2;
  info.EffectiveRatio = 13;
  make().FormCreate();
  EXPECT_EQ(view.leds["imgCPU"], "2730.00");
  EXPECT_EQ(view.leds["imgCPUExt"], "210.00") << "210 x 13 = 2730";
  EXPECT_EQ(view.leds["imgFSB"], "840.00");
  EXPECT_EQ(view.leds["imgCPURatio"], "13.0");
  EXPECT_EQ(view.leds["imgMemoryVolt"], "2.75");
  EXPECT_EQ(view.leds["imgAGPVolt"], "1.80");
  EXPECT_EQ(view.leds["imgCPUVolt"], "1.40") << "measured, not left blank";
  EXPECT_EQ(view.leds["imgCPU1Perf"], "10");
  EXPECT_EQ(view.leds["imgCPU2Perf"], "20");
  EXPECT_EQ(state.WorkingConfig.uiCpuExtFreqIdx, 1) << "the setting to apply is the stored one";
  // Both settings already hold the stored one although the readouts show [NONE], so neither can be
  // used to tell what the hardware is running at this point.
  EXPECT_EQ(state.AppliedConfig, state.WorkingConfig);

  // Applied (the preset flow redraws): the stored setting's values.
  info.VcoIndex = 1;
  info.EffectiveRatio = 14;
  // The same call that drew the [NONE] values during creation now draws [Default], since the first
  // redraw is past. 14 x 400 / 2 = 2800 agrees again with 200.00 x 14.0.
  main->RefreshReadouts();
  EXPECT_EQ(view.leds["imgCPU"], "2800.00");
  EXPECT_EQ(view.leds["imgCPUExt"], "200.00");
  EXPECT_EQ(view.leds["imgCPURatio"], "14.0");
  EXPECT_EQ(view.leds["imgMemoryVolt"], "2.55");
  EXPECT_EQ(view.leds["imgAGPVolt"], "1.50");
}

TEST_F(MainLogic, TheCreationWritesTheCountsAndBuildsTheRatioTableAndTheNominalClock) {
  // The range 14 to 24 includes both ends, so the count is 24 - 14 + 1 = 11 and row i holds 14 +
  // i.
  fakeAFerrox().cpuInfo.MinRatio = 14;
  fakeAFerrox().cpuInfo.MaxRatio = 24;
  fakeAFerrox().cpuInfo.Ratio = 24;
  fakeAFerrox().cpuInfo.BusClock = 13333;
  make().FormCreate();
  std::string text = config();
  // The search text includes the section header, so the two counts must stand directly under it,
  // in this order, and in both sections.
  EXPECT_NE(text.find("[Default]\nuiCpuExtFreqNum=3\nuiMultipilerNum=11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Current]\nuiCpuExtFreqNum=3\nuiMultipilerNum=11\n"), std::string::npos) << text;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(state.Data.RatioTable[static_cast<std::size_t>(i)], 14 + i);
  // The nominal clock is the ratio times the bus clock, both as the library reports them: 24 x
  // 13333 = 319992, in hundredths of a MHz.
  EXPECT_EQ(state.Data.NominalFreq, 24 * 13333);
  EXPECT_EQ(state.Data.CpuDivider, 2);

  // A processor with more ratios than the table holds: the table and the
  // stored count stop at 20.
  fakeAFerrox().cpuInfo.MinRatio = 6;
  fakeAFerrox().cpuInfo.MaxRatio = 40;
  // A separate state keeps the first object's table out of the second check, while the folder is
  // shared, so the second creation rewrites the counts in the same file.
  ProgramState other;
  FerroxMain second(other, libs, timers, view, folder.path());
  second.FormCreate();
  EXPECT_NE(config().find("uiMultipilerNum=20\n"), std::string::npos);
  // 6 to 40 would be 35 ratios. The table keeps the lowest 20, so its last row is 6 + 19 = 25.
  EXPECT_EQ(other.Data.RatioCount, 20);
  EXPECT_EQ(other.Data.RatioTable[19], 25);
}

TEST_F(MainLogic, RefreshReadoutsTakesTheRatioByItsLockStoresTheClockAndPausesTheWorker) {
  // The worker gets a counter of its own and not state.CurCpuFreq, so the value checked below can
  // only come from RefreshReadouts.
  std::atomic<std::uint32_t> shared{0};
  // A pacer that returns at once, so the worker never holds up the test in real time.
  struct Idle : Pacer {
    void wait(std::chrono::milliseconds) override {}
    void interrupt() override {}
  };
  TGetCPUFreq worker(nullptr, shared, std::make_unique<Idle>());
  make().SetWorker(&worker);
  main->FormCreate();
  auto& info = fakeAFerrox().cpuInfo;
  info.Ratio = 12;
  info.EffectiveRatio = 15;
  info.VcoIndex = 2;
  // Unlocked takes the effective ratio, 15 x 420 / 2 = 3150; locked takes the plain one, 12 x 420
  // / 2 = 2520. The two ratios differ so that a mix-up is visible.
  for (int locked : {0, 1}) {
    info.RatioLocked = locked;
    // Resumed before each round; otherwise the second round would find the worker still paused
    // from the first and prove nothing.
    worker.Resume();
    trace().clear();
    main->RefreshReadouts();
    const float ratio = locked ? 12.0f : 15.0f;
    const float f = ratio * 420.0f / 2.0f;
    EXPECT_EQ(view.leds["imgCPU"], locked ? "2520.00" : "3150.00");
    // The expected value repeats the float product and the widening to double before the cut to an
    // integer, so rounding cannot make the two sides differ.
    EXPECT_EQ(state.CurCpuFreq.load(), static_cast<std::uint32_t>(static_cast<double>(f) * 100));
    EXPECT_TRUE(worker.Paused()) << "paused until the next frequency tick that is not dropped";
  }
  worker.Stop();
}

TEST_F(MainLogic, PresetHintsTakeTheStoredNamesAndKeepTheTextForAnEmptyOne) {
  // Preset1 is empty and Preset3 holds only blanks. Neither reaches the view, so the one hint set
  // is the second.
  writeConfig("[PresetName]\nPreset1=\nPreset2=Quiet Night\nPreset3=  \n");
  make().ShowPresetHints();
  EXPECT_EQ(trace(), (std::vector<std::string>{"view hint 2 Quiet Night"}));
}

TEST_F(MainLogic, TheProcessorCountFromTheGaugeChoosesThePicture) {
  // The fake gauge reports 2 processors: the mask shows.
  make().FormCreate();
  // The prefix matches both picture names and the last call decides which is seen; comparing the
  // full text then tells imgHT from imgHTBarMask.
  EXPECT_EQ(traced("view imgHT").back(), "view imgHTBarMask");
  // Without the gauge the count stays 5, so imgHT shows.
  FakeModuleLoader bare;
  addAllFakes(bare);
  // Removing this single export is enough to silence the gauge: the check below finds no lgUpdate
  // call either.
  bare.removeExport("loadgauge.dll", "lgInit");
  FerroxLibraries noGauge(bare, folder.path());
  noGauge.LoadAFerrox();
  noGauge.BindRest();
  noGauge.LoadLoadgauge();
  ProgramState other;
  FerroxMain second(other, noGauge, timers, view, folder.path());
  trace().clear();
  second.FormCreate();
  EXPECT_TRUE(traced("call lg").empty());
  EXPECT_EQ(traced("view imgHT").back(), "view imgHT");
  EXPECT_EQ(other.Data.ProcessorCount, 5);
}

TEST_F(MainLogic, TheFirstMonitorTickReappliesOnceThenEachTickDrawsHealthRunsTheFanAndTurnsTheDials) {
  // The target is 40 and the reading below is 45, so the fan loop raises the stored grade 11 by
  // one step to 12.
  writeConfig("[Default]\nuiFanControlSelect=5\nuiTempIdx=40\nuiFanSpeedGradeIdx=11\n");
  make().FormCreate();
  fakeAFerrox().health = THealthData{45, 31, 1500, 2500, 11, 2400, 2600};
  trace().clear();
  // One monitor period. The 5 s frequency tick is not due yet, so the full list holds no bar
  // picture and no processor clock.
  timers.advance(3000);
  const std::vector<std::string> expected = {
      "flow ReapplyStoredSetting",
      "view HideTaskbarWindow",
      "call lgUpdate",
      "view ShowLED imgCPU1Perf 10",
      "view ShowLED imgCPU2Perf 20",
      "view bar 1 2",
      "view bar 2 4",
      "call OCAPI_GetHealthData",
      "view ShowLED imgCPUTemp 45",
      "view ShowLED imgCPUFan 2500",
      "view ShowLED imgCPUVolt 1.50",
      "view ShowLED imgMBTemp 31",
      "view ShowLED imgPowerFan 2600",
      "view ShowLED imgChassisFan 2400",
      "view LEDRefresh",
      "call OCAPI_SetCpuFanSpeedGrade 12",
      "flow ShowFanGrade 12",
      "view SpinToEx 0 124 71 120",
      "view SpinToEx 1 231 47 90",
      "view SpinToEx 2 45 147 90",
  };
  EXPECT_EQ(trace(), expected);
  // The raised grade is kept in the applied setting, which is why the next tick sends 13 and not
  // 12 again.
  EXPECT_EQ(state.AppliedConfig.uiFanSpeedGradeIdx, 12);
  trace().clear();
  // This reaches 6 s and so includes a frequency tick at 5 s; the checks therefore filter by
  // prefix and do not compare the whole trace.
  timers.advance(3000);
  EXPECT_TRUE(traced("flow Reapply").empty()) << "the first tick only";
  EXPECT_TRUE(traced("view Hide").empty());
  EXPECT_EQ(traced("call OCAPI_SetCpuFanSpeedGrade"), (std::vector<std::string>{"call OCAPI_SetCpuFanSpeedGrade 13"}));

  // One logical processor: only the first usage is drawn.
  fakeAFerrox().cpuInfo.LogicalCount = 1;
  // The logical count is taken over when the processor information is read again, so the refresh
  // has to come before the tick.
  main->RefreshReadouts();
  trace().clear();
  timers.advance(3000);
  EXPECT_TRUE(traced("view ShowLED imgCPU2Perf").empty());
  EXPECT_EQ(traced("view bar"), (std::vector<std::string>{"view bar 1 2"}));
}

TEST_F(MainLogic, TheFrequencyTickFiltersDrawsPicksTheBarAndResumesTheWorker) {
  // The test writes the clock itself through this reference. The worker is given the scratch
  // counter instead, so it cannot overwrite a value between the assignment and the tick.
  std::atomic<std::uint32_t>& shared = state.CurCpuFreq;
  struct Idle : Pacer {
    void wait(std::chrono::milliseconds) override {}
    void interrupt() override {}
  };
  std::atomic<std::uint32_t> scratch{0};
  TGetCPUFreq worker(nullptr, scratch, std::make_unique<Idle>());
  fakeAFerrox().cpuInfo.VcoIndex = 1;  // 14 x 400 / 2: nominal 14 x 20000
  make().SetWorker(&worker);
  main->FormCreate();
  EXPECT_EQ(state.Data.NominalFreq, 280000);
  struct Tick {
    std::uint32_t clock;
    const char* led;  // null: dropped
    const char* bar;
  };
  // Against the nominal 280000: 287000 is 2.5% above and is dropped, 308000 is exactly 10% above
  // and takes bar_10, and 310000 keeps it. 2000000 is dropped as well, but 1400000, five times the
  // nominal clock, is still drawn and takes bar_20.
  const Tick ticks[] = {{280000, "2800.00", "bar_05.bmp"}, {287000, nullptr, nullptr},
                        {308000, "3080.00", "bar_10.bmp"}, {310000, "3100.00", "bar_10.bmp"},
                        {2000000, nullptr, nullptr},       {1400000, "14000.00", "bar_20.bmp"}};
  worker.Pause();
  for (const auto& t : ticks) {
    shared = t.clock;
    trace().clear();
    // Paused anew for each tick, so the state read afterwards is the result of this tick and not
    // of an earlier one.
    worker.Pause();
    main->tmrCurCpuFreqencyTimer();
    if (!t.led) {
      EXPECT_TRUE(trace().empty()) << t.clock << ": dropped, nothing drawn";
      EXPECT_TRUE(worker.Paused()) << "a dropped tick does not resume the worker";
      continue;
    }
    EXPECT_EQ(view.leds["imgCPU"], t.led) << "eight characters are passed on; the group draws only seven";
    EXPECT_EQ(traced("view LoadCpuBar").back(), std::string("view LoadCpuBar ") + t.bar) << t.clock;
    EXPECT_FALSE(worker.Paused());
  }
  EXPECT_EQ(view.barFolder, folder.path() / "RES");
  // A bar picture that does not load leaves the program running.
  view.loadBars = false;
  // Called for its survival alone: a drawn value is used, so the tick gets as far as loading the
  // picture that fails.
  shared = 1400000;
  main->tmrCurCpuFreqencyTimer();
  worker.Stop();
}

TEST_F(MainLogic, TheFrequencyTimerRunsEveryFiveSecondsAndTheMonitorAtItsClampedInterval) {
  make();
  // Both intervals are set by the constructor, and the monitor is already running before the
  // creation event.
  EXPECT_EQ(main->tmrMonitor().interval(), 3000u);
  EXPECT_EQ(main->tmrCurCpuFreqency().interval(), 5000u);
  EXPECT_TRUE(main->tmrMonitor().running());
  struct Case {
    int seconds;
    unsigned ms;
  };
  // The interval is held to 1 to 60 s: 0 and -7 become 1000 ms, 61 becomes 60000 ms, and both ends
  // pass unchanged.
  for (const Case& c : {Case{5, 5000}, Case{0, 1000}, Case{-7, 1000}, Case{60, 60000}, Case{61, 60000}, Case{1, 1000}}) {
    main->SetMonitorInterval(c.seconds);
    EXPECT_EQ(main->tmrMonitor().interval(), c.ms) << c.seconds;
  }
  main->SetMonitorInterval(3);
  trace().clear();
  // In 15 s the monitor ticks at 3, 6, 9, 12 and 15 s, the frequency timer at 5, 10 and 15 s.
  timers.advance(15000);
  EXPECT_EQ(traced("call OCAPI_GetHealthData").size(), 5u);
  EXPECT_EQ(traced("view LoadCpuBar").size(), 3u);
}

TEST_F(MainLogic, AResumeReappliesTheStoredSettingOrTheLiveWorkingOne) {
  make().FormCreate();
  // Indices are translated on the way out: ratio index 2 is sent as the ratio 10 + 2 = 12 (m=12),
  // while the VCO row and the voltages are sent as indices.
  state.WorkingConfig.uiMultipilerIdx = 2;
  state.WorkingConfig.uiCpuExtFreqIdx = 1;
  state.WorkingConfig.uiCpuVoltIdx = 20;
  state.WorkingConfig.uiAgpVoltIdx = 2;
  state.WorkingConfig.uiMemVoltIdx = 3;
  struct Case {
    bool manual;
    platform::win::WPARAM event;
    std::vector<std::string> calls;
  };
  // Event 7 is the one that reapplies. ManualApplied picks the path: false hands over to the
  // setting flow, true sends the working setting to the library directly. The other two events
  // leave the trace empty.
  const Case cases[] = {
      {false, 7, {"flow ReapplyStoredSetting"}},
      {true, 7, {"call OCAPI_Apply m=12 vco=1 cpu=20 agp=2 mem=3 bios=0"}},
      {false, 4, {}},
      {true, 18, {}},
  };
  for (const auto& c : cases) {
    state.ManualApplied = c.manual;
    trace().clear();
    main->Dispatch({nullptr, platform::win::WM_POWERBROADCAST, c.event, 0});
    EXPECT_EQ(trace(), c.calls) << c.manual << " " << c.event;
  }
  // A live setting with an index outside its table sends nothing.
  state.ManualApplied = true;
  // One past the last voltage row, 54. The other indices are still valid, so one bad index is
  // enough to hold back the whole call.
  state.WorkingConfig.uiCpuVoltIdx = 55;
  trace().clear();
  main->WMPowerBroadcast(7);
  EXPECT_TRUE(traced("call").empty());
}

TEST_F(MainLogic, TheTuningPanelDocksBesideTheWindowWhenItMoves) {
  make();
  main->Dispatch({nullptr, WM_MOVING, 0, 0});
  // The panel sits 237 right of and 156 below the window: 337, 206 here means a window at 100, 50.
  EXPECT_EQ(trace(), (std::vector<std::string>{"view PlaceTunePanel 337 206"}));
  // The background's mouse moves: the first remembers, only a change docks.
  trace().clear();
  main->BackgroundMouseMove();
  main->BackgroundMouseMove();
  EXPECT_TRUE(trace().empty());
  // The new position gives 10 + 237 = 247 and 20 + 156 = 176. Two mouse moves follow but one
  // placement is expected, because the first remembers the position it docked to.
  view.position = {10, 20};
  main->BackgroundMouseMove();
  main->BackgroundMouseMove();
  EXPECT_EQ(trace(), (std::vector<std::string>{"view PlaceTunePanel 247 176"}));
  // A placement that fails is tried again, a few times.
  view.tunePanel = false;
  trace().clear();
  // Three attempts in total, then it gives up without reporting anything.
  main->DockTunePanel(0, 0);
  EXPECT_EQ(trace(), std::vector<std::string>(3, "view PlaceTunePanel 237 156"));
}

TEST_F(MainLogic, TheDialsTakeTheirPicturesOnFocusThenTurn) {
  make().FormCreate();
  trace().clear();
  // No library call appears in the trace: the angles come from the reading taken at creation, 45
  // degrees, 1.40 V and 3500 turns. The pictures of all three dials are set before the first one
  // turns.
  main->DialixEnter();
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         "view SetBkBmp 0 spin.bmp 0 mask.bmp dot.bmp",
                         "view SetBkBmp 1 spin.bmp 0 s_mask.bmp s_dot.bmp",
                         "view SetBkBmp 2 s_spin.bmp 0 s_mask.bmp s_dot.bmp",
                         "view SpinToEx 0 124 71 120",
                         "view SpinToEx 1 231 47 84",
                         "view SpinToEx 2 45 147 106",
                     }));
  // A temperature above 100 gives an angle above 180, passed as it is.
  fakeAFerrox().health.CpuTemperature = 102;
  timers.advance(3000);
  EXPECT_EQ(traced("view SpinToEx 0").back(), "view SpinToEx 0 124 71 181");
}

// What must never reach a digit group: a number read past a table or an
// overflowed division.
void expectNoWildText(const RecordingView& view) {
  // Looks at the text last kept for each readout. Asterisks and zeros pass, since they are how a
  // missing value is meant to look.
  for (const auto& [prefix, text] : view.leds) {
    EXPECT_EQ(text.find("INF"), std::string::npos) << prefix;
    EXPECT_EQ(text.find("NAN"), std::string::npos) << prefix;
  }
}

TEST_F(MainLogic, AMissingDriverShowsBlanksAndZerosAndNothingFails) {
  auto& f = fakeAFerrox();
  // Each source of a number is emptied in turn: processor data, its result code, the VCO table,
  // the health reading and the three voltage lists. All of this must precede FormCreate(), which
  // reads them.
  f.cpuInfo = TCpuInfo{};
  f.cpuInfoResult = 0;
  f.vcoTable = false;
  f.health = THealthData{};
  f.cpuVolts = {};
  f.memoryVolts = {};
  f.agpVolts = {};
  make().FormCreate();
  EXPECT_EQ(state.Data.VcoTable, nullptr);
  EXPECT_EQ(state.Data.NominalFreq, 0);
  // One asterisk for each character of the readout, so the blank is as wide as "0000.00".
  EXPECT_EQ(view.leds["imgCPUExt"], "*******");
  EXPECT_EQ(view.leds["imgFSB"], "*******");
  EXPECT_EQ(view.leds["imgCPURatio"], "0.0") << "ratio range 0..0 offers the one ratio 0";
  EXPECT_EQ(view.leds["imgCPU"], "0000.00") << "the frequency tick shows the missing clock as zero";
  EXPECT_EQ(view.leds["imgCPUTemp"], "0");
  EXPECT_EQ(traced("view LoadCpuBar").back(), "view LoadCpuBar bar_05.bmp") << "no nominal clock: the nominal picture";
  // Long enough for five monitor ticks and three frequency ticks, so the calculations with a
  // nominal clock of 0 run repeatedly.
  timers.advance(15000);
  expectNoWildText(view);
  EXPECT_EQ(view.leds["imgCPUVolt"], "0.00");
}

TEST_F(MainLogic, ALibraryWithoutItsExportsLeavesTheReadoutsBlankAndTheTicksHarmless) {
  FakeModuleLoader bare;
  // The library is present but exports nothing. Loading therefore succeeds, and it is the single
  // functions that are missing.
  bare.add("AFerrox.dll", {});
  FerroxLibraries none(bare, folder.path());
  ASSERT_TRUE(none.LoadAFerrox());
  none.BindRest();
  ProgramState empty;
  FerroxMain logic(empty, none, timers, view, folder.path());
  trace().clear();
  logic.FormCreate();
  // Every entry point is driven once the creation is over: both timers, the dials' focus and the
  // resume broadcast. None may reach a library function.
  timers.advance(30000);
  logic.DialixEnter();
  logic.WMPowerBroadcast(7);
  EXPECT_TRUE(traced("call").empty());
  EXPECT_EQ(view.leds["imgCPUExt"], "*******");
  EXPECT_EQ(view.leds["imgCPU"], "0000.00");
  EXPECT_EQ(empty.Data.PerfPresetCount, 0);
  expectNoWildText(view);
}

TEST_F(MainLogic, ATamperedConfigShowsBlanksWhereAnIndexLeavesItsTable) {
  // The first text uses indices just past their tables (3 of 3 VCO rows) or below them (-1), the
  // second the two ends of the int range, and the third words and half-numbers. Its OcType=x ends
  // up at [Default].
  const char* tampered[] = {
      "[OC]\nOcType=3\nOcIndex=2\nPreset2Valid=1\n[Preset2]\nuiCpuExtFreqIdx=3\nuiMultipilerIdx=9\n"
      "uiMemVoltIdx=4\nuiAgpVoltIdx=-1\nuiCpuVoltIdx=400\n",
      "[OC]\nOcType=98\n[Current]\nuiCpuExtFreqIdx=-2147483648\nuiMultipilerIdx=2147483647\nuiMemVoltIdx=9\n"
      "uiAgpVoltIdx=10\n",
      "[OC]\nOcType=x\nOcIndex=\n[Default]\nuiCpuExtFreqIdx=abc\nuiMultipilerIdx=5\nuiMemVoltIdx=1e3\n"
      "uiAgpVoltIdx=4\n",
  };
  for (const char* text : tampered) {
    writeConfig(text);
    ProgramState fresh;
    FerroxMain logic(fresh, libs, timers, view, folder.path());
    // The view is shared by the rounds, so a readout left from the previous text could otherwise
    // pass for this one's.
    view.leds.clear();
    logic.FormCreate();
    timers.advance(6000);
    expectNoWildText(view);
    // This compares pointers, which works because text is an element of the array. In the third
    // text "1e3" is read up to its first non-digit, giving index 1 and so 2.65.
    EXPECT_EQ(view.leds["imgMemoryVolt"], text == tampered[2] ? "2.65" : "*****") << text;
    EXPECT_EQ(view.leds["imgAGPVolt"], "*****") << text;
    EXPECT_EQ(view.leds["imgCPURatio"], "****") << text;
  }
  // The external frequency of a row past the table: blanks.
  EXPECT_EQ(LoadSetting(folder.path(), 0, 0).uiCpuExtFreqIdx, 0);
}

}  // namespace
