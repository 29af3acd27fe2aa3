/*
 * Backs simulated physical regions with low host memory and hands out 32-bit addresses into it.
 * add() creates a region, setWritable() opens a read-only one for filling, and map() turns a
 * physical range into a host address that unmap() later gives back. Mapping only counts: the host
 * memory stays in place until the destructor.
 */
#include "sim/board/phys_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sim::board {

namespace {
std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
std::size_t bodyOf(const PhysicalMemory::Region& r) { return r.allocated - pageSize(); }
}  // namespace

PhysicalMemory::~PhysicalMemory() {
  for (Region& r : regions_) ::munmap(r.base, r.allocated);
}

bool PhysicalMemory::add(std::string name, std::uint32_t phys, std::uint32_t size, bool writable) {
  std::size_t page = pageSize();
  std::size_t body = roundUp(size, page);
  std::size_t total = body + page;
  void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* base = static_cast<std::uint8_t*>(p);
  // map() cuts the host address to 32 bits, so memory placed higher would be handed out under a
  // wrong address.
  if (reinterpret_cast<std::uintptr_t>(base) + total > 0xFFFFFFFFu) {
    ::munmap(p, total);
    return false;
  }
  ::mprotect(base + body, page, PROT_NONE);
  Region r;
  r.name = std::move(name);
  r.phys = phys;
  r.size = size;
  r.base = base;
  r.allocated = total;
  // With 4 KiB pages a size of 5000 takes a body of 8192, so data starts 3192 bytes in.
  r.data = base + (body - size);  // the region ends where the guard page starts
  r.writable = writable;
  if (!writable) ::mprotect(base, body, PROT_READ);
  // Growing the vector can move the Region objects, so pointers from find() or containing() must
  // not be kept across an add(); the host bytes stay put.
  regions_.push_back(r);
  return true;
}

PhysicalMemory::Region* PhysicalMemory::find(const std::string& name) {
  for (Region& r : regions_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

PhysicalMemory::Region* PhysicalMemory::containing(std::uint32_t phys, std::uint32_t length) {
  for (Region& r : regions_) {
    // Needs 64 bits: the flash window ends at 0xFFF80000 + 0x80000 = 0x100000000, which would wrap
    // to 0.
    std::uint64_t end = std::uint64_t{phys} + length;
    if (phys >= r.phys && end <= std::uint64_t{r.phys} + r.size) return &r;
  }
  return nullptr;
}

void PhysicalMemory::setWritable(Region& r, bool writable) {
  ::mprotect(r.base, bodyOf(r), writable ? PROT_READ | PROT_WRITE : PROT_READ);
  r.writable = writable;
}

std::uint32_t PhysicalMemory::map(std::uint32_t phys, std::uint32_t length) {
  Region* r = containing(phys, length);
  if (!r || length == 0) return 0;
  auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(r->data + (phys - r->phys)));
  // Repeated maps of one address share a count, and each needs its own unmap().
  ++mapped_[address];
  return address;
}

bool PhysicalMemory::unmap(std::uint32_t address) {
  auto it = mapped_.find(address);
  if (it == mapped_.end()) return false;
  if (--it->second == 0) mapped_.erase(it);
  return true;
}

std::size_t PhysicalMemory::liveMappings() const {
  std::size_t n = 0;
  for (const auto& [a, count] : mapped_) n += static_cast<std::size_t>(count);
  return n;
}

}  // namespace sim::board
