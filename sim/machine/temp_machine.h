// A throwaway machine for tests: a fresh folder, removed at the end, holding
// either a copy of the default machine as the build staged it (its template,
// see templateMachineDir) or an empty machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/system.h"

namespace sim::machine {

class TempMachine {
 public:
  enum class From { Empty, Default };
  explicit TempMachine(From from = From::Empty);
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The machine as this process sees it; made on first use, so write the
  // description first.
  platform::win::System& system();
  // Replaces the description or the registry (before system() is first used).
  void writeDescription(std::string_view ini);
  void writeRegistry(std::string_view reg);
  // A host path inside the machine's C: drive.
  std::filesystem::path drivePath(std::string_view relative) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::win::System> system_;
};

// What a program run to its end printed and returned (tests of tools).
struct ProgramRun {
  int code = -1;       // the exit code; -1 when it could not start or did not end
  std::string output;  // its standard output and error
};
// Runs `program` with `args` in `workDir` and waits at most `timeout`.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sets an environment variable for a scope (SIM_MACHINE for child processes).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace sim::machine
