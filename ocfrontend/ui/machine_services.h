// What the front end asks of its machine beyond the library: the restart,
// the shell's "open" verb, starting the tuning panel's test program and
// choosing it in an open dialog. All on the process's machine
// (platform::win::System::current()); nothing reaches this computer.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ocfrontend/core/power_control.h"

namespace ferrox {

// The shutdown privilege and a forced restart of the simulated machine;
// once the machine took the request, `restarted` ends the program, as the
// restart would end it.
class MachinePower : public PowerControl {
 public:
  explicit MachinePower(std::function<void()> restarted) : restarted_(std::move(restarted)) {}
  bool SetShutdownPrivilege(bool enabled) override;
  void ForcedRestart() override;

 private:
  std::function<void()> restarted_;
};

void OpenWithShell(const std::string& target);

// Starts the program named by argv[0]: a Windows path of the machine, or a
// name in the program's own folder; the rest are its arguments as they
// stand. Its working folder is the program's own. False, with the reason,
// when it cannot be started.
bool StartMachineProgram(const std::filesystem::path& exeFolder, const std::vector<std::string>& argv,
                         std::string* error);

// The open dialog ("Executive file (*.exe)", "Any file (*.*)") in the
// machine's drive C; the chosen file as a Windows path of the machine.
std::optional<std::string> BrowseMachineProgram(QWidget* parent);

}  // namespace ferrox
