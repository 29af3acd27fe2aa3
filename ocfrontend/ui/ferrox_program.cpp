/*
 * Takes the program from its argument to its end. Main runs Start, enters the message loop only
 * when Start answers Run, and calls Finish either way. An empty argument makes the working
 * windows; any other makes the key form alone, and of those only "1" and "2" go on to the loop.
 * The form pointers refer to forms the application destroys, so Finish clears them.
 */
#include "ocfrontend/ui/ferrox_program.h"

#include "ocfrontend/core/lang.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_get_user_key.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/machine_services.h"
#include "ocfrontend/ui/program_dialogs.h"

namespace ferrox {

FerroxProgram::FerroxProgram(Environment& environment)
    : env(environment),
      application(environment),
      libraries(*environment.modules, environment.exeFolder),
      dialogs(std::make_unique<ProgramDialogs>(*this)) {}

PowerControl& FerroxProgram::Power() {
  if (env.power) return *env.power;
  // Made on first use and kept, so later calls get the same object; its callback ends the
  // application.
  if (!machinePower_) machinePower_ = std::make_unique<MachinePower>([this] { application.Terminate(); });
  return *machinePower_;
}

FerroxProgram::~FerroxProgram() { Finish(); }

int FerroxProgram::Main(const std::string& argument) {
  if (Start(argument) == Next::Run) application.Run();
  Finish();
  return 0;
}

FerroxProgram::Next FerroxProgram::Start(const std::string& argument) {
  // A screen of fewer than 256 colours cannot show the skins.
  int depth = env.displayDepth ? env.displayDepth() : 32;
  // With no displayDepth function the depth counts as 32 and passes; 8 bits, 2^8 = 256 colours, is
  // the least that does.
  if (depth < 8) {
    TLang lang(env.exeFolder);
    lang.SetSection("Ferrox");
    env.boxes->Plain(application.Title(), lang.Lookup("Veltro does not support less than 256 color.") + "\n" +
                                              lang.Lookup("Program will terminate!!"));
    return Next::End;
  }

  // One instance at a time; a second start ends silently. The lock is the
  // user's own and the kernel frees it when the holder ends.
  instance_ = std::make_unique<platform::win::NamedLock>(kInstanceMutex, env.machineDir);
  if (!instance_->tryAcquire()) return Next::End;

  try {
    if (argument.empty()) {
      CreateMainForms();
      if (!frmFerrox || application.Terminated()) return Next::End;
      frmFerrox->InteractiveStart = true;
      return Next::Run;
    }
    application.SetTitle(kProductTitle);
    frmGetUserKey = application.CreateForm<TfrmGetUserKey>(*this);
    if (!frmGetUserKey) return Next::End;
    if (argument == "1") return Next::Run;
    if (argument == "2") {
      frmGetUserKey->Flow().ResetToDefault(true);
      return Next::Run;
    }
    return Next::End;
  } catch (const std::exception& e) {
    // Main still calls Finish after this, which destroys the forms made before the throw.
    env.boxes->Exception(application.Title(), e.what());
    return Next::End;
  }
}

void FerroxProgram::CreateMainForms() {
  frmFerrox = application.CreateForm<TfrmFerrox>(*this);
  if (!frmFerrox) return;
  frmConfirmS = application.CreateForm<TfrmConfirmS>(*this);
  frmTune = application.CreateForm<TfrmTune>(*this);
  frmList = application.CreateForm<TfrmList>(*this);
  frmSave = application.CreateForm<TfrmSave>(*this);
  frmPrefer = application.CreateForm<TfrmPrefer>(*this);
  // A form may have asked for the end while it was created; the main window then stays hidden.
  if (application.Terminated()) return;
  frmFerrox->show();
}

void FerroxProgram::Finish() {
  // The forms go first: the main window's destructor stops the worker that reads the clock through
  // a library entry point, so the libraries must still be loaded.
  application.DestroyForms();
  frmGetUserKey = nullptr;
  frmFerrox = nullptr;
  frmConfirmS = nullptr;
  frmTune = nullptr;
  frmList = nullptr;
  frmSave = nullptr;
  frmPrefer = nullptr;
  libraries.Release();
}

}  // namespace ferrox
