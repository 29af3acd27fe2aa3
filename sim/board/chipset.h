// The chipset as the library reaches it: PCI configuration mechanism 1 at
// ports 0xCF8/0xCFC with the memory controller hub (0:0.0: the straps in
// register 0xC4, register 0xF4 whose bit 1 shows device 6) and device 6
// (0:6.0, register 0x10 the base of its memory-mapped registers, where the
// DRAM timing word lies at +0x60); and the I/O controller hub's
// general-purpose level bytes at ports 0x48E, 0x48F and 0x4B8.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/io_space.h"

namespace sim::board {

struct ChipsetConfig {
  std::uint8_t fsbStrap = 2;     // register 0xC4 bits 16-17: 0 100, 1 133, 2 200 MHz
  std::uint8_t memoryStrap = 2;  // bits 26-27
  std::uint32_t device6Base = 0xFEB00000;
  std::uint32_t dramTiming = 0x004A9195;
};

class Chipset final : public IoHandler {
 public:
  static constexpr std::uint16_t kAddressPort = 0xCF8;
  static constexpr std::uint16_t kDataPort = 0xCFC;

  explicit Chipset(ChipsetConfig config);

  std::uint8_t in8(std::uint16_t) override { return 0xFF; }
  void out8(std::uint16_t, std::uint8_t) override {}
  std::uint32_t in32(std::uint16_t port) override;
  void out32(std::uint16_t port, std::uint32_t value) override;
  bool dwordWide() const override { return true; }
  const char* name() const override { return "PCI configuration host"; }

  std::uint32_t configRead(int bus, int device, int function, int reg) const;
  void configWrite(int bus, int device, int function, int reg, std::uint32_t value);
  bool device6Visible() const { return (hubReg(0xF4) & 2) != 0; }
  const ChipsetConfig& config() const { return config_; }
  void setStraps(std::uint8_t fsb, std::uint8_t memory);
  std::uint32_t hubReg(int reg) const;
  void setHubReg(int reg, std::uint32_t value);

 private:
  ChipsetConfig config_;
  std::uint32_t address_ = 0;
  std::array<std::uint32_t, 64> hub_{};
  std::array<std::uint32_t, 64> device6_{};
};

// The three general-purpose level bytes: 0x48E bit 3 is the core voltage's
// +0.1 V boost line (clear: on), 0x48F bits 3-4 hold 3 - the memory voltage
// index, 0x4B8 bits 0 and 2 hold 3 - the AGP voltage index.
class GpioPorts final : public IoHandler {
 public:
  static constexpr std::uint16_t kBoostPort = 0x48E;
  static constexpr std::uint16_t kMemoryPort = 0x48F;
  static constexpr std::uint16_t kAgpPort = 0x4B8;

  GpioPorts();
  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  const char* name() const override { return "GPIO"; }

  bool boost() const { return (boost_ & 0x08) == 0; }
  int memoryVoltageIndex() const { return 3 - ((memory_ >> 3) & 3); }
  int agpVoltageIndex() const { return 3 - ((agp_ & 1) | ((agp_ >> 1) & 2)); }
  // 0.1 mV, from the lists 25500..28500 and 15000..18000.
  int memoryVoltage() const { return 25500 + 1000 * memoryVoltageIndex(); }
  int agpVoltage() const { return 15000 + 1000 * agpVoltageIndex(); }
  std::array<std::uint8_t, 3> bytes() const { return {boost_, memory_, agp_}; }
  void setBytes(const std::array<std::uint8_t, 3>& b) { boost_ = b[0], memory_ = b[1], agp_ = b[2]; }
  void setMemoryVoltageIndex(int index);
  void setAgpVoltageIndex(int index);
  void setBoost(bool on);

 private:
  std::uint8_t boost_, memory_, agp_;
};

}  // namespace sim::board
