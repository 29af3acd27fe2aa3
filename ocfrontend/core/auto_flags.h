// The five AUTO flags: whether the tuning panel's external frequency,
// multiplier, CPU, AGP and memory voltage follow the Default preset. They
// live in section "OC" of "Config.ini", as booleans that default to true.
#pragma once

#include <array>
#include <filesystem>

#include "ocfrontend/core/config_file.h"

namespace ferrox {

using AutoFlagSet = std::array<bool, 5>;
inline constexpr const char* kAutoFlagKeys[5] = {"bListExternalFrequency", "bListMultiplier", "bListCPUVoltage",
                                                 "bListAGPVoltage", "bListMemoryVoltage"};

AutoFlagSet ReadListFlags(const std::filesystem::path& exeFolder);
// Writes "1" or "0" for each flag, in table order.
void SaveListFlags(const std::filesystem::path& exeFolder, const AutoFlagSet& flags);

}  // namespace ferrox
