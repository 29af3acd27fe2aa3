// A machine for the shell entry points' tests: the process's current
// machine for the scope, with registry values, environment and stand-in
// programs as a test needs them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/process_api.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_wait.h"
#include "sim/machine/temp_machine.h"

namespace lpx::shell::test {

struct ShellBench {
  sim::machine::TempMachine machine;
  platform::win::System* system = nullptr;
  std::unique_ptr<platform::win::System::ScopedCurrent> current;

  explicit ShellBench(const std::string& environment = "ProgramFiles = C:\\Program Files\n",
                      sim::machine::TempMachine::From from = sim::machine::TempMachine::From::Empty)
      : machine(from) {
    if (from == sim::machine::TempMachine::From::Empty)
      machine.writeDescription("[environment]\n" + environment);
    system = &machine.system();
    current = std::make_unique<platform::win::System::ScopedCurrent>(*system);
    platform::win::clearLaunchLog();
  }

  platform::win::Registry& registry() { return system->registry(); }

  // The host path of a Windows path of the machine.
  std::filesystem::path host(const std::string& windowsPath) { return *system->paths().toHost(windowsPath); }

  // Puts the stand-in program at a Windows path ("D:\Tools\LPXWin.exe" is
  // the file "LPXWin" there); it notes its start in "launched.txt".
  void installProbe(const std::string& windowsPath) {
    std::filesystem::path file = host(windowsPath);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::path target = file.parent_path() / file.stem();
    std::filesystem::copy_file(SD_LAUNCH_PROBE, target, std::filesystem::copy_options::overwrite_existing);
  }

  // What the stand-in wrote in that folder, once it has written it.
  std::vector<std::string> launched(const std::string& windowsFolder) {
    std::filesystem::path file = host(windowsFolder) / "launched.txt";
    eventually([&] { return fileLines(file).size() >= 2; });
    return fileLines(file);
  }
};

}  // namespace lpx::shell::test
