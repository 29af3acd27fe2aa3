// Building the simulated hardware from a machine's description.
#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include "platform/win/machine_config.h"
#include "platform/win/text.h"
#include "sim/raid/described_arrays.h"
#include "sim/raid/hardware.h"

namespace sim::raid {

namespace {

using platform::win::MachineConfig;

void onlyKeys(const MachineConfig& config, const std::string& section, std::initializer_list<std::string_view> allowed) {
  for (const std::string& key : config.keys(section)) {
    bool known = false;
    for (std::string_view a : allowed) known = known || platform::win::equalsNoCase(key, a);
    if (!known) config.fail(section, key, "is not a setting of this section");
  }
}

[[noreturn]] void failSection(const MachineConfig& c, const std::string& section, const std::string& what) {
  throw platform::win::ConfigError(c.fileName() + ": [" + section + "] " + what);
}

std::optional<unsigned> number(std::string_view text) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::uint32_t u32(const MachineConfig& c, const std::string& s, const char* key, std::uint32_t fallback) {
  return std::uint32_t(c.integerInRange(s, key, fallback, 0, 0xFFFFFFFFll));
}

std::string asciiText(const MachineConfig& c, const std::string& s, const char* key, const std::string& fallback,
                      std::size_t max) {
  std::string v = c.text(s, key, fallback);
  if (v.size() > max) c.fail(s, key, "is longer than " + std::to_string(max) + " characters");
  for (unsigned char ch : v) {
    if (ch < 0x20 || ch > 0x7E) c.fail(s, key, "holds a character that is not printable ASCII");
  }
  return v;
}

ControllerConfig readController(const MachineConfig& c, const std::string& s, unsigned n) {
  onlyKeys(c, s, {"bus", "slot", "function", "vendor_id", "device_id", "chip", "class", "byte0c", "irq", "bar0", "bar1",
                  "bar2", "bar3", "bar4", "rom", "reg48", "variant", "kind", "cable40"});
  ControllerConfig cc = ControllerConfig::standard(n);
  cc.name = s;
  cc.bus = unsigned(c.integerInRange(s, "bus", cc.bus, 0, 255));
  cc.device = unsigned(c.integerInRange(s, "slot", cc.device, 0, 31));
  cc.function = unsigned(c.integerInRange(s, "function", cc.function, 0, 7));
  cc.vendorId = std::uint16_t(c.integerInRange(s, "vendor_id", cc.vendorId, 0, 0xFFFF));
  if (c.value(s, "chip") && c.value(s, "device_id")) c.fail(s, "chip", "and device_id name the device twice");
  if (c.value(s, "chip")) {
    auto chip = unsigned(c.integerInRange(s, "chip", kFirstChipIndex, kFirstChipIndex, kFirstChipIndex + 7));
    cc.deviceId = kFamilyDeviceIds[chip - kFirstChipIndex];
  }
  cc.deviceId = std::uint16_t(c.integerInRange(s, "device_id", cc.deviceId, 0, 0xFFFF));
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
  if (cc.windowBase() == 0 || (cc.bars[3] & 1)) c.fail(s, "bar3", "must be a memory BAR with a non-zero base");
  return cc;
}

DiskConfig readDisk(const MachineConfig& c, const std::string& s, unsigned n, unsigned m,
                    const std::filesystem::path& machineDir) {
  onlyKeys(c, s, {"port", "device", "sectors", "model", "serial", "firmware", "image", "lba48", "smart"});
  DiskConfig d;
  d.number = m;
  d.port = unsigned(c.integerInRange(s, "port", m % kChannelsPerController, 0, kChannelsPerController - 1));
  d.device = unsigned(c.integerInRange(s, "device", 0, 0, 1));
  d.sectors = std::uint64_t(c.integerInRange(s, "sectors", 16777216, 1, (1ll << 48) - 1));
  std::string id = std::to_string(n) + std::to_string(d.port) + std::to_string(d.device);
  d.model = asciiText(c, s, "model", "Simulated ATA Disk", 40);
  d.serial = asciiText(c, s, "serial", "SIMDISK" + id, 20);
  d.firmware = asciiText(c, s, "firmware", "1.00", 8);
  d.lba48 = c.flag(s, "lba48", true);
  if (!d.lba48 && d.sectors > 0x0FFFFFFF) c.fail(s, "lba48", "cannot be off on a disk of more than 268435455 sectors (2^28 - 1)");
  std::string smart = platform::win::foldCase(c.text(s, "smart", "healthy"));
  if (smart != "healthy" && smart != "exceeded") c.fail(s, "smart", "must be healthy or exceeded");
  d.smartExceeded = smart == "exceeded";
  std::string image = c.text(s, "image", "raid" + std::to_string(n) + "-port" + std::to_string(d.port) + "-dev" +
                                            std::to_string(d.device) + ".img");
  std::filesystem::path rel(image);
  if (image.empty() || rel.is_absolute() || image.find('\\') != std::string::npos) c.fail(s, "image", "must be a file name inside the machine's state folder");
  for (const auto& part : rel) {
    if (part == "..") c.fail(s, "image", "must stay inside the machine's state folder");
  }
  d.image = machineDir / "state" / rel;
  return d;
}

}  // namespace

bool isFamilyChip(const ControllerConfig& c) {
  return c.vendorId == kFamilyVendorId && c.baseClass == 0x01 && c.subClass == 0x04 &&
         std::find(kFamilyDeviceIds.begin(), kFamilyDeviceIds.end(), c.deviceId) != kFamilyDeviceIds.end();
}

unsigned adapterNumber(const std::vector<ControllerConfig>& controllers, std::size_t index) {
  unsigned n = 0;
  for (std::size_t i = 0; i < index && i < controllers.size(); ++i) n += isFamilyChip(controllers[i]) ? 1 : 0;
  return n;
}

std::vector<ControllerConfig> describedControllers(const MachineConfig& config, const std::filesystem::path& machineDir) {
  std::map<unsigned, ControllerConfig> controllers;
  std::map<unsigned, std::vector<std::pair<std::string, unsigned>>> disks;
  for (const std::string& s : config.sections("raid.")) {
    std::string_view rest = std::string_view(s).substr(5);
    std::size_t dot = rest.find('.');
    auto n = number(rest.substr(0, dot));
    if (!n || *n > 7) failSection(config, s, "is not a controller section ([raid.0] to [raid.7])");
    if (dot == std::string_view::npos) {
      controllers.emplace(*n, readController(config, s, *n));
      continue;
    }
    std::string_view sub = rest.substr(dot + 1);
    std::optional<unsigned> m;
    if (platform::win::foldCase(sub.substr(0, 6)) == "array.") {
      auto k = number(sub.substr(6));
      if (!k || *k > 3) failSection(config, s, "is not an array section ([raid.N.array.0] to [raid.N.array.3])");
      continue;  // read below, once the controller's disks are known
    }
    if (platform::win::foldCase(sub.substr(0, 5)) == "disk.") m = number(sub.substr(5));
    if (!m || *m > 7) failSection(config, s, "is not a disk section ([raid.N.disk.0] to [raid.N.disk.7])");
    disks[*n].emplace_back(s, *m);
  }
  for (auto& [n, list] : disks) {
    auto it = controllers.find(n);
    for (auto& [section, m] : list) {
      if (it == controllers.end()) failSection(config, section, "names a controller that has no [raid." + std::to_string(n) + "] section");
      DiskConfig d = readDisk(config, section, n, m, machineDir);
      for (const DiskConfig& other : it->second.disks) {
        if (other.port == d.port && other.device == d.device)
          config.fail(section, "port", "puts a second disk at port " + std::to_string(d.port) + " device " + std::to_string(d.device));
      }
      it->second.disks.push_back(std::move(d));
    }
  }
  std::vector<ControllerConfig> out;
  for (auto& [n, cc] : controllers) out.push_back(std::move(cc));
  // The arrays the description defines go onto their member disks when
  // none of those disks' images exists yet: once, when the machine's disks
  // are made. An existing image is never written here. A controller the
  // driver does not serve (a chip it does not know, a third of the family)
  // keeps its disks blank: its arrays are checked, not written, and the
  // start names the controller as not served.
  for (std::size_t i = 0; i < out.size(); ++i) {
    ControllerConfig& cc = out[i];
    unsigned adapter = adapterNumber(out, i);
    bool served = isFamilyChip(cc) && adapter < kServedAdapters;
    unsigned n = unsigned(std::stoul(cc.name.substr(5)));
    for (const DescribedArray& a : readDescribedArrays(config, n)) {
      try {
        ArrayDefinition d = definitionOf(a, cc, std::min(adapter, kServedAdapters - 1));
        if (!served) continue;
        bool fresh = true;
        for (unsigned m : a.disks) {
          for (const DiskConfig& disk : cc.disks) {
            std::error_code ec;
            if (disk.number == m && std::filesystem::exists(disk.image, ec)) fresh = false;
          }
        }
        if (fresh) writeArray(d, cc, a, stampNow());
      } catch (const std::invalid_argument& e) {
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
    if (!config.value("pci.bridge", "vendor_id")) config.fail("pci.bridge", "vendor_id", "is missing");
    auto vendor = std::uint16_t(config.integerInRange("pci.bridge", "vendor_id", 0, 0, 0xFFFF));
    auto device = std::uint16_t(config.integerInRange("pci.bridge", "device_id", 0, 0, 0xFFFF));
    auto slot = unsigned(config.integerInRange("pci.bridge", "slot", 0, 0, 31));
    hw->addHostBridge(vendor, device, slot);
  }

  for (ControllerConfig& cc : describedControllers(config, machineDir)) {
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
