// The clock generator (SMBus 0xD2, one 25-byte block at command 0) and the
// memory modules' SPD: the bus and VCO frequencies from the PLL values, the
// read-merge-write of a changed setting, and the memory clock and timing
// that every module can run.
#pragma once

#include <cstdint>
#include <optional>

#include "oclib/records.h"
#include "oclib/smbus.h"

namespace aferrox {

inline constexpr int kClockGenBlockLength = 25;
inline constexpr std::uint8_t kDividerTable[16] = {2, 3, 5, 7, 4, 6, 10, 14, 8, 12, 20, 28, 16, 24, 40, 56};

// The first code of a divider, or nullopt for a divider with none.
std::optional<std::uint8_t> DividerCode(std::uint8_t divider);

// Reads and decodes the block. False, with the record untouched, when the
// read fails or the count is not 25.
bool ReadClockGen(Smbus& smbus, TClockGenSet& record);
// Reads the block again, merges the record into it and writes it back. A
// divider with no code keeps the bits as read.
bool WriteClockGen(Smbus& smbus, const TClockGenSet& record);
// The merge on its own (tests and the write).
void MergeClockGen(const TClockGenSet& record, std::uint8_t* block);
TClockGenSet DecodeClockGen(const std::uint8_t* block);

// VCO in MHz of PLL1 M and N bytes (bit 7 of M is bit 8 of N).
float VcoMhz(std::uint32_t m, std::uint32_t n);
// The bus clock in 10 kHz; 0 when the divider is 0 (no setting was read).
std::uint32_t FsbFromClockGen(const TClockGenSet& record);
std::uint32_t PciFrequencyFromClockGen(const TClockGenSet& record);

// The memory clock and timing codes for the bus class (10 kHz) from the
// present modules' SPD. Always succeeds.
TSpdTiming SelectSpdTiming(Smbus& smbus, std::int32_t busClass);

// The selection on bytes already read: per slot, bytes 18, 27, 29, 30, 9,
// 23 and 25 in that order (all 0xFF for an empty slot).
struct TSpdBytes {
  std::uint8_t cl, trp, trcd, tras, tck[3];
};
TSpdTiming SelectSpdTimingFrom(const TSpdBytes (&slots)[4], std::int32_t busClass);

}  // namespace aferrox
