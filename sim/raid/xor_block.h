// The chip's XOR engine (window + 0x180, 64 bytes): it runs packet chains
// under the chip's sequence IDs as a channel's packet engine does.
//   +0x00  dword: the physical address of a chain's first packet (its
//          24-byte hardware part) starts the chain; reads back the address
//   +0x06  byte: the error code of the packet that failed (read-only)
//   +0x3C  dword: control; setting bit 11 resets the engine (a running
//          chain stops and never ends later)
// Every other byte of the block is storage. A packet's hardware part holds
// its sequence ID at byte 2 and the next packet's hardware part at bytes
// 20-23 (0: the last); the rest of it is not looked at. Each packet takes
// `packetUs` of machine time; when the chain's last packet is done, or a
// packet fails, the sequence ends: its interrupt status bit is set and its
// register keeps the packets not completed (the failed one included). The
// chip refuses (ChipFault) a start while a chain runs, under an ID that is
// not armed as a packet chain, or from unmapped memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/raid/virtual_clock.h"

namespace sim::raid {

class Controller;

class XorBlock {
 public:
  static constexpr std::uint32_t kBytes = 0x40;
  static constexpr std::uint32_t kStart = 0x00, kErrorCode = 0x06, kControl = 0x3C;
  static constexpr std::uint32_t kReset = 1u << 11;

  explicit XorBlock(Controller& chip);
  ~XorBlock();

  std::uint8_t readByte(std::uint32_t offset) const;
  void writeByte(std::uint32_t offset, std::uint8_t value);
  void start(std::uint32_t hardwarePart);

  // Knobs for the next chain: packet `packet` (0 = the first) fails with
  // `errorCode`; or the chain never ends.
  void failNext(std::uint8_t errorCode, unsigned packet = 0) { failure_ = Failure{errorCode, packet}; }
  void hangNext() { hang_ = true; }
  std::uint64_t packetUs = 20;

  bool running() const { return running_; }
  unsigned chainsStarted() const { return starts_; }
  unsigned resets() const { return resets_; }

 private:
  struct Failure {
    std::uint8_t code;
    unsigned packet;
  };
  void step();
  void control(std::uint32_t value);

  Controller& chip_;
  std::array<std::uint8_t, kBytes> regs_{};
  bool running_ = false, hang_ = false, hanging_ = false, resetting_ = false;
  unsigned id_ = 0, index_ = 0, starts_ = 0, resets_ = 0;
  std::uint32_t packet_ = 0;
  std::optional<Failure> failure_, runFailure_;
  std::optional<VirtualClock::EventId> event_;
};

}  // namespace sim::raid
