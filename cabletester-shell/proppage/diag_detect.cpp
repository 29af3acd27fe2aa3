/*
 * Works out where a program should be and whether it is there: the first two functions only cut or
 * build text, and the last looks at the current machine's files.
 */
#include "cabletester-shell/proppage/diag_detect.h"

#include <cstdio>
#include <filesystem>

#include "platform/win/modules.h"
#include "platform/win/system.h"

namespace lpx::diag {

std::string folderOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut == 0) return std::string(path);
  return std::string(path.substr(0, cut + 1));
}

std::optional<std::string> defaultFolder(const std::optional<std::string>& programFiles, std::string_view sub,
                                         std::string_view fileName) {
  if (!programFiles) return std::nullopt;
  std::string folder = *programFiles + "\\Velmora\\" + std::string(sub) + "\\";
  // The 1 is the terminator: with the 10 characters of "LPXWin.exe", the folder may have up to
  // 277, as 277 + 10 + 1 = 288.
  if (folder.size() + fileName.size() + 1 > kTextBytes) return std::nullopt;
  return folder;
}

bool programPresent(const std::string& path) {
  auto host = platform::win::System::current().paths().toHost(path);
  if (!host || !host->has_filename()) return false;
  std::filesystem::path file = platform::win::resolveHostFile(host->parent_path(), host->filename().string());
  std::error_code ec;
  // Needed before the open, since on some systems fopen also succeeds on a directory.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace lpx::diag
