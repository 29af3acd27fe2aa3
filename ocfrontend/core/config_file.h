// "Config.ini" beside the program, which the front end shares with AFerrox:
// its name, the section of the setting in force, and its numbers read as
// the class library reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/profile/profile_file.h"

namespace ferrox {

inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kOcSection = "OC";

// ExeFolder + "Config.ini", found case-blind ("config.ini" is the same file).
platform::profile::ProfileFile OpenConfig(const std::filesystem::path& exeFolder);

// ReadInteger of a 32-bit field: the whole value must be a number, and one
// that does not fit 32 bits counts as missing too.
std::int32_t ReadInt32(const platform::profile::ProfileFile& ini, std::string_view section, std::string_view key,
                       std::int32_t fallback);

}  // namespace ferrox
