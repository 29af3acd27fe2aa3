// The description of the drive enclosures on a simulated controller: the
// serial-bus enclosures whose slots hang on the chip's serial bus (one or
// four bays, with or without a hardware-monitor chip), the drive boxes that
// sit in front of a parallel channel's first device, what their sensors
// measure and the faults a machine can give them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::raid {

// The three supply rails a monitor chip measures.
enum class Rail { V3_3, V5, V12 };

// What the sensors measure at power-on.
struct SensorReadings {
  std::array<unsigned, 3> fanRpm{4800, 4700, 4650};
  std::array<int, 3> temperatureHalfDegrees{70, 75, 66};  // 35, 37.5 and 33 degrees Celsius
  unsigned millivolts3V3 = 3312, millivolts5V = 5026, millivolts12V = 12038;
};

// Faults that develop in machine time, counted from power-on.
struct SensorFaults {
  std::optional<unsigned> fanStops;          // fan 1-3 stops ...
  std::uint64_t fanStopsAfterUs = 0;         // ... this long after power-on
  std::optional<unsigned> temperatureRises;  // sensor 1-3 climbs ...
  int temperatureRisePerMinute = 2;          // ... by this many degrees a minute
  std::optional<Rail> voltageDrifts;         // this rail drifts ...
  int voltageDriftPerMinute = -100;          // ... by this many millivolts a minute
};

// A serial-bus enclosure: `bays` consecutive slots from `slot`, each bay
// the bay of one SATA port.
struct EnclosureConfig {
  std::string name;  // the section that described it
  unsigned slot = 0;
  unsigned bays = 4;                     // 1 or 4
  bool monitor = true;                   // with a hardware-monitor chip
  unsigned sensorSets = 3;               // four bays with a chip: 2 or 3; one bay: 1
  std::array<int, 4> ports{0, 1, 2, 3};  // the port in each bay (-1: none)
  std::uint8_t colour = 1;               // the default status colour code (offset 0x08, bits 0-1)
  std::optional<std::uint8_t> kindByte;  // what the kind register answers instead of the kind's own byte
                                         // (also when the enclosure answers nonsense)
  SensorReadings readings;
  SensorFaults faults;
  std::optional<std::uint64_t> stopsAnsweringAfterUs;  // from then on no transfer is acknowledged
  bool nonsense = false;                               // every read answers bytes of no meaning

  // The kind byte of the enclosure's shape: bit 0 four bays, bit 1 a monitor
  // chip, bits 2-4 the sensor sets of a four-bay enclosure with a chip.
  std::uint8_t shapeByte() const {
    if (bays == 1) return monitor ? 0x02 : 0x00;
    if (!monitor) return 0x01;
    return sensorSets == 3 ? 0x1F : 0x0B;
  }
};

// A drive box in front of device 0 of a parallel channel.
struct DriveBoxConfig {
  std::string name;
  unsigned port = 0;
  bool full = false;     // the full-featured kind (fan, temperature and the switched state)
  bool switched = true;  // a box that enters its register state on the channel's switch line
  bool fan = true;       // what a box that is not full-featured has
  bool temperature = true;
  bool powered = true;      // the drive is powered at power-on
  SensorReadings readings;  // fan 1, temperature 1, 5 V and 12 V
  SensorFaults faults;
  std::optional<std::uint64_t> stopsAnsweringAfterUs;
  bool nonsense = false;
};

}  // namespace sim::raid
