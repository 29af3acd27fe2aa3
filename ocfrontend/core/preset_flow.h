// The main window's buttons and the preset flow: which presses each button
// ignores, what the preset buttons show, the actions of the 13 Tags and of
// the small panel toggle, applying a preset live or through the BIOS
// settings and a restart, and re-applying the stored setting at the first
// monitor tick and after a resume. It is the main window's SettingFlow.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "ocfrontend/core/button_board.h"
#include "ocfrontend/core/dialogs.h"
#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/power_control.h"
#include "ocfrontend/core/program_state.h"
#include "ocfrontend/core/tune_panel.h"

namespace ferrox {

// The texts of the main window that are not captions or hints.
struct FerroxTexts {
  std::string tuneClosedHint = "Display Tuning panel";
  std::string tuneOpenHint = "Shrink Tuning panel";
  std::string askDefault = "Do you want to change the setting to preset Default?";
  std::string needsRestart = "It needs a system restart.";
  std::string askRestart = "Do you want to restart the system ?";
  std::string askPerformance = "Do you want to change the setting to preset Performance :";
  std::string askSilent = "Do you want to change the setting to preset Silent :";
  std::string askUserPreset = "Are you sure to change the setting to preset ";
  std::string notSupported = "This Application does not support this model.";
  std::string closeNow = "It will close right now!!";
  std::string biosTooOld = "The BIOS version is too old, please update greater than $Ver.";
  std::string cannotOpen = "Nothing on this machine could open it (a web browser or a program for web pages is needed):";
};

// The main window's buttons by Tag; the panel toggle imgExpand has no Tag
// of its own and is routed as kTagExpand.
inline constexpr int kTagDefault = 1, kTagPerformance = 2, kTagSilent = 3, kTagUser1 = 4, kTagSave = 7;
inline constexpr int kTagClose = 8, kTagMinimize = 9, kTagHelp = 10, kTagWeb = 11, kTagPrefer = 12, kTagTune = 13;
inline constexpr int kTagExpand = 100;
const char* MainButtonName(int tag);

// The maker's web page the web button opens.
inline constexpr const char* kWebAddress = "https://veltro.example/";
inline constexpr const char* kManualPage = "manual/index.htm";

class PresetView : public ButtonView {
 public:
  virtual void SetHint(const std::string& control, const std::string& hint) = 0;
  virtual void SetEnabled(const std::string& control, bool enabled) = 0;
  virtual ControlRect Rect(const std::string& control) const = 0;
  virtual std::pair<int, int> Position() const = 0;
  // Minimised into the tray, with no taskbar button.
  virtual void MinimizeToTray() = 0;
  virtual void Terminate() = 0;
  // The shell's "open" verb; its result is not looked at.
  virtual void ShellOpen(const std::string& target) = 0;
};

class PresetFlow : public SettingFlow {
 public:
  PresetFlow(ProgramState& state, FerroxLibraries& libraries, PresetView& view, Dialogs& dialogs, PowerControl& power,
             FerroxMain& main, const FerroxTexts& texts, std::filesystem::path exeFolder);

  void SetTunePanel(TunePanel* tune) { tune_ = tune; }

  // SettingFlow
  void UpdatePresetButtons() override;
  void ReapplyStoredSetting() override;
  void ShowFanGrade(int grade) override;

  void Mouse(int tag, ButtonEvent event, bool inside) { board_.Mouse(tag, event, inside); }

  void ChooseUserPreset(int n);
  void ApplyPresetNow(int kind, int n);
  void SetListFlagsByType(int kind);
  void SetListFlags(bool value);
  // A preset the library has: Default, a silent or performance row it
  // listed, user preset 1 to 3.
  bool KnownPreset(int kind, int n) const;

 private:
  bool Ignored(int tag, ButtonEvent event) const;
  std::pair<std::string, std::string> Pictures(int tag) const;
  void Act(int tag);
  void ApplyDefault();
  void ChooseFromPresetList(int tag);
  void SavePreset();
  void Preference();
  void ToggleTunePanel(bool fromExpand);
  int Ask(int mode, const std::string& first, const std::string& second);
  // The preset is applied through the BIOS settings and a restart.
  bool NeedsRestart(int kind, int n) const;
  // Applies the preset live, or, when it needs a restart, asks first: Yes
  // applies through the BIOS and restarts, No applies live, Cancel runs
  // `cancelled`. True when it applied live without asking.
  bool ApplyOrAskRestart(int kind, int n, const std::function<void()>& cancelled);
  void ApplyThroughBios(int kind, int n);
  void SendGrade(std::int32_t grade);
  void PlayEffect(const char* sound, int ms);

  ProgramState& state_;
  FerroxLibraries& libraries_;
  PresetView& view_;
  Dialogs& dialogs_;
  PowerControl& power_;
  FerroxMain& main_;
  const FerroxTexts& texts_;
  std::filesystem::path exeFolder_;
  TunePanel* tune_ = nullptr;
  ButtonBoard board_;
};

}  // namespace ferrox
