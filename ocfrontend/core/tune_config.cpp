#include "ocfrontend/core/tune_config.h"

#include "ocfrontend/core/config_file.h"

namespace ferrox {

namespace {

constexpr const char* kDefaultSection = "Default";

// Where LoadSetting reads a key: the kind's own section S, or "Default".
enum class From { Own, Default };

struct KeyRule {
  const char* key;
  std::int32_t tagTuneConfig::*field;
  std::int32_t fallback;
  From presets;  // kinds 1 and 2
  From none;     // kind 99
};

// The 13 number keys in the order SaveSetting writes them.
const KeyRule kNumberKeys[] = {
    {"uiCpuSelect", &tagTuneConfig::uiCpuSelect, 0, From::Default, From::Default},
    {"uiCpuExtFreqIdx", &tagTuneConfig::uiCpuExtFreqIdx, 0, From::Own, From::Own},
    {"uiCpuExtFreqNum", &tagTuneConfig::uiCpuExtFreqNum, 0, From::Default, From::Default},
    {"uiMultipilerIdx", &tagTuneConfig::uiMultipilerIdx, 0, From::Own, From::Own},
    {"uiMultipilerNum", &tagTuneConfig::uiMultipilerNum, 0, From::Default, From::Default},
    {"uiVoltSelect", &tagTuneConfig::uiVoltSelect, kVoltCpu, From::Default, From::Default},
    {"uiCpuVoltIdx", &tagTuneConfig::uiCpuVoltIdx, 55, From::Own, From::Own},
    {"uiAgpVoltIdx", &tagTuneConfig::uiAgpVoltIdx, 1, From::Own, From::Own},
    {"uiMemVoltIdx", &tagTuneConfig::uiMemVoltIdx, 1, From::Own, From::Own},
    {"uiFanControlSelect", &tagTuneConfig::uiFanControlSelect, kFanAutomatic, From::Own, From::Default},
    {"uiTempIdx", &tagTuneConfig::uiTempIdx, 50, From::Default, From::Default},
    {"uiFanSpeedGradeIdx", &tagTuneConfig::uiFanSpeedGradeIdx, 15, From::Own, From::Own},
    {"uiWhirrStstus", &tagTuneConfig::uiWhirrStstus, 0, From::Default, From::Default},
};
constexpr const char* kTestApPathKey = "uiTestApPath";

bool savedKind(int kind) {
  return kind == kKindDefault || kind == kKindSilent || kind == kKindPerformance || kind == kKindUser ||
         kind == kKindCurrent;
}

std::string validKey(int n) { return "Preset" + std::to_string(n) + "Valid"; }

}  // namespace

std::string SettingSection(int kind, int n) {
  switch (kind) {
    case kKindDefault: return kDefaultSection;
    case kKindSilent: return "Quiet" + std::to_string(n);
    case kKindPerformance: return "Game" + std::to_string(n);
    case kKindUser: return "Preset" + std::to_string(n);
    case kKindCurrent: return "Current";
    case kKindNone: return "None";
    default: return kDefaultSection;
  }
}

tagTuneConfig LoadSetting(const std::filesystem::path& exeFolder, int kind, int n) {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  std::string own = SettingSection(kind, n);
  if (kind == kKindUser && ReadInt32(ini, kOcSection, validKey(n), 0) == 0) own = kDefaultSection;

  auto sectionFor = [&](From presets, From none) -> const std::string& {
    static const std::string defaults = kDefaultSection;
    if (kind == kKindSilent || kind == kKindPerformance) return presets == From::Own ? own : defaults;
    if (kind == kKindNone) return none == From::Own ? own : defaults;
    return own;
  };

  tagTuneConfig c;
  for (const KeyRule& k : kNumberKeys) {
    std::int32_t fallback = k.fallback;
    if (k.field == &tagTuneConfig::uiTempIdx && kind == kKindSilent) fallback = 55;
    c.*k.field = ReadInt32(ini, sectionFor(k.presets, k.none), k.key, fallback);
  }
  c.uiTestApPath = ini.readString(sectionFor(From::Default, From::Default), kTestApPathKey, "");
  return c;
}

bool SaveSetting(const std::filesystem::path& exeFolder, int kind, int n, const tagTuneConfig& applied) {
  platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  platform::profile::ProfileFile::Batch batch(ini);
  bool ok = ini.writeInteger(kOcSection, "OcType", kind);
  if (!savedKind(kind)) return ok;
  ok = ini.writeInteger(kOcSection, "OcIndex", n) && ok;
  if (kind == kKindUser) ok = ini.writeInteger(kOcSection, validKey(n), 1) && ok;
  const std::string section = SettingSection(kind, n);
  for (const KeyRule& k : kNumberKeys) ok = ini.writeInteger(section, k.key, applied.*k.field) && ok;
  return ini.writeString(section, kTestApPathKey, applied.uiTestApPath) && ok;
}

}  // namespace ferrox
