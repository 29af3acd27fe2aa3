// The machine's one 32-bit physical address space, as the bus-master
// hardware sees it. It holds memory of its own (the port driver's uncached
// extensions and contiguous allocations) and the buffers of operating-system
// requests, which the port driver maps in, page by page and optionally
// scattered, the way a paged operating system hands them to a driver.
//
// A physical address is always a 32-bit number here, never a host pointer.
// DMA through an address that nothing is mapped at fails loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace sim::raid {

class DmaFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PhysicalMemory {
 public:
  static constexpr std::uint32_t kPageSize = 4096;

  // Physical memory occupies [base, limit); above it lie the device windows.
  explicit PhysicalMemory(std::uint32_t base = 0x00100000, std::uint32_t limit = 0xE0000000);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  struct Block {
    std::byte* host = nullptr;
    std::uint32_t physical = 0;
    std::uint32_t bytes = 0;
  };
  // Zeroed, physically contiguous memory owned by the address space, its
  // start aligned to a page. Nothing when the space is exhausted or the block
  // would end above `highest`. Owned memory stays until the space ends.
  std::optional<Block> allocate(std::uint32_t bytes, std::uint32_t highest = 0xFFFFFFFF);

  enum class Layout { Contiguous, Scattered };
  // Maps a buffer the caller owns. With Scattered, each piece of the buffer
  // that lies in one host page gets a physical page of its own and no two
  // neighbouring pieces are physically adjacent. Returns the physical address
  // of the first byte. The buffer must stay alive until unmapBuffer.
  std::uint32_t mapBuffer(void* host, std::size_t bytes, Layout layout);
  void unmapBuffer(void* host);

  struct Translation {
    std::uint32_t physical = 0;
    std::uint32_t contiguousBytes = 0;  // from `physical` on, to the end of the mapped run
  };
  // A host address inside owned memory or a mapped buffer.
  std::optional<Translation> toPhysical(const void* host) const;
  // The host bytes behind a physical range when it is mapped as one run;
  // null otherwise.
  std::byte* toHost(std::uint32_t physical, std::size_t bytes) const;
  bool isMapped(std::uint32_t physical, std::size_t bytes) const;

  // DMA: copies across runs; throws DmaFault when any byte is unmapped.
  void read(std::uint32_t physical, std::span<std::byte> out) const;
  void write(std::uint32_t physical, std::span<const std::byte> in);

  // Fault knob: the n-th allocate() from now on (1 = the next) fails.
  void failAllocation(unsigned nth) { failAt_.insert(allocations_ + nth); }
  void failAllAllocations(bool on) { failAll_ = on; }

 private:
  struct Run {
    std::uint32_t physical;
    std::byte* host;
    std::uint32_t bytes;
    const void* mappingKey;  // the buffer it belongs to (null: owned memory)
  };
  struct Owned;
  const Run* runAtPhysical(std::uint32_t physical) const;
  const Run* runAtHost(const std::byte* host) const;
  std::optional<std::uint32_t> takePages(std::uint32_t count, std::uint32_t highest, bool reuse = true);
  // The free pages are kept as runs of pages in a row (first page -> count),
  // never two runs side by side.
  void takeFreePages(std::map<std::uint32_t, std::uint32_t>::iterator run, std::uint32_t first, std::uint32_t count);
  void giveBackPages(std::uint32_t first, std::uint32_t count);
  void addRun(const Run& run);
  // Removes the runs of a mapped buffer and gives their pages back.
  void releaseRuns(const void* hostPtr);
  [[noreturn]] void fault(const char* what, std::uint32_t physical, std::size_t bytes) const;

  std::uint32_t base_;
  std::uint32_t limit_;
  std::uint32_t nextPage_;
  std::map<std::uint32_t, std::uint32_t> freePages_;
  std::map<std::uint32_t, Run> byPhysical_;
  std::map<const std::byte*, Run> byHost_;
  std::map<const void*, std::uint32_t> mappings_;  // buffer -> physical address of its first byte
  std::map<const std::byte*, std::unique_ptr<Owned>> owned_;
  unsigned allocations_ = 0;
  std::set<unsigned> failAt_;
  bool failAll_ = false;
};

std::string hex32(std::uint32_t value);

}  // namespace sim::raid
