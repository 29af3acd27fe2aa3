// Recording stand-ins for the windows and dialogs of the front end's core
// logic: each call goes into the shared trace (fake_loader.h) as a "view",
// "tune", "main", "dialog" or "power" line, and the dialogs answer what the
// test scripted.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ocfrontend/core/dialogs.h"
#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/core/power_control.h"
#include "ocfrontend/core/preset_flow.h"
#include "ocfrontend/core/tune_panel.h"
#include "ocfrontend/tests/support/fake_loader.h"

namespace ferrox::testing {

// The window: every call goes into the trace, the digit groups' last texts
// are kept.
class RecordingView : public FerroxMainView {
 public:
  // The trace line carries just the prefix and the text. The width and the list character go into
  // maps under the same prefix, so a test that cares about them looks there. A later call for a
  // prefix overwrites the earlier one, while the trace keeps both.
  void ShowLED(const std::string& prefix, const std::string& text, int width, char list) override {
    record("view ShowLED " + prefix + " " + text);
    leds[prefix] = text;
    widths[prefix] = width;
    lists[prefix] = list;
  }
  void DrawUsageBar(int bar, int index) override {
    record("view bar " + std::to_string(bar) + " " + std::to_string(index));
  }
  // The flag becomes a picture name: true traces "view imgHT", false "view imgHTBarMask".
  void ShowProcessorPicture(bool moreThanTwo) override { record(std::string("view ") + (moreThanTwo ? "imgHT" : "imgHTBarMask")); }
  void MoveCpuBar(int left, int top) override { record("view MoveCpuBar " + std::to_string(left) + " " + std::to_string(top)); }
  // The trace takes the file name without its folder, because the tests run in temporary folders
  // whose paths change. The folder is kept in `barFolder` for a test that checks it. The result
  // comes from `loadBars`, so a test can script a bar picture that fails to load.
  bool LoadCpuBar(const std::filesystem::path& file) override {
    record("view LoadCpuBar " + file.filename().string());
    barFolder = file.parent_path();
    return loadBars;
  }
  void SetPresetHint(int n, const std::string& hint) override { record("view hint " + std::to_string(n) + " " + hint); }
  void RepaintReadouts() override { record("view LEDRefresh"); }
  void PlaceDial(int dial, int left, int top) override {
    record("view PlaceDial " + std::to_string(dial) + " " + std::to_string(left) + " " + std::to_string(top));
  }
  void SetDialPictures(int dial, const std::string& picture, int key, const std::string& overlayOr,
                       const std::string& overlayAnd) override {
    record("view SetBkBmp " + std::to_string(dial) + " " + picture + " " + std::to_string(key) + " " + overlayOr +
           " " + overlayAnd);
  }
  void SpinDial(int dial, int x, int y, int angle) override {
    record("view SpinToEx " + std::to_string(dial) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(angle));
  }
  void HideTaskbarWindow() override { record("view HideTaskbarWindow"); }
  // The call is traced before the scripted answer is given, so a refused placement still shows
  // where the panel was to go.
  bool PlaceTunePanel(int left, int top) override {
    record("view PlaceTunePanel " + std::to_string(left) + " " + std::to_string(top));
    return tunePanel;
  }
  std::pair<int, int> WindowPosition() const override { return position; }

  std::map<std::string, std::string> leds;
  std::map<std::string, int> widths;
  std::map<std::string, char> lists;
  std::filesystem::path barFolder;
  bool loadBars = true;
  bool tunePanel = true;
  std::pair<int, int> position{100, 50};
};

// Stands in for the setting flow where a test needs no PresetFlow. Nothing is re-applied: the
// calls are traced under "flow", a prefix that a filter on "view" or "tune" does not match.
class RecordingFlow : public SettingFlow {
 public:
  void UpdatePresetButtons() override { record("flow UpdatePresetButtons"); }
  void ReapplyStoredSetting() override { record("flow ReapplyStoredSetting"); }
  void ShowFanGrade(int grade) override { record("flow ShowFanGrade " + std::to_string(grade)); }
};


// The tuning panel's window: pictures by control, value groups, the run box.
class RecordingTuneView : public TuneView {
 public:
  void SetPicture(const std::string& control, const std::string& source) override {
    record("tune " + control + "=" + source);
    pictures[control] = source;
  }
  // Left out of the trace, so that the expected lines of a click need not account for the mouse
  // capture.
  void Capture(int, bool) override {}
  void ShowLED(const std::string& prefix, const std::string& text, int) override {
    record("tune ShowLED " + prefix + " " + text);
    leds[prefix] = text;
  }
  // The mask and the run box are plain state that tests read or set directly, so neither setter
  // writes to the trace.
  void ShowMHzMask(bool shown) override { mhzMask = shown; }
  void SetRunFile(const std::string& text) override { runFile = text; }
  std::string RunFile() const override { return runFile; }
  void LockMultiplier() override { record("tune LockMultiplier"); }
  std::optional<std::string> BrowseProgram() override { return browsed; }
  // The machine's programs, by the names a command line gives them.
  bool IsProgram(const std::string& name) const override { return programs.count(name) != 0; }
  // Each argument gets its own brackets, which shows where the command line was split: burn.exe
  // with -t and 5 gives "tune start [burn.exe] [-t] [5]". `why` is written just when the start is
  // scripted to fail; otherwise the caller's string stays as it was.
  bool StartProgram(const std::string& program, const std::vector<std::string>& args, std::string& why) override {
    std::string line = "tune start [" + program + "]";
    for (const auto& a : args) line += " [" + a + "]";
    record(line);
    if (!startWorks) why = startError;
    return startWorks;
  }
  void RecordFailedStart(const std::string& line, const std::string& why) override {
    record("tune failed start [" + line + "] " + why);
  }
  void ShowMessage(const std::string& text) override { record("tune message " + text); }
  // Fixed geometry that the expected dialog positions are worked out from. Apart from Apply, a
  // control sits at left 140 and at a top of 40 plus its tag, so tag 10 is at top 50 and tag 11 at
  // 51. Changing these numbers changes the positions the panel tests expect.
  ControlRect Rect(int tag) const override {
    if (tag == kTagApy) return {250, 128, 60, 20};
    return {140, 40 + tag, 16, 16};
  }
  std::pair<int, int> Position() const override { return {337, 206}; }
  int Height() const override { return 351; }

