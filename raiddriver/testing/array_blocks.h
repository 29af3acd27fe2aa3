// Configuration blocks for the engine's tests: an array defined on disks by
// writing each member's block, made by the simulator's array tool (written
// from the block's layout, independent of the driver's codec), with the
// generation and capacity a test may set apart from the definition.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "raiddriver/testing/disk_backend.h"

namespace kalvport::testing {

struct BlockMember {
  UCHAR channel;
  UCHAR device;
  ULONG sectors;  // the disk's size
};

struct BlockArray {
  UCHAR index = 0;
  UCHAR mode = 0;           // 0 stripe, 1 mirror (its copies after its data members), 2 parity on the
                            // last member, 4 rotating parity, 8 span
  USHORT blockSize = 128;   // sectors
  ULONG capacity = 0;       // 0: all the members can hold
  USHORT generation = 1;
  UCHAR serialTag = 0x51;   // makes the array's serial (and its disks') its own
  std::vector<BlockMember> members;
  std::string name = "Test Array";
};

// The k-th of several stripes of one disk each on one controller, each its
// own (serial, name, and an index of the controller's four, taken in turn).
BlockArray oneDiskStripe(unsigned k, BlockMember disk);

// The reserved-sector LBA (the usable sectors) of a simulated disk of
// `sectors` (it reports 16 heads and 63 sectors per track).
ULONG reservedLba(ULONG sectors);
// The capacity the layout gets from its members' usable sectors.
ULONG fullCapacity(const BlockArray& array);
// The 8-byte serial of the array and of its member m's disk, as the blocks
// carry them.
std::array<UCHAR, 8> arraySerial(const BlockArray& array);
std::array<UCHAR, 8> diskSerial(const BlockArray& array, unsigned member);

// The 2,048-byte block member m carries.
std::vector<UCHAR> memberBlock(const BlockArray& array, unsigned member);
// Writes every member's block at its disk's reserved-sector LBA.
void writeBlocks(DiskBackend& disks, const BlockArray& array);

}  // namespace kalvport::testing
