#include "raiddriver/testing/array_blocks.h"

#include <algorithm>
#include <stdexcept>

#include "raiddriver/byte_order.h"
#include "sim/raid/array_block.h"
#include "sim/raid/described_arrays.h"

namespace kalvport::testing {

namespace {

namespace raid = sim::raid;

raid::DiskIdentity identityOf(ULONG sectors) {
  raid::DiskConfig d;
  d.sectors = sectors;
  return raid::identityOf(d);
}

raid::ArrayDefinition definitionOf(const BlockArray& a) {
  if (a.members.empty() || a.members.size() > 8) throw std::invalid_argument("an array has 1 to 8 members");
  raid::ArrayDefinition d;
  d.layout = raid::ArrayLayout(a.mode);
  if (a.mode != 0 && a.mode != 1 && a.mode != 2 && a.mode != 4 && a.mode != 8)
    throw std::invalid_argument("the blocks are of stripes, mirrors, parity layouts and spans");
  d.blockSectors = a.blockSize;
  d.name = a.name.substr(0, 64);
  d.index = a.index;
  for (const BlockMember& m : a.members) d.members.push_back({m.channel, m.device, identityOf(m.sectors)});
  return d;
}

// The array's serial, and its disks', are made of this clock word with the
// array's index and mode, or the disk's channel and device.
raid::Stamp stampOf(const BlockArray& a) { return {std::uint16_t(0xA000 | a.serialTag), 0x1234}; }

// Offsets in the block: the disk's serial, the stored definition's
// generation, capacity and serial, the checksum.
constexpr std::size_t kDiskSerial = 28, kGeneration = 540, kCapacity = 548, kArraySerial = 556, kChecksum = 2044;

std::array<UCHAR, 8> serialAt(const BlockArray& a, unsigned m, std::size_t at) {
  std::vector<UCHAR> b = memberBlock(a, m);
  std::array<UCHAR, 8> s;
  std::copy_n(b.begin() + at, 8, s.begin());
  return s;
}

}  // namespace

BlockArray oneDiskStripe(unsigned k, BlockMember disk) {
  BlockArray a;
  a.mode = 0;
  a.index = UCHAR(k % 4);
  a.serialTag = UCHAR(0x51 + k);
  a.name = "Array " + std::to_string(k);
  a.members.push_back(disk);
  return a;
}

ULONG reservedLba(ULONG sectors) { return raid::reservedSectorLba(identityOf(sectors)); }

ULONG fullCapacity(const BlockArray& a) {
  if (a.capacity) return a.capacity;
  return raid::planArray(definitionOf(a)).capacity;
}

std::array<UCHAR, 8> arraySerial(const BlockArray& a) { return serialAt(a, 0, kArraySerial); }

std::array<UCHAR, 8> diskSerial(const BlockArray& a, unsigned m) { return serialAt(a, m, kDiskSerial); }

std::vector<UCHAR> memberBlock(const BlockArray& a, unsigned m) {
  raid::ArrayDefinition d = definitionOf(a);
  if (m >= a.members.size()) throw std::invalid_argument("no such member");
  raid::ArrayPlan plan = raid::planArray(d);
  raid::ArrayBlock b = raid::memberBlock(d, plan, m, stampOf(a));
  // What the tests set apart from the definition: a later generation, a
  // capacity of their own.
  writeLe16(b.data() + kGeneration, a.generation);
  writeLe32(b.data() + kCapacity, a.capacity ? a.capacity : plan.capacity);
  writeLe32(b.data() + kChecksum, raid::blockChecksum(b));
  return std::vector<UCHAR>(b.begin(), b.end());
}

void writeBlocks(DiskBackend& disks, const BlockArray& a) {
  for (unsigned m = 0; m < a.members.size(); ++m) {
    const BlockMember& d = a.members[m];
    disks.write(d.channel, d.device, reservedLba(d.sectors), 4, memberBlock(a, m).data());
  }
}

}  // namespace kalvport::testing
