/*
 * Answers dword port accesses from two arrays of 64 registers, and byte accesses from three stored
 * level bytes. A write to the address port is only latched in address_; a later data-port access
 * splits it into bus, device, function and register and goes on to configRead or configWrite.
 * Device 6 stays hidden after construction until bit 1 of hub register 0xF4 is set. setHubReg
 * reaches the same hub array but skips the read-only checks of configWrite.
 */
#include "sim/board/chipset.h"

namespace sim::board {

namespace {
constexpr std::uint32_t kHubId = 0x25701A5E;      // device, vendor
constexpr std::uint32_t kDevice6Id = 0x25761A5E;
}  // namespace

Chipset::Chipset(ChipsetConfig config) : config_(config) {
  hub_[0] = kHubId;
  hub_[2] = 0x06000002;  // host bridge
  hub_[0xF4 / 4] = 0x00000018;
  device6_[0] = kDevice6Id;
  device6_[2] = 0x08800002;
  setStraps(config.fsbStrap, config.memoryStrap);
}

void Chipset::setStraps(std::uint8_t fsb, std::uint8_t memory) {
  config_.fsbStrap = fsb & 3;
  config_.memoryStrap = memory & 3;
  // Rebuilds the whole register, so anything setHubReg put there is lost; straps 2 and 2 give
  // 0x08020330.
  hub_[0xC4 / 4] = 0x00000330u | (std::uint32_t{config_.fsbStrap} << 16) | (std::uint32_t{config_.memoryStrap} << 26);
}

std::uint32_t Chipset::hubReg(int reg) const { return hub_[(reg & 0xFF) / 4]; }
void Chipset::setHubReg(int reg, std::uint32_t value) { hub_[(reg & 0xFF) / 4] = value; }

std::uint32_t Chipset::configRead(int bus, int device, int function, int reg) const {
  if (bus != 0 || function != 0) return 0xFFFFFFFF;
  if (device == 0) return hub_[(reg & 0xFF) / 4];
  if (device == 6 && device6Visible()) {
    // The base comes from config_, so a read never returns device6_[4].
    if ((reg & 0xFC) == 0x10) return config_.device6Base;
    return device6_[(reg & 0xFF) / 4];
  }
  return 0xFFFFFFFF;
}

void Chipset::configWrite(int bus, int device, int function, int reg, std::uint32_t value) {
  if (bus != 0 || function != 0) return;
  int slot = (reg & 0xFF) / 4;
  if (device == 0) {
    // The identity and the straps are read-only.
    if (slot < 4 || slot == 0xC4 / 4) return;
    hub_[slot] = value;
  } else if (device == 6 && device6Visible()) {
    if (slot < 4 || slot == 0x10 / 4) return;  // a fixed window
    device6_[slot] = value;
  }
}

std::uint32_t Chipset::in32(std::uint16_t port) {
  if (port == kAddressPort) return address_;
  if (port != kDataPort || !(address_ & 0x80000000u)) return 0xFFFFFFFF;
  // For example, 0x80003010 selects bus 0, device 6, function 0, register 0x10.
  return configRead((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, address_ & 0xFC);
}

void Chipset::out32(std::uint16_t port, std::uint32_t value) {
  if (port == kAddressPort) {
    address_ = value;
  } else if (port == kDataPort && (address_ & 0x80000000u)) {
    configWrite((address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7, address_ & 0xFC, value);
  }
}

// Boost starts off, and both voltage indexes start at 1, stored as 3 - 1 = 2.
GpioPorts::GpioPorts() : boost_(0xFF), memory_(0xE7 | (2 << 3)), agp_(0xFC) {}

std::uint8_t GpioPorts::in8(std::uint16_t port) {
  if (port == kBoostPort) return boost_;
  if (port == kMemoryPort) return memory_;
  if (port == kAgpPort) return agp_;
  return 0xFF;
}

void GpioPorts::out8(std::uint16_t port, std::uint8_t value) {
  if (port == kBoostPort) boost_ = value;
  if (port == kMemoryPort) memory_ = value;
  if (port == kAgpPort) agp_ = value;
}

void GpioPorts::setMemoryVoltageIndex(int index) {
  memory_ = static_cast<std::uint8_t>((memory_ & ~0x18) | (((3 - (index & 3)) & 3) << 3));
}

void GpioPorts::setAgpVoltageIndex(int index) {
  int f = 3 - (index & 3);
  // The two bits of f are not adjacent in the byte: the high one skips bit 1 and lands in bit 2.
  // Index 2 gives f = 1, so bit 0 is set and bit 2 cleared.
  agp_ = static_cast<std::uint8_t>((agp_ & ~0x05) | (f & 1) | ((f & 2) << 1));
}

void GpioPorts::setBoost(bool on) { boost_ = static_cast<std::uint8_t>(on ? boost_ & ~0x08 : boost_ | 0x08); }

}  // namespace sim::board
