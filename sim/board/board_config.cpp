/*
 * Builds a BoardConfig from one section of the machine description. It starts from the structure's
 * defaults and passes them as fallbacks, so a missing key generally leaves the default in place.
 * The bus class is read before the memory class and the bus clock, whose defaults depend on it. A
 * refused value goes to c.fail with its section and key, which must throw, since the code after it
 * relies on a valid value.
 */
#include <stdexcept>
#include <string>

#include "platform/win/machine_config.h"
#include "sim/board/board.h"

using platform::win::MachineConfig;

namespace sim::board {

namespace {

// Takes "present" and "absent" in any letter case and leaves other words to the ordinary flag
// reader.
bool presence(const MachineConfig& c, std::string_view section, std::string_view key, bool fallback) {
  auto v = c.value(section, key);
  if (!v) return fallback;
  if (platform::win::equalsNoCase(*v, "present")) return true;
  if (platform::win::equalsNoCase(*v, "absent")) return false;
  return c.flag(section, key, fallback);
}

std::uint8_t fsbCode(const MachineConfig& c, std::string_view section) {
  long long mhz = c.integer(section, "fsb", 200);
  if (mhz == 100) return 0;
  if (mhz == 133) return 1;
  if (mhz == 200) return 2;
  c.fail(section, "fsb", "the bus class is 100, 133 or 200");
}

// The code is relative to the bus: 266 is code 1 on a 100 bus but code 0 on a faster one, where 1
// means 333. Without a key, the highest class the bus accepts is used.
std::uint8_t memoryCode(const MachineConfig& c, std::string_view section, std::uint8_t fsb) {
  long long mhz = c.integer(section, "memory", fsb == 2 ? 400 : fsb == 1 ? 333 : 266);
  if (mhz == 266) return fsb == 0 ? 1 : 0;
  if (mhz == 333 && fsb >= 1) return 1;
  if (mhz == 400 && fsb == 2) return 2;
  c.fail(section, "memory", "the memory class is 266, 333 (bus 133 or 200) or 400 (bus 200)");
}

}  // namespace

BoardConfig readBoardConfig(const MachineConfig& c, std::string_view s) {
  BoardConfig b;
  FirmwareSpec& fw = b.firmware;
  fw.boardProduct = c.text(s, "product", fw.boardProduct);
  fw.systemProduct = fw.boardProduct;
  fw.boardManufacturer = c.text(s, "manufacturer", fw.boardManufacturer);
  fw.systemManufacturer = fw.boardManufacturer;
  fw.versionText = c.text(s, "bios_version", fw.versionText);
  // A shorter version text is taken whole.
  fw.biosVersion = fw.versionText.substr(0, 4);
  fw.recordName = fw.boardProduct + " BIOS";
  std::string place = c.text(s, "bios_record", "both");
  if (place != "both" && place != "segment" && place != "rom" && place != "none")
    c.fail(s, "bios_record", "'" + place + "' is not both, segment, rom or none");
  fw.segmentRecord = place == "both" || place == "segment";
  fw.romRecord = place == "both" || place == "rom";
  fw.dmi = presence(c, s, "dmi", true);

  CpuConfig& cpu = b.cpu;
  cpu.eax = static_cast<std::uint32_t>(c.integerInRange(s, "cpu_signature", cpu.eax, 0, 0xFFFFFFFF));
  cpu.ebx = static_cast<std::uint32_t>(c.integerInRange(s, "cpu_ebx", cpu.ebx, 0, 0xFFFFFFFF));
  // The same limits that runBios puts on a manual ratio; this value also becomes the CMOS default
  // ratio.
  cpu.ratio = static_cast<std::uint8_t>(c.integerInRange(s, "cpu_ratio", cpu.ratio, 8, 31));
  cpu.minRatio = static_cast<std::uint8_t>(c.integerInRange(s, "cpu_min_ratio", cpu.minRatio, 0, 15));
  cpu.ratioLocked = c.flag(s, "cpu_ratio_locked", cpu.ratioLocked);
  cpu.nativeVid = static_cast<std::uint8_t>(c.integerInRange(s, "cpu_vid", cpu.nativeVid, 0, 0x3F));

  std::uint8_t fsb = fsbCode(c, s);
  // Processor and chipset get the same bus code, so they agree at power-on.
  cpu.busCode = fsb;
  b.chipset.fsbStrap = fsb;
  b.chipset.memoryStrap = memoryCode(c, s, fsb);
  // Checked before it becomes a whole number: a value far outside would not
  // fit one.
  double bus = c.number(s, "bus_mhz", fsb == 2 ? 200.0 : fsb == 1 ? 133.33 : 100.0) * 100 + 0.5;
  // The limits are in units of 10 kHz with the rounding half already added: 400 MHz arrives as
  // 40000.5 and passes. Written as a negation, the test also refuses a value that is not a number.
  if (!(bus >= 5000 && bus < 40001)) c.fail(s, "bus_mhz", "the bus clock lies between 50 and 400 MHz");
  // Cutting off the fraction completes the rounding: 133.33 MHz arrives as 13333.5 and becomes
  // 13333.
  b.bus = static_cast<std::uint32_t>(bus);
  b.clockGenerator = presence(c, s, "clock_generator", true);
  b.portAccessDriver = presence(c, s, "port_access_driver", true);

  for (int slot = 0; slot < 4; ++slot) {
    std::string key = "spd." + std::to_string(slot);
    // A slot without a key keeps its default, which is a module in slots 0 and 1.
    if (auto v = c.value(s, key)) {
      try {
        b.spd[slot] = parseSpd(*v);
      } catch (const std::invalid_argument& e) {
        // Turns the parser's exception into a configuration error that names the slot's key.
        c.fail(s, key, e.what());
      }
    }
  }

  MonitorConfig& m = b.monitor;
  m.present = presence(c, s, "monitor", true);
  m.cpuTemperatureSensor = presence(c, s, "cpu_temperature_sensor", true);
  m.systemTemperatureSensor = presence(c, s, "system_temperature_sensor", true);
  m.thermal.ambient = c.number(s, "ambient", m.thermal.ambient);
  m.cpuFanMinRpm = c.number(s, "cpu_fan_min_rpm", m.cpuFanMinRpm);
  m.cpuFanMaxRpm = c.number(s, "cpu_fan_max_rpm", m.cpuFanMaxRpm);
  m.chassisFanRpm = c.number(s, "chassis_fan_rpm", m.chassisFanRpm);
  m.powerFanRpm = c.number(s, "power_fan_rpm", m.powerFanRpm);
  b.cpuLoad = c.number(s, "cpu_load", b.cpuLoad);
  if (b.cpuLoad < 0 || b.cpuLoad > 100) c.fail(s, "cpu_load", "the load lies between 0 and 100 percent");
  return b;
}

}  // namespace sim::board
