/*
 * Moves the fan speed and two temperatures exponentially towards targets set by power and ambient,
 * each with its own time constant; settle puts them on their targets at once.
 */
#include "sim/board/thermal.h"

#include <cmath>

namespace sim::board {

namespace {
double approach(double value, double target, double ms, double timeConstant) {
  // After one time constant, 37% of the gap remains.
  return target + (value - target) * std::exp(-ms / timeConstant);
}
double systemTarget(double ambient, double powerW) { return ambient + 4.0 + 0.06 * powerW; }
}  // namespace

double ThermalModel::cpuPower(double clockMhz, double vcoreMv, double loadPercent) {
  double v = vcoreMv / 1000.0;
  // 2800 MHz, 1400 mV and 50% load give 8 + 54.88 = 62.88 W.
  return 8.0 + 10.0 * (clockMhz / 1000.0) * v * v * (loadPercent / kTypicalCpuLoad);
}

double ThermalModel::sinkResistance(double fanRpm) { return 0.12 + 0.95 * 1000.0 / (1000.0 + fanRpm); }

void ThermalModel::settle(double powerW, double fanTargetRpm) {
  fan_ = fanTargetRpm;
  cpu_ = config_.ambient + powerW * sinkResistance(fan_);
  system_ = systemTarget(config_.ambient, powerW);
}

void ThermalModel::step(double ms, double powerW, double fanTargetRpm) {
  // The fan moves first, as the CPU's target uses its new speed.
  fan_ = approach(fan_, fanTargetRpm, ms, config_.fanTimeConstant);
  cpu_ = approach(cpu_, config_.ambient + powerW * sinkResistance(fan_), ms, config_.cpuTimeConstant);
  system_ = approach(system_, systemTarget(config_.ambient, powerW), ms, config_.systemTimeConstant);
}

}  // namespace sim::board
