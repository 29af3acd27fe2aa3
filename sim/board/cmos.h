// The CMOS RAM: the standard bank at ports 0x70 (index) / 0x71 (data) and the
// extended bank at 0x72 / 0x73, 128 bytes each (bit 7 of the standard index
// is the NMI mask, not part of the index). Kept in the machine's state folder
// ("state/cmos.bin", 256 bytes), every write at once: it is the battery-backed
// part of the board.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "sim/board/io_space.h"

namespace sim::board {

class Cmos final : public IoHandler {
 public:
  static constexpr std::uint16_t kStandardIndex = 0x70;
  static constexpr std::uint16_t kExtendedIndex = 0x72;
  using Bank = std::array<std::uint8_t, 128>;

  // `file` empty: nothing is kept.
  explicit Cmos(std::filesystem::path file = {});

  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  const char* name() const override { return "CMOS"; }

  // False when there was no file, or it was not 256 bytes.
  bool load();
  void save() const;

  std::uint8_t standard(std::uint8_t index) const { return standard_[index & 0x7F]; }
  std::uint8_t extended(std::uint8_t index) const { return extended_[index & 0x7F]; }
  void setStandard(std::uint8_t index, std::uint8_t value);
  void setExtended(std::uint8_t index, std::uint8_t value);
  Bank& standardBank() { return standard_; }
  Bank& extendedBank() { return extended_; }
  // Counts the data writes since power-on (tests).
  int writes() const { return writes_; }

 private:
  std::filesystem::path file_;
  Bank standard_{};
  Bank extended_{};
  std::uint8_t standardIndex_ = 0;
  std::uint8_t extendedIndex_ = 0;
  int writes_ = 0;
};

}  // namespace sim::board
