// What the machine's bus offers the port driver, and through it the
// miniport: the PCI configuration spaces, the devices' register windows,
// port I/O, the memory that bus masters reach by DMA, the interrupt lines
// and the clock. The port driver knows devices only through this interface;
// a simulated machine implements it (sim/raid/port_bus.h), and the devices
// behind it know nothing of who drives them.
//
// Addresses that cross the bus are 32-bit physical addresses, never host
// pointers; memory is reached by host pointer only where the bus hands one
// out (an allocation, or the host bytes behind a mapped physical range).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::scsiport {

// A function on the PCI bus.
struct PciFunction {
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
};

inline constexpr std::size_t kPciConfigBytes = 256;
using PciConfigBytes = std::array<std::uint8_t, kPciConfigBytes>;

// A device's memory-mapped registers. Every access is a register read or
// write with its side effects; width is 1, 2 or 4, values little-endian.
class RegisterWindow {
 public:
  virtual ~RegisterWindow() = default;
  virtual std::uint32_t windowBytes() const = 0;
  virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
  virtual void write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
};

// The physical address space as bus masters see it.
class DmaMemory {
 public:
  virtual ~DmaMemory() = default;
  struct Block {
    std::byte* host = nullptr;
    std::uint32_t physical = 0;
  };
  // Zeroed, physically contiguous memory that stays until the bus ends;
  // nothing when none is left or the block would end above `highest`.
  virtual std::optional<Block> allocate(std::uint32_t bytes, std::uint32_t highest = 0xFFFFFFFF) = 0;
  // A request buffer the caller owns, made reachable by DMA until unmapped:
  // physically contiguous, or page by page with no two pages adjacent.
  enum class Layout { Contiguous, Scattered };
  virtual void mapBuffer(void* host, std::size_t bytes, Layout layout) = 0;
  virtual void unmapBuffer(void* host) = 0;
  struct Translation {
    std::uint32_t physical = 0;
    std::uint32_t contiguousBytes = 0;  // from `physical` on, to the end of the run
  };
  // A host address inside allocated memory or a mapped buffer.
  virtual std::optional<Translation> toPhysical(const void* host) const = 0;
  // The host bytes behind a physical range mapped as one run; null otherwise.
  virtual std::byte* toHost(std::uint32_t physical, std::size_t bytes) const = 0;
};

// The machine's time in microseconds. Moving it on runs the devices' events
// that fall due on the way.
class BusClock {
 public:
  virtual ~BusClock() = default;
  virtual std::uint64_t nowUs() const = 0;
  virtual void advanceTo(std::uint64_t us) = 0;
  void advance(std::uint64_t us) { advanceTo(nowUs() + us); }
  // When the devices' next event is due; nothing when none is scheduled.
  virtual std::optional<std::uint64_t> nextEventUs() const = 0;
  // Called after every change of the time until removed.
  using ObserverId = std::uint64_t;
  virtual ObserverId onTimeChange(std::function<void(std::uint64_t nowUs)> observer) = 0;
  virtual void removeObserver(ObserverId id) = 0;
};

class Bus {
 public:
  virtual ~Bus() = default;

  // ---- PCI configuration space ----
  // A bus number in use (bus 0 always is).
  virtual bool busExists(unsigned bus) const = 0;
  // The configuration space of the function; nothing when no function is there.
  virtual std::optional<PciConfigBytes> configSpace(const PciFunction& at) const = 0;
  // Every function on the bus, in bus, device, function order.
  virtual std::vector<PciFunction> functions() const = 0;

  // ---- Register windows ----
  // The device whose register window starts at `physical`; null when none.
  virtual RegisterWindow* windowAt(std::uint32_t physical) = 0;

  // ---- Port I/O (the configuration mechanism's ports among them) ----
  virtual std::uint32_t ioRead(std::uint16_t port, unsigned width) = 0;
  virtual void ioWrite(std::uint16_t port, unsigned width, std::uint32_t value) = 0;

  // ---- DMA memory, interrupt lines, the clock ----
  virtual DmaMemory& memory() = 0;
  // The level-sensitive line `irq`: up while a device wired to it asserts it.
  virtual bool interruptLine(unsigned irq) const = 0;
  virtual BusClock& clock() = 0;
};

}  // namespace platform::scsiport
