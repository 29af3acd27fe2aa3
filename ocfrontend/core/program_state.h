// The values the whole front end shares, as its windows know them: the CPU
// clock the worker reads, the AUTO flags, the preferences, the library data
// the main window copied, the three tuning settings, and the flags and
// answers that pass between the windows and their dialogs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "ocfrontend/core/auto_flags.h"
#include "ocfrontend/core/front_data.h"
#include "ocfrontend/core/tune_config.h"

namespace ferrox {

inline constexpr int kDefaultMonitorInterval = 3;  // seconds

struct ProgramState {
  std::atomic<std::uint32_t> CurCpuFreq{0};  // 10 kHz; written by the worker and RefreshReadouts
  AutoFlagSet AutoFlags{true, true, true, true, true};
  int SoundSwitch = 0;
  int MonitorInterval = kDefaultMonitorInterval;

  FrontData Data;
  tagTuneConfig WorkingConfig;  // being edited
  tagTuneConfig AppliedConfig;  // last applied or saved
  tagTuneConfig DefaultConfig;  // the "Default" indexes AUTO stands for

  bool InteractiveStart = false;  // started without an argument
  bool ManualApplied = false;     // the tuning panel applied a setting live
  bool SaveEnabled = false;       // the working setting changed since a preset or a save
  bool ListFromTune = false;      // the value chooser was opened by the tuning panel
  bool TunePanelShown = false;

  // The preset buttons: the preselected rows of the two preset lists and
  // the user preset in force (-1 for none).
  int PerfListRow = 0;
  int SilentListRow = 0;
  std::array<bool, 3> PresetValid{};  // "Preset" + n + "Valid", as UpdatePresetButtons last read them
  int CurrentUserPreset = 1;
  bool PresetSaved = false;

  // The confirmation dialog's question and answer, the value chooser's kind
  // and chosen row.
  std::string ConfirmText1, ConfirmText2;
  int ConfirmResult = 0;
  int ListKind = 0;
  int ListResult = -1;
};

}  // namespace ferrox

namespace ferrox {

// SetListSelection: the preset list rows a stored setting preselects.
inline void SetListSelection(ProgramState& state, int kind, int n) {
  state.SilentListRow = kind == kKindSilent ? n : 0;
  state.PerfListRow = kind == kKindPerformance ? n : 0;
}

}  // namespace ferrox
