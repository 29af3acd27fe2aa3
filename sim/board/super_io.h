// The Super I/O chip at ports 0x2E (index) and 0x2F (data). Its
// configuration registers answer only between the entry sequence (0x87
// written twice to 0x2E) and the exit (0xAA). Logical device 7 (register
// 0x07 selects it) holds the CPU's VID pins: register 0x30 bit 3 activates
// them, 0xF3 bits 0-5 are their directions (1 input), 0xF4 bits 0-5 their
// data. An output pin drives its line from the 0xF4 latch; an input pin
// leaves its line at the level it last had (before any drive since
// power-on, the processor's own code); reading 0xF4 gives the line levels.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/io_space.h"

namespace sim::board {

class SuperIo final : public IoHandler {
 public:
  static constexpr std::uint16_t kIndexPort = 0x2E;
  static constexpr std::uint16_t kDataPort = 0x2F;

  explicit SuperIo(std::uint8_t nativeVid);

  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  const char* name() const override { return "Super I/O"; }

  // The six VID lines, as the voltage regulator sees them.
  std::uint8_t lines() const { return lines_; }
  bool configMode() const { return config_; }
  // Power-on: the pins are inputs and the lines show the processor's code.
  void powerOn(std::uint8_t nativeVid);
  // Drives the lines as the BIOS does at power-on.
  void drive(std::uint8_t code);

  struct State {
    std::array<std::uint8_t, 3> vid;  // 0x30, 0xF3, 0xF4 of device 7
    std::uint8_t lines;
  };
  State state() const;
  void setState(const State& s);

 private:
  void drivePins();

  std::array<std::array<std::uint8_t, 256>, 16> regs_{};
  std::uint8_t lines_;
  std::uint8_t index_ = 0;
  bool config_ = false;
  bool armed_ = false;  // the first 0x87 of the entry sequence was written
};

}  // namespace sim::board
