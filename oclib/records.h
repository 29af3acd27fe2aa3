// The library's own records: a decoded clock-generator block, the memory
// timing chosen from SPD, the BIOS setup values and one overclocking
// profile. None crosses the library boundary; their field names are the
// key names of "Config.ini".
#pragma once

#include <cstdint>

namespace aferrox {

// The clock generator's block, decoded. The dividers are divider values
// (2 to 56), not their codes.
struct TClockGenSet {
  std::uint8_t Flag = 0;
  std::uint8_t ASEL = 0;
  std::uint8_t SRCFS = 0;
  std::uint8_t PLLMODE = 0;
  std::uint16_t PLL1_M = 0;
  std::uint16_t PLL1_N = 0;
  std::uint8_t PLL2_M = 0;
  std::uint8_t PLL2_N = 0;
  std::uint8_t DIVIDER_SRC = 0;
  std::uint8_t DIVIDER_CPU = 0;
  std::uint8_t DIVIDER_3V66 = 0;
};

// A memory clock (10 kHz: 26600, 33300 or 40000) and the chipset's timing
// codes: tCL 0 CL2, 1 CL2.5, 2 CL3; tRP/tRCD 2 two clocks, 1 three, 0 other;
// tRAS 5 five clocks, 4 six, 3 seven, 2 other.
struct TSpdTiming {
  std::uint32_t MemoryClock = 0;
  std::uint8_t tCL = 0;
  std::uint8_t tRP = 0;
  std::uint8_t tRCD = 0;
  std::uint8_t tRAS = 0;
};

// The BIOS setup values the library handles. The memory and AGP voltage
// selections are held as list indexes (0-3) in every profile; they are
// turned into the BIOS's selection values only on their way into CMOS.
struct TCmosSet {
  std::int32_t KyMode = 0;
  std::int32_t FsbSelect = 0;  // 10 kHz; CMOS holds MHz
  std::int32_t Multipiler = 0;
  std::int32_t MemoryFrequencySelect = 0;
  std::int32_t AgpFrequencySelect = 0;
  std::int32_t CpuVoltageSelect = 0;  // kept in profiles only
  std::int32_t MemoryVoltageSelect = 0;
  std::int32_t AgpVoltageSelect = 0;
  std::int32_t SpdEnabled = 0;
  TSpdTiming DramTiming;
};

// One complete machine setting.
struct TOcParameters {
  std::int32_t Multipiler = 0;
  std::int32_t SystemBusFrequency = 0;
  std::int32_t MemoryFrequency = 0;
  std::int32_t FsbFrequencySelect = 0;
  std::int32_t MemoryFrequencySelect = 0;
  std::int32_t AgpFrequency = 0;
  std::int32_t PciFrequency = 0;
  std::int32_t CpuVoltage = 0;
  std::int32_t MemoryVoltage = 0;
  std::int32_t AgpVoltage = 0;
  std::int32_t CpuFanSpeedGrade = 0;
  TSpdTiming SpdTiming;
  TClockGenSet ClockGen;
  TCmosSet Cmos;
};

}  // namespace aferrox
