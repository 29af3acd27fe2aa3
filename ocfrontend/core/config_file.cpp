/*
 * Opens the shared settings file and reads 32-bit numbers from it, giving the caller's fallback
 * for a value out of range.
 */
#include "ocfrontend/core/config_file.h"

#include <limits>

namespace ferrox {

platform::profile::ProfileFile OpenConfig(const std::filesystem::path& exeFolder) {
  return platform::profile::ProfileFile(exeFolder / kConfigFile);
}

std::int32_t ReadInt32(const platform::profile::ProfileFile& ini, std::string_view section, std::string_view key,
                       std::int32_t fallback) {
  long value = ini.readInteger(section, key, fallback);
  // Matters where long has 64 bits: 3000000000 gives the fallback instead of wrapping in the cast.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return fallback;
  return static_cast<std::int32_t>(value);
}

}  // namespace ferrox
