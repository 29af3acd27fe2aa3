// "Config.ini", the preset file the library shares with the front end: the
// sections of each kind of setting, the seven "ui" keys of a profile and its
// 33 full keys. The file lives in the host's folder and is read and written
// through the profile-file rules of Windows (case-blind names, every write
// at once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "oclib/records.h"
#include "oclib/vco_table.h"
#include "platform/profile/profile_file.h"

namespace aferrox {

inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kVcoFile = "CpuVco.ini";
inline constexpr std::int32_t kMissingKey = 255;  // what a full key reads when it is missing

// The section of a setting: "Default", "Quiet"r, "Game"r, "Preset"n,
// "Current" (98) or "NONE" (99).
std::string SectionOf(std::int32_t kind, std::int32_t index);

// The seven ui keys: the VCO row of the profile's PLL setting (which may
// rewrite that row), the ratio above the lowest, the three voltage indexes,
// the fan grade and the fan control (5 for Default, 6 for the others).
void WriteUiIndexes(platform::profile::ProfileFile& file, const std::string& section, const TOcParameters& p,
                    VcoTable& vco, std::int32_t minRatio, std::int32_t fanControl);
// The 33 full keys, in their order; "Multipiler" and "MemoryFrequencySelect"
// come twice, and the second (the profile's own field) is what stays.
void WriteOcParameters(platform::profile::ProfileFile& file, const std::string& section, const TOcParameters& p);
// "OC": "OcType" and, for kinds 0-3, "OcIndex"; then the full keys.
void SaveOcParameters(platform::profile::ProfileFile& file, std::int32_t kind, std::int32_t index,
                      const TOcParameters& p);
// The full keys of a user preset (kind 3) or of "Current" (98), each 255
// when missing, into a record that starts zeroed. False when the section is
// not in the file.
bool LoadOcParameters(const platform::profile::ProfileFile& file, std::int32_t kind, std::int32_t index,
                      TOcParameters& p);

}  // namespace aferrox
