// What the front end asks of its machine beyond the library: the restart,
// the shell's "open" verb, starting the tuning panel's test program and
// choosing it in an open dialog. All on the process's machine
// (platform::win::System::current()); nothing reaches this computer.
#pragma once

#include <QFileDialog>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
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

// The shell's "open" verb on the machine; its result (above 32 is done).
int OpenWithShell(const std::string& target);

// The program a command line's program name stands for: a Windows path of
// the machine, or a path relative to the program's own folder, naming a
// file of the machine. Its Windows path, or nothing.
std::optional<std::string> MachineProgram(const std::filesystem::path& exeFolder, const std::string& name);

// Starts that program with `args`, each as it stands, in the program's own
// folder, through the machine's process start (never a shell). False, with
// the reason in `error` when given, when it cannot be started.
bool StartMachineProgram(const std::filesystem::path& exeFolder, const std::string& program,
                         const std::vector<std::string>& args, std::string* error = nullptr);

// A test program's command line that started nothing, in the machine's
// shell log ("failed", the line, why).
void RecordFailedMachineStart(const std::string& line, const std::string& why);

// The open dialog ("Executive file (*.exe)", "Any file (*.*)") in the
// machine's drive C; the chosen file as a Windows path of the machine.
std::optional<std::string> BrowseMachineProgram(QWidget* parent);
// Its parts: the dialog in `start`, listing folders and the machine's
// programs (or any file); a chosen host file as the Windows path the box
// shows (a program under its Windows name, "LPXWin.exe"), nothing outside
// the machine.
std::unique_ptr<QFileDialog> NewProgramDialog(QWidget* parent, const std::filesystem::path& start);
std::optional<std::string> ChosenProgram(const std::filesystem::path& chosen);

}  // namespace ferrox
