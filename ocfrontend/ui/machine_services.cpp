#include "ocfrontend/ui/machine_services.h"

#include <QFileDialog>

#include "platform/win/errors.h"
#include "platform/win/power.h"
#include "platform/win/shell.h"
#include "platform/win/system.h"

namespace ferrox {

namespace fs = std::filesystem;
using platform::win::System;

bool MachinePower::SetShutdownPrivilege(bool enabled) {
  platform::win::setLastError(0);
  const bool done = platform::win::adjustShutdownPrivilege(System::current(), enabled) != 0;
  return done && platform::win::lastError() == 0;
}

void MachinePower::ForcedRestart() {
  if (platform::win::exitWindowsEx(System::current(), platform::win::EWX_FORCE | platform::win::EWX_REBOOT, 0) &&
      restarted_)
    restarted_();
}

void OpenWithShell(const std::string& target) { platform::win::shellExecute(System::current(), "open", target); }

bool StartMachineProgram(const fs::path& exeFolder, const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) return false;
  System& system = System::current();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto folder = system.paths().toWindows(exeFolder);
  if (!folder) return fail("the program's folder is not on the machine");
  std::string program = argv[0];
  const bool windowsPath = program.size() >= 2 && (program[1] == ':' || (program[0] == '\\' && program[1] == '\\'));
  if (!windowsPath) {
    if (program.find_first_of("/\\") != std::string::npos) return fail("not a program of this machine");
    program = *folder + "\\" + program;
  }
  platform::win::DWORD code = 0;
  auto process = system.createProcess(program, std::vector<std::string>(argv.begin() + 1, argv.end()), *folder, &code);
  if (!process) return fail(platform::win::errorName(code));
  process->close();
  return true;
}

std::optional<std::string> BrowseMachineProgram(QWidget* parent) {
  System& system = System::current();
  const fs::path start = system.paths().toHost("C:\\").value_or(system.machineDir());
  QFileDialog dialog(parent, QString(), QString::fromStdString(start.string()), "Executive file (*.exe);;Any file (*)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("exe");
  dialog.selectFile("*.exe");
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const fs::path chosen = dialog.selectedFiles().front().toStdString();
  // Only the machine's own files can be started.
  return system.paths().toWindows(chosen);
}

}  // namespace ferrox
