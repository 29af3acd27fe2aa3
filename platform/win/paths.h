// Windows paths of the simulated machine. Drive X: is the folder "drive_x"
// of the machine directory; nothing outside the machine directory can be
// named. Existing components are found case-blind, as on the system the
// tools were written for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win {

class Paths {
 public:
  explicit Paths(std::filesystem::path machineDir);

  // "C:\Program Files\X\y.ini" or "c:/program files/x/y.ini" to the host
  // path. Refuses (nullopt) relative paths, "..", device and network paths,
  // stream names (a second ':') and NUL characters.
  std::optional<std::filesystem::path> toHost(std::string_view windowsPath) const;
  // The Windows path of a host path inside one of the machine's drives.
  std::optional<std::string> toWindows(const std::filesystem::path& hostPath) const;
  bool isInside(const std::filesystem::path& hostPath) const;

  const std::filesystem::path& machineDir() const { return machineDir_; }
  std::filesystem::path driveFolder(char letter) const;

 private:
  std::filesystem::path machineDir_;
};

}  // namespace platform::win
