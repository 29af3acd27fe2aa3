/*
 * Drives the main window's readouts from the library's data and the stored setting. The
 * constructor enables both timers; FormCreate fills the shared ProgramState, and the timer
 * handlers then refresh health data, dials, fan grade and clock from it. FormCreate's order
 * matters, because tables and CPU data must be in place before the setting and the readouts
 * computed from them. The setting flow and the worker are optional: each use tests the pointer
 * first.
 */
#include "ocfrontend/core/ferrox_main.h"

#include <algorithm>
#include <vector>

#include "ocfrontend/core/apply_param.h"
#include "ocfrontend/core/config_file.h"
#include "ocfrontend/core/format_float.h"

namespace ferrox {

namespace {

constexpr const char* kBarFolder = "RES";
constexpr const char* kPresetNameSection = "PresetName";

// A preset name list: its count (the size query's high word), then the
// names into a buffer with room for every name the library says it has,
// of which the first 20 are kept.
void fillPresetNames(PFN_OCAPI_GetPresetList get, std::int32_t kind, std::array<TPresetName, kPresetNameSlots>& names,
                     int& count) {
  names = {};
  count = 0;
  if (!get) return;
  const std::int32_t size = get(kind, nullptr);
  // The first call passes no buffer and returns the count in its high word, so 0x00030000 means 3
  // names. A negative result would shift to a negative count, which the max turns into 0.
  const int listed = std::max(0, size >> 16);
  // Sized by the listed count and not by the kept one: with 25 names listed, the second call has
  // 25 entries to fill although 20 are copied out.
  std::vector<TPresetName> buffer(std::max<std::size_t>(static_cast<std::size_t>(listed), kPresetNameSlots));
  get(kind, buffer.data());
  count = std::min<int>(listed, static_cast<int>(kPresetNameSlots));
  std::copy_n(buffer.begin(), count, names.begin());
}

}  // namespace

FerroxMain::FerroxMain(ProgramState& state, FerroxLibraries& libraries, TimerFactory& timers, FerroxMainView& view,
                       std::filesystem::path exeFolder)
    : state_(state),
      libraries_(libraries),
      view_(view),
      exeFolder_(std::move(exeFolder)),
      tmrMonitor_(timers.newTimer()),
      tmrCurCpuFreqency_(timers.newTimer()) {
  // Both timers run from the window's creation to the end of the program.
  tmrMonitor_->setInterval(kMonitorIntervalMs);
  // The handlers capture `this`, which holds because the timers are owned by this object and the
  // class can be neither copied nor moved.
  tmrMonitor_->setOnTimer([this] { tmrMonitorTimer(); });
  tmrMonitor_->setEnabled(true);
  tmrCurCpuFreqency_->setInterval(kCpuFreqIntervalMs);
  tmrCurCpuFreqency_->setOnTimer([this] { tmrCurCpuFreqencyTimer(); });
  tmrCurCpuFreqency_->setEnabled(true);
}

FerroxMain::~FerroxMain() = default;

void FerroxMain::ReadCpuInfo() {
  // Cleared first, so a library without this function leaves zeros and not the values of an
  // earlier reading.
  state_.Data.CpuInfo = TCpuInfo{};
  if (api().OCAPI_GetCpuInfo) api().OCAPI_GetCpuInfo(&state_.Data.CpuInfo);
}

void FerroxMain::FormCreate() {
  const OcApi& a = api();
  FrontData& d = state_.Data;
  // Runs before the other library calls and before RunningSetting, which reads the record this
  // call writes to the settings file.
  if (a.OCAPI_Initialization) a.OCAPI_Initialization();
  // lgInit() hands out a function pointer that may be null; the second pair of parentheses calls
  // it with the buffer.
  if (libraries_.lgInit()) libraries_.lgInit()(d.LgBuffer.data());
  ShowPresetHints();
  if (a.OCAPI_GetCpuVoltageList) a.OCAPI_GetCpuVoltageList(d.CpuVoltList.data());
  if (a.OCAPI_GetMemoryVoltageList) a.OCAPI_GetMemoryVoltageList(d.MemVoltList.data());
  if (a.OCAPI_GetAgpVoltageList) a.OCAPI_GetAgpVoltageList(d.AgpVoltList.data());
  fillPresetNames(a.OCAPI_GetPresetList, kOcapiKindPerformance, d.PerfPresetNames, d.PerfPresetCount);
  fillPresetNames(a.OCAPI_GetPresetList, kOcapiKindSilent, d.SilentPresetNames, d.SilentPresetCount);
  for (std::size_t i = 0; i < kDials.size(); ++i) view_.PlaceDial(static_cast<int>(i), kDials[i].left, kDials[i].top);
  {
    // `ini` and `batch` live only in this block, so both are destroyed before LoadSetting works
    // from the same folder.
    platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
    platform::profile::ProfileFile::Batch batch(ini);
    ReadCpuInfo();
    d.VcoRowCount = 0;
    d.VcoTable = a.OCAPI_GetVcoList ? a.OCAPI_GetVcoList(&d.VcoRowCount) : nullptr;
    // Without a table the row count is forced to 0, so the count never promises rows behind a null
    // pointer, and 0 is what goes into the file below.
    if (!d.VcoTable) d.VcoRowCount = 0;
    for (const char* section : {"Default", "Current"})
      ini.writeInteger(section, "uiCpuExtFreqNum", static_cast<long>(d.VcoRowCount));
    // The table has 20 slots: a processor that offers more ratios is cut to them.
    const int offered = d.FillRatioTable(d.CpuInfo.MinRatio, d.CpuInfo.MaxRatio);
    const int multipliers = std::min(offered, static_cast<int>(kRatioSlots));
    for (const char* section : {"Default", "Current"}) ini.writeInteger(section, "uiMultipilerNum", multipliers);
    d.CpuDivider = d.CpuInfo.CpuDivider;
    d.OcType = ReadInt32(ini, kOcSection, "OcType", 0);
    d.OcIndex = ReadInt32(ini, kOcSection, "OcIndex", 0);
    SetListSelection(state_, d.OcType, d.OcIndex);
  }
  state_.WorkingConfig = LoadSetting(exeFolder_, d.OcType, d.OcIndex);
  view_.MoveCpuBar(kCpuBarLeft, kCpuBarTop);
  d.BarFolder = exeFolder_ / kBarFolder;
  // Multiplied in 64 bits because the product may not fit 32, then clamped before the cast. A
  // Ratio of 20 and a BusClock of 200 give 4000, the nominal value the overclock bar is measured
  // against.
  d.NominalFreq = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(d.CpuInfo.Ratio) * d.CpuInfo.BusClock, 0, INT32_MAX));
  d.Health = THealthData{};
  if (a.OCAPI_GetHealthData) a.OCAPI_GetHealthData(&d.Health);
  view_.ShowLED("imgCPUTemp", IntToStr(d.Health.CpuTemperature), kTemperatureWidth, 'M');
  view_.ShowLED("imgMBTemp", IntToStr(d.Health.SystemTemperature), kTemperatureWidth, 'M');
  view_.ShowLED("imgCPUFan", IntToStr(d.Health.CpuFanRpm), kFanWidth, 'M');
  view_.ShowLED("imgPowerFan", IntToStr(d.Health.PowerFanRpm), kFanWidth, 'M');
  view_.ShowLED("imgChassisFan", IntToStr(d.Health.ChassisFanRpm), kFanWidth, 'M');
  // The measured core voltage of the same reading: no readout stays blank
  // until the first monitor tick, which may ask a question first.
  view_.ShowLED("imgCPUVolt", CoreVoltageText(d.Health.Vcore), kVoltWidth, 'M');
  // Until the first monitor tick applies the stored setting, the hardware
  // runs what it ran: the readouts of the setting show that, beside the
  // clock measured from it.
  const tagTuneConfig running = RunningSetting();
  ShowVoltage(VoltGroup::Cpu, running.uiCpuVoltIdx);
  ShowVoltage(VoltGroup::Memory, running.uiMemVoltIdx);
  ShowVoltage(VoltGroup::Agp, running.uiAgpVoltIdx);
  RefreshReadouts(running);
  // FanLoop reads AppliedConfig on each monitor tick, so it must hold the loaded setting before
  // the first one.
  state_.AppliedConfig = state_.WorkingConfig;
  // Called directly so that the clock and the bar need not wait 5000 ms for the timer. It reads
  // the CurCpuFreq that RefreshReadouts has just stored, if a clock could be computed.
  tmrCurCpuFreqencyTimer();
  if (libraries_.lgUpdate()) {
    libraries_.lgUpdate()(d.UsageBuffer.data(), &d.ProcessorCount);
    ShowUsage();
  }
  view_.ShowProcessorPicture(d.ProcessorCount > 2);
}

