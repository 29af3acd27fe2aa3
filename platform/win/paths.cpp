/*
 * Translates between Windows paths and host paths under one machine directory. The constructor
 * stores that directory in normal form, and isInside and toWindows bring their argument to the
 * same form before comparing component by component. toHost walks down from the drive folder,
 * resolving one component at a time, and checks the finished result with isInside.
 */
#include "platform/win/paths.h"

#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {
fs::path normalOf(const fs::path& p) {
  std::error_code ec;
  // This resolves symbolic links in the part that exists and accepts a tail that does not, so a
  // file yet to be created can be checked too.
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}
}  // namespace

Paths::Paths(fs::path machineDir) : machineDir_(normalOf(fs::absolute(machineDir))) {}

fs::path Paths::driveFolder(char letter) const {
  return machineDir_ / (std::string("drive_") + foldCase(letter));
}

std::optional<fs::path> Paths::toHost(std::string_view p) const {
  // The shortest path accepted is a drive root such as "C:\", three characters; "C:" alone is
  // refused.
  if (p.size() < 3 || p.find('\0') != std::string_view::npos) return std::nullopt;
  char drive = p[0];
  bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
  if (!letter || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) return std::nullopt;
  std::string_view rest = p.substr(3);
  if (rest.find(':') != std::string_view::npos) return std::nullopt;
  fs::path current = driveFolder(drive);
  std::size_t start = 0;
  // With "<=", an empty rest still runs once, with an empty part, and gives the drive folder.
  // Doubled separators also yield empty parts, which are skipped.
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") current = resolveNoCase(current, part);
    start = end + 1;
  }
  // Refusing ".." is not enough, because a symbolic link below the drive folder can lead out of
  // the machine directory.
  if (!isInside(current)) return std::nullopt;
  return current;
}

bool Paths::isInside(const fs::path& hostPath) const {
  fs::path n = normalOf(fs::absolute(hostPath));
  // Comparing components rather than text keeps "/m/box2" from counting as inside "/m/box". The
  // machine directory itself counts as inside.
  auto [endBase, endPath] = std::mismatch(machineDir_.begin(), machineDir_.end(), n.begin(), n.end());
  return endBase == machineDir_.end();
}

std::optional<std::string> Paths::toWindows(const fs::path& hostPath) const {
  fs::path n = normalOf(fs::absolute(hostPath));
  auto [endBase, endPath] = std::mismatch(machineDir_.begin(), machineDir_.end(), n.begin(), n.end());
  if (endBase != machineDir_.end() || endPath == n.end()) return std::nullopt;
  std::string drive = endPath->string();
  // Only "drive_" plus one lower-case letter is a drive. With machine directory "/m",
  // "/m/drive_c/a/b" becomes "C:\a\b" and "/m/drive_c" becomes "C:\".
  if (drive.size() != 7 || drive.substr(0, 6) != "drive_") return std::nullopt;
  char letter = drive[6];
  if (letter < 'a' || letter > 'z') return std::nullopt;
  std::string out;
  out += static_cast<char>(letter - 'a' + 'A');
  out += ":\\";
  bool first = true;
  for (auto it = std::next(endPath); it != n.end(); ++it) {
    if (it->empty()) continue;
    if (!first) out += '\\';
    out += it->string();
    first = false;
  }
  return out;
}

}  // namespace platform::win
