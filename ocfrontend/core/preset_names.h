// The names of the three user presets (section "PresetName" of
// "Config.ini"), as the preset-save dialog reads and writes them.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace ferrox {

using PresetNames = std::array<std::string, 3>;

PresetNames ReadPresetNames(const std::filesystem::path& exeFolder);
// All three, every time. A name is one line: line breaks are dropped, so
// no name can add a key or a section to the file.
bool WritePresetNames(const std::filesystem::path& exeFolder, const PresetNames& names);
std::string SingleLine(std::string_view text);
// The slot a save offers first: the lowest one without a name, else 1.
int InitialSaveSlot(const PresetNames& names);

}  // namespace ferrox
