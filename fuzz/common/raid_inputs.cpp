/*
 * Builds a table of eight small machines, each with its disks and the arrays laid over them, on
 * the first call and returns that same table from then on. An input selects an entry by its
 * position, as the raid_scsi seeds do, so moving an entry changes the machine that existing inputs
 * run on.
 */
#include "fuzz/common/raid_inputs.h"

namespace sdfuzz::raid_input {

using kalvport::testing::BlockArray;
using kalvport::testing::BlockMember;

namespace {

constexpr ULONG kDisk = 1008 * 3;

BlockArray arrayOf(UCHAR index, UCHAR mode, USHORT block, std::vector<BlockMember> members) {
  BlockArray a;
  a.index = index;
  a.mode = mode;
  a.blockSize = block;
  a.members = std::move(members);
  // Arrays of one machine get different tags as long as their indices differ: 0x40 for index 0,
  // 0x41 for index 1.
  a.serialTag = UCHAR(0x40 + index);
  return a;
}

}  // namespace

const std::vector<ScsiMachine>& scsiMachines() {
  static const std::vector<ScsiMachine> all = [] {
    const ULONG odd = 1008 * 2 + 500;
    std::vector<ScsiMachine> m;
    m.push_back({"no disks", {}, {}});
    m.push_back({"two disks, no array", {{0, 0, kDisk}, {1, 0, kDisk}}, {}});
    m.push_back({"a stripe of two", {{0, 0, kDisk}, {1, 0, kDisk}}, {arrayOf(0, 0, 16, {{0, 0, kDisk}, {1, 0, kDisk}})}});
    m.push_back({"a mirror of two", {{0, 0, kDisk}, {1, 0, kDisk}}, {arrayOf(0, 1, 128, {{0, 0, kDisk}, {1, 0, kDisk}})}});
    m.push_back({"a span of three",
                 {{0, 0, kDisk}, {1, 0, odd}, {2, 0, kDisk + 77}},
                 {arrayOf(0, 8, 128, {{0, 0, kDisk}, {1, 0, odd}, {2, 0, kDisk + 77}})}});
    m.push_back({"a mirrored stripe of four",
                 {{0, 0, kDisk}, {1, 0, kDisk}, {2, 0, kDisk}, {3, 0, kDisk}},
                 {arrayOf(0, 1, 8, {{0, 0, kDisk}, {1, 0, kDisk}, {2, 0, kDisk}, {3, 0, kDisk}})}});
    m.push_back({"a stripe of one at 0, a mirror at 1, a free disk",
                 {{0, 0, kDisk}, {1, 0, kDisk}, {2, 0, kDisk}, {3, 0, kDisk}},
                 {arrayOf(0, 0, 128, {{0, 0, kDisk}}), arrayOf(1, 1, 64, {{1, 0, kDisk}, {2, 0, kDisk}})}});
    // The only array has index 2, not 0; the disk at channel 1, device 1 is in no member list.
    m.push_back({"a stripe of three on two-device channels, a free disk",
                 {{0, 0, kDisk}, {0, 1, kDisk}, {1, 0, kDisk}, {1, 1, kDisk}},
                 {arrayOf(2, 0, 4, {{0, 0, kDisk}, {0, 1, kDisk}, {1, 0, kDisk}})}});
    return m;
  }();
  return all;
}

}  // namespace sdfuzz::raid_input