tagTuneConfig FerroxMain::RunningSetting() const {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
  if (!ini.sectionExists(SettingSection(kKindNone, 0))) return state_.WorkingConfig;
  return LoadSetting(exeFolder_, kKindNone, 0);
}

void FerroxMain::ShowUsage() {
  const FrontData& d = state_.Data;
  // The second digits and bar are drawn only for a LogicalCount of exactly 2. Elements 1 and 2 of
  // UsageBuffer feed the two displays; element 0 is not used here.
  const bool second = d.CpuInfo.LogicalCount == 2;
  const int first = UsagePercent(d.UsageBuffer[1]);
  const int other = UsagePercent(d.UsageBuffer[2]);
  view_.ShowLED("imgCPU1Perf", IntToStr(first), kUsageWidth, 'M');
  if (second) view_.ShowLED("imgCPU2Perf", IntToStr(other), kUsageWidth, 'M');
  view_.DrawUsageBar(1, UsageBarPicture(first));
  if (second) view_.DrawUsageBar(2, UsageBarPicture(other));
}

void FerroxMain::ShowPresetHints() {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
  for (int n = 1; n <= 3; ++n) {
    std::string name = ini.readString(kPresetNameSection, "Preset" + std::to_string(n), "");
    // A missing or empty name leaves the button's present hint in place.
    if (!name.empty()) view_.SetPresetHint(n, name);
  }
}

