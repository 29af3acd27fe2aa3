/*
 * Turns the records read from the driver's management interface into text lines or JSON, and keeps
 * nothing between calls. Small functions translate the status and state bytes into words, and the
 * larger reports put these together, joining tables by array index, disk index, or channel and
 * device. The report functions return the lines to print; with JSON that is one line holding one
 * object. Text and JSON have separate word functions that test the same bits, so the two must
 * change together. The enclosure part goes beyond the records: it also looks up the matching
 * controller in the simulated hardware to show its LEDs.
 */
#include "tools/kalvhost/management_report.h"

#include <cstdio>
#include <functional>

#include "sim/raid/controller.h"
#include "tools/kalvhost/array_access.h"
#include "tools/kalvhost/json.h"

namespace raidhost {

namespace {

// `digits` is the least width, filled with zeros: 0x1F with 4 digits gives "0x001F". A value that
// needs more digits is printed in full.
std::string hex(unsigned long v, int digits) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%0*lX", digits, v);
  return t;
}

// The index is used as the position in the disk table. An index past its end still gives a usable
// text, the bare "disk 9", which keeps a report or event line from failing over a disk not listed.
std::string diskPlace(const std::vector<DiskRecord>& disks, unsigned index) {
  if (index >= disks.size()) return "disk " + std::to_string(index);
  const DiskRecord& d = disks[index];
  return "disk " + std::to_string(index) + " (channel " + std::to_string(d.channel) + " device " +
         std::to_string(d.device) + ")";
}

// Disk index 16 names no disk: the member of an array whose disk the
// driver did not find.
constexpr unsigned kNoDiskIndex = 16;

// Where a member is: its disk, or "unknown" when the driver names none.
std::string memberPlace(const std::vector<DiskRecord>& disks, const TableMember& m) {
  // Index 16 and above is "unknown". An index below 16 that the table does not reach goes on to
  // diskPlace and comes out as the bare disk number.
  return m.disk >= kNoDiskIndex ? "unknown" : diskPlace(disks, m.disk);
}

// The array that holds the disk index, if any.
const ArrayRecord* arrayOfDisk(const std::vector<ArrayRecord>& arrays, unsigned disk) {
  // A member entry counts only if its bit 0x01 is set; one that names the disk without that bit is
  // passed over. The result points into `arrays`, so it must not outlive that vector.
  for (const ArrayRecord& a : arrays) {
    if (!a.defined()) continue;
    for (unsigned j = 0; j < a.memberCount && j < 8; ++j) {
      if (a.members[j].disk == disk && (a.members[j].state & 0x01)) return &a;
    }
  }
  return nullptr;
}

}  // namespace

// A running chore and its paused form share one word, so callers can tell that the same chore is
// still there; pausedState tells the two apart. An empty string means no chore, and the callers
// test for that.
std::string choreName(std::uint8_t state) {
  switch (state) {
    case 2:
    case 5: return "rebuild";
    case 3:
    case 7: return "check";
    case 4:
    case 6: return "conversion";
    default: return "";
  }
}

// The paused states are not the running ones plus a fixed number: rebuild goes from 2 to 5, check
// from 3 to 7 and conversion from 4 to 6.
bool pausedState(std::uint8_t state) { return state >= 5 && state <= 7; }

// One word for an array's state, as the JSON objects carry it. The status is asked first and the
// record's flags only when the status decides nothing, so state 0 reads "healthy" without a look
// at the record.
std::string stateWordOf(const ArrayRecord& a, const ArrayStatus& s) {
  switch (s.state) {
    case 0: return "healthy";
    case 2: return "rebuilding";
    // State 3 covers two kinds of work; the record's resync flag tells a resynchronisation from a
    // check that was asked for.
    case 3: return a.resync ? "resynchronising" : "checking";
    case 4: return "converting";
    case 5:
    case 6:
    case 7: return "paused";
    default: break;
  }
  // The order matters here: an array that is not defined must not be called offline, and one that
  // does not work must not be called merely degraded. What passes all three tests has a status
  // that fits no other word, and is "busy".
  if (!a.defined()) return "absent";
  if (!a.functional()) return "offline";
  if (a.degraded()) return "degraded";
  return "busy";
}

