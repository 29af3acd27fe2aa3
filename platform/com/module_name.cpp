/*
 * Gives the override while one is set, and otherwise resolves the process's own link and maps it
 * to a Windows path. One mutex guards the override, which the scoped object swaps in and later
 * puts back.
 */
#include "platform/com/module_name.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace platform::com {

namespace {
std::mutex overrideMutex;
// Built at first use, so it does not depend on the order of static initialization. Callers hold
// overrideMutex.
std::optional<std::string>& override() {
  static std::optional<std::string> value;
  return value;
}
}  // namespace

std::string hostModuleFileName(platform::win::System& system) {
  {
    std::lock_guard lock(overrideMutex);
    // The returned copy is made while the lock is still held.
    if (override()) return *override();
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  if (auto windows = system.paths().toWindows(exe)) return *windows;
  return exe.string();
}

ScopedHostModuleFileName::ScopedHostModuleFileName(std::string windowsPath) {
  std::lock_guard lock(overrideMutex);
  // The earlier override is saved so that scopes can nest; they must end in reverse order.
  hadPrevious_ = override().has_value();
  if (hadPrevious_) previous_ = *override();
  override() = std::move(windowsPath);
}

ScopedHostModuleFileName::~ScopedHostModuleFileName() {
  std::lock_guard lock(overrideMutex);
  if (hadPrevious_) override() = previous_;
  else override().reset();
}

}  // namespace platform::com
