// The program: its entry (the display check, the single instance, the start
// paths of the argument) and the state the whole program shares: the
// libraries and their entry points, the values of ProgramState (the CPU
// clock the worker reads, the AUTO flags, the preferences, the settings) and
// the six working windows.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ocfrontend/core/dialogs.h"
#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/power_control.h"
#include "ocfrontend/core/program_state.h"
#include "ocfrontend/ui/application.h"
#include "ocfrontend/ui/environment.h"
#include "platform/win/named_lock.h"

namespace ferrox {

class TfrmGetUserKey;
class TfrmFerrox;
class TfrmConfirmS;
class TfrmTune;
class TfrmList;
class TfrmSave;
class TfrmPrefer;

// The single-instance mutex: only this program uses the name.
inline constexpr const char* kInstanceMutex = "VANO_OverClock_2580";
inline constexpr const char* kProductTitle = "Veltro";

class FerroxProgram : public ProgramState {
 public:
  explicit FerroxProgram(Environment& env);
  ~FerroxProgram();
  FerroxProgram(const FerroxProgram&) = delete;
  FerroxProgram& operator=(const FerroxProgram&) = delete;

  // The program's entry, as a whole: the start, the loop, the end. 0 always.
  int Main(const std::string& argument);

  // The entry up to the message loop: Run when the loop is to run.
  enum class Next { Run, End };
  Next Start(const std::string& argument);
  // Ends the loop's work: the forms are destroyed (the main window's last
  // acts), then the libraries freed.
  void Finish();

  // The six working windows, in this order, then the main window is shown.
  void CreateMainForms();

  Environment& env;
  TApplication application;
  FerroxLibraries libraries;
  std::unique_ptr<Dialogs> dialogs;
  // The restart: the environment's, else the machine's (which ends the
  // program once the machine took the request).
  PowerControl& Power();

  TfrmGetUserKey* frmGetUserKey = nullptr;
  TfrmFerrox* frmFerrox = nullptr;
  TfrmConfirmS* frmConfirmS = nullptr;
  TfrmTune* frmTune = nullptr;
  TfrmList* frmList = nullptr;
  TfrmSave* frmSave = nullptr;
  TfrmPrefer* frmPrefer = nullptr;

 private:
  std::unique_ptr<platform::win::NamedLock> instance_;
  std::unique_ptr<PowerControl> machinePower_;
};

}  // namespace ferrox
