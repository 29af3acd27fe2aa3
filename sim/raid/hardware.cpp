/*
 * Owns the controllers and ties them to one shared clock, memory and PCI bus. Adding a controller
 * puts its configuration space on the bus; after that its registers are found by the exact base of
 * its window and its interrupt by asking each controller in turn. Port accesses go to the bus's
 * configuration mechanism or are counted as undecoded.
 */
#include "sim/raid/hardware.h"

namespace sim::raid {

Hardware::Hardware() = default;
Hardware::~Hardware() = default;

Controller& Hardware::addController(ControllerConfig config) {
  for (const auto& c : controllers_) {
    if (c->config().windowBase() == config.windowBase())
      throw std::invalid_argument(config.name + ": its register window is that of " + c->config().name);
  }
  // The window check comes first, so a clash is refused before the bus or the list changes.
  // Controllers are held by pointer, which keeps the returned reference valid when the list grows.
  auto controller = std::make_unique<Controller>(std::move(config), clock_, memory_);
  pci_.addFunction(controller->location(), controller->configSpace());
  controllers_.push_back(std::move(controller));
  return *controllers_.back();
}

void Hardware::addHostBridge(std::uint16_t vendorId, std::uint16_t deviceId, unsigned slot) {
  PciConfigSpace s;
  s.set16(0x00, vendorId);
  s.set16(0x02, deviceId);
  s.set16(0x04, 0x0006);
  s.set8(0x0A, std::uint8_t(kHostBridgeClass & 0xFF));
  s.set8(0x0B, std::uint8_t(kHostBridgeClass >> 8));
  pci_.addFunction({0, slot, 0}, s);
}

std::vector<Controller*> Hardware::controllers() const {
  std::vector<Controller*> out;
  for (const auto& c : controllers_) out.push_back(c.get());
  return out;
}

MmioDevice* Hardware::windowAt(std::uint32_t physical) const {
  for (const auto& c : controllers_) {
    if (c->config().windowBase() == physical) return c.get();
  }
  return nullptr;
}

std::uint32_t Hardware::ioRead(std::uint16_t port, unsigned width) {
  if (PciBus::isConfigPort(port)) return pci_.portRead(port, width);
  ++undecodedPorts_;
  // The width is in bytes: 1 gives 0xFF, 2 gives 0xFFFF. Width 4 is handled apart because shifting
  // a 32-bit value by 32 is undefined.
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void Hardware::ioWrite(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (PciBus::isConfigPort(port)) {
    pci_.portWrite(port, width, value);
    return;
  }
  ++undecodedPorts_;
}

bool Hardware::interruptLine(unsigned irq) const {
  for (const auto& c : controllers_) {
    if (c->config().irq == irq && c->interruptAsserted()) return true;
  }
  return false;
}

}  // namespace sim::raid
