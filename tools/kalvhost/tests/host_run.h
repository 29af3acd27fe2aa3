// Running kalvhost on a test's machine, and reading what it left there.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/win/process.h"

namespace raidhost::testing {

namespace fs = std::filesystem;

struct HostRun {
  int code;
  std::string out;  // standard output and error
};

// kalvhost with `args` in `workDir`, its standard input from `input` when given.
inline HostRun kalvhostIn(const fs::path& workDir, const std::vector<std::string>& args, const fs::path& input = {}) {
  fs::path out = workDir / "kalvhost-output.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(SD_KALVHOST, args, workDir, &error, out, input);
  if (!p) return {-1, "cannot start kalvhost"};
  auto code = p->wait(std::chrono::seconds(120));
  std::ifstream in(out);
  return {code.value_or(-1), std::string((std::istreambuf_iterator<char>(in)), {})};
}

// kalvhost --machine MACHINE with `args`, in the machine's folder.
inline HostRun kalvhost(const fs::path& machine, std::vector<std::string> args, const fs::path& input = {}) {
  std::vector<std::string> all = {"--machine", machine.string()};
  all.insert(all.end(), args.begin(), args.end());
  return kalvhostIn(machine, all, input);
}

// The description of `n` small disks on ports 0 to n-1 of one controller,
// no enclosure: 99,729 usable sectors each, the block at sector 99,729. They
// keep the runs quick.
inline std::string smallDisks(unsigned n) {
  std::string s = "[raid.0]\n";
  for (unsigned m = 0; m < n; ++m)
    s += "[raid.0.disk." + std::to_string(m) + "]\nport = " + std::to_string(m) + "\nsectors = 100000\n";
  return s;
}
inline constexpr std::size_t kSmallBlockAt = 99729ull * 512;

inline std::string fileBytes(const fs::path& p, std::size_t offset = 0, std::size_t n = std::string::npos) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(std::streamoff(offset));
  std::string s;
  if (n == std::string::npos) {
    s.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    s.resize(n);
    in.read(s.data(), std::streamsize(n));
    s.resize(std::size_t(in.gcount()));
  }
  return s;
}

// A file of `n` bytes of noise from `seed`; its bytes.
inline std::string noiseFile(const fs::path& file, std::size_t n, std::uint32_t seed) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = char((seed = seed * 1103515245 + 12345) >> 24);
  std::ofstream(file, std::ios::binary) << bytes;
  return bytes;
}

// Every image of the machine's state folder: its size and the bytes of the
// block sectors of a disk of `blockAt` bytes' place.
inline std::map<std::string, std::string> images(const fs::path& machine, std::size_t blockAt) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(machine / "state", ec)) {
    if (e.path().extension() != ".img") continue;
    out[e.path().filename().string()] = std::to_string(fs::file_size(e.path())) + ":" + fileBytes(e.path(), blockAt, 2560);
  }
  return out;
}

}  // namespace raidhost::testing
