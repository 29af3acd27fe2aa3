/*
 * Keeps a shutdown privilege flag for the process and records power requests in a small key=value
 * file. A caller enables the privilege first; exitWindowsEx then checks the flags and the
 * privilege, reads the last generation and writes the next one with its action. lastPowerRequest
 * serves both that step and outside readers, and takes no lock itself.
 */
#include "platform/win/power.h"

#include <atomic>
#include <charconv>

#include "platform/win/fs.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

// One flag serves the whole process, so several System objects in it share the privilege.
std::atomic<bool> gShutdownPrivilege{false};

fs::path powerFile(const fs::path& machineDir) { return machineDir / kStateFolder / "power"; }

}  // namespace

BOOL adjustShutdownPrivilege(System& system, bool enable) {
  // Only "denied" refuses; a missing setting counts as granted. A refusal also clears a privilege
  // enabled earlier, and since the result is TRUE either way, callers must look at the last error.
  // Disabling never consults the setting.
  if (enable && equalsNoCase(system.config().text("power", "shutdown_privilege", "granted"), "denied")) {
    gShutdownPrivilege = false;
    setLastError(ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  }
  gShutdownPrivilege = enable;
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

bool shutdownPrivilegeEnabled() { return gShutdownPrivilege.load(); }

PowerRequest lastPowerRequest(const fs::path& machineDir) {
  PowerRequest r;
  auto text = readFileCapped(powerFile(machineDir), 4096);
  if (!text) return r;
  std::string_view t = *text;
  while (!t.empty()) {
    std::string_view line = t.substr(0, t.find('\n'));
    // The extra 1 drops the newline. A last line without one, say the 14 characters of
    // "action=restart", would ask for 15, hence the minimum.
    t.remove_prefix(std::min(t.size(), line.size() + 1));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "generation") {
      std::from_chars(value.data(), value.data() + value.size(), r.generation);
    } else if (key == "action") {
      r.action = std::string(value);
    }
  }
  return r;
}

BOOL exitWindowsEx(System& system, UINT flags, DWORD /*reason*/) {
  // Restart wins when both kinds are asked for: EWX_REBOOT | EWX_SHUTDOWN records "restart".
  // EWX_FORCE alone names no action and is refused below.
  bool restart = flags & EWX_REBOOT;
  bool powerOff = flags & (EWX_SHUTDOWN | EWX_POWEROFF);
  if (!restart && !powerOff) {
    setLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!shutdownPrivilegeEnabled()) {
    setLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  fs::path file = powerFile(system.machineDir());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The lock comes before the read because the new generation depends on the old: two processes
  // that both read 4 would both write 5, and one request would go unnoticed.
  FileLock lock(file.string() + ".lock", FileLock::Mode::Exclusive);
  PowerRequest last = lastPowerRequest(system.machineDir());
  std::string text = "generation=" + std::to_string(last.generation + 1) + "\naction=" +
                     (restart ? "restart" : "power-off") + "\n";
  if (!writeFileAtomic(file, text)) {
    setLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform::win
