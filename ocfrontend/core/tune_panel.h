// The tuning panel's logic: it edits WorkingConfig (the CPU value as a VCO
// row or a multiplier, one of three voltages, the fan's automatic target or
// manual grade, the test program) and applies it, live or through the BIOS
// settings and a restart. Its buttons are dispatched by Tag; every table it
// reads is bounded by the table's real size, and an index outside it shows
// a placeholder and is kept as it is.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ocfrontend/core/button_board.h"
#include "ocfrontend/core/dialogs.h"
#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/power_control.h"
#include "ocfrontend/core/program_state.h"
#include "ocfrontend/core/timer.h"

namespace ferrox {

// The panel's buttons by Tag.
inline constexpr int kTagAddCpu = 0, kTagAddVolt = 1, kTagAddFan = 3, kTagAddTemp = 4;
inline constexpr int kTagMinCpu = 5, kTagMinVolt = 6, kTagMinFan = 8, kTagMinTemp = 9;
inline constexpr int kTagShoCpu = 10, kTagShoVolt = 11, kTagRun = 13, kTagBwe = 14, kTagApy = 15;
inline constexpr int kTagOpt0 = 16, kTagOpt6 = 22;

struct TuneControl {
  const char* name;
  int tag;
};
inline constexpr TuneControl kTuneControls[] = {
    {"imgAddCPU", kTagAddCpu},   {"imgMinCPU", kTagMinCpu},   {"imgAddVolt", kTagAddVolt}, {"imgMinVolt", kTagMinVolt},
    {"imgAddFan", kTagAddFan},   {"imgMinFan", kTagMinFan},   {"imgAddTemp", kTagAddTemp}, {"imgMinTemp", kTagMinTemp},
    {"imgShoCPU", kTagShoCpu},   {"imgShoVolt", kTagShoVolt}, {"imgRun", kTagRun},         {"imgBwe", kTagBwe},
    {"imgApy", kTagApy},         {"imgOpt0", 16},             {"imgOpt1", 17},             {"imgOpt2", 18},
    {"imgOpt3", 19},             {"imgOpt4", 20},             {"imgOpt5", 21},             {"imgOpt6", 22},
};
const char* TuneControlName(int tag);

// The value groups.
inline constexpr int kTuneCpuWidth = 6;   // imgCPUFreq
inline constexpr int kTuneVoltWidth = 6;  // imgVolt
inline constexpr int kTuneFanWidth = 3;   // imgAuto, imgManual
inline constexpr int kMaxVcoRow = 884;
inline constexpr int kMinTarget = 20, kMaxTarget = 100;
inline constexpr int kMinGrade = 7, kMaxGrade = 15;
inline constexpr int kApplyNormal = 0, kApplyChanged = 1;

struct TuneTexts {
  std::string askApply = "Do you want to apply current setting?";
  std::string needsRestart = "It needs a system restart.";
  std::string askRestart = "Do you want to restart the system ?";
  std::string outOfRange = "The setting holds a value outside its range. Nothing was applied.";
};

struct ControlRect {
  int left = 0, top = 0, width = 0, height = 0;
};

class TuneView : public ButtonView {
 public:
  // A value group, with the panel's glyphs (digits and AUTO).
  virtual void ShowLED(const std::string& prefix, const std::string& text, int width) = 0;
  // The dimmed unit over the printed MHz.
  virtual void ShowMHzMask(bool shown) = 0;
  virtual void SetRunFile(const std::string& text) = 0;
  virtual std::string RunFile() const = 0;
  // The multiplier option takes no mouse, and its label is greyed.
  virtual void LockMultiplier() = 0;
  // The open dialog; the chosen file, or nothing.
  virtual std::optional<std::string> BrowseProgram() = 0;
  // Whether a program name of a command line names a program that can be
  // started.
  virtual bool IsProgram(const std::string& name) const = 0;
  // Starts a program with its arguments (never through a shell); false,
  // with the reason in `why` where it is known, when it cannot be started.
  virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args, std::string& why) = 0;
  // A test program's command line that started nothing, and why: kept in
  // the machine's log, nothing on screen.
  virtual void RecordFailedStart(const std::string& line, const std::string& why) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual ControlRect Rect(int tag) const = 0;
  virtual std::pair<int, int> Position() const = 0;
  virtual int Height() const = 0;
};

class TunePanel {
 public:
  TunePanel(ProgramState& state, FerroxLibraries& libraries, TimerFactory& timers, TuneView& view, Dialogs& dialogs,
            PowerControl& power, FerroxMain& main, std::filesystem::path exeFolder);

  TuneTexts Texts;

  void FormCreate();
  void FormShow();
  void FormClose();

  void RefreshFromSetting();
  void ShowCpuValue();
  void ShowVoltValue();
  void ShowFanValues();
  void SetApplySkin(int skin);
  int ApplySkin() const { return applySkin_; }
  void SwitchWhirr(bool on);
  void UpdateFanButtons(bool on);
  void ShowFanGrade(int grade);
  void SetFanMode(int mode);

  // The mouse on the control with this Tag.
  void Mouse(int tag, ButtonEvent event, bool inside) { board_.Mouse(tag, event, inside); }
  bool MultiplierLocked() const { return multiplierLocked_; }

 private:
  bool Ignored(int tag, ButtonEvent event) const;
  std::pair<std::string, std::string> Pictures(int tag) const;
  void Act(int tag);
  void StepCpu(int delta);
  void StepVolt(int delta);
  void StepFan(int delta);
  void ShowList(int tag);
  void RunTestProgram();
  void Browse();
  void Apply();
  void ApplyLive(const TApplyParam& param);
  void ApplyThroughBios(const TApplyParam& param);
  void Option(int tag);
  void PlayEffect(const char* sound, int ms);
  int CpuSelect() const;
  int VoltSelect() const;

  ProgramState& state_;
  FerroxLibraries& libraries_;
  TimerFactory& timers_;
  TuneView& view_;
  Dialogs& dialogs_;
  PowerControl& power_;
  FerroxMain& main_;
  std::filesystem::path exeFolder_;
  ButtonBoard board_;
  int applySkin_ = kApplyNormal;
  bool multiplierLocked_ = false;
};

}  // namespace ferrox
