// A device on the board's SMBus, as the host controller addresses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::board {

class SmbusSlave {
 public:
  virtual ~SmbusSlave() = default;
  // A block read of `command`: the bytes the device sends (its count is
  // their number), or nullopt when it does not acknowledge.
  virtual std::optional<std::vector<std::uint8_t>> blockRead(std::uint8_t /*command*/) { return std::nullopt; }
  // A block write; false when the device does not acknowledge.
  virtual bool blockWrite(std::uint8_t /*command*/, std::span<const std::uint8_t> /*data*/) { return false; }
  // A byte-data read; nullopt when the device does not acknowledge.
  virtual std::optional<std::uint8_t> readByte(std::uint8_t /*command*/) { return std::nullopt; }
};

}  // namespace sim::board
