// The clock generator: one 25-byte register block on the SMBus (command 0),
// from whose PLL1 M and N bytes, the CPU divider and the 14.318 MHz
// reference the board takes its bus clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board/smbus_slave.h"

namespace sim::board {

inline constexpr std::uint8_t kClockGenAddress = 0xD2;
inline constexpr std::size_t kClockGenBlockSize = 25;
using ClockGenBlock = std::array<std::uint8_t, kClockGenBlockSize>;

// Divider codes 0 to 15.
inline constexpr std::uint8_t kDividers[16] = {2, 3, 5, 7, 4, 6, 10, 14, 8, 12, 20, 28, 16, 24, 40, 56};

// The VCO of PLL1 bytes (M byte: bits 0-6 M, bit 7 is bit 8 of N; N byte).
double vcoMhzOf(std::uint8_t mByte, std::uint8_t nByte);
// The bus clock in 10 kHz of a block, truncating as the generator's
// documented formula does.
std::uint32_t busOfBlock(const ClockGenBlock& block);
// The PLL1 bytes whose VCO comes nearest `vcoMhz` (ties: the smaller M).
std::pair<std::uint8_t, std::uint8_t> nearestPll(double vcoMhz);
// A plausible block running the bus at `bus10kHz` with CPU divider 2.
ClockGenBlock defaultBlock(std::uint32_t bus10kHz);

class ClockGenerator final : public SmbusSlave {
 public:
  explicit ClockGenerator(ClockGenBlock block) : block_(block) {}

  std::optional<std::vector<std::uint8_t>> blockRead(std::uint8_t command) override;
  bool blockWrite(std::uint8_t command, std::span<const std::uint8_t> data) override;

  const ClockGenBlock& block() const { return block_; }
  void setBlock(const ClockGenBlock& block) { block_ = block; }
  std::uint32_t bus10kHz() const { return busOfBlock(block_); }
  // Every block written, in order.
  const std::vector<ClockGenBlock>& writeLog() const { return writes_; }
  void clearWriteLog() { writes_.clear(); }

  // Fault knobs: a generator that does not answer; a block read that sends
  // this many bytes instead of 25 (0: the true count).
  bool absent = false;
  std::size_t countOverride = 0;

 private:
  ClockGenBlock block_;
  std::vector<ClockGenBlock> writes_;
};

}  // namespace sim::board
