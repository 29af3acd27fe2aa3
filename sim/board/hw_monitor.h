// The hardware-monitor chip at ports 0x295 (index) and 0x296 (data). Register
// 0x4E selects the bank and answers in every bank. Bank 1 register 0x50 is
// the CPU temperature; bank 0 holds the system temperature (0x27), the core
// voltage (0x20, 16 mV a unit), the fan counts (0x28 chassis, 0x29 CPU, 0x2A
// power: 1350000 / (rpm x divisor), 255 when too slow or stopped), the fan
// divisors (0x47, 0x4B), the CPU fan's grade (0x03 bits 4-7) and its
// automatic mode (0x04 bits 4-5 = 01, target 0x06, tolerance 0x07 bits 4-7).
// The CPU fan input is read only while register 0x5D bits 5-7 are clear.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/win/clock.h"
#include "sim/board/io_space.h"
#include "sim/board/thermal.h"

namespace sim::board {

struct MonitorConfig {
  bool present = true;
  bool cpuTemperatureSensor = true;
  bool systemTemperatureSensor = true;
  double cpuFanMinRpm = 1200;  // grade 0
  double cpuFanMaxRpm = 4800;  // grade 15
  double chassisFanRpm = 2300;  // 0: no fan
  double powerFanRpm = 2700;
  ThermalConfig thermal;
};

class HardwareMonitor final : public IoHandler {
 public:
  static constexpr std::uint16_t kIndexPort = 0x295;
  static constexpr std::uint16_t kDataPort = 0x296;

  struct Inputs {
    double cpuClockMhz = 0;
    double vcoreMv = 0;
    double cpuLoadPercent = ThermalModel::kTypicalCpuLoad;
  };

  HardwareMonitor(MonitorConfig config, platform::win::Clock& clock, std::function<Inputs()> inputs);

  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  const char* name() const override { return "hardware monitor"; }

  // The register as the chip holds it (measurements are made on read).
  std::uint8_t reg(int bank, std::uint8_t index) const { return regs_[bank & 1][index]; }
  // Brings the thermal state up to now.
  void advance();
  // Takes the steady state of the present inputs (after a power-on).
  void settle();
  bool automaticMode() const { return ((regs_[0][0x04] >> 4) & 3) == 1; }
  int effectiveGrade() const;
  double cpuFanTargetRpm() const;
  const ThermalModel& thermal() const { return thermal_; }
  MonitorConfig& config() { return config_; }

  // Whole state, for saving the board (registers only; temperatures settle).
  std::array<std::array<std::uint8_t, 256>, 2>& registers() { return regs_; }

 private:
  std::uint8_t read(std::uint8_t index);
  std::uint8_t fanCount(double rpm, int divisorCode) const;

  MonitorConfig config_;
  platform::win::Clock& clock_;
  std::function<Inputs()> inputs_;
  ThermalModel thermal_;
  std::array<std::array<std::uint8_t, 256>, 2> regs_{};
  std::uint8_t index_ = 0;
  std::uint8_t bankSelect_ = 0;
  int autoGrade_ = 15;
  std::uint64_t lastMs_ = 0;
  double sinceLoopMs_ = 0;
};

}  // namespace sim::board
