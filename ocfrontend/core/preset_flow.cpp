/*
 * Runs the main window's buttons and puts presets in force. Act sends a button's tag to its
 * action; the preset actions ask first and end in ApplyOrAskRestart, which goes through
 * ApplyPresetNow or through ApplyThroughBios. Both load the preset's record into WorkingConfig,
 * copy it to AppliedConfig and store it. UpdatePresetButtons rebuilds the buttons from the
 * configuration file and fills the state that Ignored reads. tune_ is null until SetTunePanel is
 * called, so each use tests it.
 */
#include "ocfrontend/core/preset_flow.h"

#include <algorithm>

#include "ocfrontend/core/config_file.h"
#include "ocfrontend/core/sounds.h"

namespace ferrox {

namespace {

struct MainButton {
  const char* name;
  int tag;
};
constexpr MainButton kButtons[] = {
    {"imgDef", 1},   {"imgGame", 2}, {"imgQuiet", 3}, {"img1", 4},   {"img2", 5},      {"img3", 6}, {"imgSave", 7},
    {"imgClose", 8}, {"imgMin", 9},  {"imgHelp", 10}, {"imgWeb", 11}, {"imgPrefer", 12}, {"imgT", 13},
};

// Where the dialogs open, from the main window's position.
constexpr int kConfirmX = 260, kConfirmY = 270;
constexpr int kSaveX = 360, kSaveY = 260;
constexpr int kListBelowButton = 10;
constexpr int kPreferBelowButton = 20;

// kTagUser1 is 4, so tags 4, 5 and 6 are user presets 1, 2 and 3.
bool isUserTag(int tag) { return tag >= kTagUser1 && tag < kTagUser1 + 3; }

}  // namespace

// A tag without a button gives an empty name, not null, so the result can go straight into a
// std::string.
const char* MainButtonName(int tag) {
  if (tag == kTagExpand) return "imgExpand";
  for (const MainButton& b : kButtons)
    if (b.tag == tag) return b.name;
  return "";
}

// The state, libraries, view, dialogs, power control, main window and texts are held by reference
// and must outlive this object. The board's callbacks capture this, so the object must stay where
// it was built.
PresetFlow::PresetFlow(ProgramState& state, FerroxLibraries& libraries, PresetView& view, Dialogs& dialogs,
                       PowerControl& power, FerroxMain& main, const FerroxTexts& texts, std::filesystem::path exeFolder)
    : state_(state),
      libraries_(libraries),
      view_(view),
      dialogs_(dialogs),
      power_(power),
      main_(main),
      texts_(texts),
      exeFolder_(std::move(exeFolder)),
      board_(view, {[this](int tag, ButtonEvent e) { return Ignored(tag, e); },
                    [this](int tag) { return Pictures(tag); }, [this](int tag) { Act(tag); }}) {}

void PresetFlow::PlayEffect(const char* sound, int ms) { libraries_.PlayEffect(state_.SoundSwitch, sound, ms, 1); }

void PresetFlow::ShowFanGrade(int grade) {
  if (tune_) tune_->ShowFanGrade(grade);
}

// True means the event is dropped. The answer rests on OcType, PresetValid and CurrentUserPreset
// as UpdatePresetButtons or a later action left them, not on the file.
bool PresetFlow::Ignored(int tag, ButtonEvent event) const {
  // A current performance or silent preset takes no hover or press, but a
  // release still opens its list, so another row of it can be chosen.
  if ((tag == kTagPerformance || tag == kTagSilent) && event == ButtonEvent::Up) return false;
  const int type = state_.Data.OcType;
  switch (tag) {
    case kTagDefault: return type == kKindDefault;
    case kTagPerformance: return type == kKindPerformance;
    case kTagSilent: return type == kKindSilent;
    case kTagSave: return !state_.SaveEnabled;
    default: break;
  }
  if (isUserTag(tag)) {
    // Tag 5 gives n = 2 and reads PresetValid[1]: presets count from 1, the array from 0.
    const int n = tag - kTagUser1 + 1;
    return !state_.PresetValid[static_cast<std::size_t>(n - 1)] || state_.CurrentUserPreset == n;
  }
  return false;
}

// The toggle stays the control imgExpand but takes its pictures from imgBack while the panel is
// shown. For the other buttons both names are the same.
std::pair<std::string, std::string> PresetFlow::Pictures(int tag) const {
  if (tag == kTagExpand) return {"imgExpand", state_.TunePanelShown ? "imgBack" : "imgExpand"};
  const std::string name = MainButtonName(tag);
  return {name, name};
}

void PresetFlow::UpdatePresetButtons() {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
  FrontData& d = state_.Data;
  d.OcType = ReadInt32(ini, kOcSection, "OcType", kKindNone);
  d.OcIndex = ReadInt32(ini, kOcSection, "OcIndex", 0);
  // All three go to "Up" first, so the "Se" picture set further down marks only the current one.
  for (const char* b : {"imgDef", "imgQuiet", "imgGame"}) view_.SetPicture(b, std::string(b) + "Up");
  for (int n = 1; n <= 3; ++n) {
    const bool valid = ReadInt32(ini, kOcSection, "Preset" + std::to_string(n) + "Valid", 0) != 0;
    state_.PresetValid[static_cast<std::size_t>(n - 1)] = valid;
    const std::string name = "img" + std::to_string(n);
    view_.SetPicture(name, name + (valid ? "Up" : "Dis"));
  }
  view_.SetPicture("imgSave", state_.SaveEnabled ? "imgSaveUp" : "imgSaveDis");
  // Stays -1 for the other kinds, and also for a user kind whose stored index lies outside 1 to 3.
  state_.CurrentUserPreset = -1;
  switch (d.OcType) {
    case kKindDefault: view_.SetPicture("imgDef", "imgDefSe"); break;
    case kKindSilent: view_.SetPicture("imgQuiet", "imgQuietSe"); break;
    case kKindPerformance: view_.SetPicture("imgGame", "imgGameSe"); break;
    case kKindUser:
      if (d.OcIndex >= 1 && d.OcIndex <= 3) {
        const std::string name = "img" + std::to_string(d.OcIndex);
        view_.SetPicture(name, name + "Se");
        state_.CurrentUserPreset = d.OcIndex;
      }
      break;
    default: break;
  }
}

void PresetFlow::Act(int tag) {
  switch (tag) {
    case kTagDefault: ApplyDefault(); break;
    case kTagPerformance: case kTagSilent: ChooseFromPresetList(tag); break;
    case kTagSave: SavePreset(); break;
    case kTagClose:
      PlayEffect(kSoundClose, 500);
      view_.Terminate();
      break;
    case kTagMinimize:
      PlayEffect(kSoundMinimize, 500);
      view_.MinimizeToTray();
      break;
    case kTagHelp:
      PlayEffect(kSoundPopOut, 1000);
      view_.ShellOpen((exeFolder_ / kManualPage).string());
      break;
    case kTagWeb:
      PlayEffect(kSoundPopOut, 1000);
      view_.ShellOpen(kWebAddress);
      break;
    case kTagPrefer: Preference(); break;
    case kTagTune: ToggleTunePanel(false); break;
    // Returns at once because ToggleTunePanel has already set this control's picture.
    case kTagExpand: ToggleTunePanel(true); return;
    default:
      if (isUserTag(tag)) ChooseUserPreset(tag - kTagUser1 + 1);
      break;
  }
  // Tags 8 to 13 have no lasting state to show, so they go back to "Up" after acting. The preset
  // and save buttons are left out, as their pictures depend on the setting.
  if (tag >= kTagClose && tag <= kTagTune) board_.Show(tag, ButtonFace::Up);
}

// Confirm takes only a place and a mode, so the two texts must be in the state before it is
// called.
int PresetFlow::Ask(int mode, const std::string& first, const std::string& second) {
  const auto [left, top] = view_.Position();
  state_.ConfirmText1 = first;
  state_.ConfirmText2 = second;
  return dialogs_.Confirm(left + kConfirmX, top + kConfirmY, mode);
}

void PresetFlow::ApplyDefault() {
  PlayEffect(kSoundPopOut, 1000);
  if (Ask(kConfirmOkCancel, texts_.askDefault, "") == kAnswerCancel) {
    UpdatePresetButtons();
    return;
  }
  // Nothing has changed when the restart question is cancelled, so only the picture of the pressed
  // button is put back.
  ApplyOrAskRestart(kKindDefault, 0, [this] { view_.SetPicture("imgDef", "imgDefUp"); });
}

void PresetFlow::ChooseFromPresetList(int tag) {
  const int kind = tag == kTagPerformance ? kKindPerformance : kKindSilent;
  const FrontData& d = state_.Data;
  const int count = kind == kKindPerformance ? d.PerfPresetCount : d.SilentPresetCount;
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) rows.push_back(d.PresetName(kind, i));
  const auto [left, top] = view_.Position();
  const ControlRect button = view_.Rect(MainButtonName(tag));
  // This is kListKindPreset: ApplyListChoice then records the row in ListResult and leaves the
  // working record and the AUTO flags alone.
  state_.ListKind = 2;
  const int selected = kind == kKindPerformance ? state_.PerfListRow : state_.SilentListRow;
  // A remembered row the list does not hold is passed as -1, no selection: with 4 rows, 3 is kept
  // and 4 becomes -1.
  int chosen = dialogs_.ChooseFromList(rows, selected >= 0 && selected < count ? selected : -1, left + button.left,
                                       top + button.top + button.height + kListBelowButton, tag);
  if (chosen < 0 || chosen >= count) {  // no row taken (or none the list held)
    UpdatePresetButtons();
    return;
  }
  const std::string& ask = kind == kKindPerformance ? texts_.askPerformance : texts_.askSilent;
  if (Ask(kConfirmOkCancel, ask, rows[static_cast<std::size_t>(chosen)]) == kAnswerCancel) {
    UpdatePresetButtons();
    return;
  }
  ApplyOrAskRestart(kind, chosen, [this] { UpdatePresetButtons(); });
}

