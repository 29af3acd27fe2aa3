// The main window. Its construction loads and binds the libraries, checks
// the board and BIOS, shapes the window from its skin, starts the CPU-clock
// worker and reads the AUTO flags; its creation event and its readouts,
// monitoring and dials are FerroxMain's, which this window draws for
// (FerroxMainView); its destruction saves the flags, stops the worker and
// frees the libraries. A close request to it ends the program, whichever
// way the program was started.
#pragma once

#include <QLabel>
#include <QMenu>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocfrontend/core/board_check.h"
#include "ocfrontend/core/cpu_freq_worker.h"
#include "ocfrontend/core/ferrox_main.h"
#include "ocfrontend/core/preset_flow.h"
#include "ocfrontend/ui/button_router.h"
#include "ocfrontend/ui/dial_set.h"
#include "ocfrontend/ui/image_list.h"
#include "ocfrontend/ui/skinned_form.h"
#include "ocfrontend/ui/tray_icon.h"

namespace ferrox {

class FerroxProgram;

class TfrmFerrox : public SkinnedForm, public FerroxMainView, public PresetView {
 public:
  explicit TfrmFerrox(FerroxProgram& program);
  ~TfrmFerrox() override;

  void LoadLanguage();
  // The creation event (FerroxMain's, in its fixed order).
  void FormCreate() override;
  void FormDestroy();
  void SaveListFlags();

  // The tray: a restore shows the window again; the menu's Close ends the program.
  void Restore1Click();
  void Close1Click();
  void TrayIconClkRestore();

  FerroxMain& Main() { return *main_; }
  PresetFlow& Presets() { return *preset_; }
  DialSet* Dials() { return dials_.get(); }
  // How often the window hid its taskbar button (it never keeps one).
  int TaskbarHides() const { return taskbarHides_; }

  FerroxTexts Texts;
  std::vector<TBoardInfo> BoardList;
  bool& InteractiveStart;
  bool& ManualApplied;
  std::unique_ptr<TGetCPUFreq> CpuFreqThread;

  // The glyph lists of the readouts: "S", "M" and "L"; the usage bar strip.
  std::map<char, ImageList> GlyphLists;
  ImageList imglstCPUPerf;
  TrayIcon* TrayIconClk = nullptr;
  QMenu* pmTray = nullptr;
  QAction* Restore1 = nullptr;
  QAction* Close1 = nullptr;

  // FerroxMainView
  void ShowLED(const std::string& prefix, const std::string& text, int width, char list) override;
  void DrawUsageBar(int bar, int index) override;
  void ShowProcessorPicture(bool moreThanTwo) override;
  void MoveCpuBar(int left, int top) override;
  bool LoadCpuBar(const std::filesystem::path& file) override;
  void SetPresetHint(int n, const std::string& hint) override;
  void RepaintReadouts() override;
  void PlaceDial(int dial, int left, int top) override;
  void SetDialPictures(int dial, const std::string& picture, int key, const std::string& overlayOr,
                       const std::string& overlayAnd) override;
  void SpinDial(int dial, int centreX, int centreY, int angle) override;
  void HideTaskbarWindow() override;
  bool PlaceTunePanel(int left, int top) override;
  std::pair<int, int> WindowPosition() const override { return {x(), y()}; }
  void Note(const std::string& line) override;

  // PresetView
  void SetPicture(const std::string& control, const std::string& source) override { buttons_.SetPicture(control, source); }
  void Capture(int tag, bool on) override { buttons_.Capture(tag, on); }
  void SetHint(const std::string& control, const std::string& hint) override;
  void SetEnabled(const std::string& control, bool enabled) override;
  ControlRect Rect(const std::string& control) const override;
  std::pair<int, int> Position() const override { return {x(), y()}; }
  void MinimizeToTray() override;
  void Terminate() override;
  void ShellOpen(const std::string& target) override;

  void Dispatch(const platform::win::Message& message) override;

 protected:
  void FormClose() override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildControls();
  void BuildDials();
  // The tuning panel goes with the window when it is minimised and comes
  // back docked beside it when it is restored.
  void HidePanelWithWindow();
  void ShowPanelAgain();
  // The start-up flow's (core/startup_flow.h); throws ProgramEnd once it has
  // shown why the program ends.
  void BindAndCheck();
  void WireMouse();

  FerroxProgram& program_;
  FormButtons buttons_;
  std::unique_ptr<DialSet> dials_;
  std::unique_ptr<FerroxMain> main_;
  std::unique_ptr<PresetFlow> preset_;
  int taskbarHides_ = 0;
  // A drag of the borderless window: where the pointer and the window were
  // when the left button went down on the background or the bar.
  struct Drag {
    QPoint pointer, window;
  };
  std::optional<Drag> drag_;
  bool panelHidden_ = false;
  // Where the window was when it was minimised: it comes back there.
  std::optional<QPoint> restoreAt_;
};

}  // namespace ferrox