// Joins two sources into one condition: what the array's target shows (the view) and what the
// driver's table says (record and status). The view decides whether the array is reachable at all;
// for a reachable one the table's word is preferred, as it is more exact.
ArrayCondition conditionOf(const std::optional<ArrayView>& view, const ArrayRecord* record, const ArrayStatus* status) {
  ArrayCondition c;
  c.view = arrayState(view);
  // The table counts only if both pointers are given and the record is defined. Everything below
  // that reads *record or *status depends on this flag.
  const bool inTable = record && status && record->defined();
  if (inTable) {
    c.chore = choreName(status->state);
    if (!c.chore.empty()) c.percent = status->percent;
    constexpr std::uint8_t kCheckRunning = 3;
    // Clearing and resyncing both run as a check, state 3, so the record's marks count only while
    // that state holds; a paused check, state 7, sets neither.
    c.clearing = record->clearState == 1 && status->state == kCheckRunning;
    c.resyncing = record->resync && status->state == kCheckRunning;
  }
  // An array that is not served has no progress to show, so the chore and percent taken from the
  // table above are dropped again.
  if (c.view == "absent" || c.view == "offline") {
    // An array the driver holds but does not serve is offline, whatever its target answers.
    c.state = inTable ? "offline" : c.view;
    c.chore.clear();
    c.percent.reset();
    return c;
  }
  // Here the target's word stands as the state, but a chore and percent from the table are kept,
  // so a caller can still see work going on.
  if (c.view == "not-ready" || c.view == "no-io") {
    c.state = c.view;
    return c;
  }
  // The view says "ready" where the table says "healthy"; the other words are the same in both and
  // pass unchanged.
  const std::string seen = c.view == "ready" ? "healthy" : c.view;  // degraded, rebuilding
  if (!inTable) {
    c.state = seen;
    return c;
  }
  c.state = stateWordOf(*record, *status);
  // A table that says only "busy" (a chore being stopped or waiting, a
  // rebuild not begun) gives way to what the target shows of its members.
  if (c.state == "busy" && seen != "healthy") c.state = seen;
  // At this point the view is neither absent nor offline, so the target does answer. If the table
  // still says offline, the target's word is taken.
  if (c.state == "offline") c.state = seen;
  return c;
}

// Four array slots belong to each adapter, so index 6 is "1.2": adapter 1, target 2.
std::string arrayName(unsigned index) { return std::to_string(index / 4) + "." + std::to_string(index % 4); }

// The longer form of stateWordOf for people, in the same order of tests. It adds the percent to a
// running or paused chore and says which chore is paused, where the JSON word is just "paused".
std::string arrayStateText(const ArrayRecord& a, const ArrayStatus& s) {
  const std::string percent = std::to_string(s.percent) + " %";
  switch (s.state) {
    case 0: return "healthy";
    case 2: return "rebuilding, " + percent;
    case 3: return (a.resync ? "resynchronising after an unclean stop, " : "checking, ") + percent;
    case 4: return "converting, " + percent;
    case 5: return "rebuild paused at " + percent;
    case 6: return "conversion paused at " + percent;
    case 7: return (a.resync ? "resynchronisation paused at " : "check paused at ") + percent;
    default: break;
  }
  if (!a.defined()) return "not defined";
  if (!a.functional()) return "not functional";
  if (a.degraded()) return "degraded, a rebuild is needed";
  return "busy";
}

// Bits 0x01 and 0x02 must both be set for a member that is there; 0x20 then means it is being
// rebuilt, so 0x23 is "being rebuilt" and 0x03 "good". Without them 0x20 and 0x40 together mean
// recoverable: 0x60 is, 0x20 alone is just "missing".
std::string memberStateText(std::uint8_t state) {
  if ((state & 0x03) == 0x03) return (state & 0x20) ? "being rebuilt" : "good";
  return (state & 0x60) == 0x60 ? "missing, recoverable" : "missing";
}

// Presence is tested first, so a disk that is gone reads "lost" (bit 0x40) or "absent" even if its
// member bit is still set.
std::string diskStateText(const DiskRecord& d, const std::vector<ArrayRecord>& arrays) {
  if (!d.present()) return (d.state & 0x40) ? "lost" : "absent";
  if (d.state & 0x04) {
    // The disk's own record gives its position but not its array, so the array is searched for. If
    // none claims the disk, the text keeps the position and leaves the array out.
    const ArrayRecord* a = arrayOfDisk(arrays, d.index);
    std::string s = "member " + std::to_string(d.position) + (a ? " of array " + arrayName(a->index) : "");
    return (d.state & 0x20) ? s + ", being rebuilt" : s;
  }
  // A disk that is no member is free only with both low bits set, the same test checkCreate makes
  // before it lets a disk into a new array.
  return (d.state & 0x03) == 0x03 ? "free" : "not in service";
}

