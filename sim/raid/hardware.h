// The simulated hardware that the SCSI port driver stands on: the PCI bus
// with its RAID controllers (and a host bridge), the I/O ports of the
// configuration mechanism, the one physical address space and the virtual
// clock. A machine's description builds it (sections [pci], [pci.bridge],
// [raid.N] and [raid.N.disk.M] of machine.ini, see docs/machine.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "sim/raid/controller.h"
#include "sim/raid/pci_bus.h"
#include "sim/raid/physical_memory.h"
#include "sim/raid/virtual_clock.h"

namespace platform::win {
class MachineConfig;
}

namespace sim::raid {

inline constexpr std::uint16_t kHostBridgeClass = 0x0600;

// The machine's RAID controllers ([raid.N] in the order of N: a
// controller's place in the list is its adapter number) with their disks.
// The arrays the description defines are written onto their member disks
// when none of those images exists yet, as every start of the machine does.
// Throws platform::win::ConfigError naming the line of a bad value.
std::vector<ControllerConfig> describedControllers(const platform::win::MachineConfig& config,
                                                   const std::filesystem::path& machineDir);

class Hardware {
 public:
  Hardware();
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  // Throws platform::win::ConfigError naming the line of a bad value.
  static std::unique_ptr<Hardware> fromConfig(const platform::win::MachineConfig& config,
                                              const std::filesystem::path& machineDir);

  VirtualClock& clock() { return clock_; }
  PhysicalMemory& memory() { return memory_; }
  PciBus& pci() { return pci_; }
  const PciBus& pci() const { return pci_; }

  Controller& addController(ControllerConfig config);
  // A host bridge (class 06/00/00) at bus 0, device `slot`.
  void addHostBridge(std::uint16_t vendorId, std::uint16_t deviceId, unsigned slot = 0);
  std::vector<Controller*> controllers() const;

  // The device whose register window starts at `physical`; null when none.
  MmioDevice* windowAt(std::uint32_t physical) const;

  // Port I/O. The configuration ports go to the PCI bus; any other port is
  // not decoded: reads give all ones, and the access is counted.
  std::uint32_t ioRead(std::uint16_t port, unsigned width);
  void ioWrite(std::uint16_t port, unsigned width, std::uint32_t value);
  unsigned undecodedPortAccesses() const { return undecodedPorts_; }

  // The level-sensitive interrupt line `irq`: up while any controller wired
  // to it asserts it.
  bool interruptLine(unsigned irq) const;

 private:
  VirtualClock clock_;
  PhysicalMemory memory_;
  PciBus pci_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  unsigned undecodedPorts_ = 0;
};

}  // namespace sim::raid
