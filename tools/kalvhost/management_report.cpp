#include "tools/kalvhost/management_report.h"

#include <cstdio>

#include "sim/raid/controller.h"
#include "tools/kalvhost/array_access.h"

namespace raidhost {

namespace {

std::string hex(unsigned long v, int digits) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%0*lX", digits, v);
  return t;
}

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
  return m.disk >= kNoDiskIndex ? "unknown" : diskPlace(disks, m.disk);
}

// The array that holds the disk index, if any.
const ArrayRecord* arrayOfDisk(const std::vector<ArrayRecord>& arrays, unsigned disk) {
  for (const ArrayRecord& a : arrays) {
    if (!a.defined()) continue;
    for (unsigned j = 0; j < a.memberCount && j < 8; ++j) {
      if (a.members[j].disk == disk && (a.members[j].state & 0x01)) return &a;
    }
  }
  return nullptr;
}

}  // namespace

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

JsonObject& JsonObject::member(const std::string& key, const std::string& json) {
  body_ += (body_.empty() ? "" : ",") + jsonText(key) + ":" + json;
  return *this;
}
JsonObject& JsonObject::text(const std::string& key, const std::string& value) { return member(key, jsonText(value)); }
JsonObject& JsonObject::number(const std::string& key, long long value) { return member(key, std::to_string(value)); }
JsonObject& JsonObject::boolean(const std::string& key, bool value) { return member(key, value ? "true" : "false"); }
JsonObject& JsonObject::raw(const std::string& key, const std::string& json) { return member(key, json); }

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char t[8];
      std::snprintf(t, sizeof t, "\\u%04x", c);
      out += t;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string jsonArray(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]";
}

std::string arrayName(unsigned index) { return std::to_string(index / 4) + "." + std::to_string(index % 4); }

std::string arrayStateText(const ArrayRecord& a, const ArrayStatus& s) {
  const std::string percent = std::to_string(s.percent) + " %";
  switch (s.state) {
    case 0: return "healthy";
    case 2: return "rebuilding, " + percent;
    case 3: return "checking, " + percent;
    case 4: return "converting, " + percent;
    case 5: return "rebuild paused at " + percent;
    case 6: return "conversion paused at " + percent;
    case 7: return "check paused at " + percent;
    default: break;
  }
  if (!a.defined()) return "not defined";
  if (!a.functional()) return "not functional";
  if (a.degraded()) return "degraded, a rebuild is needed";
  return "busy";
}

std::string memberStateText(std::uint8_t state) {
  if ((state & 0x03) == 0x03) return (state & 0x20) ? "being rebuilt" : "good";
  return (state & 0x60) == 0x60 ? "missing, recoverable" : "missing";
}

std::string diskStateText(const DiskRecord& d, const std::vector<ArrayRecord>& arrays) {
  if (!d.present()) return (d.state & 0x40) ? "lost" : "absent";
  if (d.state & 0x04) {
    const ArrayRecord* a = arrayOfDisk(arrays, d.index);
    std::string s = "member " + std::to_string(d.position) + (a ? " of array " + arrayName(a->index) : "");
    return (d.state & 0x20) ? s + ", being rebuilt" : s;
  }
  return (d.state & 0x03) == 0x03 ? "free" : "not in service";
}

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
    case 0x104: return "LBA " + std::to_string(p[0]) + " of " + diskPlace(disks, p[1]);
    case 0x105: return "LBA " + std::to_string(p[0]) + " of " + diskPlace(disks, p[1]) + ", ATA status " + hex(p[3], 2);
    case 0x200: return array(0) + ", LBA " + std::to_string(p[2]) + " of " + diskPlace(disks, p[1]);
    case 0x210: return array(0) + " onto " + diskPlace(disks, p[1]);
    // A rebuild the driver took up again after a start carries how far it had come.
    case 0x211: return array(0) + " onto " + diskPlace(disks, p[1]) + (p[2] ? percent(2) : "");
    case 0x212:
    case 0x213:
    case 0x214: return array(0) + ", " + diskPlace(disks, p[1]);
    case 0x215: return array(0) + ", " + diskPlace(disks, p[1]) + percent(2);
    case 0x216:
    case 0x224: return array(0) + percent(1);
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
      std::snprintf(t, sizeof t, "%.1f", std::int32_t(p[2]) / 2.0);
      return "channel " + std::to_string(p[0]) + ", temperature 1 at " + t + " degrees C";
    }
    case 0x301: return "channel " + std::to_string(p[0]) + ", fan 1 at " + std::to_string(p[2]) + " rpm";
    case 0x302:
    case 0x303: return "channel " + std::to_string(p[0]) + ", " + std::to_string(p[2]) + " mV";
    default: return "";
  }
}

std::string eventSeverityText(const ConsoleEvent& e) {
  // The driver's notices to look again (at the enclosures, at a chore's
  // progress) carry no severity of their own.
  if (e.code == 0x401 || e.code == 0x402) return "notice";
  return severityText(e.severity);
}

