/*
 * Keeps the preset names in the configuration file and picks the slot a save starts with.
 * ReadPresetNames and WritePresetNames share the key function, so index 0 is "Preset1" for both.
 */
#include "ocfrontend/core/preset_names.h"

#include "ocfrontend/core/config_file.h"

namespace ferrox {

namespace {
constexpr const char* kSection = "PresetName";
std::string key(std::size_t i) { return "Preset" + std::to_string(i + 1); }
}  // namespace

PresetNames ReadPresetNames(const std::filesystem::path& exeFolder) {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  PresetNames names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = ini.readString(kSection, key(i), "");
  return names;
}

// A line break would end the entry early in the file; "A\r\nB" becomes "AB".
std::string SingleLine(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

bool WritePresetNames(const std::filesystem::path& exeFolder, const PresetNames& names) {
  platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  platform::profile::ProfileFile::Batch batch(ini);
  bool ok = true;
  // The write stands before ok, so one failure does not skip the remaining names.
  for (std::size_t i = 0; i < names.size(); ++i) ok = ini.writeString(kSection, key(i), SingleLine(names[i])) && ok;
  return ok;
}

// The first unnamed slot, counted from 1: with only the first name set it is 2. When no name is
// empty, slot 1 is offered.
int InitialSaveSlot(const PresetNames& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].empty()) return static_cast<int>(i) + 1;
  return 1;
}

}  // namespace ferrox
