// One simulated RAID controller: its PCI configuration space and its 4 KiB
// register window. The window is a device with per-byte semantics; this
// model decodes the global registers that discovery and the adapter layer
// use (interrupt status 0x40, chip control 0x44 and the configuration value
// 0x48) and keeps every other register as storage, tracing each access.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "sim/raid/controller_config.h"
#include "sim/raid/mmio_device.h"
#include "sim/raid/pci_bus.h"

namespace sim::raid {

struct RegisterAccess {
  bool write = false;
  std::uint32_t offset = 0;
  unsigned width = 0;
  std::uint32_t value = 0;
  bool operator==(const RegisterAccess&) const = default;
};

class Controller : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindowBytes = 4096;
  static constexpr std::uint32_t kInterruptStatus = 0x40;
  static constexpr std::uint32_t kChipControl = 0x44;
  static constexpr std::uint32_t kConfigValue = 0x48;

  explicit Controller(ControllerConfig config);

  const ControllerConfig& config() const { return config_; }
  PciLocation location() const { return {config_.bus, config_.device, config_.function}; }
  PciConfigSpace configSpace() const;

  std::uint32_t windowBytes() const override { return kWindowBytes; }
  std::uint32_t mmioRead(std::uint32_t offset, unsigned width) override;
  void mmioWrite(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // The level-sensitive interrupt line: up while any sequence bit of the
  // interrupt status register is set. Reading the register clears it.
  bool interruptAsserted() const;
  // Marks sequence `id` (1-15) finished, as the chip's packet engine does.
  void finishSequence(unsigned id);

  // The register at `offset` as the chip holds it, without side effects.
  std::uint32_t peek(std::uint32_t offset, unsigned width) const;
  const std::deque<RegisterAccess>& trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }

 private:
  void check(std::uint32_t offset, unsigned width) const;
  void record(const RegisterAccess& access);

  ControllerConfig config_;
  std::array<std::uint8_t, kWindowBytes> regs_{};
  std::deque<RegisterAccess> trace_;
};

}  // namespace sim::raid
