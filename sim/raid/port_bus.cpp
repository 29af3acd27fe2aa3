/*
 * Passes the port driver's calls on to one Hardware and converts between the two sides' types.
 * What the hardware lacks comes back as an empty optional or a null pointer, while exceptions from
 * mapping a buffer pass through to the caller. The only state kept here is the register windows,
 * made on first request.
 */
#include "sim/raid/port_bus.h"

namespace sim::raid {

namespace scsiport = platform::scsiport;

// A controller's register window as the bus shows it.
class PortBus::Window final : public scsiport::RegisterWindow {
 public:
  // Holds a reference, so the device must outlive the window.
  explicit Window(MmioDevice& device) : device_(device) {}
  std::uint32_t windowBytes() const override { return device_.windowBytes(); }
  std::uint32_t read(std::uint32_t offset, unsigned width) override { return device_.mmioRead(offset, width); }
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override {
    device_.mmioWrite(offset, width, value);
  }

 private:
  MmioDevice& device_;
};

PortBus::PortBus(Hardware& hardware) : hw_(hardware) {}
PortBus::~PortBus() = default;

bool PortBus::busExists(unsigned bus) const { return hw_.pci().busExists(bus); }

std::optional<scsiport::PciConfigBytes> PortBus::configSpace(const scsiport::PciFunction& at) const {
  const PciConfigSpace* s = hw_.pci().function({at.bus, at.device, at.function});
  if (!s) return std::nullopt;
  return s->bytes;
}

std::vector<scsiport::PciFunction> PortBus::functions() const {
  std::vector<scsiport::PciFunction> out;
  for (const PciLocation& at : hw_.pci().functions()) out.push_back({at.bus, at.device, at.function});
  return out;
}

scsiport::RegisterWindow* PortBus::windowAt(std::uint32_t physical) {
  MmioDevice* d = hw_.windowAt(physical);
  if (!d) return nullptr;
  auto& w = windows_[d];
  // One window per device, whatever address inside it was asked for. Later calls return the same
  // object, so the pointer stays good as long as this PortBus.
  if (!w) w = std::make_unique<Window>(*d);
  return w.get();
}

std::optional<scsiport::DmaMemory::Block> PortBus::allocate(std::uint32_t bytes, std::uint32_t highest) {
  auto b = hw_.memory().allocate(bytes, highest);
  if (!b) return std::nullopt;
  return Block{b->host, b->physical};
}

// The physical address that the mapping returns is dropped here; toPhysical() gives it, piece by
// piece for a scattered buffer.
void PortBus::mapBuffer(void* host, std::size_t bytes, Layout layout) {
  hw_.memory().mapBuffer(host, bytes,
                         layout == Layout::Scattered ? PhysicalMemory::Layout::Scattered : PhysicalMemory::Layout::Contiguous);
}

std::optional<scsiport::DmaMemory::Translation> PortBus::toPhysical(const void* host) const {
  auto t = hw_.memory().toPhysical(host);
  if (!t) return std::nullopt;
  // The count tells how far the physical address holds, so a longer buffer has to be translated
  // again from that point on.
  return Translation{t->physical, t->contiguousBytes};
}

}  // namespace sim::raid