// Puts an event's parameters into words. What each parameter means depends on the event code, so a
// new code needs its own case; for a code not listed the result is empty and eventLine leaves out
// the brackets.
std::string eventDetails(const ConsoleEvent& e, const std::vector<DiskRecord>& disks) {
  const auto& p = e.parameters;
  auto array = [&](unsigned at) { return "array " + arrayName(p[at]); };
  auto percent = [&](unsigned at) { return ", " + std::to_string(p[at]) + " %"; };
  switch (e.code) {
    case 0x100:
    case 0x101:
    case 0x102:
    case 0x103:
    case 0x106: return diskPlace(disks, p[0]);
    // In the read and write position events without an array, the LBA comes first and the disk
    // second.
    case 0x104: return "LBA " + std::to_string(p[0]) + " of " + diskPlace(disks, p[1]);
    case 0x105: return "LBA " + std::to_string(p[0]) + " of " + diskPlace(disks, p[1]) + ", ATA status " + hex(p[3], 2);
    // With an array in front the LBA moves to the third parameter, after the disk.
    case 0x200: return array(0) + ", LBA " + std::to_string(p[2]) + " of " + diskPlace(disks, p[1]);
    case 0x210: return array(0) + " onto " + diskPlace(disks, p[1]);
    // A rebuild the driver took up again after a start carries how far it had come.
    case 0x211: return array(0) + " onto " + diskPlace(disks, p[1]) + (p[2] ? percent(2) : "");
    case 0x212:
    case 0x213:
    case 0x214: return array(0) + ", " + diskPlace(disks, p[1]);
    case 0x215: return array(0) + ", " + diskPlace(disks, p[1]) + percent(2);
    // These events name no disk, so the percent is the second parameter; in 0x215 it is the third,
    // behind the disk.
    case 0x216:
    case 0x224:
    case 0x226: return array(0) + percent(1);
    case 0x201:
    case 0x202:
    case 0x203:
    case 0x204:
    case 0x220:
    case 0x221:
    case 0x222:
    case 0x223:
    case 0x225:
    case 0x400: return array(0);
    case 0x300: {
      char t[32];
      // The temperature comes in half degrees and may be below zero, hence the signed cast before
      // halving: 75 gives 37.5, and 0xFFFFFFFB, which is -5, gives -2.5.
      std::snprintf(t, sizeof t, "%.1f", std::int32_t(p[2]) / 2.0);
      return "channel " + std::to_string(p[0]) + ", temperature 1 at " + t + " degrees C";
    }
    case 0x301: return "channel " + std::to_string(p[0]) + ", fan 1 at " + std::to_string(p[2]) + " rpm";
    case 0x302:
    case 0x303: return "channel " + std::to_string(p[0]) + ", " + std::to_string(p[2]) + " mV";
    default: return "";
  }
}

namespace {

// The member and disk states in the words of the JSON objects.
std::string memberStateWord(std::uint8_t state) {
  // Tests the same bits as memberStateText, in shorter words for programs to compare; a change to
  // one belongs in the other.
  if ((state & 0x03) == 0x03) return (state & 0x20) ? "rebuilding" : "good";
  return (state & 0x60) == 0x60 ? "recoverable" : "missing";
}

// A member is just "member" here, without array, position or rebuild, because reportDisks gives
// those as keys of their own.
std::string diskStateWord(const DiskRecord& d) {
  if (!d.present()) return (d.state & 0x40) ? "lost" : "absent";
  if (d.state & 0x04) return "member";
  return (d.state & 0x03) == 0x03 ? "free" : "not-in-service";
}

std::string secondsText(double seconds) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f s", seconds);
  return t;
}

}  // namespace

std::string eventSeverityText(const ConsoleEvent& e) {
  // The driver's notices to look again (at the enclosures, at a chore's
  // progress) carry no severity of their own.
  if (e.code == 0x401 || e.code == 0x402) return "notice";
  return severityText(e.severity);
}

std::string eventLine(const ConsoleEvent& e, const std::vector<DiskRecord>& disks) {
  const std::string details = eventDetails(e, disks);
  // A logged event shows the low 16 bits of its time as the tick: a time of 0x12345 gives 0x2345,
  // printed as 9029. An event that is not logged has no tick to show, and its line says "read at"
  // instead.
  const std::string when = e.logged ? ", at " + secondsText(e.seconds) + " (tick " + std::to_string(e.time & 0xFFFF) + ")"
                                    : ", read at " + secondsText(e.seconds);
  return "  " + hex(e.code, 3) + " " + eventSeverityText(e) + ": " + eventText(e.code) +
         (details.empty() ? "" : " (" + details + ")") + when;
}

std::string eventJson(const ConsoleEvent& e, const std::vector<DiskRecord>& disks) {
  // The parameters are widened to long long, the type jsonNumbers is given, and all of them go out
  // as raw numbers, so a program loses nothing where the details text is empty or leaves one out.
  std::vector<long long> parameters(e.parameters.begin(), e.parameters.end());
  return JsonObject()
      .number("code", e.code)
      .text("text", eventText(e.code))
      .text("severity", eventSeverityText(e))
      .number("severityCode", e.severity)
      .number("kind", e.kind)
      .real("seconds", e.seconds)
      .numberOrNull("tick", e.logged ? std::optional<long long>(e.time & 0xFFFF) : std::nullopt)
      .text("details", eventDetails(e, disks))
      .raw("parameters", jsonNumbers(parameters))
      .str();
}

