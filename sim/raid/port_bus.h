// The simulated machine as the port driver's bus (platform/scsiport/bus.h):
// the PCI bus's configuration spaces, the controllers' register windows, the
// configuration ports, the physical address space, the interrupt lines and
// the virtual clock of one Hardware. The only part of the simulator that
// knows the port driver's interface; the devices behind it do not.
#pragma once

#include <map>
#include <memory>

#include "platform/scsiport/bus.h"
#include "sim/raid/hardware.h"

namespace sim::raid {

class PortBus final : public platform::scsiport::Bus,
                      private platform::scsiport::DmaMemory,
                      private platform::scsiport::BusClock {
 public:
  explicit PortBus(Hardware& hardware);
  ~PortBus() override;
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  Hardware& hardware() { return hw_; }

  // ---- Bus ----
  bool busExists(unsigned bus) const override;
  std::optional<platform::scsiport::PciConfigBytes> configSpace(const platform::scsiport::PciFunction& at) const override;
  std::vector<platform::scsiport::PciFunction> functions() const override;
  platform::scsiport::RegisterWindow* windowAt(std::uint32_t physical) override;
  std::uint32_t ioRead(std::uint16_t port, unsigned width) override { return hw_.ioRead(port, width); }
  void ioWrite(std::uint16_t port, unsigned width, std::uint32_t value) override { hw_.ioWrite(port, width, value); }
  platform::scsiport::DmaMemory& memory() override { return *this; }
  bool interruptLine(unsigned irq) const override { return hw_.interruptLine(irq); }
  platform::scsiport::BusClock& clock() override { return *this; }

 private:
  // ---- DmaMemory ----
  std::optional<Block> allocate(std::uint32_t bytes, std::uint32_t highest) override;
  void mapBuffer(void* host, std::size_t bytes, Layout layout) override;
  void unmapBuffer(void* host) override { hw_.memory().unmapBuffer(host); }
  std::optional<Translation> toPhysical(const void* host) const override;
  std::byte* toHost(std::uint32_t physical, std::size_t bytes) const override {
    return hw_.memory().toHost(physical, bytes);
  }

  // ---- BusClock ----
  std::uint64_t nowUs() const override { return hw_.clock().nowUs(); }
  void advanceTo(std::uint64_t us) override { hw_.clock().advanceTo(us); }
  std::optional<std::uint64_t> nextEventUs() const override { return hw_.clock().nextEventUs(); }
  ObserverId onTimeChange(std::function<void(std::uint64_t)> observer) override {
    return hw_.clock().onTimeChange(std::move(observer));
  }
  void removeObserver(ObserverId id) override { hw_.clock().removeObserver(id); }

  class Window;
  Hardware& hw_;
  std::map<MmioDevice*, std::unique_ptr<Window>> windows_;
};

}  // namespace sim::raid
