// The two preferences (section "Preference" of "Config.ini"): the sound
// switch and the monitor interval in seconds. Always the one "Config.ini"
// the library shares, however a caller spells the name.
#pragma once

#include <filesystem>

namespace ferrox {

inline constexpr int kIntervalMin = 1;
inline constexpr int kIntervalMax = 60;

struct Preferences {
  int sound = 0;
  int interval = 3;  // seconds, as stored (may lie outside 1..60)
};

Preferences ReadPreferences(const std::filesystem::path& exeFolder);
// MonitorInterval as an integer, Sound as "0" or "1".
bool WritePreferences(const std::filesystem::path& exeFolder, bool sound, int interval);

}  // namespace ferrox
