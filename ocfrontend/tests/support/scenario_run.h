// A run of ferrox_scenario on a copy of the default machine: the helper is
// copied into the machine's Ferrox folder (AFerrox and Dialix find their
// files beside the program that loads them), started there as an argument
// list and waited for; its report is read back line by line.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"

namespace ferrox::testing {

class ScenarioRun {
 public:
  ScenarioRun() : machine_(sim::machine::TempMachine::From::Default) {}

  sim::machine::TempMachine& machine() { return machine_; }
  std::filesystem::path folder() const { return machine_.dir() / SD_FERROX_FOLDER; }

  // Runs the helper with `args` after --report; the exit code, or -1.
  int run(const std::vector<std::string>& args) {
    const std::filesystem::path helper = folder() / "ferrox_scenario";
    std::filesystem::copy_file(SD_FERROX_SCENARIO, helper, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> all = {"--report", report().string()};
    all.insert(all.end(), args.begin(), args.end());
    sim::machine::ScopedEnv m("SIM_MACHINE", machine_.dir().string());
    platform::win::DWORD error = 0;
    auto p = platform::win::startProcess(helper, all, folder(), &error, machine_.dir() / "scenario-out.txt");
    if (!p) return -1;
    return p->wait(std::chrono::seconds(300)).value_or(-1);
  }

  std::filesystem::path report() const { return machine_.dir() / "scenario-report.txt"; }
  std::vector<std::string> lines() const {
    std::ifstream in(report());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string output() const {
    std::ifstream in(machine_.dir() / "scenario-out.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The lines that start with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }

 private:
  sim::machine::TempMachine machine_;
};

// The key=value fields of a report line.
inline std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    auto eq = w.find('=');
    if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

}  // namespace ferrox::testing