void FerroxMain::ShowExtFreq(std::int64_t row, std::uint8_t divider) {
  ExtFreqTexts t = ExtFreqText(state_.Data, row, divider);
  view_.ShowLED("imgCPUExt", t.ext, kExtFreqWidth, 'M');
  view_.ShowLED("imgFSB", t.fsb, kExtFreqWidth, 'M');
}

void FerroxMain::ShowRatio() { ShowRatio(state_.WorkingConfig.uiMultipilerIdx); }

void FerroxMain::ShowRatio(std::int64_t index) {
  view_.ShowLED("imgCPURatio", RatioText(state_.Data, index), kRatioWidth, 'M');
}

void FerroxMain::ShowVoltage(VoltGroup group, std::int64_t index) {
  // The CPU group always shows the measured core voltage (the monitor's).
  switch (group) {
    case VoltGroup::Cpu: return;
    case VoltGroup::Memory:
      view_.ShowLED("imgMemoryVolt", VoltageText(state_.Data.MemVolt(index)), kVoltWidth, 'M');
      return;
    case VoltGroup::Agp:
      view_.ShowLED("imgAGPVolt", VoltageText(state_.Data.AgpVolt(index)), kVoltWidth, 'M');
      return;
  }
}

void FerroxMain::RefreshReadouts() { RefreshReadouts(state_.WorkingConfig); }

