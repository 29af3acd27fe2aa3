/*
 * Models PCI configuration access through an address port and a data port. A write to the address
 * port is latched in address_; each data-port access then decodes it with addressed and finds the
 * target with function, so the address has to be set first and stays in force for later accesses.
 * addBus and addFunction fill the bus, and buses_ is kept apart from functions_ so that a bus can
 * exist with nothing on it.
 */
#include "sim/raid/pci_bus.h"

#include <cstdio>
#include <stdexcept>

namespace sim::raid {

std::uint16_t PciConfigSpace::read16(unsigned offset) const {
  // Little-endian, the low byte at the lower offset; the 32-bit accessors build on the 16-bit ones
  // and inherit this order.
  return std::uint16_t(read8(offset) | read8(offset + 1) << 8);
}

std::uint32_t PciConfigSpace::read32(unsigned offset) const {
  return std::uint32_t(read16(offset)) | std::uint32_t(read16(offset + 2)) << 16;
}

void PciConfigSpace::set16(unsigned offset, std::uint16_t v) {
  set8(offset, std::uint8_t(v));
  set8(offset + 1, std::uint8_t(v >> 8));
}

void PciConfigSpace::set32(unsigned offset, std::uint32_t v) {
  set16(offset, std::uint16_t(v));
  set16(offset + 2, std::uint16_t(v >> 16));
}

bool PciLocation::operator<(const PciLocation& o) const {
  if (bus != o.bus) return bus < o.bus;
  if (device != o.device) return device < o.device;
  return function < o.function;
}

std::string PciLocation::text() const {
  char t[16];
  std::snprintf(t, sizeof t, "%02x:%02x.%u", bus, device, function);
  return t;
}

PciBus::PciBus() { buses_.insert(0); }

void PciBus::addBus(unsigned bus) {
  if (bus > 255) throw std::invalid_argument("PCI bus " + std::to_string(bus) + " is out of range");
  buses_.insert(bus);
}

bool PciBus::busExists(unsigned bus) const { return buses_.count(bus) > 0; }

void PciBus::addFunction(const PciLocation& at, const PciConfigSpace& space) {
  // These limits match the packed key that functions() takes apart: 8 bits of bus, 5 of device, 3
  // of function.
  if (at.bus > 255 || at.device > 31 || at.function > 7)
    throw std::invalid_argument("PCI location " + std::to_string(at.bus) + ":" + std::to_string(at.device) + "." +
                                std::to_string(at.function) + " is out of range");
  if (functions_.count(key(at))) throw std::invalid_argument("PCI location " + at.text() + " is taken twice");
  // Stores a copy, so later changes to the caller's object do not reach the bus; change the stored
  // space through function().
  functions_.emplace(key(at), space);
  buses_.insert(at.bus);
}

PciConfigSpace* PciBus::function(const PciLocation& at) {
  auto it = functions_.find(key(at));
  return it == functions_.end() ? nullptr : &it->second;
}

const PciConfigSpace* PciBus::function(const PciLocation& at) const {
  auto it = functions_.find(key(at));
  return it == functions_.end() ? nullptr : &it->second;
}

std::vector<PciLocation> PciBus::functions() const {
  std::vector<PciLocation> out;
  // Unpacks the key: 0x2FB is bus 2, device 31, function 3.
  for (const auto& [k, space] : functions_) out.push_back({k >> 8, (k >> 3) & 31, k & 7});
  return out;
}

std::optional<PciLocation> PciBus::addressed(unsigned* offset) const {
  // Bit 31 enables configuration access; without it *offset is left untouched. 0x80020B10 names
  // bus 2, device 1, function 3, offset 0x10. The offset is dword-aligned, and the data port used
  // adds the byte within it.
  if (!(address_ & 0x80000000u)) return std::nullopt;
  *offset = address_ & 0xFC;
  return PciLocation{(address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F, (address_ >> 8) & 7};
}

std::uint32_t PciBus::portRead(std::uint16_t port, unsigned width) const {
  // Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined.
  std::uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (port >= kConfigAddressPort && port < kConfigAddressPort + 4) return (address_ >> (8 * (port - kConfigAddressPort))) & mask;
  unsigned offset = 0;
  auto at0 = addressed(&offset);
  const PciConfigSpace* space = at0 ? function(*at0) : nullptr;
  // An absent function reads as all ones, which is how a bus scan tells an empty slot: its vendor
  // ID reads 0xFFFF.
  if (!space) return mask;
  std::uint32_t value = 0;
  unsigned at = offset + (port - kConfigDataPort);
  // Bytes that would lie past offset 255 are not read and stay 0 in the result.
  for (unsigned i = 0; i < width && at + i < 256; ++i) value |= std::uint32_t(space->read8(at + i)) << (8 * i);
  return value;
}

void PciBus::portWrite(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (port >= kConfigAddressPort && port < kConfigAddressPort + 4) {
    unsigned shift = 8 * (port - kConfigAddressPort);
    std::uint32_t mask = (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    // Replaces only the bytes that port and width cover: one byte written at the address port + 1
    // changes bits 8-15 and keeps the rest.
    address_ = (address_ & ~mask) | ((value << shift) & mask);
    return;
  }
  unsigned offset = 0;
  auto target = addressed(&offset);
  PciConfigSpace* space = target ? function(*target) : nullptr;
  if (!space) return;
  unsigned at = offset + (port - kConfigDataPort);
  for (unsigned i = 0; i < width && at + i < 256; ++i) {
    // Port writes leave offsets 0x00-0x0B, the IDs and class code among them, unchanged. The test
    // is made per byte.
    if (at + i < 0x0C) continue;
    space->set8(at + i, std::uint8_t(value >> (8 * i)));
  }
}

std::string PciBus::hexDump() const {
  std::string out;
  char line[80];
  for (const auto& [k, space] : functions_) {
    PciLocation at{k >> 8, (k >> 3) & 31, k & 7};
    // The class is printed from 0x0B down to 0x0A because the base class is in the higher byte.
    std::snprintf(line, sizeof line, "%s Class %02x%02x: Device %04x:%04x\n", at.text().c_str(), space.read8(0x0B),
                  space.read8(0x0A), space.vendorId(), space.deviceId());
    out += line;
    for (unsigned row = 0; row < 256; row += 16) {
      std::snprintf(line, sizeof line, "%02x:", row);
      out += line;
      for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, " %02x", space.read8(row + i));
        out += line;
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace sim::raid