// n counts from 1 and goes to the library unchanged; it also names the picture, img2 for 2.
void PresetFlow::ChooseUserPreset(int n) {
  PlayEffect(kSoundPopOut, 1000);
  if (Ask(kConfirmOkCancel, texts_.askUserPreset + std::to_string(n) + "?", "") == kAnswerCancel) {
    UpdatePresetButtons();
    return;
  }
  const bool live = ApplyOrAskRestart(kKindUser, n, [this, n] {
    const std::string name = "img" + std::to_string(n);
    view_.SetPicture(name, name + "Up");
  });
  if (live) state_.CurrentUserPreset = n;
}

bool PresetFlow::NeedsRestart(int kind, int n) const {
  const OcApi& api = libraries_.Api();
  // Without the library's check the answer is no, and the preset is applied live with no question.
  return api.OCAPI_ApplyPresetCheck && api.OCAPI_ApplyPresetCheck(kind, n) != 0;
}

bool PresetFlow::ApplyOrAskRestart(int kind, int n, const std::function<void()>& cancelled) {
  if (!NeedsRestart(kind, n)) {
    ApplyPresetNow(kind, n);
    return true;
  }
  switch (Ask(kConfirmYesNoCancel, texts_.needsRestart, texts_.askRestart)) {
    case kAnswerYes: ApplyThroughBios(kind, n); break;
    case kAnswerNo: ApplyPresetNow(kind, n); break;
    // Any answer but Yes or No lands here, before anything was applied or stored.
    default: cancelled(); break;
  }
  return false;
}

