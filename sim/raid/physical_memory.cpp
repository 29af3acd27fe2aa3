#include "sim/raid/physical_memory.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace sim::raid {

struct PhysicalMemory::Owned {
  explicit Owned(std::size_t n) : bytes(n), data(static_cast<std::byte*>(::operator new(n, std::align_val_t(kPageSize)))) {
    std::memset(data, 0, n);
  }
  ~Owned() { ::operator delete(data, std::align_val_t(kPageSize)); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  std::size_t bytes;
  std::byte* data;
};

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

PhysicalMemory::PhysicalMemory(std::uint32_t base, std::uint32_t limit)
    : base_(base / kPageSize * kPageSize), limit_(limit / kPageSize * kPageSize), nextPage_(base_ / kPageSize) {}

PhysicalMemory::~PhysicalMemory() = default;

std::optional<std::uint32_t> PhysicalMemory::takePages(std::uint32_t count, std::uint32_t highest, bool reuse) {
  if (count == 0) return std::nullopt;
  if (reuse && count == 1 && !freePages_.empty() && std::uint64_t(*freePages_.begin()) * kPageSize + kPageSize - 1 <= highest) {
    std::uint32_t page = *freePages_.begin();
    freePages_.erase(freePages_.begin());
    return page;
  }
  if (reuse && count > 1) {
    // Pages given back by unmapped buffers, when `count` of them lie in a
    // row: without this, every contiguous mapping would take new pages and
    // a long run of requests would use up the address space.
    std::uint32_t runStart = 0, runLength = 0;
    for (std::uint32_t page : freePages_) {
      if (runLength && page == runStart + runLength) {
        ++runLength;
      } else {
        runStart = page;
        runLength = 1;
      }
      if (std::uint64_t(page) * kPageSize + kPageSize - 1 > highest) break;
      if (runLength == count) {
        for (std::uint32_t p = runStart; p < runStart + count; ++p) freePages_.erase(p);
        return runStart;
      }
    }
  }
  std::uint64_t end = (std::uint64_t(nextPage_) + count) * kPageSize;
  if (end > limit_ || end - 1 > highest) return std::nullopt;
  std::uint32_t page = nextPage_;
  nextPage_ += count;
  return page;
}

void PhysicalMemory::addRun(const Run& run) {
  byPhysical_.emplace(run.physical, run);
  byHost_.emplace(run.host, run);
}

std::optional<PhysicalMemory::Block> PhysicalMemory::allocate(std::uint32_t bytes, std::uint32_t highest) {
  unsigned index = ++allocations_;
  if (failAll_ || failAt_.erase(index) > 0 || bytes == 0) return std::nullopt;
  std::uint32_t pages = std::uint32_t((std::uint64_t(bytes) + kPageSize - 1) / kPageSize);
  auto first = takePages(pages, highest);
  if (!first) return std::nullopt;
  auto owned = std::make_unique<Owned>(std::size_t(pages) * kPageSize);
  Run run{*first * kPageSize, owned->data, bytes, nullptr};
  addRun(run);
  Block block{owned->data, run.physical, bytes};
  owned_.emplace(owned->data, std::move(owned));
  return block;
}

std::uint32_t PhysicalMemory::mapBuffer(void* hostPtr, std::size_t bytes, Layout layout) {
  auto* host = static_cast<std::byte*>(hostPtr);
  if (!host || bytes == 0 || bytes > 0x10000000) throw std::invalid_argument("mapBuffer: no buffer or a size out of range");
  if (mappings_.count(hostPtr)) throw std::logic_error("mapBuffer: the buffer is mapped already");
  for (std::size_t i = 0; i < bytes; i += kPageSize) {
    if (runAtHost(host + i) || runAtHost(host + bytes - 1)) throw std::logic_error("mapBuffer: the buffer overlaps a mapped one");
  }
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(host);
  std::uint32_t offset = std::uint32_t(start % kPageSize);
  if (layout == Layout::Contiguous) {
    std::uint32_t pages = std::uint32_t((offset + bytes + kPageSize - 1) / kPageSize);
    auto first = takePages(pages, 0xFFFFFFFF);
    if (!first) throw std::runtime_error("mapBuffer: physical memory exhausted");
    Run run{*first * kPageSize + offset, host, std::uint32_t(bytes), hostPtr};
    addRun(run);
    mappings_.emplace(hostPtr, run.physical);
    return run.physical;
  }
  std::uint32_t firstPhysical = 0;
  std::optional<std::uint32_t> previous;
  std::size_t done = 0;
  while (done < bytes) {
    std::uint32_t inPage = std::uint32_t((start + done) % kPageSize);
    std::uint32_t piece = std::uint32_t(std::min<std::size_t>(kPageSize - inPage, bytes - done));
    std::optional<std::uint32_t> page;
    for (std::uint32_t candidate : freePages_) {
      if (previous && (candidate + 1 == *previous || candidate == *previous + 1)) continue;
      page = candidate;
      break;
    }
    if (page) {
      freePages_.erase(*page);
    } else {
      if (previous && nextPage_ == *previous + 1) {
        // Leave a hole so that this piece is not the neighbour of the last.
        auto hole = takePages(1, 0xFFFFFFFF, false);
        if (!hole) throw std::runtime_error("mapBuffer: physical memory exhausted");
        freePages_.insert(*hole);
      }
      page = takePages(1, 0xFFFFFFFF, false);
      if (!page) throw std::runtime_error("mapBuffer: physical memory exhausted");
    }
    Run run{*page * kPageSize + inPage, host + done, piece, hostPtr};
    addRun(run);
    if (done == 0) firstPhysical = run.physical;
    previous = *page;
    done += piece;
  }
  mappings_.emplace(hostPtr, firstPhysical);
  return firstPhysical;
}

void PhysicalMemory::unmapBuffer(void* hostPtr) {
  if (!mappings_.erase(hostPtr)) throw std::logic_error("unmapBuffer: the buffer is not mapped");
  for (auto it = byHost_.begin(); it != byHost_.end();) {
    if (it->second.mappingKey != hostPtr) {
      ++it;
      continue;
    }
    const Run& run = it->second;
    std::uint32_t firstPage = run.physical / kPageSize;
    std::uint32_t lastPage = (run.physical + run.bytes - 1) / kPageSize;
    for (std::uint32_t p = firstPage; p <= lastPage; ++p) freePages_.insert(p);
    byPhysical_.erase(run.physical);
    it = byHost_.erase(it);
  }
}

const PhysicalMemory::Run* PhysicalMemory::runAtPhysical(std::uint32_t physical) const {
  auto it = byPhysical_.upper_bound(physical);
  if (it == byPhysical_.begin()) return nullptr;
  --it;
  const Run& run = it->second;
  if (std::uint64_t(physical) >= std::uint64_t(run.physical) + run.bytes) return nullptr;
  return &run;
}

const PhysicalMemory::Run* PhysicalMemory::runAtHost(const std::byte* host) const {
  auto it = byHost_.upper_bound(host);
  if (it == byHost_.begin()) return nullptr;
  --it;
  const Run& run = it->second;
  if (std::less_equal<const std::byte*>()(run.host + run.bytes, host)) return nullptr;
  return &run;
}

std::optional<PhysicalMemory::Translation> PhysicalMemory::toPhysical(const void* hostPtr) const {
  const auto* host = static_cast<const std::byte*>(hostPtr);
  const Run* run = runAtHost(host);
  if (!run) return std::nullopt;
  std::uint32_t offset = std::uint32_t(host - run->host);
  return Translation{run->physical + offset, run->bytes - offset};
}

std::byte* PhysicalMemory::toHost(std::uint32_t physical, std::size_t bytes) const {
  const Run* run = runAtPhysical(physical);
  if (!run) return nullptr;
  std::uint32_t offset = physical - run->physical;
  if (bytes > run->bytes - offset) return nullptr;
  return run->host + offset;
}

bool PhysicalMemory::isMapped(std::uint32_t physical, std::size_t bytes) const {
  std::uint64_t at = physical;
  std::uint64_t end = at + bytes;
  while (at < end) {
    const Run* run = at > 0xFFFFFFFFu ? nullptr : runAtPhysical(std::uint32_t(at));
    if (!run) return false;
    at = std::uint64_t(run->physical) + run->bytes;
  }
  return true;
}

void PhysicalMemory::fault(const char* what, std::uint32_t physical, std::size_t bytes) const {
  throw DmaFault(std::string("DMA ") + what + " of " + std::to_string(bytes) + " bytes at " + hex32(physical) +
                 " reaches memory that nothing is mapped at");
}

void PhysicalMemory::read(std::uint32_t physical, std::span<std::byte> out) const {
  if (!isMapped(physical, out.size())) fault("read", physical, out.size());
  std::size_t done = 0;
  while (done < out.size()) {
    const Run* run = runAtPhysical(std::uint32_t(physical + done));
    std::uint32_t offset = std::uint32_t(physical + done - run->physical);
    std::size_t n = std::min<std::size_t>(run->bytes - offset, out.size() - done);
    std::memcpy(out.data() + done, run->host + offset, n);
    done += n;
  }
}

void PhysicalMemory::write(std::uint32_t physical, std::span<const std::byte> in) {
  if (!isMapped(physical, in.size())) fault("write", physical, in.size());
  std::size_t done = 0;
  while (done < in.size()) {
    const Run* run = runAtPhysical(std::uint32_t(physical + done));
    std::uint32_t offset = std::uint32_t(physical + done - run->physical);
    std::size_t n = std::min<std::size_t>(run->bytes - offset, in.size() - done);
    std::memcpy(run->host + offset, in.data() + done, n);
    done += n;
  }
}

}  // namespace sim::raid
