/*
 * Picks the screen depth: the machine description's value if usable, otherwise the host's,
 * otherwise 32.
 */
#include "platform/win/display.h"

#include <cstdio>

#include "platform/win/machine_config.h"

namespace platform::win {

int displayBitsPerPixel(const MachineConfig& config, int hostDepth) {
  // A negative depth counts as none too: -1 gives 32.
  int fallback = hostDepth > 0 ? hostDepth : 32;
  if (!config.value("display", "bits_per_pixel")) return fallback;
  try {
    return static_cast<int>(config.integerInRange("display", "bits_per_pixel", fallback, 1, 32));
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "display: %s\n", e.what());
    return fallback;
  }
}

}  // namespace platform::win
