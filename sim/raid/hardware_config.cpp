// Building the simulated hardware from a machine's description.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include "platform/win/machine_config.h"
#include "platform/win/text.h"
#include "sim/raid/described_arrays.h"
#include "sim/raid/hardware.h"

namespace sim::raid {

namespace {

using platform::win::MachineConfig;

// Each section reader calls this before it reads a value, so a misspelt key is reported instead of
// silently leaving its default in force. Names match without regard to case. A new setting must be
// added to its reader's list as well, or it is refused here.
void onlyKeys(const MachineConfig& config, const std::string& section, const std::vector<std::string_view>& allowed) {
  for (const std::string& key : config.keys(section)) {
    bool known = false;
    for (std::string_view a : allowed) known = known || platform::win::equalsNoCase(key, a);
    if (!known) config.fail(section, key, "is not a setting of this section");
  }
}

// For faults of a section as a whole, where there is no single key to blame. Callers dereference
// iterators and optionals right after a failed test, so they depend on this never returning.
[[noreturn]] void failSection(const MachineConfig& c, const std::string& section, const std::string& what) {
  throw platform::win::ConfigError(c.fileName() + ": [" + section + "] " + what);
}

// Takes the text only if all of it is decimal digits: "12x" stops at the x, and "-1", " 5" and an
// empty text do not parse. A value past 64 bits comes back as an error code, so it gives nullopt
// too.
std::optional<std::uint64_t> number64(std::string_view text) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<unsigned> number(std::string_view text) {
  auto v = number64(text);
  // Refused rather than cut down: 4294967296 would otherwise turn into 0 and pass the callers'
  // range checks.
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return unsigned(*v);
}

// A list of sectors and inclusive ranges of sectors ("100-199, 5000") on a
// disk of `sectors` sectors.
std::vector<SectorRange> sectorRanges(const MachineConfig& c, const std::string& s, const char* key,
                                      std::uint64_t sectors) {
  std::vector<SectorRange> out;
  for (const std::string& item : c.list(s, key)) {
    std::string_view text(item);
    std::size_t dash = text.find('-');
    // Without a dash, find gives npos and substr takes the whole item, so "5000" is both first and
    // last. "100-" leaves an empty second half, which number64 refuses.
    auto first = number64(text.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : number64(text.substr(dash + 1));
    if (!first || !last || *last < *first)
      c.fail(s, key, "'" + item + "' is not a sector or a range of sectors (100-199)");
    if (*last >= sectors) c.fail(s, key, "'" + item + "' reaches past the disk's last sector");
    // A range is kept as its start and its length: "100-199" becomes {100, 100} and "5000" becomes
    // {5000, 1}.
    out.push_back({*first, *last - *first + 1});
  }
  return out;
}

std::uint32_t u32(const MachineConfig& c, const std::string& s, const char* key, std::uint32_t fallback) {
  return std::uint32_t(c.integerInRange(s, key, fallback, 0, 0xFFFFFFFFll));
}

// The fallback goes through the same length and character checks as a given value, so a default
// must fit its field too. Spaces are allowed, control characters are not.
std::string asciiText(const MachineConfig& c, const std::string& s, const char* key, const std::string& fallback,
                      std::size_t max) {
  std::string v = c.text(s, key, fallback);
  if (v.size() > max) c.fail(s, key, "is longer than " + std::to_string(max) + " characters");
  for (unsigned char ch : v) {
    if (ch < 0x20 || ch > 0x7E) c.fail(s, key, "holds a character that is not printable ASCII");
  }
  return v;
}

// Starts from the standard controller for number n and hands each current value back as the
// fallback, so an absent key keeps the standard setting.
ControllerConfig readController(const MachineConfig& c, const std::string& s, unsigned n) {
  onlyKeys(c, s, {"bus", "slot", "function", "vendor_id", "device_id", "chip", "class", "byte0c", "irq", "bar0", "bar1",
                  "bar2", "bar3", "bar4", "rom", "reg48", "variant", "kind", "cable40"});
  ControllerConfig cc = ControllerConfig::standard(n);
  cc.name = s;
  cc.bus = unsigned(c.integerInRange(s, "bus", cc.bus, 0, 255));
  cc.device = unsigned(c.integerInRange(s, "slot", cc.device, 0, 31));
  cc.function = unsigned(c.integerInRange(s, "function", cc.function, 0, 7));
  cc.vendorId = std::uint16_t(c.integerInRange(s, "vendor_id", cc.vendorId, 0, 0xFFFF));
  // chip and device_id both end up in deviceId. As only one may be present, the device_id read
  // further down finds no key when chip was given and falls back to the id just taken from the
  // table.
  if (c.value(s, "chip") && c.value(s, "device_id")) c.fail(s, "chip", "and device_id name the device twice");
  if (c.value(s, "chip")) {
    auto chip = unsigned(c.integerInRange(s, "chip", kFirstChipIndex, kFirstChipIndex, kFirstChipIndex + 7));
    cc.deviceId = kFamilyDeviceIds[chip - kFirstChipIndex];
  }
  cc.deviceId = std::uint16_t(c.integerInRange(s, "device_id", cc.deviceId, 0, 0xFFFF));
  // The high byte is the PCI base class and the low byte the subclass: the default 0x0104 gives
  // 0x01 and 0x04, the pair isFamilyChip asks for. Another class makes a controller that gets no
  // described arrays written.
  auto cls = std::uint16_t(c.integerInRange(s, "class", 0x0104, 0, 0xFFFF));
  cc.baseClass = std::uint8_t(cls >> 8);
  cc.subClass = std::uint8_t(cls);
  cc.byte0C = std::uint8_t(c.integerInRange(s, "byte0c", cc.byte0C, 0, 0xFF));
  cc.irq = std::uint8_t(c.integerInRange(s, "irq", cc.irq, 0, 255));
  for (unsigned i = 0; i < 5; ++i) {
    std::string key = "bar" + std::to_string(i);
    cc.bars[i] = u32(c, s, key.c_str(), cc.bars[i]);
  }
  cc.rom = u32(c, s, "rom", cc.rom);
  cc.reg48 = u32(c, s, "reg48", cc.reg48);
  cc.variant = c.flag(s, "variant", cc.variant);
  std::string kind = platform::win::foldCase(c.text(s, "kind", "sata"));
  if (kind == "sata") cc.kind = ChipKind::Sata;
  else if (kind == "parallel") cc.kind = ChipKind::Parallel;
  else c.fail(s, "kind", "must be sata or parallel");
  for (const std::string& item : c.list(s, "cable40")) {
    auto port = number(item);
    if (!port || *port >= kChannelsPerController) c.fail(s, "cable40", "'" + item + "' is not a port 0-3");
    cc.cable40[*port] = true;
  }
  // Bit 0 of a PCI base address register marks I/O space, so it must be clear for a memory window.
  // The base also has to differ between controllers, which addController checks.
  if (cc.windowBase() == 0 || (cc.bars[3] & 1)) c.fail(s, "bar3", "must be a memory BAR with a non-zero base");
  return cc;
}

DiskConfig readDisk(const MachineConfig& c, const std::string& s, unsigned n, unsigned m,
                    const std::filesystem::path& machineDir) {
  onlyKeys(c, s, {"port", "device", "sectors", "model", "serial", "firmware", "image", "lba48", "smart", "medium_errors",
                  "write_faults", "free", "command_us"});
  DiskConfig d;
  d.number = m;
  // The disk number picks the default port: with four channels, disk 5 goes to port 1. Its device
  // defaults to 0, the place disk 1 takes by default, so when both are described one of them has
  // to name another port or device.
  d.port = unsigned(c.integerInRange(s, "port", m % kChannelsPerController, 0, kChannelsPerController - 1));
  d.device = unsigned(c.integerInRange(s, "device", 0, 0, 1));
  d.sectors = std::uint64_t(c.integerInRange(s, "sectors", 16777216, 1, (1ll << 48) - 1));
  // Controller, port and device are one digit each, so the joined id is unique to a place:
  // controller 0, port 2, device 1 gives "021" and the default serial SIMDISK021.
  std::string id = std::to_string(n) + std::to_string(d.port) + std::to_string(d.device);
  // The limits of 40, 20 and 8 characters are the sizes of the model, serial and firmware fields
  // in ATA identify data.
  d.model = asciiText(c, s, "model", "Simulated ATA Disk", 40);
  d.serial = asciiText(c, s, "serial", "SIMDISK" + id, 20);
  d.firmware = asciiText(c, s, "firmware", "1.00", 8);
  d.lba48 = c.flag(s, "lba48", true);
  if (!d.lba48 && d.sectors > 0x0FFFFFFF) c.fail(s, "lba48", "cannot be off on a disk of more than 268435455 sectors (2^28 - 1)");
  std::string smart = platform::win::foldCase(c.text(s, "smart", "healthy"));
  if (smart != "healthy" && smart != "exceeded") c.fail(s, "smart", "must be healthy or exceeded");
  d.smartExceeded = smart == "exceeded";
  // The sector count must be read before these lists, since every range is checked against it.
  d.mediumErrors = sectorRanges(c, s, "medium_errors", d.sectors);
  d.writeFaults = sectorRanges(c, s, "write_faults", d.sectors);
  d.freeDisk = c.flag(s, "free", false);
  d.commandUs = std::uint64_t(c.integerInRange(s, "command_us", 0, 0, 10'000'000));
  std::string image = c.text(s, "image", "raid" + std::to_string(n) + "-port" + std::to_string(d.port) + "-dev" +
                                            std::to_string(d.device) + ".img");
  std::filesystem::path rel(image);
  if (image.empty() || rel.is_absolute() || image.find('\\') != std::string::npos) c.fail(s, "image", "must be a file name inside the machine's state folder");
  // Whole path components are compared, so "a..b.img" passes while "x/../y.img" is refused. A
  // forward slash may name a subfolder of state.
  for (const auto& part : rel) {
    if (part == "..") c.fail(s, "image", "must stay inside the machine's state folder");
  }
  d.image = machineDir / "state" / rel;
  return d;
}

// Temperatures are given in degrees, to the half degree.
int halfDegrees(const MachineConfig& c, const std::string& s, const char* key, int fallback) {
  // Readings are stored in half degrees, so the fallback is halved as a floating-point number: 75
  // becomes 37.5, where integer division would lose the half.
  double v = c.number(s, key, fallback / 2.0);
  double h = v * 2;
  // Doubling must give a whole number: 37.5 gives 75 and passes, 37.25 gives 74.5 and fails. The
  // limits correspond to -256 to 255 half degrees.
  if (h != std::floor(h) || v < -128 || v > 127.5) c.fail(s, key, "must be degrees from -128 to 127.5, in halves");
  return int(h);
}

// `sensors` fans and temperatures; the 3.3 V rail where the chip has it.
void readSensors(const MachineConfig& c, const std::string& s, SensorReadings& r, SensorFaults& f, unsigned sensors,
                 bool rail3V3, std::optional<std::uint64_t>& silentAfter, bool& nonsense) {
  // A one-bay enclosure gets past onlyKeys with fan2 or temperature3, because the list of keys is
  // the same for both sizes. This loop refuses the sensors it does not have.
  for (unsigned i = sensors; i < 3; ++i) {
    for (std::string key : {"fan" + std::to_string(i + 1), "temperature" + std::to_string(i + 1)}) {
      if (c.value(s, key)) c.fail(s, key, "is not a setting of an enclosure with " + std::to_string(sensors) + " sensor set");
    }
  }
  for (unsigned i = 0; i < sensors; ++i) {
    std::string fan = "fan" + std::to_string(i + 1), temp = "temperature" + std::to_string(i + 1);
    r.fanRpm[i] = unsigned(c.integerInRange(s, fan.c_str(), r.fanRpm[i], 0, 100000));
    r.temperatureHalfDegrees[i] = halfDegrees(c, s, temp.c_str(), r.temperatureHalfDegrees[i]);
  }
  if (rail3V3) r.millivolts3V3 = unsigned(c.integerInRange(s, "voltage_3v3", r.millivolts3V3, 0, 20000));
  r.millivolts5V = unsigned(c.integerInRange(s, "voltage_5v", r.millivolts5V, 0, 20000));
  r.millivolts12V = unsigned(c.integerInRange(s, "voltage_12v", r.millivolts12V, 0, 20000));
  constexpr long long kDay = 86400;
  // The key is tested first so that an absent one leaves the optional empty, meaning no fault. The
  // fallback 1 therefore never takes effect, and the upper bound keeps the fault on a sensor that
  // exists.
  if (c.value(s, "fan_stops")) f.fanStops = unsigned(c.integerInRange(s, "fan_stops", 1, 1, sensors));
  // Seconds become microseconds, and a full day is 86,400,000,000, more than 32 bits hold; the
  // cast comes before the multiplication. The delay is range-checked even when no fan is set to
  // stop.
  f.fanStopsAfterUs = std::uint64_t(c.integerInRange(s, "fan_stops_after", 0, 0, kDay)) * 1'000'000;
  if (c.value(s, "temperature_rises"))
    f.temperatureRises = unsigned(c.integerInRange(s, "temperature_rises", 1, 1, sensors));
  f.temperatureRisePerMinute = int(c.integerInRange(s, "temperature_rise", f.temperatureRisePerMinute, -100, 100));
  if (auto rail = c.value(s, "voltage_drifts")) {
    std::string v = platform::win::foldCase(*rail);
    // With rail3V3 false, "3v3" drops through to the error, so a drive box cannot be given a drift
    // on a rail it does not measure.
    if (v == "3v3" && rail3V3) f.voltageDrifts = Rail::V3_3;
    else if (v == "5v") f.voltageDrifts = Rail::V5;
    else if (v == "12v") f.voltageDrifts = Rail::V12;
    else c.fail(s, "voltage_drifts", rail3V3 ? "must be 3v3, 5v or 12v" : "must be 5v or 12v");
  }
  f.voltageDriftPerMinute = int(c.integerInRange(s, "voltage_drift", f.voltageDriftPerMinute, -5000, 5000));
  // Zero is a real setting here, silent from power-on, and differs from the empty optional that an
  // absent key leaves.
  if (c.value(s, "stops_answering_after"))
    silentAfter = std::uint64_t(c.integerInRange(s, "stops_answering_after", 0, 0, kDay)) * 1'000'000;
  std::string answers = platform::win::foldCase(c.text(s, "answers", "sense"));
  if (answers != "sense" && answers != "nonsense") c.fail(s, "answers", "must be sense or nonsense");
  nonsense = answers == "nonsense";
}

// The keys readSensors takes for enclosures and drive boxes alike. Fan, temperature and 3.3 V keys
// differ between the two, so each reader lists its own. The views point at string literals and
// stay valid.
const std::vector<std::string_view> kSensorKeys = {
    "fan_stops", "fan_stops_after", "temperature_rises", "temperature_rise", "voltage_drifts",
    "voltage_drift", "stops_answering_after", "answers", "voltage_5v", "voltage_12v"};

EnclosureConfig readEnclosure(const MachineConfig& c, const std::string& s, unsigned slot) {
  std::vector<std::string_view> keys = {"bays", "monitor", "sensor_sets", "ports", "colour", "kind_byte",
                                        "fan1", "fan2", "fan3", "temperature1", "temperature2", "temperature3",
                                        "voltage_3v3"};
  keys.insert(keys.end(), kSensorKeys.begin(), kSensorKeys.end());
  onlyKeys(c, s, keys);
  EnclosureConfig e;
  e.name = s;
  e.slot = slot;
  e.bays = unsigned(c.integerInRange(s, "bays", 4, 1, 4));
  // The range check above lets 2 and 3 through, so they are refused here.
  if (e.bays != 1 && e.bays != 4) c.fail(s, "bays", "must be 1 or 4");
  // A one-bay enclosure may sit at any slot from 0 to 3, but four bays fit only at slot 0:
  // starting at 1 gives 1 + 4 = 5. This also keeps the default port numbers below within 0-3.
  if (slot + e.bays > 4) c.fail(s, "bays", "lie past slot 3 (a four-bay enclosure takes slots 0-3)");
  e.monitor = c.flag(s, "monitor", true);
  // The number of bays sets the default and both limits: four bays take 2 or 3 with 3 as default,
  // one bay takes only 1.
  e.sensorSets = unsigned(c.integerInRange(s, "sensor_sets", e.bays == 4 ? 3 : 1, e.bays == 4 ? 2 : 1, e.bays == 4 ? 3 : 1));
  // Bays the enclosure lacks stay at -1, and the others default to the port of their slot: one bay
  // at slot 2 gives {2, -1, -1, -1}.
  e.ports = {-1, -1, -1, -1};
  for (unsigned b = 0; b < e.bays; ++b) e.ports[b] = int(slot + b);
  if (c.value(s, "ports")) {
    std::vector<std::string> items = c.list(s, "ports");
    // The loop below indexes the list by bay, so the counts must agree; a bay without a port has
    // to be written as none.
    if (items.size() != e.bays) c.fail(s, "ports", "must name one port (or none) for each of the " + std::to_string(e.bays) + " bays");
    for (unsigned b = 0; b < e.bays; ++b) {
      if (platform::win::equalsNoCase(items[b], "none")) {
        e.ports[b] = -1;
        continue;
      }
      auto port = number(items[b]);
      if (!port || *port >= kChannelsPerController) c.fail(s, "ports", "'" + items[b] + "' is not a port 0-3 or none");
      e.ports[b] = int(*port);
    }
  }
  e.colour = std::uint8_t(c.integerInRange(s, "colour", 1, 0, 3));
  if (c.value(s, "kind_byte")) e.kindByte = std::uint8_t(c.integerInRange(s, "kind_byte", 0, 0, 255));
  readSensors(c, s, e.readings, e.faults, e.bays == 4 ? 3 : 1, true, e.stopsAnsweringAfterUs, e.nonsense);
  return e;
}

// The keys fan and temperature are flags for whether the box has that sensor, while fan1 and
// temperature1 are what it measures. The port comes from the section's name, not from a key.
DriveBoxConfig readBox(const MachineConfig& c, const std::string& s, unsigned port) {
  std::vector<std::string_view> keys = {"full", "switched", "fan", "temperature", "powered", "fan1", "temperature1"};
  keys.insert(keys.end(), kSensorKeys.begin(), kSensorKeys.end());
  onlyKeys(c, s, keys);
  DriveBoxConfig b;
  b.name = s;
  b.port = port;
  b.full = c.flag(s, "full", false);
  b.switched = c.flag(s, "switched", true);
  b.fan = c.flag(s, "fan", true);
  b.temperature = c.flag(s, "temperature", true);
  b.powered = c.flag(s, "powered", true);
  readSensors(c, s, b.readings, b.faults, 1, false, b.stopsAnsweringAfterUs, b.nonsense);
  return b;
}

}  // namespace

// The class has to match as well as the ids, so a known device id under another class does not
// count as a family chip.
bool isFamilyChip(const ControllerConfig& c) {
  return c.vendorId == kFamilyVendorId && c.baseClass == 0x01 && c.subClass == 0x04 &&
         std::find(kFamilyDeviceIds.begin(), kFamilyDeviceIds.end(), c.deviceId) != kFamilyDeviceIds.end();
}

// Counts the family chips before the index, not the one at it. For family, other, family, index 2
// gives adapter 1. A controller outside the family gets a number too, so callers must also ask
// isFamilyChip.
unsigned adapterNumber(const std::vector<ControllerConfig>& controllers, std::size_t index) {
  unsigned n = 0;
  for (std::size_t i = 0; i < index && i < controllers.size(); ++i) n += isFamilyChip(controllers[i]) ? 1 : 0;
  return n;
}

// Works in passes: sort the sections by kind, read controllers at once, then attach disks,
// enclosures and boxes, and last handle arrays. Sections of a controller's parts may thus come
// before its own. The maps are keyed by controller number, which fixes the order of the result
// whatever the order in the file.
std::vector<ControllerConfig> describedControllers(const MachineConfig& config, const std::filesystem::path& machineDir) {
  std::map<unsigned, ControllerConfig> controllers;
  std::map<unsigned, std::vector<std::pair<std::string, unsigned>>> disks, enclosures, boxes;
  for (const std::string& s : config.sections("raid.")) {
    // Drops the five characters of "raid.". For "raid.0.disk.2" the rest is "0.disk.2", which
    // gives controller 0 and the part "disk.2".
    std::string_view rest = std::string_view(s).substr(5);
    std::size_t dot = rest.find('.');
    auto n = number(rest.substr(0, dot));
    if (!n || *n > 7) failSection(config, s, "is not a controller section ([raid.0] to [raid.7])");
    if (dot == std::string_view::npos) {
      ControllerConfig cc = readController(config, s, *n);
      cc.nvram = machineDir / "state" / ("raid" + std::to_string(*n) + "-nvram.bin");
      controllers.emplace(*n, std::move(cc));
      continue;
    }
    std::string_view sub = rest.substr(dot + 1);
    std::optional<unsigned> m;
    if (platform::win::foldCase(sub.substr(0, 6)) == "array.") {
      auto k = number(sub.substr(6));
      if (!k || *k > 3) failSection(config, s, "is not an array section ([raid.N.array.0] to [raid.N.array.3])");
      continue;  // read below, once the controller's disks are known
    }
    if (platform::win::foldCase(sub.substr(0, 10)) == "enclosure.") {
      auto k = number(sub.substr(10));
      if (!k || *k > 3) failSection(config, s, "is not an enclosure section ([raid.N.enclosure.0] to [raid.N.enclosure.3], by its first slot)");
      enclosures[*n].emplace_back(s, *k);
      continue;
    }
    if (platform::win::foldCase(sub.substr(0, 4)) == "box.") {
      auto p = number(sub.substr(4));
      if (!p || *p > 3) failSection(config, s, "is not a drive box section ([raid.N.box.0] to [raid.N.box.3], by its port)");
      boxes[*n].emplace_back(s, *p);
      continue;
    }
    // The number stays empty unless the part starts with "disk.", so an unknown kind of section
    // ends in the error below as well.
    if (platform::win::foldCase(sub.substr(0, 5)) == "disk.") m = number(sub.substr(5));
    if (!m || *m > 7) failSection(config, s, "is not a disk section ([raid.N.disk.0] to [raid.N.disk.7])");
    disks[*n].emplace_back(s, *m);
  }
  for (auto& [n, list] : disks) {
    auto it = controllers.find(n);
    for (auto& [section, m] : list) {
      if (it == controllers.end()) failSection(config, section, "names a controller that has no [raid." + std::to_string(n) + "] section");
      DiskConfig d = readDisk(config, section, n, m, machineDir);
      // Only disks already attached are compared, so of two that claim one place, the one read
      // later is reported.
      for (const DiskConfig& other : it->second.disks) {
        if (other.port == d.port && other.device == d.device)
          config.fail(section, "port", "puts a second disk at port " + std::to_string(d.port) + " device " + std::to_string(d.device));
      }
      it->second.disks.push_back(std::move(d));
    }
  }
  for (auto& [n, list] : enclosures) {
    auto it = controllers.find(n);
    for (auto& [section, slot] : list) {
      if (it == controllers.end()) failSection(config, section, "names a controller that has no [raid." + std::to_string(n) + "] section");
      it->second.enclosures.push_back(readEnclosure(config, section, slot));
    }
  }
  for (auto& [n, list] : boxes) {
    auto it = controllers.find(n);
    for (auto& [section, port] : list) {
      if (it == controllers.end()) failSection(config, section, "names a controller that has no [raid." + std::to_string(n) + "] section");
      it->second.boxes.push_back(readBox(config, section, port));
    }
  }
  std::vector<ControllerConfig> out;
  // The map runs in ascending order and gaps close up: [raid.0] and [raid.3] land at indexes 0 and
  // 1.
  for (auto& [n, cc] : controllers) out.push_back(std::move(cc));
  // The arrays the description defines go onto their member disks when
  // none of those disks' images exists yet: once, when the machine's disks
  // are made. An existing image is never written here. A controller the
  // driver does not serve (a chip it does not know, a third of the family)
  // keeps its disks blank: its arrays are checked, not written, and the
  // start names the controller as not served. A disk described as free
  // gets a free disk's block in the same way, and no array may take it.
  for (std::size_t i = 0; i < out.size(); ++i) {
    ControllerConfig& cc = out[i];
    unsigned adapter = adapterNumber(out, i);
    bool served = isFamilyChip(cc) && adapter < kServedAdapters;
    // The section number is taken back from the name, since the index in the list need not equal
    // it: "raid.3" gives 3 even at index 1.
    unsigned n = unsigned(std::stoul(cc.name.substr(5)));
    std::vector<DescribedArray> arrays = readDescribedArrays(config, n);
    // The clash between a free disk and an array is tested before the served and image checks, so
    // it is reported on every start and not just when the disks are made.
    for (const DiskConfig& disk : cc.disks) {
      if (!disk.freeDisk) continue;
      for (const DescribedArray& a : arrays) {
        if (std::find(a.disks.begin(), a.disks.end(), disk.number) != a.disks.end())
          failSection(config, a.section, "takes disk " + std::to_string(disk.number) + ", which is described as free");
      }
      std::error_code ec;
      if (!served || std::filesystem::exists(disk.image, ec)) continue;
      try {
        writeFreeDisk(disk, adapter, stampNow());
      } catch (const std::invalid_argument& e) {
        failSection(config, cc.name + ".disk." + std::to_string(disk.number), e.what());
      }
    }
    for (const DescribedArray& a : arrays) {
      try {
        // Runs before the served test, so a bad array is reported on any controller. The adapter
        // is clamped to the highest served number: with two served, a third family controller has
        // its arrays checked as adapter 1.
        ArrayDefinition d = definitionOf(a, cc, std::min(adapter, kServedAdapters - 1));
        if (!served) continue;
        // One existing member image is enough to hold back the whole array. With members 0 and 1
        // and only disk 1's image present, nothing is written to disk 0 either.
        bool fresh = true;
        for (unsigned m : a.disks) {
          for (const DiskConfig& disk : cc.disks) {
            std::error_code ec;
            if (disk.number == m && std::filesystem::exists(disk.image, ec)) fresh = false;
          }
        }
        if (fresh) writeArray(d, cc, a, stampNow());
      } catch (const std::invalid_argument& e) {
        // Array code reports bad definitions as std::invalid_argument; it becomes a configuration
        // error naming the array's section.
        failSection(config, a.section, e.what());
      }
    }
  }
  return out;
}

std::unique_ptr<Hardware> Hardware::fromConfig(const MachineConfig& config, const std::filesystem::path& machineDir) {
  auto hw = std::make_unique<Hardware>();
  if (config.hasSection("pci")) {
    onlyKeys(config, "pci", {"buses"});
    for (const std::string& item : config.list("pci", "buses")) {
      auto bus = number(item);
      if (!bus || *bus > 255) config.fail("pci", "buses", "'" + item + "' is not a bus number 0-255");
      hw->pci().addBus(*bus);
    }
  }
  if (config.hasSection("pci.bridge")) {
    onlyKeys(config, "pci.bridge", {"vendor_id", "device_id", "slot"});
    // The vendor id is required, while an absent device id reads as 0.
    if (!config.value("pci.bridge", "vendor_id")) config.fail("pci.bridge", "vendor_id", "is missing");
    auto vendor = std::uint16_t(config.integerInRange("pci.bridge", "vendor_id", 0, 0, 0xFFFF));
    auto device = std::uint16_t(config.integerInRange("pci.bridge", "device_id", 0, 0, 0xFFFF));
    auto slot = unsigned(config.integerInRange("pci.bridge", "slot", 0, 0, 31));
    hw->addHostBridge(vendor, device, slot);
  }

  for (ControllerConfig& cc : describedControllers(config, machineDir)) {
    // The name is copied because the next step moves the controller's config away, and the handler
    // still needs it to name the section, for instance when two register windows clash.
    std::string section = cc.name;
    try {
      hw->addController(std::move(cc));
    } catch (const std::invalid_argument& e) {
      failSection(config, section, e.what());
    }
  }
  return hw;
}

}  // namespace sim::raid
