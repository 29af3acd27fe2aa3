// The PCI bus of the simulated machine: configuration spaces of 256 bytes at
// (bus, device, function), reached through configuration mechanism 1 on I/O
// ports 0xCF8 (address) and 0xCFC-0xCFF (data), and by the port driver's bus
// data service. A bus exists when it holds a function or is declared; bus 0
// always exists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim::raid {

inline constexpr std::uint16_t kConfigAddressPort = 0xCF8;
inline constexpr std::uint16_t kConfigDataPort = 0xCFC;

class PciConfigSpace {
 public:
  std::array<std::uint8_t, 256> bytes{};

  std::uint8_t read8(unsigned offset) const { return bytes[offset & 0xFF]; }
  std::uint16_t read16(unsigned offset) const;
  std::uint32_t read32(unsigned offset) const;
  void set8(unsigned offset, std::uint8_t v) { bytes[offset & 0xFF] = v; }
  void set16(unsigned offset, std::uint16_t v);
  void set32(unsigned offset, std::uint32_t v);

  std::uint16_t vendorId() const { return read16(0x00); }
  std::uint16_t deviceId() const { return read16(0x02); }
};

struct PciLocation {
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
  bool operator<(const PciLocation& o) const;
  bool operator==(const PciLocation& o) const = default;
  std::string text() const;  // "00:09.0"
};

class PciBus {
 public:
  PciBus();

  void addBus(unsigned bus);
  bool busExists(unsigned bus) const;
  // Throws std::invalid_argument for a location out of range or taken.
  void addFunction(const PciLocation& at, const PciConfigSpace& space);
  PciConfigSpace* function(const PciLocation& at);
  const PciConfigSpace* function(const PciLocation& at) const;
  std::vector<PciLocation> functions() const;

  // Configuration mechanism 1. Reads of an absent function give all ones.
  // Writes change everything but the identity and class bytes (0x00-0x0B).
  static bool isConfigPort(std::uint16_t port) { return port >= kConfigAddressPort && port < kConfigDataPort + 4; }
  std::uint32_t portRead(std::uint16_t port, unsigned width) const;
  void portWrite(std::uint16_t port, unsigned width, std::uint32_t value);

  // The configuration spaces as `lspci -x` would print them, so that an
  // outside decoder can read the simulated bus.
  std::string hexDump() const;

 private:
  static unsigned key(const PciLocation& at) { return at.bus << 8 | at.device << 3 | at.function; }
  std::optional<PciLocation> addressed(unsigned* offset) const;

  std::set<unsigned> buses_;
  std::map<unsigned, PciConfigSpace> functions_;
  std::uint32_t address_ = 0;
};

}  // namespace sim::raid