void PresetFlow::ApplyThroughBios(int kind, int n) {
  // The new preset's own values are what is stored for it and in force
  // after the restart: read them first, so that storing the setting never
  // writes the previous one into the preset's section.
  state_.WorkingConfig = LoadSetting(exeFolder_, kind, n);
  state_.AppliedConfig = state_.WorkingConfig;
  SaveSetting(exeFolder_, kind, n, state_.AppliedConfig);
  // The last argument tells the two routes apart: 1 here, 0 for a live apply.
  if (libraries_.Api().OCAPI_ApplyPreset) libraries_.Api().OCAPI_ApplyPreset(kind, n, 1);
  // Comes last, because the setting must be stored and handed to the library before the machine
  // goes down.
  RestartSystem(power_);
}

void PresetFlow::SendGrade(std::int32_t grade) {
  // Only a grade the chip has (0 to 15) is sent.
  const std::int32_t held = std::clamp(grade, 0, 15);
  // A grade of 20 goes out as 15 and -3 as 0. Unclamped, the cast to 8 bits would turn 256 into 0.
  if (libraries_.Api().OCAPI_SetCpuFanSpeedGrade) libraries_.Api().OCAPI_SetCpuFanSpeedGrade(static_cast<std::uint8_t>(held));
}

// The order matters: the library applies the preset, the stored record is loaded, the whirr status
// is read into it, and only then is it copied to AppliedConfig and saved. Copying earlier would
// store the status from before the switch.
void PresetFlow::ApplyPresetNow(int kind, int n) {
  const OcApi& api = libraries_.Api();
  if (api.OCAPI_ApplyPreset) api.OCAPI_ApplyPreset(kind, n, 0);
  tagTuneConfig& w = state_.WorkingConfig;
  w = LoadSetting(exeFolder_, kind, n);
  std::int32_t target = 0, tolerance = 0;
  // Each call also refreshes target and tolerance. Without the library's entry the status is 0 and
  // both stay 0, so neither switch below is made.
  auto whirr = [&] { return api.OCAPI_GetWhirrInfo ? api.OCAPI_GetWhirrInfo(&target, &tolerance) : 0; };
  if (kind == kKindSilent || kind == kKindPerformance) {
    w.uiWhirrStstus = whirr();
    if (w.uiWhirrStstus == 2) {
      if (tune_) tune_->SwitchWhirr(false);
      // Read again so that the record holds what the library reports after the switch, not the 2
      // that led to it.
      w.uiWhirrStstus = whirr();
    }
    SendGrade(w.uiFanSpeedGradeIdx);
    if (tune_) {
      tune_->ShowFanGrade(w.uiFanSpeedGradeIdx);
      tune_->SetFanMode(w.uiFanControlSelect);
    }
  } else if (kind == kKindDefault) {
    w.uiWhirrStstus = whirr();
    // The reverse of the silent and performance case: status 1 leads to switching on, where 2 led
    // to switching off there.
    if (w.uiWhirrStstus == 1) {
      if (tune_) tune_->SwitchWhirr(true);
      w.uiWhirrStstus = whirr();
    }
    // target comes from the latest whirr call, so after a switch it is the value read behind it.
    w.uiTempIdx = target;
    if (tune_) tune_->SetFanMode(w.uiFanControlSelect);
  }
  // This already refreshes the tuning panel, but before the list selection and AppliedConfig are
  // set; the refresh at the end shows the finished state.
  SetListFlagsByType(kind);
  SetListSelection(state_, kind, n);
  state_.AppliedConfig = w;
  SaveSetting(exeFolder_, kind, n, state_.AppliedConfig);
  // What is in force now is a stored preset, so there is nothing left to save.
  state_.SaveEnabled = false;
  main_.RefreshReadouts();
  if (tune_) tune_->RefreshFromSetting();
}