// Describes the driver as a whole: its adapters, counts, rates and cache modes. The JSON form
// carries the modes as plain numbers and leaves the judging to its reader.
std::vector<std::string> reportControllers(const ControllerReport& c, bool json) {
  if (json) {
    std::vector<std::string> chips;
    // The chips keep the order of the list. In the text that position is printed as the adapter
    // number; in JSON the place in "adapters" says it.
    for (const ChipRecord& k : c.chips)
      chips.push_back(JsonObject().number("chipIndex", k.chip).number("vendor", k.vendor).number("device", k.device).str());
    return {JsonObject()
                .text("object", "controllers")
                .number("interface", c.version)
                .number("controllers", c.controllers)
                .raw("adapters", jsonArray(chips))
                .number("arraysDefined", c.arraysDefined)
                .number("disksPresent", c.disksPresent)
                .number("enclosureChannels", c.enclosureChannels)
                .number("rebuildRate", c.rebuildRate)
                .number("syncRate", c.syncRate)
                .number("conversionRate", c.conversionRate)
                .boolean("hotSpare", !c.hotSpareOff)
                .boolean("smartCheck", c.smartCheck)
                .number("writeMode", c.writeMode)
                .number("cacheMode", c.cacheMode)
                .number("globalWriteThrough", c.globalWriteThrough)
                .str()};
  }
  std::vector<std::string> lines = {"management interface " + hex(c.version, 8) + ", " +
                                    std::to_string(c.controllers) + " controller(s)"};
  for (std::size_t a = 0; a < c.chips.size(); ++a) {
    const ChipRecord& k = c.chips[a];
    lines.push_back("adapter " + std::to_string(a) + ": chip index " + hex(k.chip, 2) + ", vendor " + hex(k.vendor, 4) +
                    ", device " + hex(k.device, 4));
  }
  std::vector<std::string> rest = {
      std::to_string(c.arraysDefined) + " array(s) defined, " + std::to_string(c.disksPresent) + " disk(s) present, " +
          std::to_string(c.enclosureChannels) + " channel(s) with an enclosure",
      "rates: rebuild " + std::to_string(c.rebuildRate) + ", sync " + std::to_string(c.syncRate) + ", conversion " +
          std::to_string(c.conversionRate) + "; hot spare " + (c.hotSpareOff ? "off" : "on") + "; SMART check " +
          (c.smartCheck ? "on" : "off"),
      std::string(c.writeMode == 0 && c.globalWriteThrough == 0 ? "write-through" : "write-back") + " (write mode " +
          std::to_string(c.writeMode) + ", cache mode " + std::to_string(c.cacheMode) + ")",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// The one-line form of an array, used by the array report and by the create command. The capacity
// is given twice, in sectors and as a readable size.
std::string arrayLine(const ArrayRecord& a, const ArrayStatus& s) {
  return "array " + arrayName(a.index) + " \"" + a.name + "\": " + layoutName(a.mode, a.width) + " of " +
         std::to_string(a.memberCount) + " disks, " + std::to_string(a.capacity) + " sectors (" + sizeText(a.capacity) +
         "), blocks of " + std::to_string(a.blockSize) + " sectors; " + arrayStateText(a, s);
}

// The array as one JSON object, shared by the array report and the create command. "members" is
// the count from the record, while the list of members is under "disks".
std::string arrayJson(const ArrayRecord& a, const ArrayStatus& s, const std::vector<DiskRecord>& disks) {
  std::vector<std::string> members;
  for (unsigned j = 0; j < a.memberCount && j < 8; ++j) {
    const TableMember& m = a.members[j];
    JsonObject o;
    // A member without a disk still gets its object, with a null disk, so the member numbers run
    // on without a gap.
    o.number("member", j).numberOrNull("disk", m.disk < kNoDiskIndex ? std::optional<long long>(m.disk) : std::nullopt);
    // Both tests are needed: index 16 names no disk, and an index the table does not reach must
    // not be used to read it. In the second case "disk" has its number, but channel and device are
    // null.
    const bool known = m.disk < kNoDiskIndex && m.disk < disks.size();
    o.numberOrNull("channel", known ? std::optional<long long>(disks[m.disk].channel) : std::nullopt)
        .numberOrNull("device", known ? std::optional<long long>(disks[m.disk].device) : std::nullopt);
    members.push_back(o.text("state", memberStateWord(m.state)).str());
  }
  // An empty name means no chore, and then the percent is null, so a leftover number in the status
  // is not taken for progress.
  const std::string chore = choreName(s.state);
  return JsonObject()
      .text("array", arrayName(a.index))
      .number("adapter", a.index / 4)
      .number("target", a.index % 4)
      .text("name", a.name)
      .text("layout", layoutWord(a.mode, a.width))
      .number("members", a.memberCount)
      .number("sectors", a.capacity)
      .number("blockSectors", a.blockSize)
      .text("state", stateWordOf(a, s))
      .textOrNull("chore", chore)
      .numberOrNull("percent", chore.empty() ? std::nullopt : std::optional<long long>(s.percent))
      .raw("disks", jsonArray(members))
      .str();
}

std::vector<std::string> reportArrays(const std::vector<ArrayRecord>& arrays, const std::vector<ArrayStatus>& statuses,
                                      const std::vector<DiskRecord>& disks, bool json) {
  std::vector<std::string> lines, objects;
  for (const ArrayRecord& a : arrays) {
    if (!a.defined()) continue;
    // The status is found by the array's index, not by its place in the loop, because undefined
    // slots are skipped. at() throws if the status table is too short.
    const ArrayStatus& s = statuses.at(a.index);
    if (json) {
      objects.push_back(arrayJson(a, s, disks));
      continue;
    }
    lines.push_back(arrayLine(a, s));
    for (unsigned j = 0; j < a.memberCount && j < 8; ++j) {
      const TableMember& m = a.members[j];
      lines.push_back("  member " + std::to_string(j) + ": " + memberPlace(disks, m) + ", " +
                      memberStateText(m.state));
    }
  }
  // JSON gives one object even when no array is defined, with an empty list in it; the text says
  // so in words.
  if (json) return {JsonObject().text("object", "arrays").raw("arrays", jsonArray(objects)).str()};
  if (lines.empty()) lines.push_back("no array defined");
  return lines;
}

// Joins three tables: the disk's own record, the device found at the same channel and device
// number, and the array that holds it.
std::vector<std::string> reportDisks(const std::vector<DiskRecord>& disks, const std::vector<DeviceRecord>& devices,
                                     const std::vector<ArrayRecord>& arrays, bool json) {
  std::vector<std::string> lines, objects;
  for (const DiskRecord& d : disks) {
    // An empty place is left out, but a lost disk, bit 0x40, is listed although it is not present,
    // so that the person can see it is missing.
    if (!d.present() && !(d.state & 0x40)) continue;
    const DeviceRecord* dev = nullptr;
    // dev stays null when no device answers to that place, as may be for a lost disk; everything
    // below that uses it tests for that.
    for (const DeviceRecord& v : devices) {
      if (v.channel == d.channel && v.device == d.device) dev = &v;
    }
    if (json) {
      const ArrayRecord* a = (d.state & 0x04) ? arrayOfDisk(arrays, d.index) : nullptr;
      JsonObject o;
      o.number("disk", d.index).number("channel", d.channel).number("device", d.device);
      // "rebuilding" needs the member bit and the rebuild bit together: state 0x27 gives true,
      // 0x23 and 0x07 give false.
      o.text("state", diskStateWord(d))
          .textOrNull("array", a ? arrayName(a->index) : "")
          .numberOrNull("position", (d.state & 0x04) ? std::optional<long long>(d.position) : std::nullopt)
          .boolean("rebuilding", (d.state & 0x24) == 0x24)
          .number("usableSectors", d.usable);
      o.textOrNull("model", dev ? dev->model : "").textOrNull("serial", dev ? dev->serial : "");
      o.numberOrNull("sectors", dev ? std::optional<long long>(dev->sectors) : std::nullopt);
      objects.push_back(o.str());
      continue;
    }
    std::string line = "disk " + std::to_string(d.index) + ": channel " + std::to_string(d.channel) + " device " +
                       std::to_string(d.device) + ", " + diskStateText(d, arrays) + ", " + std::to_string(d.usable) +
                       " usable sectors";
    if (dev) line += ", \"" + dev->model + "\" serial \"" + dev->serial + "\"";
    lines.push_back(line);
  }
  if (json) return {JsonObject().text("object", "disks").raw("disks", jsonArray(objects)).str()};
  if (lines.empty()) lines.push_back("no disk");
  return lines;
}

std::vector<std::string> reportEvents(const std::vector<ConsoleEvent>& events, const std::vector<DiskRecord>& disks,
                                      bool json, const WakeWait& wait, bool cleared) {
  // The time until the wake if there was one, else the whole limit. It says something only when a
  // wait was made, and both forms below test wait.waited before they show it.
  const double waited = double(wait.wokenAfterUs ? *wait.wokenAfterUs : wait.limitUs) / 1e6;
  if (json) {
    std::vector<std::string> objects;
    for (const ConsoleEvent& e : events) objects.push_back(eventJson(e, disks));
    JsonObject o;
    o.text("object", "events").raw("events", jsonArray(objects)).boolean("waited", wait.waited);
    // "woken" and "waitedSeconds" are there in both cases, as null if no wait was made, so a
    // program can count on the keys.
    if (wait.waited) o.boolean("woken", wait.wokenAfterUs.has_value()).real("waitedSeconds", waited);
    else o.null("woken").null("waitedSeconds");
    return {o.boolean("cleared", cleared).str()};
  }
  std::vector<std::string> lines = {events.empty() ? "no new events" : std::to_string(events.size()) + " event(s):"};
  for (const ConsoleEvent& e : events) lines.push_back(eventLine(e, disks));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g s", waited);
  if (wait.waited) {
    lines.push_back(wait.wokenAfterUs ? std::string("(woken by the driver after ") + seconds + " of machine time)"
                                      : std::string("(not woken within ") + seconds + " of machine time)");
  }
  if (cleared) lines.push_back("the driver's event log cleared");
  return lines;
}

// One text line for each device with its identity and transfer modes. snprintf keeps to the
// buffer, so a line longer than 255 characters is cut off and does not overrun.
std::vector<std::string> describeDisks(const std::vector<DeviceRecord>& devices) {
  std::vector<std::string> lines;
  for (const DeviceRecord& v : devices) {
    char line[256];
    // The string made by to_string lives until the end of this whole call, so its c_str() is still
    // valid while the line is written. It must not be moved into a pointer variable before the
    // call.
    std::snprintf(line, sizeof line,
                  "  channel %u device %u: \"%s\" serial \"%s\" firmware \"%s\", %llu sectors, CHS %u/%u/%u, PIO %u, "
                  "UDMA %s",
                  v.channel, v.device, v.model.c_str(), v.serial.c_str(), v.firmware.c_str(),
                  static_cast<unsigned long long>(v.sectors), v.cylinders, v.heads, v.sectorsPerTrack, v.pio,
                  v.udma == 0xFF ? "none" : std::to_string(v.udma).c_str());
    lines.emplace_back(line);
  }
  return lines;
}

// The same fields as describeDisks as a JSON object; a UDMA mode of 0xFF, "none" in the text, is
// null here.
std::string deviceJson(const DeviceRecord& v) {
  return JsonObject()
      .number("channel", v.channel)
      .number("device", v.device)
      .text("model", v.model)
      .text("serial", v.serial)
      .text("firmware", v.firmware)
      .number("sectors", static_cast<long long>(v.sectors))
      .number("cylinders", v.cylinders)
      .number("heads", v.heads)
      .number("sectorsPerTrack", v.sectorsPerTrack)
      .number("pio", v.pio)
      .numberOrNull("udma", v.udma == 0xFF ? std::nullopt : std::optional<long long>(v.udma))
      .str();
}

namespace {

// The LEDs' codes, named by what the driver sends them for: a status colour
// 3 for a bay of a healthy array or a disk attached, 2 for a disk lost or an
// array that no longer works, 4 for a rebuild and other warnings, 0 for a
// bay without a disk; the activity LED's mode 1 for a disk attached, mode 0
// for one lost; pattern 0 while a channel works, 2 when it falls idle (the
// driver sends no pattern 1).
std::string colourName(unsigned colour) {
  // Code 1 has no name and comes out as "other", like any code above 4; the callers print the
  // number beside the name, so it is not lost.
  switch (colour) {
    case 0: return "off";
    case 2: return "fault";
    case 3: return "good";
    case 4: return "warning";
    default: return "other";
  }
}
std::string patternName(unsigned pattern) {
  switch (pattern) {
    case 0: return "busy";
    case 1: return "unused";
    case 2: return "idle";
    default: return "other";
  }
}
std::string modeName(unsigned mode) { return mode == 1 ? "on" : mode == 0 ? "off" : "other"; }

// The pattern an enclosure's LED control register code shows (the driver
// writes 0x03, 0x02, 0x00 for patterns 0, 1, 2), none before one is set.
std::optional<unsigned> patternOf(std::uint8_t code) {
  // The numbers run against each other, code 3 being pattern 0 and code 0 pattern 2, so a register
  // code must pass through here before patternName may name it.
  switch (code) {
    case 3: return 0;
    case 2: return 1;
    case 0: return 2;
    default: return std::nullopt;
  }
}

// The global LED's register value as (colour, pattern); value 0 is off.
struct GlobalLed {
  // Both are empty for a value that fits no known pair; for value 0 the colour is known and only
  // the pattern is empty.
  std::optional<unsigned> colour, pattern;
};
GlobalLed globalOf(std::uint8_t value) {
  if (value == 0) return {0, std::nullopt};
  // Rows are colours 2 to 4, columns patterns 0 to 2. Value 0x80 is found in row 1, column 1,
  // which gives colour 3 and pattern 1; 0xF0 gives colour 4 and pattern 0.
  const std::uint8_t values[3][3] = {{0x30, 0x20, 0x10}, {0xC0, 0x80, 0x40}, {0xF0, 0xA0, 0x50}};
  for (unsigned c = 0; c < 3; ++c) {
    for (unsigned p = 0; p < 3; ++p) {
      if (values[c][p] == value) return {c + 2, p};
    }
  }
  return {};
}

// Takes the raw register code, not a pattern number. Code 0xFF stands for no pattern set, and any
// other code patternOf does not know, such as 1, is printed as it is.
std::string patternText(std::uint8_t code) {
  std::optional<unsigned> p = patternOf(code);
  if (p) return patternName(*p) + " (pattern " + std::to_string(*p) + ")";
  return code == 0xFF ? "pattern none set" : "register code " + std::to_string(code);
}

// The reading is signed and in half degrees: 75 gives "37.5" and -5 gives "-2.5".
std::string degrees(std::int16_t half) {
  char t[16];
  std::snprintf(t, sizeof t, "%.1f", half / 2.0);
  return t;
}

constexpr std::uint8_t kKindSingleBay = 0x13, kKindFourBays = 0x14, kKindDriveBox = 0x12;
// These are bits of an enclosure record's `flags`, not of its `record` byte.
constexpr std::uint8_t kRecordMonitor = 0x04, kRecordSwitched = 0x20;

// What a person sees on a channel's bay: the LEDs of a serial-bus
// enclosure's bay, or a drive box's one LED.
struct ChannelLeds {
  // One of the two is set in what ledsOf returns. ledsLine relies on it: if there is no box value
  // it reads the bay without a test.
  std::optional<sim::raid::BayLeds> bay;
  std::optional<std::uint8_t> box;  // its value: 1-3 for colours 2-4, 0 off
};

// Finds the LEDs a person would see for one channel, reading them from the simulated hardware.
// `port` is the channel's number within its adapter, 0 to 3. The result is empty if no controller
// matches or the channel has neither a drive box nor an enclosure bay.
std::optional<ChannelLeds> ledsOf(unsigned adapter, unsigned port, const platform::scsiport::PortDriver& driver,
                                  sim::raid::Hardware& hardware) {
  sim::raid::Controller* chip = nullptr;
  for (sim::raid::Controller* c : hardware.controllers()) {
    for (const ACCESS_RANGE& r : driver.accessRanges(adapter)) {
      // The driver's adapter is matched to its controller by the address of its memory window, so
      // the two lists need not be in the same order.
      if (r.RangeInMemory && r.RangeStart.u.LowPart == c->config().windowBase()) chip = c;
    }
  }
  if (!chip) return std::nullopt;
  // A parallel channel can have only a drive box, so the search ends here for it; other channels
  // are looked for among the bays on the serial bus.
  if (chip->channel(port).kind() == sim::raid::ChannelKind::Parallel) {
    if (sim::raid::DriveBox* box = chip->driveBox(port)) return ChannelLeds{std::nullopt, box->led()};
    return std::nullopt;
  }
  for (const auto& enclosure : chip->serialBus().enclosures()) {
    for (unsigned bay = 0; bay < enclosure->config().bays; ++bay) {
      // Each bay's configuration says which port it is wired to, so the bay number and the port
      // number may differ.
      if (enclosure->config().ports[bay] == int(port)) return ChannelLeds{enclosure->leds(bay), std::nullopt};
    }
  }
  return std::nullopt;
}

std::string ledsLine(const ChannelLeds& l) {
  if (l.box) {
    // A box value of 1 to 3 is one less than the colour code, and 0 is off: value 2 prints as
    // "good (colour 3, value 2)".
    const unsigned colour = *l.box ? *l.box + 1u : 0u;
    return "LED: " + colourName(colour) + " (colour " + std::to_string(colour) + ", value " + std::to_string(*l.box) + ")";
  }
  const sim::raid::BayLeds& b = *l.bay;
  // The global LED packs colour and pattern into one value, so it is taken apart first. The raw
  // value is printed at the end of the line as well, for the values that fit no pair.
  const GlobalLed g = globalOf(b.global);
  std::string global = g.colour ? colourName(*g.colour) + " (colour " + std::to_string(*g.colour) + ")" : "other";
  if (g.pattern) global += ", " + patternName(*g.pattern) + " (pattern " + std::to_string(*g.pattern) + ")";
  return "LEDs: status " + colourName(b.statusColour) + " (colour " + std::to_string(b.statusColour) + "), " +
         patternText(b.statusPattern) + "; activity " + modeName(b.activityMode) + " (mode " +
         std::to_string(b.activityMode) + "), " + patternText(b.activityPattern) + "; global " + global + ": " +
         hex(b.global, 2);
}

// One LED as a JSON object. A colourKey of "mode" names the first value as the activity LED's on
// or off; with any other key it is a colour. A value that is not known becomes null, name and code
// alike.
std::string ledJson(std::optional<unsigned> colour, std::optional<unsigned> pattern, const std::string& colourKey) {
  JsonObject o;
  if (colourKey == "mode") o.textOrNull("mode", colour ? modeName(*colour) : "").numberOrNull("modeCode", colour);
  else o.textOrNull("colour", colour ? colourName(*colour) : "").numberOrNull("colourCode", colour);
  return o.textOrNull("pattern", pattern ? patternName(*pattern) : "").numberOrNull("patternCode", pattern).str();
}

// Gives the keys status, activity, global and box in both cases, with null for those the channel
// does not have. Without any LEDs the result is the bare word null, which the caller puts in as
// raw JSON.
std::string ledsJson(const std::optional<ChannelLeds>& l) {
  JsonObject o;
  if (l && l->bay) {
    const sim::raid::BayLeds& b = *l->bay;
    const GlobalLed g = globalOf(b.global);
    std::string global = ledJson(g.colour, g.pattern, "colour");
    // Puts "value" in before the closing brace of the finished object. The leading comma is right
    // because ledJson has already written other keys; it would break an empty object.
    global.insert(global.size() - 1, ",\"value\":" + std::to_string(b.global));
    o.raw("status", ledJson(b.statusColour, patternOf(b.statusPattern), "colour"))
        .raw("activity", ledJson(b.activityMode, patternOf(b.activityPattern), "mode"))
        .raw("global", global)
        .null("box");
  } else if (l && l->box) {
    const unsigned colour = *l->box ? *l->box + 1u : 0u;
    o.null("status").null("activity").null("global");
    o.raw("box", JsonObject().text("colour", colourName(colour)).number("colourCode", colour).number("value", *l->box).str());
  } else {
    return "null";
  }
  return o.str();
}

}  // namespace

std::string enclosureKindText(const EnclosureRecord& e) {
  switch (e.kind) {
    // The high four bits of the record byte are the bay's number: a record of 0x24 is bay 2.
    case kKindFourBays: return "bay " + std::to_string(e.record >> 4) + " of a four-bay enclosure with a monitor chip";
    case kKindSingleBay: return "a single-bay enclosure";
    case kKindDriveBox: return std::string("a drive box") + ((e.flags & kRecordSwitched) ? " with the switched state" : "");
    default: return "an enclosure of another kind (record " + hex(e.record, 2) + ")";
  }
}

std::string enclosureReadingsText(const EnclosureRecord& e) {
  // An empty bay comes first: its readings say nothing, whether or not the flags name a monitor
  // chip.
  if (e.noDrive) return "no drive in the bay, or the enclosure is off or gone";
  if (!(e.flags & kRecordMonitor)) return "no readings (no usable monitor chip)";
  // Temperatures 2 and 3 and fans 2 and 3 belong to a four-bay enclosure.
  const unsigned sensors = e.kind == kKindFourBays ? 3 : 1;
  // Only the sensors this kind of enclosure has are listed, three for a four-bay one and one for
  // the others, so readings that do not belong to it stay out of the text.
  std::string temps, fans;
  for (unsigned i = 0; i < sensors; ++i) {
    temps += (i ? ", " : "") + degrees(e.temperatures[i]);
    fans += (i ? ", " : "") + std::to_string(e.fans[i]);
  }
  return "temperatures " + temps + " degrees C; fans " + fans + " rpm; 5 V " + std::to_string(e.millivolts5) +
         " mV, 12 V " + std::to_string(e.millivolts12) + " mV";
}

namespace {
// Each channel of the adapter whose enclosure record is present, with its port.
void eachEnclosure(const std::vector<EnclosureRecord>& records, unsigned adapter,
                   const std::function<void(const EnclosureRecord&, unsigned port)>& take) {
  // Each adapter has four channels, so adapter 1 takes records 4 to 7. The callback also gets the
  // number within the adapter, which ledsOf needs; a table that ends early just gives fewer calls.
  for (unsigned p = 0; p < 4; ++p) {
    const unsigned ch = adapter * 4 + p;
    if (ch < records.size() && records[ch].present()) take(records[ch], p);
  }
}
}  // namespace

// Two or three lines for each enclosure, set in to stand under the caller's heading. No enclosure
// gives an empty list, and Session::enclosures tells by that which heading to print.
std::vector<std::string> describeEnclosures(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                            const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware) {
  std::vector<std::string> lines;
  eachEnclosure(records, adapter, [&](const EnclosureRecord& e, unsigned p) {
    lines.push_back("    channel " + std::to_string(e.channel) + ": " + enclosureKindText(e));
    lines.push_back("      " + enclosureReadingsText(e));
    // The LED line is left out if no LEDs are found for the channel; the JSON form has null there.
    if (std::optional<ChannelLeds> l = ledsOf(adapter, p, port, hardware)) lines.push_back("      " + ledsLine(*l));
  });
  return lines;
}

// Gives one JSON object per enclosure and not a finished report, because the caller collects those
// of all adapters into one list.
std::vector<std::string> enclosuresJson(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                        const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware) {
  std::vector<std::string> objects;
  eachEnclosure(records, adapter, [&](const EnclosureRecord& e, unsigned p) {
    std::vector<long long> temps, fans;
    // All three places go out whatever the kind of enclosure, and temperatures stay in half
    // degrees, so 75 means 37.5 degrees. The "readings" text holds only the sensors that belong to
    // the enclosure.
    for (unsigned i = 0; i < 3; ++i) {
      temps.push_back(e.temperatures[i]);
      fans.push_back(e.fans[i]);
    }
    objects.push_back(JsonObject()
                          .number("channel", e.channel)
                          .number("record", e.record)
                          .number("kindCode", e.kind)
                          .text("kind", enclosureKindText(e))
                          .number("flags", e.flags)
                          .boolean("noDrive", e.noDrive != 0)
                          .raw("temperaturesHalfDegrees", jsonNumbers(temps))
                          .raw("fansRpm", jsonNumbers(fans))
                          .number("millivolts5", e.millivolts5)
                          .number("millivolts12", e.millivolts12)
                          .text("readings", enclosureReadingsText(e))
                          .raw("leds", ledsJson(ledsOf(adapter, p, port, hardware)))
                          .str());
  });
  return objects;
}

}  // namespace raidhost
