// What kalvhost prints of the management interface's replies: lines a
// person reads, or one JSON object for a script (docs/kalvhost.md lists
// every object and field). One vocabulary of array states serves every
// command (kStateWords).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/raid/hardware.h"
#include "tools/kalvhost/array_access.h"
#include "tools/kalvhost/json.h"
#include "tools/kalvhost/management.h"

namespace raidhost {

// "A.T" of an array index.
std::string arrayName(unsigned index);

// An array's state in words, from its record and status entry.
std::string arrayStateText(const ArrayRecord& a, const ArrayStatus& s);
std::string memberStateText(std::uint8_t state);
// The chore a status entry's state names (rebuild, check, conversion), or
// none; states 5-7 are the paused ones.
std::string choreName(std::uint8_t state);
bool pausedState(std::uint8_t state);
// A disk's place in words: free, absent, member P of array A.T...
std::string diskStateText(const DiskRecord& d, const std::vector<ArrayRecord>& arrays);
// What an event's parameters say, with disk positions from the disk table.
std::string eventDetails(const ConsoleEvent& e, const std::vector<DiskRecord>& disks);
// Its severity in words ("notice" for the records that only ask the
// program to look again).
std::string eventSeverityText(const ConsoleEvent& e);
// One event as a line ("  0x100 failure: disk lost (...), at 6.6 s (tick
// 120)") and as a JSON object.
std::string eventLine(const ConsoleEvent& e, const std::vector<DiskRecord>& disks);
std::string eventJson(const ConsoleEvent& e, const std::vector<DiskRecord>& disks);

// What an array is, in one word of the one vocabulary, with its chore:
// from what the system sees of its target (the view; `list` shows its own
// words, ready and the others) and, where the driver's table has the
// array, its status entry.
struct ArrayCondition {
  std::string state;  // a word of kStateWords
  std::string view;   // arrayState(view)
  std::string chore;  // rebuild, check, conversion; empty: none
  std::optional<unsigned> percent;  // with a chore
  bool clearing = false;            // a new parity array's initial clear runs (reported as a check)
  bool resyncing = false;           // the resynchronisation after an unclean stop runs (a check too)
};
ArrayCondition conditionOf(const std::optional<ArrayView>& view, const ArrayRecord* record, const ArrayStatus* status);
// The word from the driver's table alone.
std::string stateWordOf(const ArrayRecord& a, const ArrayStatus& s);

// Each report: the lines, or (json) one line of JSON.
std::vector<std::string> reportControllers(const ControllerReport& c, bool json);
std::vector<std::string> reportArrays(const std::vector<ArrayRecord>& arrays, const std::vector<ArrayStatus>& statuses,
                                      const std::vector<DiskRecord>& disks, bool json);
std::string arrayLine(const ArrayRecord& a, const ArrayStatus& s);
// An array of the table as a JSON value (an "array" of docs/kalvhost.md).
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
                                      bool json, const WakeWait& wait = {}, bool cleared = false);

// The disks of an adapter as `list` shows them, from the device records of
// the adapter extension (code 5): IDENTIFY's strings, size and modes.
std::vector<std::string> describeDisks(const std::vector<DeviceRecord>& devices);
std::string deviceJson(const DeviceRecord& d);

// The enclosures of an adapter's channels, a few lines each: what the
// driver's enclosure record says of it (code 24), its readings there, and
// the LEDs of the drive's bay as the machine's enclosure shows them (as a
// person looks at them), each named with its code beside.
std::vector<std::string> describeEnclosures(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                            const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware);
// The same as JSON values (an "enclosure" of docs/kalvhost.md each).
std::vector<std::string> enclosuresJson(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                        const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware);
std::string enclosureKindText(const EnclosureRecord& e);
std::string enclosureReadingsText(const EnclosureRecord& e);

}  // namespace raidhost
