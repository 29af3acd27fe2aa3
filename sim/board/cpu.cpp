/*
 * Builds CPUID and register values on each call from config_ and the current ratio_, so a change
 * by setRatio or replace shows in the next read.
 */
#include "sim/board/cpu.h"

namespace sim::board {

std::optional<Cpu::CpuidResult> Cpu::cpuid(std::uint32_t leaf) const {
  if (leaf == 0) return CpuidResult{1, 0x656E6F56, 0x6F727265, 0x76616E6F};  // highest leaf 1, a vendor text
  if (leaf == 1) return CpuidResult{config_.eax, config_.ebx, 0x00000400, 0xBFEBFBFF};
  return std::nullopt;
}

std::optional<std::uint64_t> Cpu::readMsr(std::uint32_t index) const {
  if (index == 0x2A) {
    // Bits 8-11 hold the ratio: 16 to 23 as 0 to 7, 8 to 15 as themselves.
    std::uint32_t r = ratio_ >= 16 && ratio_ < 24 ? ratio_ - 16u : ratio_ & 0x0Fu;
    // Ratio 14 reads as 0xC5000E00 and ratio 20 as 0xC5000400.
    return std::uint64_t{0xC5000000} | (r << 8);
  }
  if (index == 0x2C) {
    // Here the ratio goes in unfolded from bit 24 up; the default config gives 0x0E02000A in the
    // low half.
    std::uint64_t v = std::uint64_t{ratio_} << 24;
    if (config_.msrFlag) v |= 1u << 21;
    if (config_.ratioLocked) v |= 1u << 20;
    v |= std::uint64_t{config_.busCode & 7u} << 16;
    v |= config_.minRatio & 0x0Fu;
    return v | (std::uint64_t{0x0002} << 32);
  }
  return std::nullopt;
}

void Cpu::setRatio(std::uint8_t ratio) {
  // A zero ratio is ignored as well, leaving the old one.
  if (!config_.ratioLocked && ratio > 0) ratio_ = ratio;
}

}  // namespace sim::board
