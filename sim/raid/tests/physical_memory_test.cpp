#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/raid/physical_memory.h"

using sim::raid::DmaFault;
using sim::raid::PhysicalMemory;

namespace {

std::vector<std::byte> bytes(std::initializer_list<int> v) {
  std::vector<std::byte> out;
  for (int b : v) out.push_back(std::byte(b));
  return out;
}

TEST(PhysicalMemory, OwnedBlocksAreZeroedContiguousAndTranslateBothWays) {
  PhysicalMemory mem;
  auto a = mem.allocate(10000);
  auto b = mem.allocate(100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->physical % PhysicalMemory::kPageSize, 0u);
  EXPECT_GE(b->physical, a->physical + 10000);
  for (std::uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(a->host[i], std::byte(0));
  auto t = mem.toPhysical(a->host + 5000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->physical, a->physical + 5000);
  EXPECT_EQ(t->contiguousBytes, 5000u);
  EXPECT_EQ(mem.toHost(a->physical + 5000, 5000), a->host + 5000);
  EXPECT_EQ(mem.toHost(a->physical + 5000, 5001), nullptr);
}

// The driver's own accesses past either end of an owned block fault at
// once instead of landing in other memory.
TEST(PhysicalMemoryDeathTest, AnAccessPastAnOwnedBlockFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PhysicalMemory mem;
  auto a = mem.allocate(10000);
  ASSERT_TRUE(a);
  volatile std::byte* host = a->host;
  host[3 * 4096 - 1] = std::byte(1);  // the last byte of its last page is still its own
  EXPECT_DEATH(host[3 * 4096] = std::byte(1), "");
  EXPECT_DEATH(host[-1] = std::byte(1), "");
}

TEST(PhysicalMemory, AScatteredBufferHasNoTwoNeighbouringPiecesAdjacent) {
  PhysicalMemory mem;
  std::vector<std::byte> buffer(3 * 4096 + 100);
  std::byte* start = buffer.data() + 50;
  std::size_t length = 3 * 4096;
  mem.mapBuffer(start, length, PhysicalMemory::Layout::Scattered);
  std::size_t at = 0;
  std::vector<std::uint32_t> pieces;
  while (at < length) {
    auto t = mem.toPhysical(start + at);
    ASSERT_TRUE(t);
    std::uintptr_t host = reinterpret_cast<std::uintptr_t>(start + at);
    // A piece ends at the next host page boundary (or the buffer's end).
    std::size_t expected = std::min<std::size_t>(4096 - host % 4096, length - at);
    EXPECT_EQ(t->contiguousBytes, expected);
    EXPECT_EQ(t->physical % 4096, host % 4096);
    pieces.push_back(t->physical);
    at += t->contiguousBytes;
  }
  ASSERT_GE(pieces.size(), 3u);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::uint32_t prevPage = pieces[i - 1] / 4096, page = pieces[i] / 4096;
    EXPECT_NE(page, prevPage + 1) << i;
    EXPECT_NE(page + 1, prevPage) << i;
  }
  // DMA crosses the pieces as one logical buffer.
  std::vector<std::byte> pattern(length);
  for (std::size_t i = 0; i < length; ++i) pattern[i] = std::byte(i * 7);
  std::memcpy(start, pattern.data(), length);
  std::vector<std::byte> back(100);
  std::size_t first = pieces.size() > 1 ? mem.toPhysical(start)->contiguousBytes : 0;
  mem.read(mem.toPhysical(start + first - 40)->physical, std::span(back).first(40));
  EXPECT_EQ(std::memcmp(back.data(), start + first - 40, 40), 0);
  mem.unmapBuffer(start);
  EXPECT_FALSE(mem.toPhysical(start));
}

TEST(PhysicalMemory, DmaOutsideMappedBytesFailsLoudly) {
  PhysicalMemory mem;
  std::vector<std::byte> buffer(64);
  std::uint32_t pa = mem.mapBuffer(buffer.data() + 8, 32, PhysicalMemory::Layout::Contiguous);
  auto four = bytes({1, 2, 3, 4});
  mem.write(pa + 28, four);
  EXPECT_EQ(buffer[8 + 31], std::byte(4));
  // One byte past the buffer lies in the same host page, but is not the
  // device's to touch.
  EXPECT_THROW(mem.write(pa + 29, four), DmaFault);
  EXPECT_THROW(mem.write(pa - 1, four), DmaFault);
  std::vector<std::byte> out(4);
  EXPECT_THROW(mem.read(0x00000010, out), DmaFault);
  EXPECT_THROW(mem.read(0xDFFFF000, out), DmaFault);
  EXPECT_EQ(buffer[8 + 32], std::byte(0));
  EXPECT_FALSE(mem.isMapped(pa, 33));
  EXPECT_TRUE(mem.isMapped(pa, 32));
}

TEST(PhysicalMemory, AllocationKnobsAndLimits) {
  PhysicalMemory mem(0x00100000, 0x00200000);
  mem.failAllocation(2);
  EXPECT_TRUE(mem.allocate(4096));
  EXPECT_FALSE(mem.allocate(4096));
  EXPECT_TRUE(mem.allocate(4096));
  EXPECT_FALSE(mem.allocate(0x00200000));           // larger than the space
  EXPECT_FALSE(mem.allocate(4096, 0x000FFFFF));     // nothing below that address
  mem.failAllAllocations(true);
  EXPECT_FALSE(mem.allocate(16));
  mem.failAllAllocations(false);
  EXPECT_TRUE(mem.allocate(16));
}

TEST(PhysicalMemory, MappingTheSameBufferTwiceIsRefused) {
  PhysicalMemory mem;
  std::vector<std::byte> buffer(100);
  mem.mapBuffer(buffer.data(), 100, PhysicalMemory::Layout::Contiguous);
  EXPECT_THROW(mem.mapBuffer(buffer.data(), 100, PhysicalMemory::Layout::Contiguous), std::logic_error);
  EXPECT_THROW(mem.mapBuffer(buffer.data() + 10, 10, PhysicalMemory::Layout::Contiguous), std::logic_error);
  EXPECT_THROW(mem.unmapBuffer(buffer.data() + 1), std::logic_error);
}

// A buffer that reaches over any mapped byte is refused, even a small
// mapping that lies inside one of its pages.
TEST(PhysicalMemory, ABufferOverAnyMappedByteIsRefused) {
  PhysicalMemory mem;
  std::vector<std::byte> buffer(4 * 4096);
  mem.mapBuffer(buffer.data() + 5000, 100, PhysicalMemory::Layout::Contiguous);
  for (auto layout : {PhysicalMemory::Layout::Contiguous, PhysicalMemory::Layout::Scattered}) {
    EXPECT_THROW(mem.mapBuffer(buffer.data(), 3 * 4096, layout), std::logic_error);
    EXPECT_THROW(mem.mapBuffer(buffer.data() + 5099, 1, layout), std::logic_error);
    EXPECT_FALSE(mem.toPhysical(buffer.data()));
  }
  // Right before and right after it is free.
  mem.mapBuffer(buffer.data(), 5000, PhysicalMemory::Layout::Scattered);
  mem.mapBuffer(buffer.data() + 5100, 3000, PhysicalMemory::Layout::Contiguous);
  EXPECT_TRUE(mem.toPhysical(buffer.data() + 4999));
  EXPECT_TRUE(mem.toPhysical(buffer.data() + 5100));
}

// A scattered mapping that runs out of physical pages half way leaves
// nothing of the buffer mapped, and its pages serve the next mapping.
TEST(PhysicalMemory, AMappingThatRunsOutOfPagesLeavesNothingMapped) {
  PhysicalMemory mem(0x00100000, 0x00100000 + 8 * 4096);
  std::vector<std::byte> buffer(8 * 4096);
  EXPECT_THROW(mem.mapBuffer(buffer.data(), buffer.size(), PhysicalMemory::Layout::Scattered), std::runtime_error);
  for (std::size_t at = 0; at < buffer.size(); at += 4096) EXPECT_FALSE(mem.toPhysical(buffer.data() + at)) << at;
  std::uint32_t pa = mem.mapBuffer(buffer.data(), 3 * 4096, PhysicalMemory::Layout::Scattered);
  EXPECT_EQ(mem.toHost(pa, 1), buffer.data());
  mem.unmapBuffer(buffer.data());
  EXPECT_TRUE(mem.allocate(7 * 4096));
}

// The pages of an unmapped buffer serve the next mappings: a space of
// 1 MiB takes a 64 KiB request buffer thousands of times, contiguous or
// scattered, and still holds its owned block.
TEST(PhysicalMemory, UnmappedPagesAreTakenAgain) {
  PhysicalMemory mem(0x00100000, 0x00200000);
  auto owned = mem.allocate(4096);
  ASSERT_TRUE(owned);
  for (auto layout : {PhysicalMemory::Layout::Contiguous, PhysicalMemory::Layout::Scattered}) {
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::byte> buffer(65536 + std::size_t(i % 3) * 100);
      std::uint32_t at = mem.mapBuffer(buffer.data(), buffer.size(), layout);
      ASSERT_GE(at, 0x00100000u);
      ASSERT_EQ(mem.toHost(at, 1), buffer.data()) << i;
      mem.unmapBuffer(buffer.data());
    }
  }
  EXPECT_EQ(mem.toHost(owned->physical, 4096), owned->host);
}

}  // namespace
