// Running the outside checkers the picture tests use (ImageMagick's convert
// and compare, x11-utils' xwininfo): found on PATH and run to their end by
// the machine's program runner, their output captured.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/machine/temp_machine.h"

namespace spindial::testing {

inline std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

inline sim::machine::ProgramRun runTool(const std::string& name, const std::vector<std::string>& args,
                                        const std::filesystem::path& work) {
  auto program = findProgram(name);
  if (program.empty()) return {-1, name + " is not installed"};
  return sim::machine::runProgram(program, args, work, std::chrono::seconds(120));
}

// compare -metric AE: the number of pixels that differ, or -1 on failure.
inline long differingPixels(const std::filesystem::path& a, const std::filesystem::path& b,
                            const std::filesystem::path& work, std::string* output = nullptr) {
  auto r = runTool("compare", {"-metric", "AE", a.string(), b.string(), "null:"}, work);
  if (output) *output = r.output;
  if (r.code != 0 && r.code != 1) return -1;
  try {
    return std::stol(r.output);
  } catch (...) {
    return -1;
  }
}

}  // namespace spindial::testing
