/*
 * Hands out the 4096-byte pages of a 32-bit address space, to blocks it owns and to buffers that
 * callers map in. Each mapped stretch is a run, entered both by physical and by host address, so
 * that a lookup either way finds the last run starting at or before the address and checks its
 * end. DMA checks its whole range first and then copies run by run. Pages of unmapped buffers
 * return to a free list that is tried before untouched pages, while owned blocks keep theirs.
 */
#include "sim/raid/physical_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace sim::raid {

// Owned memory comes fresh from the system, zeroed by it and taken in only
// as the driver touches it (a large uncached extension costs nothing for the
// pages it never uses), with a page on each side that no access may reach:
// the driver running past its block faults at once.
struct PhysicalMemory::Owned {
  // `n` must be a multiple of the page size, or the page behind the block would not begin right at
  // its end. For n = 8192 the area is 16384 bytes, and only the middle two pages are opened.
  explicit Owned(std::size_t n) : bytes(n) {
    void* area = ::mmap(nullptr, n + 2 * kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<std::byte*>(area) + kPageSize;
    // A constructor that throws gets no destructor call, so the area is unmapped by hand here.
    if (::mprotect(data, n, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(area, n + 2 * kPageSize);
      throw std::bad_alloc();
    }
  }
  // `data` lies one page into the area, so the unmapping starts a page before it.
  ~Owned() { ::munmap(data - kPageSize, bytes + 2 * kPageSize); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  std::size_t bytes;
  std::byte* data = nullptr;
};

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Both bounds round down to a page: a base of 0x00100800 starts the space at 0x00100000.
// `nextPage_` reads `base_`, which must stay declared before it.
PhysicalMemory::PhysicalMemory(std::uint32_t base, std::uint32_t limit)
    : base_(base / kPageSize * kPageSize), limit_(limit / kPageSize * kPageSize), nextPage_(base_ / kPageSize) {}

// Defined here because destroying the `owned_` map needs the complete type Owned.
PhysicalMemory::~PhysicalMemory() = default;

// Returns the first of `count` pages in a row. `highest` is the last byte address allowed,
// inclusive: with nextPage_ = 0x100, two pages end at 0x00101FFF and just fit a `highest` of that
// value.
std::optional<std::uint32_t> PhysicalMemory::takePages(std::uint32_t count, std::uint32_t highest, bool reuse) {
  if (count == 0) return std::nullopt;
  if (reuse) {
    // The lowest `count` pages in a row among those given back by unmapped
    // buffers, all of them at or below `highest`: without this, every
    // mapping would take new pages and a long run of requests would use up
    // the address space.
    for (auto run = freePages_.begin(); run != freePages_.end(); ++run) {
      // Runs come in ascending order, so once one starts too high, the later ones do too.
      if (std::uint64_t(run->first) * kPageSize + kPageSize - 1 > highest) break;
      if (run->second < count) continue;
      if ((std::uint64_t(run->first) + count) * kPageSize - 1 > highest) break;
      std::uint32_t first = run->first;
      takeFreePages(run, first, count);
      return first;
    }
  }
  // 64 bits, since the end of a large request can pass 4 GiB and would wrap to a small number that
  // fits.
  std::uint64_t end = (std::uint64_t(nextPage_) + count) * kPageSize;
  if (end > limit_ || end - 1 > highest) return std::nullopt;
  std::uint32_t page = nextPage_;
  nextPage_ += count;
  return page;
}

// Cuts pages out of a free run and puts back what is left on either side. Taking page 12 from the
// run 10-14 leaves 10-11 and 13-14. The run's numbers are copied first because erasing it
// invalidates the iterator.
void PhysicalMemory::takeFreePages(std::map<std::uint32_t, std::uint32_t>::iterator run, std::uint32_t first,
                                   std::uint32_t count) {
  std::uint32_t runFirst = run->first, runCount = run->second;
  freePages_.erase(run);
  if (first > runFirst) freePages_.emplace(runFirst, first - runFirst);
  if (first + count < runFirst + runCount) freePages_.emplace(first + count, runFirst + runCount - first - count);
}

// Merges the returned pages with the free runs they touch, which keeps runs from lying side by
// side. With 10-11 and 13 free, giving back 12 first joins 10-11 and then 13, leaving one run of
// 10-13.
void PhysicalMemory::giveBackPages(std::uint32_t first, std::uint32_t count) {
  auto next = freePages_.lower_bound(first);
  if (next != freePages_.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == first) {
      first = before->first;
      count += before->second;
      freePages_.erase(before);
    }
  }
  if (next != freePages_.end() && next->first == first + count) {
    count += next->second;
    freePages_.erase(next);
  }
  freePages_.emplace(first, count);
}

// The two maps hold separate copies of the run, so a run must be added to and removed from both
// together.
void PhysicalMemory::addRun(const Run& run) {
  byPhysical_.emplace(run.physical, run);
  byHost_.emplace(run.host, run);
}

std::optional<PhysicalMemory::Block> PhysicalMemory::allocate(std::uint32_t bytes, std::uint32_t highest) {
  // Counted before any check, so failed calls and calls for zero bytes also use up a number that
  // failAllocation() counts by.
  unsigned index = ++allocations_;
  if (failAll_ || failAt_.erase(index) > 0 || bytes == 0) return std::nullopt;
  std::uint32_t pages = std::uint32_t((std::uint64_t(bytes) + kPageSize - 1) / kPageSize);
  auto first = takePages(pages, highest);
  if (!first) return std::nullopt;
  auto owned = std::make_unique<Owned>(std::size_t(pages) * kPageSize);
  // The run ends at the requested size, not at the page end: DMA past byte 5000 of a 5000-byte
  // block faults although the block has two pages. The null key marks it as owned, so unmapping
  // never releases it.
  Run run{*first * kPageSize, owned->data, bytes, nullptr};
  addRun(run);
  Block block{owned->data, run.physical, bytes};
  owned_.emplace(owned->data, std::move(owned));
  return block;
}

std::uint32_t PhysicalMemory::mapBuffer(void* hostPtr, std::size_t bytes, Layout layout) {
  auto* host = static_cast<std::byte*>(hostPtr);
  // The size limit also keeps the page counts and run lengths below within 32 bits.
  if (!host || bytes == 0 || bytes > 0x10000000) throw std::invalid_argument("mapBuffer: no buffer or a size out of range");
  if (mappings_.count(hostPtr)) throw std::logic_error("mapBuffer: the buffer is mapped already");
  // Runs never overlap each other, so the last one that starts before the
  // buffer's end is the only one that can reach into it.
  if (auto after = byHost_.lower_bound(host + bytes); after != byHost_.begin()) {
    const Run& last = std::prev(after)->second;
    // std::less gives an order even for pointers into unrelated buffers, which the plain operator
    // does not promise.
    if (std::less<const std::byte*>()(host, last.host + last.bytes))
      throw std::logic_error("mapBuffer: the buffer overlaps a mapped one");
  }
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(host);
  // The buffer keeps its place within the page in physical memory. A buffer of 0x400 bytes
  // starting 0xE00 into a page therefore needs two pages, though it is smaller than one.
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
    // A piece ends at the host page's end or the buffer's end. The 0x400 bytes starting at 0xE00
    // make two pieces of 0x200, the second starting at offset 0 of its page.
    std::uint32_t piece = std::uint32_t(std::min<std::size_t>(kPageSize - inPage, bytes - done));
    // The lowest free page that is no neighbour of the last piece's.
    std::optional<std::uint32_t> page;
    for (auto run = freePages_.begin(); run != freePages_.end() && !page; ++run) {
      for (std::uint32_t candidate = run->first; candidate < run->first + run->second; ++candidate) {
        if (previous && (candidate + 1 == *previous || candidate == *previous + 1)) continue;
        page = candidate;
        break;
      }
    }
    // The last run starting at or before the page is the one that holds it.
    if (page) takeFreePages(std::prev(freePages_.upper_bound(*page)), *page, 1);
    // No free page will do, so an untouched one is taken. In a fresh space starting at page 0x100,
    // four pieces get 0x100, 0x102, 0x104 and then 0x101: the skipped pages go to the free list
    // and serve once they no longer adjoin the last piece. The hole is taken with `reuse` off, as
    // a page from the free list would not move `nextPage_` on.
    if (!page) {
      bool room = true;
      if (previous && nextPage_ == *previous + 1) {
        // Leave a hole so that this piece is not the neighbour of the last.
        auto hole = takePages(1, 0xFFFFFFFF, false);
        if (hole) giveBackPages(*hole, 1);
        room = hole.has_value();
      }
      if (room) page = takePages(1, 0xFFFFFFFF, false);
      if (!page) {
        // Nothing of the buffer stays mapped.
        releaseRuns(hostPtr);
        throw std::runtime_error("mapBuffer: physical memory exhausted");
      }
    }
    Run run{*page * kPageSize + inPage, host + done, piece, hostPtr};
    addRun(run);
    if (done == 0) firstPhysical = run.physical;
    previous = *page;
    done += piece;
  }
  // Recorded only when every piece has its page, so a failed mapping leaves no entry here.
  mappings_.emplace(hostPtr, firstPhysical);
  return firstPhysical;
}

// Takes exactly the pointer given to mapBuffer(). The entry goes first, so a second unmap throws
// before it touches any run.
void PhysicalMemory::unmapBuffer(void* hostPtr) {
  if (!mappings_.erase(hostPtr)) throw std::logic_error("unmapBuffer: the buffer is not mapped");
  releaseRuns(hostPtr);
}

void PhysicalMemory::releaseRuns(const void* hostPtr) {
  // The buffer's runs tile it from its first byte on, one after another in
  // host order, and no other run lies between them.
  for (auto it = byHost_.find(static_cast<const std::byte*>(hostPtr));
       it != byHost_.end() && it->second.mappingKey == hostPtr;) {
    const Run& run = it->second;
    std::uint32_t firstPage = run.physical / kPageSize;
    // Taken from the last byte, because a run that starts inside a page can reach one page more
    // than its size suggests.
    std::uint32_t lastPage = (run.physical + run.bytes - 1) / kPageSize;
    giveBackPages(firstPage, lastPage - firstPage + 1);
    // This must come before the erase from `byHost_`, since `run` refers to the entry there.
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

// A host address equal to a run's end is outside it, even when the next run starts there.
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
  // For a run of 0x400 bytes at 0x00100E00, the host byte 0x100 into it gives 0x00100F00 with
  // 0x300 bytes to go.
  return Translation{run->physical + offset, run->bytes - offset};
}

std::byte* PhysicalMemory::toHost(std::uint32_t physical, std::size_t bytes) const {
  const Run* run = runAtPhysical(physical);
  if (!run) return nullptr;
  std::uint32_t offset = physical - run->physical;
  // Compared with what is left of the run, so a huge `bytes` cannot overflow a sum.
  if (bytes > run->bytes - offset) return nullptr;
  return run->host + offset;
}

// Hops from run end to run end, so a range may span several runs as long as no gap lies between
// them. A range of zero bytes counts as mapped, and one that passes 4 GiB does not wrap to address
// 0.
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
  // Checked as a whole before the first copy, so a fault leaves `out` untouched. It is also why
  // the loop can use the runs it finds without a null check.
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
  // A write that would fault halfway changes no memory at all.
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
