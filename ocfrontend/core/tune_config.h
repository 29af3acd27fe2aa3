// The tuning setting, one record of the values the tuning panel edits, and
// how the front end moves it from and to "Config.ini": LoadSetting reads a
// kind's setting (some keys from the kind's own section, the others from
// "Default"), SaveSetting stores the applied setting as the one in force.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ferrox {

// Setting kinds ("OcType" in section "OC").
inline constexpr int kKindDefault = 0;
inline constexpr int kKindSilent = 1;
inline constexpr int kKindPerformance = 2;
inline constexpr int kKindUser = 3;
inline constexpr int kKindCurrent = 98;  // written into the BIOS settings
inline constexpr int kKindNone = 99;     // a live tuning that is not saved

// Fan modes and voltage selections.
inline constexpr int kFanAutomatic = 5;
inline constexpr int kFanManual = 6;
inline constexpr int kVoltCpu = 2;
inline constexpr int kVoltAgp = 3;
inline constexpr int kVoltMemory = 4;

struct tagTuneConfig {
  std::int32_t uiWhirrStstus = 0;  // automatic fan: 0 never read, 1 off, 2 on
  std::int32_t WhirrTarget = 0;
  std::int32_t WhirrTolerance = 0;
  std::int32_t uiFanControlSelect = 0;  // kFanAutomatic or kFanManual
  std::int32_t uiFanSpeedGradeIdx = 0;
  std::int32_t uiTempIdx = 0;
  std::int32_t uiCpuSelect = 0;  // 0 external frequency, 1 multiplier
  std::int32_t uiCpuExtFreqIdx = 0;
  std::int32_t uiCpuExtFreqNum = 0;
  std::int32_t uiMultipilerIdx = 0;
  std::int32_t uiMultipilerNum = 0;
  std::int32_t uiVoltSelect = 0;  // kVoltCpu, kVoltAgp or kVoltMemory
  std::int32_t uiCpuVoltIdx = 0;
  std::int32_t uiAgpVoltIdx = 0;
  std::int32_t uiMemVoltIdx = 0;
  std::string uiTestApPath;
  bool operator==(const tagTuneConfig&) const = default;
};

// The section of a kind's setting: "Default", "Quiet" + n, "Game" + n,
// "Preset" + n, "Current", "None"; "Default" for any other kind.
std::string SettingSection(int kind, int n);

// LoadSetting: the working setting of a kind. A user preset that was never
// saved ("Preset" + n + "Valid" 0) reads "Default". Missing keys take the
// reader's defaults; a value that is not a whole number counts as missing.
tagTuneConfig LoadSetting(const std::filesystem::path& exeFolder, int kind, int n);

// SaveSetting: "OcType" and "OcIndex" (and for a user preset its valid flag)
// in "OC", then the 14 keys of `applied` in the kind's section, for kinds 0
// to 3 and 98; for any other kind only "OcType". False when the file could
// not be written.
bool SaveSetting(const std::filesystem::path& exeFolder, int kind, int n, const tagTuneConfig& applied);

}  // namespace ferrox
