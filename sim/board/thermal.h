// A small thermal model of the board: the CPU heats with its power (which
// grows with its clock, the square of its core voltage and its load) and cools through
// its heat sink, the better the faster its fan turns; the fan follows its
// target speed with a lag. Time comes from the caller, so a virtual clock
// drives it in tests.
#pragma once

#include <cstdint>

namespace sim::board {

struct ThermalConfig {
  double ambient = 28.0;       // degrees Celsius
  double cpuTimeConstant = 15000.0;  // ms
  double systemTimeConstant = 120000.0;
  double fanTimeConstant = 2000.0;
};

class ThermalModel {
 public:
  explicit ThermalModel(ThermalConfig config) : config_(config) {}

  // CPU power in watts at a clock (MHz), core voltage (mV) and load (percent
  // of the time busy); the switching part is in proportion to the load, and
  // kTypicalCpuLoad gives the figures of a half-busy processor.
  static constexpr double kTypicalCpuLoad = 50;
  static double cpuPower(double clockMhz, double vcoreMv, double loadPercent = kTypicalCpuLoad);
  // Heat-sink resistance, degrees per watt, at a fan speed.
  static double sinkResistance(double fanRpm);

  // Jumps to the steady state of these inputs.
  void settle(double powerW, double fanTargetRpm);
  // Moves the state `ms` forward.
  void step(double ms, double powerW, double fanTargetRpm);

  double cpuTemperature() const { return cpu_; }
  double systemTemperature() const { return system_; }
  double cpuFanRpm() const { return fan_; }
  const ThermalConfig& config() const { return config_; }

 private:
  ThermalConfig config_;
  double cpu_ = 0, system_ = 0, fan_ = 0;
};

}  // namespace sim::board
