// The voltage controls: the CPU core voltage through the Super I/O chip's
// VID pins (ports 0x2E/0x2F, logical device 7) and the +0.1 V boost line
// (port 0x48E bit 3, clear for on), the memory voltage (port 0x48F bits 3-4)
// and the AGP voltage (port 0x4B8 bits 0 and 2). A row or index outside its
// table is never written to the hardware.
#pragma once

#include <cstdint>

#include "oclib/gio.h"

namespace aferrox {

class Voltages {
 public:
  explicit Voltages(GioClient& gio) : gio_(gio) {}

  // The row 0-54 of the CPU voltage the pins show, or -1.
  std::int32_t ReadCpuVoltageIndex();
  // Sets a row 0-54 (anything else writes nothing). Returns 1.
  std::int32_t SetCpuVoltage(std::int32_t row);
  // The row of the code the pins show as inputs: the processor's own code
  // until a voltage was set, then the code last set. Restores the current
  // row afterwards.
  std::int32_t ReadNativeCpuVoltageIndex();

  std::int32_t ReadMemoryVoltageIndex();
  std::int32_t SetMemoryVoltage(std::int32_t index);
  std::int32_t ReadAgpVoltageIndex();
  std::int32_t SetAgpVoltage(std::int32_t index);

 private:
  void Enter();
  // Enters configuration mode with the VID pins activated and made inputs.
  void EnterWithInputPins();
  void Leave();
  std::uint8_t Reg(std::uint8_t index);
  void SetReg(std::uint8_t index, std::uint8_t value);
  std::uint8_t ReadPinsAsInputs();

  GioClient& gio_;
};

// The first row of a VID code, -1 for none.
std::int32_t RowOfCode(std::uint8_t code);
// The first row of a voltage (0.1 mV), -1 for none.
std::int32_t RowOfVoltage(std::int32_t voltage);
// The row 0.1 V above `row`, or the nearest (a tie goes to the lower row);
// an invalid row comes back unchanged, and above the table gives row 54.
std::int32_t RaiseCpuVoltageIndex(std::int32_t row);
// The memory voltage class of a data rate (10 kHz): 0 below 35000, 3 above
// 49999, else 1.
std::int32_t MemoryVoltageClass(std::int32_t rate);
std::int32_t DefaultMemoryVoltageIndex(std::int32_t memoryClock);
inline std::int32_t DefaultAgpVoltageIndex() { return 1; }

}  // namespace aferrox
