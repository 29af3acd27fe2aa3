// Running the outside checkers the picture tests use (ImageMagick's convert
// and compare, x11-utils' xwininfo): found on PATH, started as argument
// lists, their output captured.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/process.h"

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

struct ToolResult {
  int code = -1;
  std::string output;  // standard output and error
};

inline ToolResult runTool(const std::string& name, const std::vector<std::string>& args,
                          const std::filesystem::path& work) {
  ToolResult r;
  auto program = findProgram(name);
  if (program.empty()) {
    r.output = name + " is not installed";
    return r;
  }
  std::filesystem::path out = work / (name + "-output.txt");
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(program, args, work, &error, out);
  if (!p) {
    r.output = "cannot start " + name + ": " + platform::win::errorName(error);
    return r;
  }
  r.code = p->wait(std::chrono::seconds(120)).value_or(-1);
  std::ifstream in(out);
  r.output.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// compare -metric AE: the number of pixels that differ, or -1 on failure.
inline long differingPixels(const std::filesystem::path& a, const std::filesystem::path& b,
                            const std::filesystem::path& work, std::string* output = nullptr) {
  ToolResult r = runTool("compare", {"-metric", "AE", a.string(), b.string(), "null:"}, work);
  if (output) *output = r.output;
  if (r.code != 0 && r.code != 1) return -1;
  try {
    return std::stol(r.output);
  } catch (...) {
    return -1;
  }
}

}  // namespace spindial::testing