void FerroxMain::RefreshReadouts(const tagTuneConfig& w) {
  FrontData& d = state_.Data;
  ShowRatio(w.uiMultipilerIdx);
  ShowExtFreq(w.uiCpuExtFreqIdx, d.CpuDivider);
  // Must come before CpuFrequencyMHz below, which computes the clock from the CpuInfo refreshed
  // here.
  ReadCpuInfo();
  // A paused worker starts no new reading, so the clock computed below stays until the frequency
  // timer has drawn it and resumes the worker. A reading already under way can still replace it.
  if (worker_ && !worker_->Paused()) worker_->Pause();
  if (auto f = CpuFrequencyMHz(d, d.CpuInfo)) {
    state_.CurCpuFreq.store(CpuFreqValue(*f));
    view_.ShowLED("imgCPU", FormatFloat(*f, "0.00"), kCpuFreqWidth, 'L');
  } else {
    // No VCO row or no divider: the clock the worker measures stays, and
    // the readout shows blanks until the next frequency tick.
    view_.ShowLED("imgCPU", Blanks(kCpuFreqWidth), kCpuFreqWidth, 'L');
  }
  LEDRefresh();
  ShowVoltage(VoltGroup::Cpu, w.uiCpuVoltIdx);
  ShowVoltage(VoltGroup::Memory, w.uiMemVoltIdx);
  ShowVoltage(VoltGroup::Agp, w.uiAgpVoltIdx);
  if (flow_) flow_->UpdatePresetButtons();
}

void FerroxMain::tmrMonitorTimer() {
  FrontData& d = state_.Data;
  if (!firstTick_) {
    // Set before the call: if ReapplyStoredSetting waits on a question while timers keep firing, a
    // nested tick must not reapply the setting again.
    firstTick_ = true;
    if (flow_) flow_->ReapplyStoredSetting();
    view_.HideTaskbarWindow();
  }
  if (auto update = libraries_.lgUpdate()) {
    update(d.UsageBuffer.data(), &d.ProcessorCount);
    ShowUsage();
  }

  // Zeroed before the call, so without a health function the readouts show zeros and not stale
  // values.
  d.Health = THealthData{};
  if (api().OCAPI_GetHealthData) api().OCAPI_GetHealthData(&d.Health);
  view_.ShowLED("imgCPUTemp", IntToStr(d.Health.CpuTemperature), kTemperatureWidth, 'M');
  view_.ShowLED("imgCPUFan", IntToStr(d.Health.CpuFanRpm), kFanWidth, 'M');
  view_.ShowLED("imgCPUVolt", CoreVoltageText(d.Health.Vcore), kVoltWidth, 'M');
  view_.ShowLED("imgMBTemp", IntToStr(d.Health.SystemTemperature), kTemperatureWidth, 'M');
  view_.ShowLED("imgPowerFan", IntToStr(d.Health.PowerFanRpm), kFanWidth, 'M');
  view_.ShowLED("imgChassisFan", IntToStr(d.Health.ChassisFanRpm), kFanWidth, 'M');
  LEDRefresh();

  // Needs the temperature and grade read above. Its two results are independent: `send` goes to
  // the hardware and `show` to the tuning panel, and either may be empty.
  FanStep fan = FanLoop(state_.AppliedConfig, state_.WorkingConfig.uiFanControlSelect, d.Health.CpuTemperature,
                        d.Health.CpuFanSpeedGrade);
  if (fan.send && api().OCAPI_SetCpuFanSpeedGrade) api().OCAPI_SetCpuFanSpeedGrade(*fan.send);
  if (fan.show && flow_) flow_->ShowFanGrade(*fan.show);
  UpdateDials();
  view_.Note("monitor cpu " + IntToStr(d.Health.CpuTemperature) + " C, system " +
             IntToStr(d.Health.SystemTemperature) + " C, core " + CoreVoltageText(d.Health.Vcore) + " V, fan " +
             IntToStr(d.Health.CpuFanRpm) + " rpm (grade " + IntToStr(d.Health.CpuFanSpeedGrade) + ")" +
             (fan.send ? ", grade " + IntToStr(*fan.send) + " sent" : ""));
}

