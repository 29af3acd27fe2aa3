/*
 * Loads and stores the flags in the configuration file of the given folder, opening it anew on
 * each call.
 */
#include "ocfrontend/core/auto_flags.h"

#include "platform/profile/profile_file.h"

namespace ferrox {

AutoFlagSet ReadListFlags(const std::filesystem::path& exeFolder) {
  platform::profile::ProfileFile ini(exeFolder / kConfigFile);
  AutoFlagSet flags{};
  // Slot and key share one index, so reordering the key table changes which flag a slot holds.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = ini.readBool(kOcSection, kAutoFlagKeys[i], true);
  return flags;
}

void SaveListFlags(const std::filesystem::path& exeFolder, const AutoFlagSet& flags) {
  platform::profile::ProfileFile ini(exeFolder / kConfigFile);
  for (std::size_t i = 0; i < flags.size(); ++i) ini.writeBool(kOcSection, kAutoFlagKeys[i], flags[i]);
}

}  // namespace ferrox
