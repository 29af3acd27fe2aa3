// The layouts of the RAID fuzz targets' inputs, shared by the targets and
// the program that writes their seeds (raid_seeds.cpp). Each target's
// opening comment describes its layout in full.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/scsiport/miniport.h"
#include "raiddriver/testing/array_blocks.h"

namespace sdfuzz::raid_input {

// raid_config: the disks' sizes (16 heads, 63 sectors a track): whole
// cylinders, odd sizes, a single cylinder and a disk too small for a block.
inline constexpr ULONG kSizes[8] = {1008 * 3, 1008 * 4, 1008 * 3 + 77, 1008 * 2 + 500, 1008 * 2, 1008, 600, 1008 * 6};

// raid_config: the block's bytes an input gives; the rest holds the filler.
inline constexpr std::size_t kIdentityBytes = 44;
inline constexpr std::size_t kRecordAt = 512;
inline constexpr std::size_t kRecordBytes = 220;
inline constexpr std::size_t kChecksumAt = 2044;

// raid_config: the machine's shape (byte 0).
inline constexpr UCHAR kChip = 0x01;
inline constexpr UCHAR kPaired = 0x10;
inline constexpr UCHAR kTwoControllers = 0x20;

// raid_config: a disk's flags.
inline constexpr UCHAR kHasBlock = 0x01;
inline constexpr UCHAR kSealed = 0x02;
inline constexpr UCHAR kDelta = 0x04;  // XORed with the previous disk's block

// raid_config: operations, and where a media operation aims.
enum Op : UCHAR { kWrite = 0, kRead = 1, kSave = 2, kRestart = 3, kPasses = 4, kVerify = 5 };
enum Where : UCHAR { kInside = 0, kNearEnd = 1, kPastEnd = 2, kHigh = 3 };

// raid_scsi: a request's address byte and kind byte.
inline constexpr UCHAR kTogether = 0x80;
inline constexpr UCHAR kLargeBuffer = 0x80;  // 64 KiB more
enum Direction : UCHAR { kNoData = 0, kIn = 1, kOut = 2, kBoth = 3 };
enum Function : UCHAR { kExecute = 0, kFlush = 4, kShutdown = 5, kResetBus = 6, kAbort = 7 };

// raid_scsi: the machines (byte 0, bits 1-3), their disks on adapter 0 and
// the arrays defined on them by their blocks.
struct ScsiMachine {
  const char* name;
  std::vector<kalvport::testing::RigDisk> disks;
  std::vector<kalvport::testing::BlockArray> arrays;
};
const std::vector<ScsiMachine>& scsiMachines();

}  // namespace sdfuzz::raid_input
