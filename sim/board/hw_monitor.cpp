/*
 * Simulates a register-indexed monitoring chip whose temperatures and fan speed move only when
 * advance() or settle() runs. A write to the index port picks a register, and the data port then
 * reads or writes it in the selected bank. No timer is involved: advance() replays the time since
 * the last call through the thermal model in short steps, and reads that depend on temperature or
 * CPU fan speed call it first.
 */
#include "sim/board/hw_monitor.h"

#include <algorithm>
#include <cmath>

namespace sim::board {

namespace {
constexpr double kStepMs = 250;
// At 250 ms a step this is 5000 s, so a long clock jump costs a bounded amount of work.
constexpr int kMaxSteps = 20000;  // beyond this the state is taken as settled
constexpr double kLoopMs = 1000;  // the automatic fan loop's period
}  // namespace

HardwareMonitor::HardwareMonitor(MonitorConfig config, platform::win::Clock& clock, std::function<Inputs()> inputs)
    : config_(config), clock_(clock), inputs_(std::move(inputs)), thermal_(config.thermal) {
  auto& b0 = regs_[0];
  b0[0x03] = 0x85;  // grade 8
  b0[0x04] = 0x00;  // automatic mode off
  b0[0x06] = 0x80;
  b0[0x07] = 0x05;
  b0[0x09] = 0x02;
  b0[0x0B] = 0x04;
  b0[0x12] = 0x01;
  b0[0x47] = 0x50;  // CPU and chassis fans at divisor code 1
  b0[0x4B] = 0x44;  // power fan at divisor code 1
  b0[0x5D] = 0x25;  // the CPU fan input is switched away until bits 5-7 clear
  b0[0x4F] = 0x5C;  // vendor
  regs_[1][0x4F] = 0xA3;
  // Must follow the register defaults: the fan target comes from grade 8, 1200 + 3600 * 8 / 15 =
  // 3120 rpm with the default limits. It also calls inputs_, so the callback must work before the
  // constructor returns.
  settle();
}

void HardwareMonitor::settle() {
  Inputs in = inputs_();
  thermal_.settle(ThermalModel::cpuPower(in.cpuClockMhz, in.vcoreMv, in.cpuLoadPercent), cpuFanTargetRpm());
  lastMs_ = clock_.nowMs();
}

int HardwareMonitor::effectiveGrade() const { return automaticMode() ? autoGrade_ : regs_[0][0x03] >> 4; }

double HardwareMonitor::cpuFanTargetRpm() const {
  return config_.cpuFanMinRpm + (config_.cpuFanMaxRpm - config_.cpuFanMinRpm) * effectiveGrade() / 15.0;
}

void HardwareMonitor::advance() {
  std::uint64_t now = clock_.nowMs();
  if (now <= lastMs_) return;
  double left = static_cast<double>(now - lastMs_);
  lastMs_ = now;
  Inputs in = inputs_();
  double power = ThermalModel::cpuPower(in.cpuClockMhz, in.vcoreMv, in.cpuLoadPercent);
  for (int steps = 0; left > 0; ++steps) {
    if (steps == kMaxSteps) {
      thermal_.settle(power, cpuFanTargetRpm());
      break;
    }
    double ms = std::min(left, kStepMs);
    thermal_.step(ms, power, cpuFanTargetRpm());
    left -= ms;
    // The remainder carries over between calls, so the fan loop keeps its pace however often
    // registers are read.
    sinceLoopMs_ += ms;
    if (sinceLoopMs_ >= kLoopMs) {
      sinceLoopMs_ -= kLoopMs;
      int target = regs_[0][0x06] & 0x7F;
      int tolerance = regs_[0][0x07] >> 4;
      double t = thermal_.cpuTemperature();
      // Target 60 and tolerance 3 give a dead band of 57 to 63; outside it the grade moves one
      // step a second. The loop runs in manual mode too, so autoGrade_ may have moved before
      // automatic mode is turned on.
      if (target == 0) {
        autoGrade_ = 15;
      } else if (t > target + tolerance) {
        autoGrade_ = std::min(15, autoGrade_ + 1);
      } else if (t < target - tolerance) {
        autoGrade_ = std::max(0, autoGrade_ - 1);
      }
    }
  }
}

std::uint8_t HardwareMonitor::fanCount(double rpm, int code) const {
  if (rpm < 1) return 0xFF;
  // At divisor code 1 a 2700 rpm fan counts 1350000 / 5400 = 250, while 2300 rpm gives 293 and
  // reads 0xFF; code 2 brings that to 147.
  double count = 1350000.0 / (rpm * (1 << code));
  return count > 254 ? 0xFF : static_cast<std::uint8_t>(std::lround(count));
}

std::uint8_t HardwareMonitor::read(std::uint8_t index) {
  if (index == 0x4E) return bankSelect_;
  int bank = bankSelect_ & 7;
  if (bank > 1) return 0xFF;
  if (bank == 1) {
    if (index == 0x50) {
      advance();
      if (!config_.cpuTemperatureSensor) return 0xFF;
      // Capped at 254 so that a hot reading can't be taken for the 0xFF of an absent sensor.
      return static_cast<std::uint8_t>(std::clamp(std::lround(thermal_.cpuTemperature()), 0L, 254L));
    }
    return regs_[1][index];
  }
  const auto& b0 = regs_[0];
  switch (index) {
    case 0x20: {
      double mv = inputs_().vcoreMv;
      return static_cast<std::uint8_t>(std::clamp(std::lround(mv / 16.0), 0L, 255L));
    }
    case 0x27:
      advance();
      if (!config_.systemTemperatureSensor) return 0xFF;
      return static_cast<std::uint8_t>(std::clamp(std::lround(thermal_.systemTemperature()), 0L, 254L));
    case 0x28:
      return fanCount(config_.chassisFanRpm, (b0[0x47] >> 4) & 3);
    case 0x29:
      advance();
      if (b0[0x5D] & 0xE0) return 0xFF;
      return fanCount(thermal_.cpuFanRpm(), (b0[0x47] >> 6) & 3);
    case 0x2A:
      return fanCount(config_.powerFanRpm, (b0[0x4B] >> 6) & 3);
    default:
      return b0[index];
  }
}

std::uint8_t HardwareMonitor::in8(std::uint16_t port) {
  if (port == kIndexPort) return index_;
  return read(index_);
}

void HardwareMonitor::out8(std::uint16_t port, std::uint8_t value) {
  if (port == kIndexPort) {
    index_ = value;
    return;
  }
  if (index_ == 0x4E) {
    bankSelect_ = value;
    return;
  }
  int bank = bankSelect_ & 7;
  if (bank > 1) return;
  // The measurements are read-only.
  if (bank == 1 && index_ == 0x50) return;
  if (bank == 0 && (index_ == 0x20 || index_ == 0x27 || (index_ >= 0x28 && index_ <= 0x2A))) return;
  advance();  // a change of grade or mode takes effect from now
  regs_[bank][index_] = value;
}

}  // namespace sim::board
