/*
 * Keeps the list as a text file with one path a line, and makes each change by reading it whole,
 * altering it in memory and writing it back. Nothing here guards against two runs doing that at
 * once, so callers must hold the machine's lock.
 */
#include "tools/kalvhost/temporary_files.h"

#include <fstream>
#include <string>

namespace raidhost {

namespace fs = std::filesystem;

namespace {

fs::path listOf(const fs::path& machineDir) { return machineDir / "state" / "kalvhost.temporary"; }

std::vector<fs::path> listed(const fs::path& machineDir) {
  std::vector<fs::path> files;
  std::ifstream in(listOf(machineDir));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) files.emplace_back(line);
  }
  return files;
}

void write(const fs::path& machineDir, const std::vector<fs::path>& files) {
  std::error_code ec;
  if (files.empty()) {
    fs::remove(listOf(machineDir), ec);
    return;
  }
  fs::create_directories(listOf(machineDir).parent_path(), ec);
  std::ofstream out(listOf(machineDir), std::ios::trunc);
  for (const fs::path& f : files) out << f.string() << "\n";
}

// ".disk.img.kalvhost-a1" passes and "disk.img" does not, so a stray line in the list cannot get
// an ordinary file deleted.
bool madeByARun(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.size() > 1 && name[0] == '.' && name.find(".kalvhost-") != std::string::npos;
}

}  // namespace

std::vector<fs::path> removeLeftoverFiles(const fs::path& machineDir) {
  std::vector<fs::path> removed;
  for (const fs::path& f : listed(machineDir)) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link is left alone; a file already gone is not
    // reported.
    if (madeByARun(f) && fs::is_regular_file(fs::symlink_status(f, ec)) && fs::remove(f, ec)) removed.push_back(f);
  }
  write(machineDir, {});
  return removed;
}

void listTemporaryFile(const fs::path& machineDir, const fs::path& file) {
  std::vector<fs::path> files = listed(machineDir);
  // Made absolute so that a run started in another directory finds it; unlisting compares the same
  // form.
  files.push_back(fs::absolute(file));
  write(machineDir, files);
}

void unlistTemporaryFile(const fs::path& machineDir, const fs::path& file) {
  std::vector<fs::path> files = listed(machineDir), kept;
  for (const fs::path& f : files) {
    if (f != fs::absolute(file)) kept.push_back(f);
  }
  write(machineDir, kept);
}

}  // namespace raidhost
