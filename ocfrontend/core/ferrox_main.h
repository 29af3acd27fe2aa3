// The main window's logic: its creation event (the library made ready, its
// lists and records copied, the stored setting loaded, every readout drawn
// once), the readouts, and the monitoring that keeps them current: the
// monitor timer (CPU usage, health data, the software fan loop, the dials),
// the CPU-frequency timer (the clock from the worker, the overclock bar),
// the power-resume broadcast and the tuning panel kept beside the window.
//
// The window itself is a FerroxMainView: it draws what this logic tells it.
// The preset buttons and the tuning panel are reached through SettingFlow.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ocfrontend/core/cpu_freq_worker.h"
#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/program_state.h"
#include "ocfrontend/core/readouts.h"
#include "ocfrontend/core/timer.h"
#include "platform/win/messages.h"

namespace ferrox {

inline constexpr unsigned kMonitorIntervalMs = 3000;
inline constexpr unsigned kCpuFreqIntervalMs = 5000;
inline constexpr int kMinMonitorSeconds = 1;
inline constexpr int kMaxMonitorSeconds = 60;
// Where the tuning panel docks: the main window's position plus this.
inline constexpr int kTuneOffsetX = 237;
inline constexpr int kTuneOffsetY = 156;
inline constexpr int kTunePlaceTries = 3;

// The moving message; the window system sends it while the window moves.
inline constexpr platform::win::UINT WM_MOVING = 0x0216;

// The three spin dials, in the order they are created and named.
struct DialPlace {
  const char* name;
  int left, top, width, height;  // where creation puts them
  int centreX, centreY;          // where each turn centres them
  const char* picture;
  const char* overlayOr;
  const char* overlayAnd;
};
inline constexpr int kTemperatureDial = 0;
inline constexpr int kVoltageDial = 1;
inline constexpr int kFanDial = 2;
inline constexpr std::array<DialPlace, 3> kDials = {{
    {"DialixCPUTemp", 124, 71, 57, 17, 124, 71, "spin.bmp", "mask.bmp", "dot.bmp"},
    {"DialixCPUVolt", 231, -47, 57, 25, 231, 47, "spin.bmp", "s_mask.bmp", "s_dot.bmp"},
    {"DialixCPUFan", -45, 147, 49, 17, 45, 147, "s_spin.bmp", "s_mask.bmp", "s_dot.bmp"},
}};
inline constexpr int kCpuBarLeft = 140;
inline constexpr int kCpuBarTop = 121;

class FerroxMainView {
 public:
  virtual ~FerroxMainView() = default;
  // ShowLED on a digit group, with the glyph list 'M' or 'L'.
  virtual void ShowLED(const std::string& prefix, const std::string& text, int width, char list) = 0;
  // Picture `index` of the usage strip on bar 1 or 2 (imgCPU1Perf, imgCPU2Perf).
  virtual void DrawUsageBar(int bar, int index) = 0;
  // imgHT when true, imgHTBarMask otherwise.
  virtual void ShowProcessorPicture(bool moreThanTwo) = 0;
  virtual void MoveCpuBar(int left, int top) = 0;
  // The overclock bar's picture, white transparent; false (the old picture
  // stays) when the file does not load.
  virtual bool LoadCpuBar(const std::filesystem::path& file) = 0;
  virtual void SetPresetHint(int n, const std::string& hint) = 0;
  // LEDRefresh: repaints the usage digits and bars and the CPU frequency groups.
  virtual void RepaintReadouts() = 0;
  virtual void PlaceDial(int dial, int left, int top) = 0;
  virtual void SetDialPictures(int dial, const std::string& picture, int key, const std::string& overlayOr,
                               const std::string& overlayAnd) = 0;
  // SpinToEx; its result is not looked at.
  virtual void SpinDial(int dial, int centreX, int centreY, int angle) = 0;
  // The program keeps no taskbar button.
  virtual void HideTaskbarWindow() = 0;
  // The tuning panel's window at (left, top), on top, its size kept; false
  // when it could not be placed (there is no panel yet).
  virtual bool PlaceTunePanel(int left, int top) = 0;
  // The window's position as the window knows it now.
  virtual std::pair<int, int> WindowPosition() const = 0;
  // Start-up milestones for a developer (FERROX_TRACE).
  virtual void Note(const std::string&) {}
};

// The preset buttons and the tuning panel, as the main window's logic
// calls them.
class SettingFlow {
 public:
  virtual ~SettingFlow() = default;
  virtual void UpdatePresetButtons() = 0;
  virtual void ReapplyStoredSetting() = 0;
  // The tuning panel shows a fan grade.
  virtual void ShowFanGrade(int grade) = 0;
};

enum class VoltGroup { Cpu, Memory, Agp };

class FerroxMain {
 public:
  FerroxMain(ProgramState& state, FerroxLibraries& libraries, TimerFactory& timers, FerroxMainView& view,
             std::filesystem::path exeFolder);
  ~FerroxMain();
  FerroxMain(const FerroxMain&) = delete;
  FerroxMain& operator=(const FerroxMain&) = delete;

  void SetSettingFlow(SettingFlow* flow) { flow_ = flow; }
  void SetWorker(TGetCPUFreq* worker) { worker_ = worker; }

  // The creation event, in its fixed order.
  void FormCreate();

  void ShowPresetHints();
  void ShowExtFreq(std::int64_t row, std::uint8_t divider);
  void ShowRatio();
  void ShowVoltage(VoltGroup group, std::int64_t index);
  // The readouts of the working setting (RefreshReadouts), or of another
  // setting: the creation shows the one the hardware runs.
  void RefreshReadouts();
  void RefreshReadouts(const tagTuneConfig& shown);
  void LEDRefresh() { view_.RepaintReadouts(); }

  void tmrMonitorTimer();
  void tmrCurCpuFreqencyTimer();
  void UpdateDials();
  // A dial got the focus: the three dials take their pictures, then turn.
  void DialixEnter();

  // Window messages: the moving message and the power broadcast.
  void Dispatch(const platform::win::Message& message);
  void WMPowerBroadcast(platform::win::WPARAM event);
  // The tuning panel beside the window at (left, top), tried a few times.
  void DockTunePanel(int left, int top);
  // The background's mouse move: docks the panel when the window has moved
  // since the last call.
  void BackgroundMouseMove();

  // The working setting applied live (toBios 0); nothing is sent when one
  // of its indexes lies outside its table.
  void ApplyWorkingRecord();
  // The monitor period in seconds, held to 1..60.
  void SetMonitorInterval(int seconds);

  Timer& tmrMonitor() { return *tmrMonitor_; }
  Timer& tmrCurCpuFreqency() { return *tmrCurCpuFreqency_; }

 private:
  const OcApi& api() const { return libraries_.Api(); }
  void ReadCpuInfo();
  void ShowRatio(std::int64_t index);
  // The CPU usage of the last lgUpdate, in its digit groups and bars.
  void ShowUsage();
  // The setting the hardware runs when the window is created: the
  // library's record of it (section "None", written by OCAPI_Initialization),
  // or the working setting where there is none.
  tagTuneConfig RunningSetting() const;

  ProgramState& state_;
  FerroxLibraries& libraries_;
  FerroxMainView& view_;
  std::filesystem::path exeFolder_;
  SettingFlow* flow_ = nullptr;
  TGetCPUFreq* worker_ = nullptr;
  std::unique_ptr<Timer> tmrMonitor_;
  std::unique_ptr<Timer> tmrCurCpuFreqency_;
  FreqFilter filter_;
  bool firstTick_ = false;
  std::optional<std::pair<int, int>> remembered_;
};

}  // namespace ferrox
