/*
 * Reads a registry value as bounded text and starts a program without keeping hold of it; failures
 * show only as nullopt from the read and not at all from the start.
 */
#include "cabletester-shell/common/shell_start.h"

#include <cstring>

#include "platform/win/process_api.h"

namespace lpx::shell {

using namespace platform::win;

std::optional<std::string> readRegistryText(Registry& registry, HKEY key, const char* valueName) {
  char buffer[kRegistryTextBytes];
  DWORD type = 0;
  DWORD bytes = sizeof buffer;
  if (registry.queryValue(key, valueName, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // Holds the returned length within the buffer, so the search for a NUL cannot run past it; a
  // value with no NUL is taken whole.
  bytes = std::min<DWORD>(bytes, sizeof buffer);
  return std::string(buffer, ::strnlen(buffer, bytes));
}

void startProgram(const std::string& path, const std::string& folder, DWORD flags) {
  STARTUPINFOA startup;
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (createProcessA(path.c_str(), nullptr, FALSE, flags, nullptr, folder.c_str(), &startup, &process)) {
    closeProcessHandle(process.hProcess);
    closeProcessHandle(process.hThread);
  }
}

}  // namespace lpx::shell
