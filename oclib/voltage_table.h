// The fixed lists of the voltage controls, in 0.1 mV: the 55 rows of the CPU
// core voltage with their VID codes, and the memory and AGP lists.
#pragma once

#include <array>
#include <cstdint>

namespace aferrox {

struct TCpuVoltageRow {
  std::uint16_t voltage;  // 0.1 mV
  std::uint8_t code;      // the 6-bit VID code
};

inline constexpr int kCpuVoltageRows = 55;
inline constexpr int kBoostThreshold = 18500;  // rows above it need the +0.1 V boost
inline constexpr int kBoostVoltage = 1000;

// Rows 0-40 step 12.5 mV from 1.1000 V, even rows taking codes 0x3E down and
// odd rows 0x1E down; rows 41-50 step 25 mV to 1.8500 V on codes 0x29 down
// to 0x20; rows 51-54 reuse the codes of rows 47-50 with the boost on.
constexpr std::array<TCpuVoltageRow, kCpuVoltageRows> MakeCpuVoltageTable() {
  std::array<TCpuVoltageRow, kCpuVoltageRows> t{};
  for (int r = 0; r <= 40; ++r) {
    t[r].voltage = static_cast<std::uint16_t>(11000 + 125 * r);
    t[r].code = static_cast<std::uint8_t>(r % 2 == 0 ? 0x3E - r / 2 : 0x1E - (r - 1) / 2);
  }
  for (int r = 41; r <= 50; ++r) {
    t[r].voltage = static_cast<std::uint16_t>(16000 + 250 * (r - 40));
    t[r].code = static_cast<std::uint8_t>(0x2A - (r - 40));
  }
  for (int r = 51; r <= 54; ++r) {
    t[r].voltage = static_cast<std::uint16_t>(t[r - 4].voltage + kBoostVoltage);
    t[r].code = t[r - 4].code;
  }
  return t;
}

inline constexpr std::array<TCpuVoltageRow, kCpuVoltageRows> kCpuVoltageTable = MakeCpuVoltageTable();
inline constexpr std::array<std::uint16_t, 4> kMemoryVoltageList = {25500, 26500, 27500, 28500};
inline constexpr std::array<std::uint16_t, 4> kAgpVoltageList = {15000, 16000, 17000, 18000};

static_assert(kCpuVoltageTable[0].voltage == 11000 && kCpuVoltageTable[0].code == 0x3E);
static_assert(kCpuVoltageTable[1].voltage == 11125 && kCpuVoltageTable[1].code == 0x1E);
static_assert(kCpuVoltageTable[39].voltage == 15875 && kCpuVoltageTable[39].code == 0x0B);
static_assert(kCpuVoltageTable[40].voltage == 16000 && kCpuVoltageTable[40].code == 0x2A);
static_assert(kCpuVoltageTable[50].voltage == 18500 && kCpuVoltageTable[50].code == 0x20);
static_assert(kCpuVoltageTable[51].voltage == 18750 && kCpuVoltageTable[51].code == 0x23);
static_assert(kCpuVoltageTable[54].voltage == 19500 && kCpuVoltageTable[54].code == 0x20);

}  // namespace aferrox
