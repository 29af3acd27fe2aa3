// One simulated machine as a process of it sees it: its registry, its device
// files, its paths, its environment and its programs. Tools are given the
// pieces they need; exported entry points that take no argument reach the
// process's machine through System::current().
//
// The machine directory is named by the environment variable SIM_MACHINE;
// with none set, programs use the default machine that the build staged.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/devices.h"
#include "platform/win/machine_config.h"
#include "platform/win/modules.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace platform::win {

inline constexpr const char* kMachineEnvVar = "SIM_MACHINE";
inline constexpr const char* kMachineFile = "machine.ini";
inline constexpr const char* kRegistryFile = "registry.reg";
inline constexpr const char* kStateFolder = "state";

class System {
 public:
  // Opens the machine in `machineDir`. A malformed description is reported
  // on stderr and in problem(), and the machine then has no devices.
  explicit System(std::filesystem::path machineDir);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // The machine of this process (SIM_MACHINE, else the default machine).
  static System& current();
  // The machine directory a process would use.
  static std::filesystem::path machineDirFromEnvironment();
  static std::filesystem::path defaultMachineDir();
  static std::filesystem::path driverDir();

  // Makes `system` the current one until the guard ends (tests).
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(System& system);
    ~ScopedCurrent();
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;

   private:
    System* previous_;
  };

  const std::filesystem::path& machineDir() const { return machineDir_; }
  std::filesystem::path stateDir() const { return machineDir_ / kStateFolder; }
  const MachineConfig& config() const { return config_; }
  const std::string& problem() const { return problem_; }
  Registry& registry() { return registry_; }
  DeviceNamespace& devices() { return devices_; }
  const Paths& paths() const { return paths_; }

  // GetEnvironmentVariable of the machine's programs: section [environment].
  std::optional<std::string> environmentVariable(std::string_view name) const;

  // The drivers a machine loads at boot: the "driver" key of each section of
  // its description, in file order, each once.
  static std::vector<std::string> bootDrivers(const MachineConfig& config);

  // Loads the driver module "libsimdrv_<name>.so" once and runs its entry.
  bool loadDriver(std::string_view name, std::string* error = nullptr);

  // CreateProcess with a Windows application path and working directory,
  // mapped into the machine ("C:\...\LPXWin.exe" runs the staged program).
  std::optional<Process> createProcess(std::string_view windowsApp, const std::vector<std::string>& args,
                                       std::string_view windowsWorkingDir, DWORD* error = nullptr);

 private:
  void boot(DeviceNamespace& devices);

  std::filesystem::path machineDir_;
  MachineConfig config_;
  std::string problem_;
  Registry registry_;
  Paths paths_;
  std::mutex driverMutex_;
  std::vector<std::string> loadedDrivers_;
  std::vector<std::unique_ptr<Module>> driverModules_;
  DeviceNamespace devices_;  // after the modules: devices go before their code
};

}  // namespace platform::win
