// A hardware-monitor chip of an enclosure: a register file with banks that
// measures three fans, three temperatures and three supply rails. The
// registers a driver reads:
//   0x4E  bank select (bits 0-2), bit 7 selects the vendor ID's high byte
//   0x4F  vendor ID: 0x5C with bit 7 of 0x4E set, 0xA3 with it clear
//   0x22, 0x23, 0x24  3.3 V in 16 mV steps, 5 V in 26.88 mV, 12 V in 60.8 mV
//   0x27  temperature 1, signed whole degrees
//   0x50, 0x51 in bank 1 (temperature 2) and bank 2 (temperature 3): the
//         degrees, and in bit 7 of 0x51 the half degree
//   0x28, 0x29, 0x2A  fan counts: 1,350,000 / (rpm x 2^divisor), 255 for a
//         fan that turns too slowly to count (or not at all)
//   0x47  bits 4-5 and 6-7: divisor bits 0-1 of fans 1 and 2 (power-on 0x50)
//   0x4B  bits 6-7: divisor bits 0-1 of fan 3 (power-on 0x44)
//   0x5D  bits 5-7: divisor bit 2 of fans 1-3 (power-on 0x00)
// Every other register is storage. Readings saturate at the register's
// range. The faults of SensorFaults develop on the machine's clock.
#pragma once

#include <cstdint>
#include <map>

#include "sim/raid/enclosure_config.h"
#include "sim/raid/virtual_clock.h"

namespace sim::raid {

// A source of bytes of no meaning, the same for the same seed.
class Nonsense {
 public:
  explicit Nonsense(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint8_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return std::uint8_t(state_ >> 16);
  }

 private:
  std::uint32_t state_;
};

class MonitorChip {
 public:
  static constexpr std::uint16_t kVendorId = 0x5CA3;

  MonitorChip(const SensorReadings& readings, const SensorFaults& faults, VirtualClock& clock, bool nonsense,
              std::uint32_t seed);

  std::uint8_t read(std::uint8_t reg);
  void write(std::uint8_t reg, std::uint8_t value);
  // The register a bus read gives: the one the last write named.
  void select(std::uint8_t reg) { selected_ = reg; }
  std::uint8_t selected() const { return selected_; }

  // What the sensors measure now.
  unsigned fanRpm(unsigned fan) const;                // fan 0-2
  int temperatureHalfDegrees(unsigned sensor) const;  // sensor 0-2
  unsigned millivolts(Rail rail) const;
  unsigned divisor(unsigned fan) const;  // the divisor bits set for fan 0-2

 private:
  std::uint8_t fanCount(unsigned fan) const;
  double minutes() const { return double(clock_.nowUs()) / 60e6; }

  SensorReadings readings_;
  SensorFaults faults_;
  VirtualClock& clock_;
  bool nonsense_;
  Nonsense noise_;
  std::uint8_t bank_ = 0, selected_ = 0;
  std::map<std::uint8_t, std::uint8_t> regs_;
};

}  // namespace sim::raid
