/*
 * Reads and writes the sound switch and the monitor interval through the shared configuration
 * file, opened anew on each call.
 */
#include "ocfrontend/core/preferences.h"

#include "ocfrontend/core/config_file.h"

namespace ferrox {

namespace {
constexpr const char* kSection = "Preference";
}

Preferences ReadPreferences(const std::filesystem::path& exeFolder) {
  const platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  Preferences p;
  p.sound = ReadInt32(ini, kSection, "Sound", 0);
  p.interval = ReadInt32(ini, kSection, "MonitorInterval", 3);
  return p;
}

// The interval is stored as given, without a check against kIntervalMin and kIntervalMax.
bool WritePreferences(const std::filesystem::path& exeFolder, bool sound, int interval) {
  platform::profile::ProfileFile ini = OpenConfig(exeFolder);
  platform::profile::ProfileFile::Batch batch(ini);
  const bool a = ini.writeInteger(kSection, "MonitorInterval", interval);
  const bool b = ini.writeString(kSection, "Sound", sound ? "1" : "0");
  // Joined only after both writes, so a failed first one does not skip the second.
  return a && b;
}

}  // namespace ferrox
