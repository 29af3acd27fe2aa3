// The board's I/O port space. A chip claims a range of ports; a port nobody
// claims reads 0xFF (or 0xFFFFFFFF for a dword), as on a real bus, and takes
// writes without effect. A chip answers the widths it decodes: a dword
// access to a byte-wide chip (or the reverse) is a problem on the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/trace.h"

namespace sim::board {

class IoHandler {
 public:
  virtual ~IoHandler() = default;
  virtual std::uint8_t in8(std::uint16_t port) = 0;
  virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual std::uint32_t in32(std::uint16_t /*port*/) { return 0xFFFFFFFF; }
  virtual void out32(std::uint16_t /*port*/, std::uint32_t /*value*/) {}
  // Byte-wide chips decode byte accesses only, dword-wide ones dwords only.
  virtual bool dwordWide() const { return false; }
  virtual const char* name() const = 0;
};

class IoSpace {
 public:
  explicit IoSpace(Trace& trace) : trace_(trace) {}
  void claim(std::uint16_t first, std::uint16_t last, IoHandler* handler);
  void release(IoHandler* handler);
  IoHandler* owner(std::uint16_t port) const;

  std::uint8_t in8(std::uint32_t port);
  void out8(std::uint32_t port, std::uint8_t value);
  std::uint32_t in32(std::uint32_t port);
  void out32(std::uint32_t port, std::uint32_t value);

 private:
  struct Claim {
    std::uint16_t first, last;
    IoHandler* handler;
  };
  // The chip that decodes this access, or null (a problem is recorded when
  // the port or the width is wrong).
  IoHandler* route(std::uint32_t port, bool dword, const char* access);

  Trace& trace_;
  std::vector<Claim> claims_;
};

}  // namespace sim::board