std::vector<std::string> reportControllers(const ControllerReport& c, bool json) {
  if (json) {
    std::vector<std::string> chips;
    for (const ChipRecord& k : c.chips) {
      chips.push_back(
          JsonObject().text("chipIndex", hex(k.chip, 2)).text("vendor", hex(k.vendor, 4)).text("device", hex(k.device, 4)).str());
    }
    return {JsonObject()
                .text("interface", hex(c.version, 8))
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

std::string arrayLine(const ArrayRecord& a, const ArrayStatus& s) {
  return "array " + arrayName(a.index) + " \"" + a.name + "\": " + layoutName(a.mode, a.width) + " of " +
         std::to_string(a.memberCount) + " disks, " + std::to_string(a.capacity) + " sectors (" + sizeText(a.capacity) +
         "), blocks of " + std::to_string(a.blockSize) + " sectors; " + arrayStateText(a, s);
}

std::string arrayJson(const ArrayRecord& a, const ArrayStatus& s, const std::vector<DiskRecord>& disks) {
  std::vector<std::string> members;
  for (unsigned j = 0; j < a.memberCount && j < 8; ++j) {
    const TableMember& m = a.members[j];
    JsonObject o;
    o.number("member", j);
    if (m.disk >= kNoDiskIndex) o.raw("disk", "null");
    else o.number("disk", m.disk);
    if (m.disk < kNoDiskIndex && m.disk < disks.size())
      o.number("channel", disks[m.disk].channel).number("device", disks[m.disk].device);
    members.push_back(o.text("state", memberStateText(m.state)).str());
  }
  return JsonObject()
      .text("array", arrayName(a.index))
      .text("name", a.name)
      .text("layout", layoutName(a.mode, a.width))
      .number("members", a.memberCount)
      .number("sectors", a.capacity)
      .number("blockSectors", a.blockSize)
      .text("state", arrayStateText(a, s))
      .text("chore", choreName(s.state))
      .number("percent", s.percent)
      .raw("disks", jsonArray(members))
      .str();
}

std::vector<std::string> reportArrays(const std::vector<ArrayRecord>& arrays, const std::vector<ArrayStatus>& statuses,
                                      const std::vector<DiskRecord>& disks, bool json) {
  std::vector<std::string> lines, objects;
  for (const ArrayRecord& a : arrays) {
    if (!a.defined()) continue;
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
  if (json) return {JsonObject().raw("arrays", jsonArray(objects)).str()};
  if (lines.empty()) lines.push_back("no array defined");
  return lines;
}

std::vector<std::string> reportDisks(const std::vector<DiskRecord>& disks, const std::vector<DeviceRecord>& devices,
                                     const std::vector<ArrayRecord>& arrays, bool json) {
  std::vector<std::string> lines, objects;
  for (const DiskRecord& d : disks) {
    if (!d.present() && !(d.state & 0x40)) continue;
    const DeviceRecord* dev = nullptr;
    for (const DeviceRecord& v : devices) {
      if (v.channel == d.channel && v.device == d.device) dev = &v;
    }
    if (json) {
      JsonObject o;
      o.number("disk", d.index).number("channel", d.channel).number("device", d.device);
      o.text("state", diskStateText(d, arrays)).number("usableSectors", d.usable);
      if (dev) o.text("model", dev->model).text("serial", dev->serial).number("sectors", static_cast<long long>(dev->sectors));
      objects.push_back(o.str());
      continue;
    }
    std::string line = "disk " + std::to_string(d.index) + ": channel " + std::to_string(d.channel) + " device " +
                       std::to_string(d.device) + ", " + diskStateText(d, arrays) + ", " + std::to_string(d.usable) +
                       " usable sectors";
    if (dev) line += ", \"" + dev->model + "\" serial \"" + dev->serial + "\"";
    lines.push_back(line);
  }
  if (json) return {JsonObject().raw("disks", jsonArray(objects)).str()};
  if (lines.empty()) lines.push_back("no disk");
  return lines;
}

std::vector<std::string> reportEvents(const std::vector<ConsoleEvent>& events, const std::vector<DiskRecord>& disks,
                                      bool json, const WakeWait& wait) {
  std::vector<std::string> lines, objects;
  for (const ConsoleEvent& e : events) {
    std::string details = eventDetails(e, disks);
    if (json) {
      std::vector<std::string> parameters;
      for (std::uint32_t p : e.parameters) parameters.push_back(std::to_string(p));
      objects.push_back(JsonObject()
                            .text("code", hex(e.code, 3))
                            .text("severity", eventSeverityText(e))
                            .text("text", eventText(e.code))
                            .text("details", details)
                            .number("time", e.time)
                            .number("kind", e.kind)
                            .raw("parameters", jsonArray(parameters))
                            .str());
      continue;
    }
    lines.push_back("  " + hex(e.code, 3) + " " + eventSeverityText(e) + ": " + eventText(e.code) +
                    (details.empty() ? "" : " (" + details + ")") + ", tick " + std::to_string(e.time));
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g s", double(wait.wokenAfterUs ? *wait.wokenAfterUs : wait.limitUs) / 1e6);
  if (json) {
    JsonObject o;
    o.raw("events", jsonArray(objects));
    if (wait.waited) {
      o.boolean("woken", wait.wokenAfterUs.has_value())
          .number("waitedMicroseconds", static_cast<long long>(wait.wokenAfterUs ? *wait.wokenAfterUs : wait.limitUs));
    }
    return {o.str()};
  }
  lines.insert(lines.begin(), events.empty() ? "no new events" : std::to_string(events.size()) + " event(s):");
  if (wait.waited) {
    lines.push_back(wait.wokenAfterUs ? std::string("(woken by the driver after ") + seconds + " of machine time)"
                                      : std::string("(not woken within ") + seconds + " of machine time)");
  }
  return lines;
}

std::vector<std::string> describeDisks(const std::vector<DeviceRecord>& devices) {
  std::vector<std::string> lines;
  for (const DeviceRecord& v : devices) {
    char line[256];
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

namespace {

// A pattern code of an enclosure's LED control register as the pattern it
// shows (0 busy, 1, 2 idle).
std::string patternText(std::uint8_t code) {
  switch (code) {
    case 3: return "0";
    case 2: return "1";
    case 0: return "2";
    case 0xFF: return "none set";
    default: return "code " + std::to_string(code);
  }
}

std::string degrees(std::int16_t half) {
  char t[16];
  std::snprintf(t, sizeof t, "%.1f", half / 2.0);
  return t;
}

constexpr std::uint8_t kKindSingleBay = 0x13, kKindFourBays = 0x14, kKindDriveBox = 0x12;
constexpr std::uint8_t kRecordMonitor = 0x04, kRecordSwitched = 0x20;

}  // namespace

std::string enclosureKindText(const EnclosureRecord& e) {
  switch (e.kind) {
    case kKindFourBays: return "bay " + std::to_string(e.record >> 4) + " of a four-bay enclosure with a monitor chip";
    case kKindSingleBay: return "a single-bay enclosure";
    case kKindDriveBox: return std::string("a drive box") + ((e.flags & kRecordSwitched) ? " with the switched state" : "");
    default: return "an enclosure of another kind (record " + hex(e.record, 2) + ")";
  }
}

std::string enclosureReadingsText(const EnclosureRecord& e) {
  if (e.noDrive) return "no drive in the bay, or the enclosure is off or gone";
  if (!(e.flags & kRecordMonitor)) return "no readings (no usable monitor chip)";
  // Temperatures 2 and 3 and fans 2 and 3 belong to a four-bay enclosure.
  const unsigned sensors = e.kind == kKindFourBays ? 3 : 1;
  std::string temps, fans;
  for (unsigned i = 0; i < sensors; ++i) {
    temps += (i ? ", " : "") + degrees(e.temperatures[i]);
    fans += (i ? ", " : "") + std::to_string(e.fans[i]);
  }
  return "temperatures " + temps + " degrees C; fans " + fans + " rpm; 5 V " + std::to_string(e.millivolts5) +
         " mV, 12 V " + std::to_string(e.millivolts12) + " mV";
}

std::vector<std::string> describeEnclosures(const std::vector<EnclosureRecord>& records, unsigned adapter,
                                            const platform::scsiport::PortDriver& port, sim::raid::Hardware& hardware) {
  std::vector<std::string> lines;
  sim::raid::Controller* chip = nullptr;
  for (sim::raid::Controller* c : hardware.controllers()) {
    for (const ACCESS_RANGE& r : port.accessRanges(adapter)) {
      if (r.RangeInMemory && r.RangeStart.u.LowPart == c->config().windowBase()) chip = c;
    }
  }
  for (unsigned p = 0; p < 4; ++p) {
    const unsigned ch = adapter * 4 + p;
    if (ch >= records.size() || !records[ch].present()) continue;
    const EnclosureRecord& e = records[ch];
    lines.push_back("    channel " + std::to_string(ch) + ": " + enclosureKindText(e));
    lines.push_back("      " + enclosureReadingsText(e));
    if (!chip) continue;
    if (sim::raid::DriveBox* box = chip->channel(p).kind() == sim::raid::ChannelKind::Parallel ? chip->driveBox(p) : nullptr) {
      lines.push_back("      LED: " + std::to_string(box->led()));
      continue;
    }
    for (const auto& enclosure : chip->serialBus().enclosures()) {
      for (unsigned bay = 0; bay < enclosure->config().bays; ++bay) {
        if (enclosure->config().ports[bay] != int(p)) continue;
        const sim::raid::BayLeds& l = enclosure->leds(bay);
        lines.push_back("      LEDs: status colour " + std::to_string(l.statusColour) + " pattern " +
                        patternText(l.statusPattern) + ", activity mode " + std::to_string(l.activityMode) +
                        " pattern " + patternText(l.activityPattern) + ", global " + hex(l.global, 2));
      }
    }
  }
  return lines;
}

}  // namespace raidhost
