/*
 * Turns monitor chip registers into temperatures, millivolts and fan speeds, and sets the fan's
 * fixed grade or automatic mode. Register access goes through the driver client's index and data
 * ports. Setters read a register, replace their own bits and write it back, because one register
 * can hold several settings. Fan readings may also change the divisor and wait for a new count, so
 * a health reading can block.
 */
#include "oclib/monitor.h"

#include <cmath>

namespace aferrox {

namespace {
constexpr std::uint32_t kIndexPort = 0x295;
constexpr std::uint32_t kDataPort = 0x296;
constexpr std::uint8_t kBankSelect = 0x4E;
constexpr DWORD kDivisorWaitMs = 300;
constexpr DWORD kWhirrWaitMs = 100;
constexpr std::int32_t kDefaultWhirrTarget = 55;

// A higher divisor code gives a smaller count for the same speed: code 1 and count 150 give
// 1350000 / 2 / 150 = 4500 rpm. The count must not be 0, which callers check with validCount.
std::int32_t rpmOf(std::uint8_t count, int code) {
  return static_cast<std::int32_t>(std::trunc(1350000.0 / static_cast<double>(1 << code) / count));
}

bool validCount(std::uint8_t count) { return count != 0 && count != 0xFF; }
}  // namespace

std::uint8_t Monitor::ReadRegister(std::uint8_t index) { return gio_.ReadIndexed(kIndexPort, kDataPort, index); }

void Monitor::WriteRegister(std::uint8_t index, std::uint8_t value) {
  gio_.WriteIndexed(kIndexPort, kDataPort, index, value);
}

std::int32_t Monitor::ReadCpuTemperature() {
  WriteRegister(kBankSelect, 1);
  std::uint8_t t = ReadRegister(0x50);
  // Bank 0 has to be restored, since the other readings do not select a bank themselves.
  WriteRegister(kBankSelect, 0);
  return t == 0xFF ? 0 : t;
}

std::int32_t Monitor::ReadSystemTemperature() {
  std::uint8_t t = ReadRegister(0x27);
  return t == 0xFF ? 0 : t;
}

// One step is 16 mV, so a raw value of 96 gives 1536 mV.
std::int32_t Monitor::ReadVcore() { return ReadRegister(0x20) * 16; }

// Tries the current divisor first and raises it only while the count is unusable. A fan at 2000
// rpm would need a count of 675 at code 0 and 337 at code 1, too large for a byte, but fits at
// code 2 with 168. The flag is only ever cleared here.
std::int32_t Monitor::ReadFan(std::uint8_t countReg, std::uint8_t divisorReg, int shift, bool& present) {
  // Without the driver every register reads 0: the divisor loop would only
  // wait 900 ms per fan to give the same 0.
  if (!gio_.deviceOpen()) return 0;
  std::uint8_t divisors = ReadRegister(divisorReg);
  int code = (divisors >> shift) & 3;
  std::uint8_t count = ReadRegister(countReg);
  if (validCount(count)) return rpmOf(count, code);
  while (!validCount(count)) {
    if (code >= 3) {
      present = false;
      break;
    }
    ++code;
    // Replaces only this fan's two bits: 0x45 with shift 6 and code 2 becomes 0x85. The CPU and
    // chassis fans share register 0x47, so the other bits must survive.
    WriteRegister(divisorReg, static_cast<std::uint8_t>((divisors & ~(3 << shift)) | (code << shift)));
    gio_.clock().sleepMs(kDivisorWaitMs);
    count = ReadRegister(countReg);
  }
  // A count that became valid is measured even when the fan was once given
  // up for absent; only a fan that still gives no count reads 0.
  return validCount(count) ? rpmOf(count, code) : 0;
}

std::int32_t Monitor::ReadCpuFanRpm() {
  WriteRegister(0x5D, ReadRegister(0x5D) & 0x1F);
  return ReadFan(0x29, 0x47, 6, cpuFan_);
}

std::int32_t Monitor::ReadFanSpeedGrade() { return ReadRegister(0x03) >> 4; }
std::int32_t Monitor::ReadChassisFanRpm() { return ReadFan(0x28, 0x47, 4, chassisFan_); }
std::int32_t Monitor::ReadPowerFanRpm() { return ReadFan(0x2A, 0x4B, 6, powerFan_); }

std::int32_t Monitor::GetHealthData(THealthData* d) {
  d->CpuTemperature = ReadCpuTemperature();
  d->SystemTemperature = ReadSystemTemperature();
  d->Vcore = ReadVcore();
  d->CpuFanRpm = ReadCpuFanRpm();
  d->CpuFanSpeedGrade = ReadFanSpeedGrade();
  d->ChassisFanRpm = ReadChassisFanRpm();
  d->PowerFanRpm = ReadPowerFanRpm();
  return 1;
}

std::int32_t Monitor::SetCpuFanSpeedGrade(std::uint8_t grade) {
  // A grade above 15 would wrap into the slowest grade: it is held at 15.
  if (grade > 15) grade = 15;
  // The grade is the high nibble and the low one is kept: grade 10 turns 0x35 into 0xA5.
  WriteRegister(0x03, static_cast<std::uint8_t>((ReadRegister(0x03) & 0x0F) | (grade << 4)));
  return 1;
}

std::int32_t Monitor::GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance) {
  *target = 0;
  *tolerance = 0;
  // Bits 4 and 5 hold the fan mode, and only the value 1 counts as automatic.
  if (((ReadRegister(0x04) >> 4) & 3) != 1) return 1;
  *target = ReadRegister(0x06) & 0x7F;
  *tolerance = ReadRegister(0x07) & 0xF0;
  return 2;
}

std::int32_t Monitor::EnableWhirr(std::uint8_t on) {
  std::uint8_t mode = ReadRegister(0x04) & 0xCF;
  if (on) mode |= 0x10;
  WriteRegister(0x04, mode);
  gio_.clock().sleepMs(kWhirrWaitMs);
  if (on) {
    std::int32_t target = 0, tolerance = 0;
    GetWhirrInfo(&target, &tolerance);
    // A target of 0 is replaced by the default of 55, while a target already set is kept.
    if (target == 0) SetWhirrTarget(kDefaultWhirrTarget);
  }
  return 1;
}

std::uint8_t Monitor::SetWhirrTarget(std::int32_t target) {
  // Bit 7 is not part of the target and is kept: target 55 over 0x80 gives 0xB7.
  WriteRegister(0x06, static_cast<std::uint8_t>((target & 0x7F) | (ReadRegister(0x06) & 0x80)));
  WriteRegister(0x07, static_cast<std::uint8_t>((ReadRegister(0x07) & 0x0F) | 0x30));
  if (target > 0) {
    // Bits 4-7 of both registers take the value 11 (0xB_).
    WriteRegister(0x09, static_cast<std::uint8_t>((ReadRegister(0x09) & 0x0F) | (11 << 4)));
    WriteRegister(0x0B, static_cast<std::uint8_t>((ReadRegister(0x0B) & 0x0F) | (11 << 4)));
    WriteRegister(0x12, static_cast<std::uint8_t>((ReadRegister(0x12) & 0xCF) | 0x10));
  }
  return 1;
}

}  // namespace aferrox