// Default sets all lists to AUTO and the other presets clear the flags; kKindNone leaves them as
// they are.
void PresetFlow::SetListFlagsByType(int kind) {
  if (kind == kKindDefault) {
    SetListFlags(true);
  } else if (kind != kKindNone) {
    SetListFlags(false);
  }
}

void PresetFlow::SetListFlags(bool value) {
  state_.AutoFlags.fill(value);
  if (tune_) tune_->RefreshFromSetting();
}

bool PresetFlow::KnownPreset(int kind, int n) const {
  switch (kind) {
    case kKindDefault: return true;
    case kKindSilent: return n >= 0 && n < state_.Data.SilentPresetCount;
    case kKindPerformance: return n >= 0 && n < state_.Data.PerfPresetCount;
    // User presets count from 1 and the listed ones from 0: with 3 silent presets, silent row 0 is
    // known, while user preset 0 is not.
    case kKindUser: return n >= 1 && n <= 3;
    default: return false;
  }
}

void PresetFlow::ReapplyStoredSetting() {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder_);
  // A missing entry counts as Default here but as kKindNone in UpdatePresetButtons, so a file
  // without a stored kind still gets Default applied, though no button is marked by it.
  const int type = ReadInt32(ini, kOcSection, "OcType", kKindDefault);
  const int index = ReadInt32(ini, kOcSection, "OcIndex", 1);
  SetListFlagsByType(type);
  const OcApi& api = libraries_.Api();
  // A stored kind or row the library does not have is not sent to it.
  const bool known = type == kKindCurrent || type == kKindNone || KnownPreset(type, index);
  if (type == kKindCurrent) {
    main_.ApplyWorkingRecord();
  } else if (type == kKindNone || !known) {
    // a live tuning that was not saved, or nothing the library has: nothing to apply
  } else if (state_.InteractiveStart) {
    // Only the library is told: no record is loaded or stored, and no restart is asked for.
    if (api.OCAPI_ApplyPreset) api.OCAPI_ApplyPreset(type, index, 0);
  } else if (NeedsRestart(type, index)) {
    // Yes and No only; a close without an answer counts as No, which
    // applies the setting live as every start does.
    if (Ask(kConfirmYesNo, texts_.needsRestart, texts_.askRestart) == kAnswerYes) {
      ApplyThroughBios(type, index);
    } else {
      ApplyPresetNow(type, index);
    }
  } else {
    ApplyPresetNow(type, index);
  }
  // Runs after whichever branch was taken, so the fan grade is sent again even where
  // ApplyPresetNow has just done it, and also where that method was not called.
  if (type == kKindPerformance && known) {
    tagTuneConfig& w = state_.WorkingConfig;
    // Calls the library directly, so status 2 is dealt with even without a tuning panel;
    // ApplyPresetNow can switch only through tune_.
    if (w.uiWhirrStstus == 2 && api.OCAPI_EnableWhirr) w.uiWhirrStstus = api.OCAPI_EnableWhirr(0);
    SendGrade(w.uiFanSpeedGradeIdx);
    if (tune_) tune_->ShowFanGrade(w.uiFanSpeedGradeIdx);
  }
  main_.RefreshReadouts();
}

