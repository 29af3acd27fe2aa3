/*
 * Computes each measured register at the moment it is read, from the configured readings, the
 * faults grown up to the clock's present time and the fan divisor bits held in regs_. write only
 * stores: the bank select goes to bank_, other registers to regs_, and both steer later reads. In
 * nonsense mode read returns noise before any of this is consulted.
 */
#include "sim/raid/monitor_chip.h"

#include <algorithm>
#include <cmath>

namespace sim::raid {

namespace {

constexpr std::uint8_t kBankSelect = 0x4E, kVendorIdByte = 0x4F, kHighByte = 0x80;
constexpr std::uint8_t kVolt3V3 = 0x22, kVolt5V = 0x23, kVolt12V = 0x24, kTemp1 = 0x27;
constexpr std::uint8_t kFan1 = 0x28, kFan3 = 0x2A, kTempHigh = 0x50, kTempLow = 0x51;
constexpr std::uint8_t kDivisor12 = 0x47, kDivisor3 = 0x4B, kDivisorBit2 = 0x5D;

std::uint8_t saturate(double v) { return std::uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

}  // namespace

MonitorChip::MonitorChip(const SensorReadings& readings, const SensorFaults& faults, VirtualClock& clock, bool nonsense,
                         std::uint32_t seed)
    : readings_(readings), faults_(faults), clock_(clock), nonsense_(nonsense), noise_(seed) {
  // Each of the three fans starts with divisor bits 001, a division by 2. These entries must
  // exist, since divisor() looks them up with at(), which throws on a missing key.
  regs_[kDivisor12] = 0x50;
  regs_[kDivisor3] = 0x44;
  regs_[kDivisorBit2] = 0x00;
}

unsigned MonitorChip::fanRpm(unsigned fan) const {
  // The fault numbers fans from 1, the parameter from 0.
  if (faults_.fanStops && *faults_.fanStops == fan + 1 && clock_.nowUs() >= faults_.fanStopsAfterUs) return 0;
  return readings_.fanRpm.at(fan);
}

int MonitorChip::temperatureHalfDegrees(unsigned sensor) const {
  int t = readings_.temperatureHalfDegrees.at(sensor);
  if (faults_.temperatureRises && *faults_.temperatureRises == sensor + 1)
    t += int(std::floor(2.0 * faults_.temperatureRisePerMinute * minutes()));
  return t;
}

unsigned MonitorChip::millivolts(Rail rail) const {
  double mv = rail == Rail::V3_3 ? readings_.millivolts3V3
              : rail == Rail::V5 ? readings_.millivolts5V
                                 : readings_.millivolts12V;
  if (faults_.voltageDrifts && *faults_.voltageDrifts == rail) mv += faults_.voltageDriftPerMinute * minutes();
  // A downward drift stops at 0, because converting a negative double to unsigned is undefined.
  return unsigned(std::max(0.0, mv));
}

unsigned MonitorChip::divisor(unsigned fan) const {
  // The result is the exponent (0-7), not the factor. Fans 0 and 1 have their low bits at bits 4
  // and 6 of one register, fan 2 at bit 6 of another.
  std::uint8_t low =
      fan == 2 ? std::uint8_t(regs_.at(kDivisor3) >> 6) : std::uint8_t(regs_.at(kDivisor12) >> (4 + 2 * fan));
  return (low & 3u) | (((regs_.at(kDivisorBit2) >> (5 + fan)) & 1u) << 2);
}

std::uint8_t MonitorChip::fanCount(unsigned fan) const {
  unsigned rpm = fanRpm(fan);
  // Avoids dividing by zero. At exponent 1, 3000 rpm counts 1,350,000 / 6000 = 225, while 2000 rpm
  // would be 337.5 and saturates to 255 too.
  if (rpm == 0) return 255;
  double count = 1'350'000.0 / (double(rpm) * double(1u << divisor(fan)));
  return saturate(count);
}

std::uint8_t MonitorChip::read(std::uint8_t reg) {
  if (nonsense_) {
    std::uint8_t b = noise_.next();
    // Bytes of no meaning never spell the vendor ID's high byte.
    return reg == kVendorIdByte && b == (kVendorId >> 8) ? std::uint8_t(b ^ 1) : b;
  }
  const unsigned bank = bank_ & 7u;
  switch (reg) {
    case kBankSelect:
      return bank_;
    case kVendorIdByte:
      return (bank_ & kHighByte) ? std::uint8_t(kVendorId >> 8) : std::uint8_t(kVendorId & 0xFF);
    case kVolt3V3:
      return saturate(millivolts(Rail::V3_3) / 16.0);
    case kVolt5V:
      return saturate(millivolts(Rail::V5) * 50.0 / 1344.0);
    case kVolt12V:
      return saturate(millivolts(Rail::V12) * 10.0 / 608.0);
    case kTemp1: {
      // floor rounds towards colder, so -1 half degree reads as -1; integer division would give 0.
      int degrees = int(std::floor(temperatureHalfDegrees(0) / 2.0));
      return std::uint8_t(std::clamp(degrees, -128, 127));
    }
    default:
      break;
  }
  if (reg >= kFan1 && reg <= kFan3) return fanCount(reg - kFan1);
  if ((reg == kTempHigh || reg == kTempLow) && (bank == 1 || bank == 2)) {
    // The clamp keeps v >> 1 within a signed byte. 51 half degrees (25.5) read as 25 and 0x80.
    int v = std::clamp(temperatureHalfDegrees(bank), -256, 255);
    return reg == kTempHigh ? std::uint8_t(v >> 1) : std::uint8_t((v & 1) << 7);
  }
  // Storage is not banked: a value written in one bank reads back in the others, and a register
  // never written reads 0.
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}

void MonitorChip::write(std::uint8_t reg, std::uint8_t value) {
  if (reg == kBankSelect) {
    bank_ = value;
    return;
  }
  regs_[reg] = value;
}

}  // namespace sim::raid
