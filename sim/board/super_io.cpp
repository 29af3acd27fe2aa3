/*
 * Models a register file of 16 devices by 256 bytes behind an index port and a data port, together
 * with the levels of the six VID lines. A port write first meets the entry-sequence state, then
 * sets the index or a register, and a write to 0xF3 or 0xF4 of device 7 updates the lines. The
 * methods drive, state and setState bypass the ports and work in either mode.
 */
#include "sim/board/super_io.h"

namespace sim::board {

namespace {
constexpr int kVidDevice = 7;
constexpr std::uint8_t kPinMask = 0x3F;
}  // namespace

SuperIo::SuperIo(std::uint8_t nativeVid) : lines_(nativeVid & kPinMask) { powerOn(nativeVid); }

void SuperIo::powerOn(std::uint8_t nativeVid) {
  for (auto& d : regs_) d.fill(0);
  regs_[0][0x20] = 0x88;  // chip identity
  regs_[0][0x21] = 0x51;
  regs_[kVidDevice][0xF3] = kPinMask;  // inputs
  regs_[kVidDevice][0xF4] = 0xC0;
  lines_ = nativeVid & kPinMask;
  config_ = armed_ = false;
}

void SuperIo::drive(std::uint8_t code) {
  regs_[kVidDevice][0x30] |= 0x08;
  regs_[kVidDevice][0xF4] = static_cast<std::uint8_t>((regs_[kVidDevice][0xF4] & ~kPinMask) | (code & kPinMask));
  regs_[kVidDevice][0xF3] &= static_cast<std::uint8_t>(~kPinMask);
  drivePins();
}

void SuperIo::drivePins() {
  std::uint8_t outputs = static_cast<std::uint8_t>(~regs_[kVidDevice][0xF3] & kPinMask);
  lines_ = static_cast<std::uint8_t>((lines_ & ~outputs) | (regs_[kVidDevice][0xF4] & outputs));
}

std::uint8_t SuperIo::in8(std::uint16_t port) {
  if (!config_) return 0xFF;
  if (port == kIndexPort) return index_;
  int device = regs_[0][0x07] & 15;
  if (index_ < 0x30) device = 0;  // the global registers
  if (device == kVidDevice && index_ == 0xF4)
    return static_cast<std::uint8_t>((regs_[kVidDevice][0xF4] & ~kPinMask) | lines_);
  return regs_[device][index_];
}

void SuperIo::out8(std::uint16_t port, std::uint8_t value) {
  if (port == kIndexPort) {
    if (!config_) {
      // Only the entry sequence is heard outside configuration mode.
      if (value == 0x87 && armed_) config_ = true;
      // Set after config_, so the second 0x87 disarms; so does any other value, hence the two must
      // be consecutive.
      armed_ = value == 0x87 && !config_;
      return;
    }
    if (value == 0xAA) {
      config_ = armed_ = false;
      return;
    }
    index_ = value;
    return;
  }
  if (!config_) return;
  int device = index_ < 0x30 ? 0 : regs_[0][0x07] & 15;
  regs_[device][index_] = value;
  if (device == kVidDevice && (index_ == 0xF3 || index_ == 0xF4)) drivePins();
}

SuperIo::State SuperIo::state() const {
  return {{regs_[kVidDevice][0x30], regs_[kVidDevice][0xF3], regs_[kVidDevice][0xF4]}, lines_};
}

void SuperIo::setState(const State& s) {
  regs_[kVidDevice][0x30] = s.vid[0];
  regs_[kVidDevice][0xF3] = s.vid[1];
  regs_[kVidDevice][0xF4] = s.vid[2];
  // Restored as given: the registers can't tell an input pin's level.
  lines_ = s.lines & kPinMask;
}

}  // namespace sim::board