  std::map<std::string, std::string> pictures, leds;
  std::string runFile;
  std::optional<std::string> browsed;
  bool startWorks = true;
  std::string startError;
  std::set<std::string> programs;
  bool mhzMask = false;
};

// The main window's buttons.
class RecordingPresetView : public PresetView {
 public:
  void SetPicture(const std::string& control, const std::string& source) override {
    record("view " + control + "=" + source);
    pictures[control] = source;
  }
  void Capture(int, bool) override {}
  void SetHint(const std::string& control, const std::string& hint) override { hints[control] = hint; }
  // Stored inverted, so that a control nobody has touched reads as false through operator[], that
  // is, as not disabled.
  void SetEnabled(const std::string& control, bool enabled) override { disabled[control] = !enabled; }
  ControlRect Rect(const std::string& control) const override {
    if (control == "imgPrefer") return {106, 290, 44, 18};
    return {84, 236, 68, 22};
  }
  std::pair<int, int> Position() const override { return {100, 50}; }
  void MinimizeToTray() override { record("view MinimizeToTray"); }
  void Terminate() override { record("view Terminate"); }
  void ShellOpen(const std::string& target) override { record("view open " + target); }

  std::map<std::string, std::string> pictures, hints;
  std::map<std::string, bool> disabled;
};

// Dialogs that answer from a script: each Confirm takes the next answer
// (Cancel when none is left), a list takes `listChoice` (and runs the
// chooser's Apply for the tuning lists), the save dialog `saveSlot`.
class ScriptedDialogs : public Dialogs {
 public:
  // Keeps a reference, not a copy: the dialogs work on the same state as the panel under test, and
  // that state must outlive them.
  explicit ScriptedDialogs(ProgramState& state) : state_(state) {}
  int Confirm(int left, int top, int mode) override;
  int ConfirmBackgroundWidth() const override { return 350; }
  int ConfirmHeight() const override { return 205; }
  int ChooseFromList(const std::vector<std::string>& rows, int selected, int left, int top, int tag) override;
  int ListSmallBackgroundWidth() const override { return 90; }
  void Save(int left, int top) override;
  void Prefer(int left, int top) override;
  int PreferBackgroundWidth() const override { return 350; }
  void ShowTunePanel(int left, int top) override;
  void FadeOutTunePanel() override { record("dialog FadeOutTunePanel"); }

  std::deque<int> answers;
  // In the tuning lists row 0 is AUTO and row r is table index r - 1. With -1 no row is taken and
  // the setting stays as it is.
  int listChoice = -1;
  std::vector<std::string> lastRows;
  // Starts at -2 because -1 is a value the panel itself passes, for a stored index outside its
  // table. A test can so tell a list without a selection from no list at all.
  int lastSelected = -2;
  std::optional<int> saveSlot;  // nullopt: the save dialog is cancelled
  int preferInterval = 3;
  // Empty unless a test sets it, and calling an empty std::function throws, so it has to be tested
  // before the call.
  std::function<void()> afterList;

 private:
  ProgramState& state_;
};

// Traces the privilege changes and the restart in the order they come, and leaves the machine
// running.
class RecordingPower : public PowerControl {
 public:
  bool SetShutdownPrivilege(bool enabled) override {
    record(std::string("power privilege ") + (enabled ? "on" : "off"));
    // Just the enabling can be scripted to fail; giving the privilege back reports success
    // whatever `privilegeWorks` says.
    return enabled ? privilegeWorks : true;
  }
  void ForcedRestart() override { record("power restart"); }
  bool privilegeWorks = true;
};

}  // namespace ferrox::testing