void FerroxMain::UpdateDials() {
  const THealthData& h = state_.Data.Health;
  const auto& t = kDials[kTemperatureDial];
  // The temperature and fan angles can be empty, in which case that dial is not turned and stays
  // where it was; the voltage dial is turned on each call.
  if (auto angle = TemperatureAngle(h.CpuTemperature)) view_.SpinDial(kTemperatureDial, t.centreX, t.centreY, *angle);
  const auto& v = kDials[kVoltageDial];
  view_.SpinDial(kVoltageDial, v.centreX, v.centreY, VoltageAngle(h.Vcore));
  const auto& f = kDials[kFanDial];
  if (auto angle = FanAngle(h.CpuFanRpm)) view_.SpinDial(kFanDial, f.centreX, f.centreY, *angle);
}

void FerroxMain::DialixEnter() {
  for (std::size_t i = 0; i < kDials.size(); ++i)
    view_.SetDialPictures(static_cast<int>(i), kDials[i].picture, 0, kDials[i].overlayOr, kDials[i].overlayAnd);
  UpdateDials();
}

void FerroxMain::tmrCurCpuFreqencyTimer() {
  const FrontData& d = state_.Data;
  const std::uint32_t current = state_.CurCpuFreq.load();
  auto shown = filter_.Tick(current);
  if (!shown) return;  // a wild reading: nothing drawn, the worker stays as it is
  view_.ShowLED("imgCPU", FormatFloat(*shown, "0000.00"), kCpuFreqWidth, 'L');
  // The bar is graded from the unfiltered reading, while the digits above show the filter's value.
  const std::string bar = BarPictureName(BarStep(current, d.NominalFreq));
  if (!view_.LoadCpuBar(d.BarFolder / bar)) view_.Note("the bar picture " + bar + " did not load");
  // Resumed only after an accepted value has been drawn. A worker that never ran reports Paused()
  // as false until RefreshReadouts pauses it; this Resume then also starts its thread.
  if (worker_ && worker_->Paused()) worker_->Resume();
}

void FerroxMain::Dispatch(const platform::win::Message& message) {
  if (message.message == WM_MOVING) {
    auto [left, top] = view_.WindowPosition();
    DockTunePanel(left, top);
  } else if (message.message == platform::win::WM_POWERBROADCAST) {
    WMPowerBroadcast(message.wParam);
  }
}

void FerroxMain::WMPowerBroadcast(platform::win::WPARAM event) {
  // Resuming from suspend is the one power event acted on. With ManualApplied set, the working
  // record is sent again as it stands; otherwise the setting flow reapplies the stored one.
  if (event != platform::win::PBT_APMRESUMESUSPEND) return;
  if (state_.ManualApplied) {
    ApplyWorkingRecord();
  } else if (flow_) {
    flow_->ReapplyStoredSetting();
  }
}

void FerroxMain::DockTunePanel(int left, int top) {
  // The tries follow each other without a delay, and the last failure is dropped silently, as when
  // there is no panel yet. A window at (100, 50) puts the panel at (337, 206).
  for (int attempt = 0; attempt < kTunePlaceTries; ++attempt) {
    if (view_.PlaceTunePanel(left + kTuneOffsetX, top + kTuneOffsetY)) return;
  }
}

void FerroxMain::BackgroundMouseMove() {
  const auto position = view_.WindowPosition();
  // The first call only records the position, so it never docks; docking starts with the first
  // later call that finds the window elsewhere.
  if (!remembered_) remembered_ = position;
  if (position == *remembered_) return;
  remembered_ = position;
  DockTunePanel(position.first, position.second);
}

void FerroxMain::ApplyWorkingRecord() {
  // An empty result means an index lies outside its table, so the function returns before the
  // library is called.
  auto param = BuildApplyParam(state_.WorkingConfig, state_.Data);
  if (!param) {
    view_.Note("the working setting has an index outside its table; nothing was applied");
    return;
  }
  if (api().OCAPI_Apply) api().OCAPI_Apply(&*param, 0);
}

void FerroxMain::SetMonitorInterval(int seconds) {
  // Clamped before the conversion to unsigned, where a negative number would become a huge
  // interval: -5 gives 1000 ms and 90 gives 60000 ms.
  tmrMonitor_->setInterval(static_cast<unsigned>(std::clamp(seconds, kMinMonitorSeconds, kMaxMonitorSeconds)) * 1000u);
}

}  // namespace ferrox
