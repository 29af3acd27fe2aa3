#include "ocfrontend/core/tune_panel.h"

#include <algorithm>

#include "ocfrontend/core/apply_param.h"
#include "ocfrontend/core/command_line.h"
#include "ocfrontend/core/config_file.h"
#include "ocfrontend/core/format_float.h"
#include "ocfrontend/core/sounds.h"

namespace ferrox {

namespace {

constexpr const char* kOptUp = "imgOptUp";
constexpr const char* kOptDn = "imgOptDn";
constexpr int kFirstOption = kTagOpt0;
constexpr const char* kAuto = "AUTO*";
constexpr const char* kListAuto = "AUTO";
constexpr const char* kListPlaceholder = "--";

bool option(int tag) { return tag >= kFirstOption && tag <= kTagOpt6; }

// The index of the voltage group that option `select` stands for.
template <class Config>
auto& voltIndex(Config& config, int select) {
  return select == kVoltAgp ? config.uiAgpVoltIdx : select == kVoltMemory ? config.uiMemVoltIdx : config.uiCpuVoltIdx;
}

// One step up or down, never past `lowest` or `highest`; a value already
// beyond a bound only steps back towards it.
void stepWithin(std::int32_t& value, int delta, std::int64_t lowest, std::int64_t highest) {
  if (delta > 0 && value < highest) ++value;
  if (delta < 0 && value > lowest) --value;
}

}  // namespace

const char* TuneControlName(int tag) {
  for (const TuneControl& c : kTuneControls)
    if (c.tag == tag) return c.name;
  return "";
}

TunePanel::TunePanel(ProgramState& state, FerroxLibraries& libraries, TimerFactory& timers, TuneView& view,
                     Dialogs& dialogs, PowerControl& power, FerroxMain& main, std::filesystem::path exeFolder)
    : state_(state),
      libraries_(libraries),
      timers_(timers),
      view_(view),
      dialogs_(dialogs),
      power_(power),
      main_(main),
      exeFolder_(std::move(exeFolder)),
      board_(view, {[this](int tag, ButtonEvent e) { return Ignored(tag, e); },
                    [this](int tag) { return Pictures(tag); }, [this](int tag) { Act(tag); }}) {
  // The indexes of "Default" that AUTO stands for.
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
  tagTuneConfig& d = state_.DefaultConfig;
  d.uiCpuExtFreqIdx = ReadInt32(ini, "Default", "uiCpuExtFreqIdx", 0);
  d.uiMultipilerIdx = ReadInt32(ini, "Default", "uiMultipilerIdx", 0);
  d.uiCpuVoltIdx = ReadInt32(ini, "Default", "uiCpuVoltIdx", 0);
  d.uiAgpVoltIdx = ReadInt32(ini, "Default", "uiAgpVoltIdx", 0);
  d.uiMemVoltIdx = ReadInt32(ini, "Default", "uiMemVoltIdx", 0);
}

void TunePanel::PlayEffect(const char* sound, int ms) { libraries_.PlayEffect(state_.SoundSwitch, sound, ms, 1); }

// A selection outside its choices counts as the first one.
int TunePanel::CpuSelect() const { return state_.WorkingConfig.uiCpuSelect == 1 ? 1 : 0; }

int TunePanel::VoltSelect() const {
  const int v = state_.WorkingConfig.uiVoltSelect;
  return v == kVoltAgp || v == kVoltMemory ? v : kVoltCpu;
}

void TunePanel::FormCreate() {
  state_.AppliedConfig = state_.WorkingConfig;
  RefreshFromSetting();
  const OcApi& a = libraries_.Api();
  if (state_.Data.CpuInfo.RatioLocked != 0) {
    multiplierLocked_ = true;
    view_.LockMultiplier();
  }
  if (!a.OCAPI_GetWhirrInfo) return;
  std::int32_t target = 0, tolerance = 0;
  tagTuneConfig& w = state_.WorkingConfig;
  w.uiWhirrStstus = a.OCAPI_GetWhirrInfo(&target, &tolerance);
  if (w.uiWhirrStstus == 2) {
    w.uiTempIdx = target;
  } else if (w.uiWhirrStstus == 1) {
    if (a.OCAPI_EnableWhirr) a.OCAPI_EnableWhirr(1);
    w.uiWhirrStstus = a.OCAPI_GetWhirrInfo(&target, &tolerance);
    w.uiTempIdx = target;
  }
}

void TunePanel::FormShow() {
  PlayEffect(kSoundPopOut, 1000);
  ShowFanValues();
}

void TunePanel::FormClose() { PlayEffect(kSoundPopClose, 1000); }

void TunePanel::RefreshFromSetting() {
  const tagTuneConfig& a = state_.AppliedConfig;
  tagTuneConfig& w = state_.WorkingConfig;
  view_.SetRunFile(a.uiTestApPath);
  view_.SetPicture("imgOpt5", kOptUp);
  view_.SetPicture("imgOpt6", kOptUp);
  if (a.uiFanControlSelect == kFanManual) {
    view_.SetPicture("imgOpt6", kOptDn);
    view_.SetPicture("imgAddTemp", "imgAddDis");
    view_.SetPicture("imgMinTemp", "imgMinDis");
  } else {
    view_.SetPicture("imgOpt5", kOptDn);
    view_.SetPicture("imgAddFan", "imgAddDis");
    view_.SetPicture("imgMinFan", "imgMinDis");
  }
  ShowFanValues();
  view_.SetPicture("imgOpt0", kOptUp);
  view_.SetPicture("imgOpt1", kOptUp);
  view_.SetPicture(CpuSelect() == 1 ? "imgOpt1" : "imgOpt0", kOptDn);
  ShowCpuValue();
  for (const char* o : {"imgOpt2", "imgOpt3", "imgOpt4"}) view_.SetPicture(o, kOptUp);
  view_.SetPicture(VoltSelect() == kVoltAgp ? "imgOpt3" : VoltSelect() == kVoltMemory ? "imgOpt4" : "imgOpt2", kOptDn);
  ShowVoltValue();

  const OcApi& api = libraries_.Api();
  if (!api.OCAPI_GetWhirrInfo) return;
  const std::int32_t s = api.OCAPI_GetWhirrInfo(&w.WhirrTarget, &w.WhirrTolerance);
  if (s == 0) return;
  if (w.uiWhirrStstus == 0) {
    w.uiWhirrStstus = s;
    UpdateFanButtons(w.uiWhirrStstus == 2);
  } else if (w.uiWhirrStstus != s) {
    SwitchWhirr(w.uiWhirrStstus == 2);
  } else {
    UpdateFanButtons(w.uiWhirrStstus == 2);
  }
}

void TunePanel::ShowCpuValue() {
  const tagTuneConfig& w = state_.WorkingConfig;
  const FrontData& d = state_.Data;
  std::string text;
  if (CpuSelect() == 0) {
    if (state_.AutoFlags[0] && w.uiCpuExtFreqIdx == state_.DefaultConfig.uiCpuExtFreqIdx) {
      text = kAuto;
    } else {
      auto mhz = d.VcoMHz(w.uiCpuExtFreqIdx);
      text = mhz && d.CpuDivider ? FormatFloat(*mhz / static_cast<float>(d.CpuDivider), "0.00") : Blanks(kTuneCpuWidth);
    }
    view_.ShowLED("imgCPUFreq", text, kTuneCpuWidth);
    view_.ShowMHzMask(false);
  } else {
    if (state_.AutoFlags[1] && w.uiMultipilerIdx == state_.DefaultConfig.uiMultipilerIdx) {
      text = kAuto;
    } else {
      auto ratio = d.Ratio(w.uiMultipilerIdx);
      text = ratio ? IntToStr(*ratio) : Blanks(kTuneCpuWidth);
    }
    view_.ShowLED("imgCPUFreq", text, kTuneCpuWidth);
    view_.ShowMHzMask(true);
  }
}

void TunePanel::ShowVoltValue() {
  const tagTuneConfig& w = state_.WorkingConfig;
  const tagTuneConfig& def = state_.DefaultConfig;
  const FrontData& d = state_.Data;
  const int select = VoltSelect();
  const std::int32_t index = voltIndex(w, select), defaultIndex = voltIndex(def, select);
  const std::optional<TVoltageEntry> entry =
      select == kVoltAgp ? d.AgpVolt(index) : select == kVoltMemory ? d.MemVolt(index) : d.CpuVolt(index);
  std::string text;
  if (state_.AutoFlags[static_cast<std::size_t>(select)] && index == defaultIndex) {
    text = kAuto;
  } else {
    text = entry ? FormatFloat(*entry * 0.0001, "0.0000") : Blanks(kTuneVoltWidth);
  }
  view_.ShowLED("imgVolt", text, kTuneVoltWidth);
}

void TunePanel::ShowFanValues() {
  view_.ShowLED("imgAuto", IntToStr(state_.WorkingConfig.uiTempIdx), kTuneFanWidth);
  view_.ShowLED("imgManual", IntToStr(state_.WorkingConfig.uiFanSpeedGradeIdx), kTuneFanWidth);
}

void TunePanel::SetApplySkin(int skin) {
  applySkin_ = skin == kApplyChanged ? kApplyChanged : kApplyNormal;
  const std::string set = applySkin_ == kApplyChanged ? "_C" : "_A";
  for (const char* face : {"Up", "Ov", "Dn"}) view_.SetPicture(std::string("imgApy") + face, "imgApy" + std::string(face) + set);
  view_.SetPicture("imgApy", "imgApyUp");
}

void TunePanel::SwitchWhirr(bool on) {
  const OcApi& api = libraries_.Api();
  if (api.OCAPI_EnableWhirr) api.OCAPI_EnableWhirr(on ? 1 : 0);
  if (!on) {
    UpdateFanButtons(false);
    return;
  }
  timers_.sleep(100);
  tagTuneConfig& w = state_.WorkingConfig;
  if (api.OCAPI_GetWhirrInfo) w.uiWhirrStstus = api.OCAPI_GetWhirrInfo(&w.WhirrTarget, &w.WhirrTolerance);
  UpdateFanButtons(true);
}

void TunePanel::UpdateFanButtons(bool on) {
  if (on) return;
  if (state_.WorkingConfig.uiFanControlSelect == kFanAutomatic) {
    view_.SetPicture("imgAddTemp", "imgAddUp");
    view_.SetPicture("imgMinTemp", "imgMinUp");
  } else {
    view_.SetPicture("imgAddFan", "imgAddUp");
    view_.SetPicture("imgMinFan", "imgMinUp");
  }
}

void TunePanel::ShowFanGrade(int grade) {
  if (grade >= kMinGrade && grade <= kMaxGrade) state_.WorkingConfig.uiFanSpeedGradeIdx = grade;
  view_.ShowLED("imgManual", IntToStr(state_.WorkingConfig.uiFanSpeedGradeIdx), kTuneFanWidth);
}

void TunePanel::SetFanMode(int mode) {
  const bool automatic = mode == kFanAutomatic;
  view_.SetPicture("imgOpt5", automatic ? kOptDn : kOptUp);
  view_.SetPicture("imgOpt6", automatic ? kOptUp : kOptDn);
  view_.SetPicture("imgAddFan", automatic ? "imgAddDis" : "imgAddUp");
  view_.SetPicture("imgMinFan", automatic ? "imgMinDis" : "imgMinUp");
  view_.SetPicture("imgAddTemp", automatic ? "imgAddUp" : "imgAddDis");
  view_.SetPicture("imgMinTemp", automatic ? "imgMinUp" : "imgMinDis");
  state_.WorkingConfig.uiFanControlSelect = automatic ? kFanAutomatic : kFanManual;
}

bool TunePanel::Ignored(int tag, ButtonEvent event) const {
  const int mode = state_.WorkingConfig.uiFanControlSelect;
  if (mode == kFanAutomatic && (tag == kTagAddFan || tag == kTagMinFan)) return true;
  if (mode == kFanManual && (tag == kTagAddTemp || tag == kTagMinTemp)) return true;
  if (tag == kTagOpt0 + 1 && multiplierLocked_) return true;  // its handlers are gone
  // A press on the automatic option counts only once the fan state is known;
  // its release acts whatever the press was.
  if (tag == kTagOpt0 + 5 && event == ButtonEvent::Down && state_.WorkingConfig.uiWhirrStstus == 0) return true;
  return false;
}

std::pair<std::string, std::string> TunePanel::Pictures(int tag) const {
  if (option(tag)) return {};
  const std::string name = TuneControlName(tag);
  return {name, name.substr(0, 6)};
}

void TunePanel::Act(int tag) {
  static constexpr int kChanging[] = {0, 1, 3, 4, 5, 6, 8, 9, 21, 22};
  if (std::find(std::begin(kChanging), std::end(kChanging), tag) != std::end(kChanging)) SetApplySkin(kApplyChanged);
  // Only a selection that names a flag clears it.
  if (tag == kTagAddCpu || tag == kTagMinCpu) {
    const int s = state_.WorkingConfig.uiCpuSelect;
    if (s == 0 || s == 1) state_.AutoFlags[static_cast<std::size_t>(s)] = false;
  }
  if (tag == kTagAddVolt || tag == kTagMinVolt) {
    const int s = state_.WorkingConfig.uiVoltSelect;
    if (s >= kVoltCpu && s <= kVoltMemory) state_.AutoFlags[static_cast<std::size_t>(s)] = false;
  }
  switch (tag) {
    case kTagAddCpu: StepCpu(+1); break;
    case kTagMinCpu: StepCpu(-1); break;
    case kTagAddVolt: StepVolt(+1); break;
    case kTagMinVolt: StepVolt(-1); break;
    case kTagAddFan: case kTagAddTemp: StepFan(+1); break;
    case kTagMinFan: case kTagMinTemp: StepFan(-1); break;
    case kTagShoCpu: case kTagShoVolt: ShowList(tag); break;
    case kTagRun: RunTestProgram(); break;
    case kTagBwe: Browse(); break;
    case kTagApy: Apply(); break;
    default: break;
  }
  if (tag == kTagOpt0 + 5 && state_.WorkingConfig.uiWhirrStstus == 1) {
    state_.WorkingConfig.uiWhirrStstus = state_.AppliedConfig.uiWhirrStstus = 2;
  }
  if (tag == kTagOpt6 && state_.WorkingConfig.uiWhirrStstus == 2) {
    state_.WorkingConfig.uiWhirrStstus = state_.AppliedConfig.uiWhirrStstus = 1;
  }
  if (option(tag)) {
    PlayEffect(kSoundFocus, 500);
    Option(tag);
  } else {
    board_.Show(tag, ButtonFace::Up);
  }
}

void TunePanel::StepCpu(int delta) {
  PlayEffect(kSoundStep, 200);
  tagTuneConfig& w = state_.WorkingConfig;
  const FrontData& d = state_.Data;
  if (CpuSelect() == 0) {
    const std::int64_t last = static_cast<std::int64_t>(d.VcoTable ? d.VcoRowCount : 0) - 1;
    stepWithin(w.uiCpuExtFreqIdx, delta, 0, std::min<std::int64_t>(kMaxVcoRow, last));
  } else if (d.CpuInfo.RatioLocked == 0) {
    // Bounded by the ratios the table really holds as well as by the count.
    const std::int32_t count = std::min<std::int32_t>(w.uiMultipilerNum, d.RatioCount);
    stepWithin(w.uiMultipilerIdx, delta, 0, std::int64_t{count} - 1);
  }
  ShowCpuValue();
}

void TunePanel::StepVolt(int delta) {
  PlayEffect(kSoundStep, 200);
  const int select = VoltSelect();
  const std::int32_t top = select == kVoltCpu ? static_cast<std::int32_t>(kOcapiCpuVoltageCount) - 1 : 3;
  stepWithin(voltIndex(state_.WorkingConfig, select), delta, 0, top);
  ShowVoltValue();
}

void TunePanel::StepFan(int delta) {
  PlayEffect(kSoundStep, 200);
  tagTuneConfig& w = state_.WorkingConfig;
  if (w.uiFanControlSelect == kFanAutomatic) {
    stepWithin(w.uiTempIdx, delta, kMinTarget, kMaxTarget);
  } else if (w.uiFanControlSelect == kFanManual) {
    stepWithin(w.uiFanSpeedGradeIdx, delta, kMinGrade, kMaxGrade);
  }
  ShowFanValues();
}

void TunePanel::ShowList(int tag) {
  state_.ListFromTune = true;
  const auto [left, top] = view_.Position();
  const ControlRect button = view_.Rect(tag);
  const FrontData& d = state_.Data;
  const tagTuneConfig& w = state_.WorkingConfig;
  std::vector<std::string> rows = {kListAuto};
  int selected = 0;
  if (tag == kTagShoCpu && CpuSelect() == 0) {
    const std::int64_t count =
        std::min<std::int64_t>(state_.AppliedConfig.uiCpuExtFreqNum, d.VcoTable ? d.VcoRowCount : 0);
    for (std::int64_t i = 0; i < count; ++i) {
      auto mhz = d.VcoMHz(i);
      rows.push_back(mhz && d.CpuDivider ? FormatFloat(*mhz / static_cast<float>(d.CpuDivider), "0.00")
                                         : kListPlaceholder);
    }
    selected = state_.AutoFlags[0] ? 0 : w.uiCpuExtFreqIdx + 1;
  } else if (tag == kTagShoCpu) {
    const std::int32_t count = std::min<std::int32_t>(w.uiMultipilerNum, d.RatioCount);
    for (std::int32_t i = 0; i < count; ++i) rows.push_back(IntToStr(d.RatioTable[static_cast<std::size_t>(i)]));
    selected = state_.AutoFlags[1] ? 0 : w.uiMultipilerIdx + 1;
  } else {
    const int select = VoltSelect();
    const std::size_t count = select == kVoltCpu ? kOcapiCpuVoltageCount : 4;
    for (std::size_t i = 0; i < count; ++i) {
      const TVoltageEntry e = select == kVoltCpu ? d.CpuVoltList[i] : select == kVoltAgp ? d.AgpVoltList[i] : d.MemVoltList[i];
      rows.push_back(FormatFloat(e * 0.0001, "0.0000"));
    }
    selected = state_.AutoFlags[static_cast<std::size_t>(select)] ? 0 : voltIndex(w, select) + 1;
  }
  if (selected < 0 || static_cast<std::size_t>(selected) >= rows.size()) selected = -1;  // an index outside the list
  state_.ListKind = tag == kTagShoCpu ? 0 : 1;
  dialogs_.ChooseFromList(rows, selected, left + button.left - dialogs_.ListSmallBackgroundWidth(), top + button.top,
                          tag);
}

void TunePanel::RunTestProgram() {
  PlayEffect(kSoundPopOut, 1000);
  // A line that names no program, or a program that does not start, is
  // silent on screen; the machine's log keeps it. A blank line asks for
  // nothing.
  const std::string line = view_.RunFile();
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  const auto call = SplitCommandLine(line, [this](const std::string& name) { return view_.IsProgram(name); });
  if (!call) {
    view_.RecordFailedStart(line, "names no program of this machine");
    return;
  }
  std::string why;
  if (!view_.StartProgram(call->program, call->args, why))
    view_.RecordFailedStart(line, why.empty() ? "could not be started" : why);
}

void TunePanel::Browse() {
  PlayEffect(kSoundPopOut, 1000);
  if (auto chosen = view_.BrowseProgram()) view_.SetRunFile(*chosen);
}

void TunePanel::Apply() {
  PlayEffect(kSoundPopOut, 1000);
  const auto [left, top] = view_.Position();
  const ControlRect apply = view_.Rect(kTagApy);
  const int confirmLeft = left + apply.left + apply.width / 2 - dialogs_.ConfirmBackgroundWidth() / 2;
  const int confirmTop = top + view_.Height() - dialogs_.ConfirmHeight() + 15;
  state_.ConfirmText1 = Texts.askApply;
  state_.ConfirmText2.clear();
  if (dialogs_.Confirm(confirmLeft, confirmTop, kConfirmOkCancel) == kAnswerCancel) {
    view_.SetPicture("imgApy", "imgApyUp");
    return;
  }
  tagTuneConfig& w = state_.WorkingConfig;
  const OcApi& api = libraries_.Api();
  if (w.uiWhirrStstus != 0) SwitchWhirr(w.uiWhirrStstus == 2);
  // Only a target the panel offers (20 to 100 degrees) is sent: a stored
  // one outside that is held to it.
  w.uiTempIdx = std::clamp(w.uiTempIdx, kMinTarget, kMaxTarget);
  if (api.OCAPI_SetWhirrTarget) api.OCAPI_SetWhirrTarget(w.uiTempIdx);
  if (w.uiFanControlSelect == kFanManual) {
    view_.ShowLED("imgManual", IntToStr(w.uiFanSpeedGradeIdx), kTuneFanWidth);
  } else {
    view_.ShowLED("imgAuto", IntToStr(w.uiTempIdx), kTuneFanWidth);
  }
  auto param = BuildApplyParam(w, state_.Data);
  if (!param) {
    view_.ShowMessage(Texts.outOfRange);
    return;
  }
  if (!api.OCAPI_ApplyCheck || api.OCAPI_ApplyCheck(&*param) == 0) {
    ApplyLive(*param);
  } else {
    state_.ConfirmText1 = Texts.needsRestart;
    state_.ConfirmText2 = Texts.askRestart;
    switch (dialogs_.Confirm(confirmLeft, confirmTop, kConfirmYesNoCancel)) {
      case kAnswerYes: ApplyThroughBios(*param); break;
      case kAnswerNo: ApplyLive(*param); break;
      default: break;
    }
  }
  SetApplySkin(kApplyNormal);
  main_.LEDRefresh();
}

void TunePanel::ApplyThroughBios(const TApplyParam& param) {
  state_.AppliedConfig = state_.WorkingConfig;
  SaveSetting(exeFolder_, kKindCurrent, 0, state_.AppliedConfig);
  if (libraries_.Api().OCAPI_Apply) libraries_.Api().OCAPI_Apply(&param, 1);
  RestartSystem(power_);
}

void TunePanel::ApplyLive(const TApplyParam& param) {
  state_.AppliedConfig = state_.WorkingConfig;
  SaveSetting(exeFolder_, kKindNone, 0, state_.AppliedConfig);
  if (libraries_.Api().OCAPI_Apply) libraries_.Api().OCAPI_Apply(&param, 0);
  RefreshFromSetting();
  state_.SaveEnabled = true;
  main_.RefreshReadouts();
  state_.ManualApplied = true;
}

void TunePanel::Option(int tag) {
  if (tag == kTagOpt0 || tag == kTagOpt0 + 1) {
    view_.SetPicture("imgOpt0", tag == kTagOpt0 ? kOptDn : kOptUp);
    view_.SetPicture("imgOpt1", tag == kTagOpt0 ? kOptUp : kOptDn);
    state_.WorkingConfig.uiCpuSelect = tag - kFirstOption;
    ShowCpuValue();
  } else if (tag >= kTagOpt0 + 2 && tag <= kTagOpt0 + 4) {
    for (int t = kTagOpt0 + 2; t <= kTagOpt0 + 4; ++t) view_.SetPicture(TuneControlName(t), t == tag ? kOptDn : kOptUp);
    state_.WorkingConfig.uiVoltSelect = tag - kFirstOption;
    ShowVoltValue();
  } else if (tag == kTagOpt0 + 5) {
    SetFanMode(kFanAutomatic);
  } else if (tag == kTagOpt6) {
    SetFanMode(kFanManual);
  }
}

}  // namespace ferrox
