/*
 * Turns a bus clock into PLL bytes and back, and holds the register block that SMBus transfers
 * read and write. defaultBlock gets its M and N from nearestPll, while busOfBlock computes the
 * clock from whatever bytes a block holds, so an accepted blockWrite changes bus10kHz at once.
 */
#include "sim/board/clock_generator.h"

#include <cmath>

namespace sim::board {

namespace {
constexpr double kReferenceMhz = 14.318;
}

double vcoMhzOf(std::uint8_t m, std::uint8_t n) {
  return (256.0 * ((m >> 7) & 1) + n + 8) * kReferenceMhz / ((m & 0x7F) + 2);
}

std::uint32_t busOfBlock(const ClockGenBlock& b) {
  std::uint32_t m = b[11], n = b[12];
  std::uint32_t divider = kDividers[b[15] & 0x0F];
  // The reference is in kHz here, and the division by 10 gives 10 kHz units. Bytes 0x8E and 0xB7
  // with divider 2 give 447 * 14318 / 16 / 10 / 2 = 20000, each division truncating.
  return ((((m & 0x80) * 2) | n) + 8) * 14318 / ((m & 0x7F) + 2) / 10 / divider;
}

std::pair<std::uint8_t, std::uint8_t> nearestPll(double vcoMhz) {
  std::pair<std::uint8_t, std::uint8_t> best{0, 0};
  double bestError = 1e30;
  for (int m = 0; m < 40; ++m) {
    int n9 = static_cast<int>(std::lround(vcoMhz * (m + 2) / kReferenceMhz)) - 8;
    for (int n = n9 - 1; n <= n9 + 1; ++n) {
      if (n < 0 || n > 511) continue;
      auto mb = static_cast<std::uint8_t>(m | ((n >> 8) << 7));
      auto nb = static_cast<std::uint8_t>(n & 0xFF);
      double error = std::fabs(vcoMhzOf(mb, nb) - vcoMhz);
      // The margin keeps rounding noise from replacing an earlier, smaller M with an equal ratio.
      if (error < bestError - 1e-9) {
        bestError = error;
        best = {mb, nb};
      }
    }
  }
  return best;
}

ClockGenBlock defaultBlock(std::uint32_t bus10kHz) {
  ClockGenBlock b = {0x41, 0x2F, 0xFF, 0x7F, 0x1E, 0x2A, 0x45, 0x80, 0x00, 0x08, 0x00, 0x00, 0x00,
                     0x35, 0xE4, 0x40, 0x02, 0x88, 0x0F, 0x00, 0x30, 0x00, 0x00, 0x00, 0x06};
  auto [m, n] = nearestPll(bus10kHz * 2 / 100.0);
  b[11] = m;
  b[12] = n;
  return b;
}

std::optional<std::vector<std::uint8_t>> ClockGenerator::blockRead(std::uint8_t command) {
  if (absent || command != 0) return std::nullopt;
  std::vector<std::uint8_t> out(block_.begin(), block_.end());
  if (countOverride) out.resize(countOverride, 0x00);
  return out;
}

bool ClockGenerator::blockWrite(std::uint8_t command, std::span<const std::uint8_t> data) {
  if (absent || command != 0 || data.empty() || data.size() > kClockGenBlockSize) return false;
  // A short write leaves the remaining bytes as they were, and the log gets the merged block.
  for (std::size_t i = 0; i < data.size(); ++i) block_[i] = data[i];
  writes_.push_back(block_);
  return true;
}

}  // namespace sim::board