void PresetFlow::SavePreset() {
  const auto [left, top] = view_.Position();
  dialogs_.Save(left + kSaveX, top + kSaveY);
  // Read after the dialog has returned, so that a slot chosen in it counts.
  const int slot = state_.CurrentUserPreset;
  if (!state_.PresetSaved || slot < 1 || slot > 3) {
    view_.SetPicture("imgSave", "imgSaveUp");
    return;
  }
  main_.ShowPresetHints();
  const OcApi& api = libraries_.Api();
  if (api.OCAPI_SaveCurrentOcParameters) api.OCAPI_SaveCurrentOcParameters(kKindUser, slot);
  // Must be cleared before UpdatePresetButtons below, which draws imgSave from it.
  state_.SaveEnabled = false;
  view_.SetPicture("imgSave", "imgSaveDis");
  state_.AppliedConfig = state_.WorkingConfig;
  SaveSetting(exeFolder_, kKindUser, slot, state_.AppliedConfig);
  // Comes after SaveSetting because it reads the file again and rebuilds CurrentUserPreset from
  // it.
  UpdatePresetButtons();
}

void PresetFlow::Preference() {
  const auto [left, top] = view_.Position();
  const ControlRect button = view_.Rect("imgPrefer");
  // Centres the dialog on the button's left edge: with the button at 400 and a background 300
  // wide, it opens 250 right of the window's left.
  dialogs_.Prefer(left + button.left - dialogs_.PreferBackgroundWidth() / 2, top + button.top + kPreferBelowButton);
  // Passed on after each visit to the dialog, changed or not.
  main_.SetMonitorInterval(state_.MonitorInterval);
}

void PresetFlow::ToggleTunePanel(bool fromExpand) {
  view_.SetEnabled(fromExpand ? "imgExpand" : "imgT", false);
  // Flipped first: the hint and the branch below go by the new state.
  state_.TunePanelShown = !state_.TunePanelShown;
  const std::string& hint = state_.TunePanelShown ? texts_.tuneOpenHint : texts_.tuneClosedHint;
  if (state_.TunePanelShown) {
    const auto [left, top] = view_.Position();
    dialogs_.ShowTunePanel(left + kTuneOffsetX, top + kTuneOffsetY);
    view_.SetPicture("imgExpand", "imgBackUp");
  } else {
    dialogs_.FadeOutTunePanel();
    view_.SetPicture("imgExpand", "imgExpandUp");
  }
  // Both controls toggle the same panel, so both carry the same hint whichever was used.
  view_.SetHint("imgExpand", hint);
  view_.SetHint("imgT", hint);
}

}  // namespace ferrox
