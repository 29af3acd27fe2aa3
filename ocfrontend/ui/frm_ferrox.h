// The main window. Its construction loads and binds the libraries, checks
// the board and BIOS, shapes the window from its skin, starts the CPU-clock
// worker and reads the AUTO flags; its destruction saves the flags, stops
// the worker and frees the libraries. A close request to it ends the
// program, whichever way the program was started.
#pragma once

#include <QLabel>
#include <QMenu>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ocfrontend/core/board_check.h"
#include "ocfrontend/core/cpu_freq_worker.h"
#include "ocfrontend/ui/image_list.h"
#include "ocfrontend/ui/skinned_form.h"
#include "ocfrontend/ui/tray_icon.h"

namespace ferrox {

class FerroxProgram;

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
};

class TfrmFerrox : public SkinnedForm {
 public:
  explicit TfrmFerrox(FerroxProgram& program);
  ~TfrmFerrox() override;

  void LoadLanguage();
  void AddBoard(const std::string& name, std::int32_t minBios);
  // Throws ProgramEnd after showing why the board is refused.
  void CheckBoard();
  void FormDestroy();
  void SaveListFlags();

  FerroxTexts Texts;
  std::vector<TBoardInfo> BoardList;
  bool InteractiveStart = false;
  bool ManualApplied = false;
  std::unique_ptr<TGetCPUFreq> CpuFreqThread;

  // The glyph lists of the readouts: "S", "M" and "L".
  std::map<char, ImageList> GlyphLists;
  TrayIcon* TrayIconClk = nullptr;
  QMenu* pmTray = nullptr;
  QAction* Restore1 = nullptr;
  QAction* Close1 = nullptr;

 protected:
  void FormClose() override;

 private:
  void BuildControls();
  void BindAndCheck();
  [[noreturn]] void EndWith(const std::string& message);

  FerroxProgram& program_;
};

}  // namespace ferrox
