// The hardware monitor and the CPU fan: the health readings, the fan speed
// grade and the automatic fan mode ("Whirr"). Registers are reached through
// index port 0x295 and data port 0x296; register 0x4E selects the bank and
// every reading returns to bank 0.
#pragma once

#include <cstdint>

#include "oclib/gio.h"
#include "oclib/ocapi.h"

namespace aferrox {

class Monitor {
 public:
  explicit Monitor(GioClient& gio) : gio_(gio) {}

  std::uint8_t ReadRegister(std::uint8_t index);
  void WriteRegister(std::uint8_t index, std::uint8_t value);

  std::int32_t ReadCpuTemperature();
  std::int32_t ReadSystemTemperature();
  std::int32_t ReadVcore();  // mV
  std::int32_t ReadCpuFanRpm();
  std::int32_t ReadFanSpeedGrade();
  std::int32_t ReadChassisFanRpm();
  std::int32_t ReadPowerFanRpm();

  std::int32_t GetHealthData(THealthData* data);
  std::int32_t SetCpuFanSpeedGrade(std::uint8_t grade);
  std::int32_t GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance);
  std::int32_t EnableWhirr(std::uint8_t on);
  std::uint8_t SetWhirrTarget(std::int32_t target);

  // The fan-presence flags: set at load, cleared once a fan's divisor had to
  // go past code 3.
  bool cpuFanPresent() const { return cpuFan_; }
  bool chassisFanPresent() const { return chassisFan_; }
  bool powerFanPresent() const { return powerFan_; }

 private:
  // One fan: its count register, the divisor register and the shift of its
  // two divisor bits there.
  std::int32_t ReadFan(std::uint8_t countReg, std::uint8_t divisorReg, int shift, bool& present);

  GioClient& gio_;
  bool cpuFan_ = true, chassisFan_ = true, powerFan_ = true;
};

}  // namespace aferrox
