// The board's physical memory as the port-access driver maps it: a few
// regions (the BIOS segment, the flash window, a chipset register window),
// each backed by host memory placed below 2 GiB so that the 32-bit address a
// map request answers with is the real address of the bytes. A guard page
// after each region makes a read past its end fault at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim::board {

class PhysicalMemory {
 public:
  struct Region {
    std::string name;
    std::uint32_t phys = 0;
    std::uint32_t size = 0;
    std::uint8_t* data = nullptr;  // host memory, below 2 GiB
    std::uint8_t* base = nullptr;  // the allocation, guard page included
    std::size_t allocated = 0;
    bool writable = false;
  };

  PhysicalMemory() = default;
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // Adds a zero-filled region. False when no low memory could be had.
  bool add(std::string name, std::uint32_t phys, std::uint32_t size, bool writable);
  Region* find(const std::string& name);
  // The region holding [phys, phys + length), or null.
  Region* containing(std::uint32_t phys, std::uint32_t length);
  // Lets the board fill a read-only region (firmware) and locks it again.
  void setWritable(Region& region, bool writable);

  // Mappings handed out: a map answers with the region's host address of
  // `phys`; an unmap must name an address handed out and not yet released.
  std::uint32_t map(std::uint32_t phys, std::uint32_t length);
  bool unmap(std::uint32_t address);
  std::size_t liveMappings() const;

 private:
  std::vector<Region> regions_;
  std::map<std::uint32_t, int> mapped_;  // address -> how many times
};

}  // namespace sim::board
