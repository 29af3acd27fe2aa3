// What kalvhost prints of the management interface's replies: lines a
// person reads, or one JSON object for a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/raid/hardware.h"
#include "tools/kalvhost/management.h"

namespace raidhost {

// One JSON object, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& text(const std::string& key, const std::string& value);
  JsonObject& number(const std::string& key, long long value);
  JsonObject& boolean(const std::string& key, bool value);
  JsonObject& raw(const std::string& key, const std::string& json);  // a value made already
  std::string str() const { return "{" + body_ + "}"; }

 private:
  JsonObject& member(const std::string& key, const std::string& json);
  std::string body_;
};
std::string jsonText(const std::string& s);
std::string jsonArray(const std::vector<std::string>& items);

// "A.T" of an array index.
std::string arrayName(unsigned index);

// An array's state in words, from its record and status entry.
std::string arrayStateText(const ArrayRecord& a, const ArrayStatus& s);
std::string memberStateText(std::uint8_t state);
// The chore a status entry's state names (rebuild, check, conversion), or
// none; states 5-7 are the paused ones.
std::string choreName(std::uint8_t state);
// A disk's place in words: free, absent, member P of array A.T...
std::string diskStateText(const DiskRecord& d, const std::vector<ArrayRecord>& arrays);
// What an event's parameters say, with disk positions from the disk table.
std::string eventDetails(const ConsoleEvent& e, const std::vector<DiskRecord>& disks);
// Its severity in words ("notice" for the records that only ask the
// program to look again).
std::string eventSeverityText(const ConsoleEvent& e);

// Each report: the lines, or (json) one line of JSON.
std::vector<std::string> reportControllers(const ControllerReport& c, bool json);
std::vector<std::string> reportArrays(const std::vector<ArrayRecord>& arrays, const std::vector<ArrayStatus>& statuses,
                                      const std::vector<DiskRecord>& disks, bool json);
std::string arrayLine(const ArrayRecord& a, const ArrayStatus& s);
std::string arrayJson(const ArrayRecord& a, const ArrayStatus& s, const std::vector<DiskRecord>& disks);
std::vector<std::string> reportDisks(const std::vector<DiskRecord>& disks, const std::vector<DeviceRecord>& devices,
                                     const std::vector<ArrayRecord>& arrays, bool json);
// How a wait for the driver's wake-up went: none made, woken after some
// machine time, or not woken within the limit.
struct WakeWait {
  bool waited = false;
  std::optional<std::uint64_t> wokenAfterUs;
  std::uint64_t limitUs = 0;
};
std::vector<std::string> reportEvents(const std::vector<ConsoleEvent>& events, const std::vector<DiskRecord>& disks,
                                      bool json, const WakeWait& wait = {});

// The disks of an adapter as `list` shows them, from the device records of
// the adapter extension (code 5): IDENTIFY's strings, size and modes.
std::vector<std::string> describeDisks(const std::vector<DeviceRecord>& devices);

// The enclosures of an adapter's channels, a few lines each: what the
// driver's enclosure record says of it (code 24), its readings there, and
// the LEDs of the drive's bay as the machine's enclosure shows them (as a
// person looks at them).
std::vector<std::string> describeEnclosures(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                            const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware);
std::string enclosureKindText(const EnclosureRecord& e);
std::string enclosureReadingsText(const EnclosureRecord& e);

}  // namespace raidhost
