// What both shell entry points do the same way: read a registry text into
// a 260-byte buffer, and start a program in its folder.
#pragma once

#include <optional>
#include <string>

#include "platform/win/registry.h"
#include "platform/win/types.h"

namespace lpx::shell {

// The size of the buffers the entry points read registry texts into.
inline constexpr platform::win::DWORD kRegistryTextBytes = 260;

// RegQueryValueExA into a 260-byte buffer: the text ends at its first NUL or
// at the length the call returned, so it needs no terminator; its type is
// not checked. nullopt when the read fails (a missing value, one over 260
// bytes).
std::optional<std::string> readRegistryText(platform::win::Registry& registry, platform::win::HKEY key,
                                            const char* valueName);

// CreateProcessA with `path` as the application name, no command line, no
// inherited handles, `flags`, and `folder` as the working directory; the new
// process's handles are closed at once. The result is not reported.
void startProgram(const std::string& path, const std::string& folder, platform::win::DWORD flags);

}  // namespace lpx::shell
