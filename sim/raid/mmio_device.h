// A device that answers memory-mapped register accesses in its window. Every
// access is a real read or write of a register with its side effects, never
// plain memory.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace sim::raid {

// What the real chip would not accept: an access outside its window, a
// width it does not decode, a write to a read-only register.
class ChipFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::uint32_t windowBytes() const = 0;
  // width is 1, 2 or 4; the value is little-endian.
  virtual std::uint32_t mmioRead(std::uint32_t offset, unsigned width) = 0;
  virtual void mmioWrite(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
};

}  // namespace sim::raid
