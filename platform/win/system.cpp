/*
 * Builds one machine from its directory and hands it to the process. The constructor reads the
 * description and leaves a boot hook with the device namespace, so drivers start when the hook
 * fires, not at construction. The hook takes the driver names out of the description and passes
 * them one by one to loadDriver, which loads the module and runs its entry on the machine's
 * devices and registry. A process-wide pointer behind a mutex decides which machine current()
 * returns.
 */
#include "platform/win/system.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win/driver_module.h"
#include "platform/win/text.h"

#ifndef SD_DEFAULT_MACHINE_DIR
#error "SD_DEFAULT_MACHINE_DIR must name the staged default machine"
#endif
#ifndef SD_DRIVER_DIR
#error "SD_DRIVER_DIR must name the folder of the driver modules"
#endif

namespace fs = std::filesystem;

namespace platform::win {

namespace {
// Guards both pointers below. gCurrent may point at a System owned elsewhere, set by
// ScopedCurrent; gOwned is filled only when current() finds gCurrent null.
std::mutex gCurrentMutex;
System* gCurrent = nullptr;
std::unique_ptr<System> gOwned;

// The name becomes part of a file name, so path separators, dots and capitals are refused: "nic"
// passes, "../nic" and "Nic" do not.
bool validDriverName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}
}  // namespace

// The registry and the paths are built from machineDir_, which must therefore stay declared before
// them in the class.
System::System(fs::path machineDir)
    : machineDir_(fs::absolute(machineDir)),
      registry_(machineDir_ / kRegistryFile),
      paths_(machineDir_) {
  fs::path file = machineDir_ / kMachineFile;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    try {
      config_ = MachineConfig::load(file);
      registry_.loadFaults(config_);
    } catch (const ConfigError& e) {
      problem_ = e.what();
      // loadFaults can throw after config_ was already filled, so the description is reset here;
      // boot then works from the same empty one whichever step failed.
      config_ = MachineConfig();
      std::fprintf(stderr, "machine: %s\n", problem_.c_str());
    }
  }
  devices_.setBootHook([this](DeviceNamespace& d) { boot(d); });
}

System::~System() = default;

fs::path System::defaultMachineDir() { return SD_DEFAULT_MACHINE_DIR; }
fs::path System::driverDir() {
  if (const char* d = std::getenv("SIM_DRIVER_DIR"); d && *d) return d;
  return SD_DRIVER_DIR;
}

fs::path System::machineDirFromEnvironment() {
  if (const char* m = std::getenv(kMachineEnvVar); m && *m) return m;
  return defaultMachineDir();
}

// The first call builds the machine under the lock, so threads racing here get the same one.
// Building it must not call current() again, as the mutex is not recursive.
System& System::current() {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrent) {
    gOwned = std::make_unique<System>(machineDirFromEnvironment());
    gCurrent = gOwned.get();
  }
  return *gCurrent;
}

System::ScopedCurrent::ScopedCurrent(System& system) {
  std::lock_guard lock(gCurrentMutex);
  previous_ = gCurrent;
  gCurrent = &system;
}

// Puts back what was current when this guard began, possibly null, so nested guards must end in
// the reverse order of their beginning.
System::ScopedCurrent::~ScopedCurrent() {
  std::lock_guard lock(gCurrentMutex);
  gCurrent = previous_;
}

std::optional<std::string> System::environmentVariable(std::string_view name) const {
  return config_.value("environment", name);
}

void System::boot(DeviceNamespace&) {
  for (const std::string& name : bootDrivers(config_)) {
    std::string error;
    // A driver that fails is reported and the loop goes on, so one bad driver does not keep the
    // others from loading.
    if (!loadDriver(name, &error)) std::fprintf(stderr, "machine: driver %s: %s\n", name.c_str(), error.c_str());
  }
}

std::vector<std::string> System::bootDrivers(const MachineConfig& config) {
  std::vector<std::string> out;
  for (const std::string& section : config.sections()) {
    auto name = config.value(section, "driver");
    if (!name) continue;
    bool seen = false;
    // Two sections that both say "driver = nic" give one "nic", at the place of the first.
    for (const std::string& n : out) seen = seen || n == *name;
    if (!seen) out.push_back(*name);
  }
  return out;
}

bool System::loadDriver(std::string_view name, std::string* error) {
  // Held while the driver's entry runs, so an entry must not call loadDriver on the same System:
  // it would wait for itself.
  std::lock_guard lock(driverMutex_);
  for (const std::string& n : loadedDrivers_) {
    if (n == name) return true;
  }
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!validDriverName(name)) return fail("'" + std::string(name) + "' is not a driver name");
  fs::path file = driverDir() / ("libsimdrv_" + std::string(name) + ".so");
  DWORD rc = 0;
  auto module = Module::load(file, &rc, true);
  if (!module) return fail(file.string() + ": " + errorName(rc));
  auto entry = module->function<DriverEntryFn>(kDriverEntryName);
  if (!entry) return fail(file.string() + ": no driver entry");
  DriverContext context{config_, machineDir_, devices_, registry_, {}};
  bool ok = false;
  try {
    ok = entry(context);
  } catch (const ConfigError& e) {
    context.error = e.what();
  }
  if (!ok) return fail(context.error.empty() ? "the driver refused to start" : context.error);
  // Recorded only after the entry succeeded, so a driver that failed can be tried again by a later
  // call.
  loadedDrivers_.emplace_back(name);
  driverModules_.push_back(std::move(module));
  return true;
}

std::optional<Process> System::createProcess(std::string_view windowsApp, const std::vector<std::string>& args,
                                             std::string_view windowsWorkingDir, DWORD* error) {
  // Failures found here go both to the caller's `error` and to the last error; a failure of the
  // start itself reports through startProcess.
  auto fail = [&](DWORD code) -> std::optional<Process> {
    if (error) *error = code;
    setLastError(code);
    return std::nullopt;
  };
  auto app = paths_.toHost(windowsApp);
  if (!app) return fail(ERROR_FILE_NOT_FOUND);
  auto cwd = paths_.toHost(windowsWorkingDir);
  if (!cwd) return fail(ERROR_DIRECTORY);
  fs::path program = resolveHostFile(app->parent_path(), app->filename().string());
  return startProcess(program, args, *cwd, error);
}

}  // namespace platform::win
