// How the Diagnostic page finds its two programs: a full path from the
// registry, cut into its folder, or the default place under the machine's
// "ProgramFiles"; a program is there when its file opens for reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lpx::diag {

// The page's path and folder texts hold 288 bytes with their terminator.
inline constexpr std::size_t kTextBytes = 288;

// The folder of a program path: the text up to and with its last '\' or
// '/'. A separator in the first character does not count; without one the
// folder is the whole text.
std::string folderOf(std::string_view path);

// %ProgramFiles% + "\Velmora\" + sub + "\": nullopt when the variable is
// missing or the path with `fileName` would not fit the page's texts.
std::optional<std::string> defaultFolder(const std::optional<std::string>& programFiles, std::string_view sub,
                                         std::string_view fileName);

// Whether the program file at the Windows path `path` of the current machine
// opens for reading ("X.exe" is the program file "X").
bool programPresent(const std::string& path);

}  // namespace lpx::diag
