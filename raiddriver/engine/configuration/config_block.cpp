/*
 * Builds, seals, checks and decodes the configuration block in a caller's buffer; nothing here
 * reads or writes a disk. A default block grows in a fixed order: filler and head, serial and
 * creation time, disk entry, then the seal, which has to come last because it sums the bytes
 * before it. A block that was read goes through checkBlock before its record is used.
 */
#include "raiddriver/engine/configuration/config_block.h"

#include <cstring>

#include "raiddriver/engine/base/byte_routines.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

namespace {

// Offsets from the block's start: the disk entry at 512 + 4 = 516, the definition at 512 + 28 =
// 540.
constexpr std::size_t kRecordDiskAt = kBlockRecord + kRecordDisk;
constexpr std::size_t kRecordLunAt = kBlockRecord + kRecordLun;
constexpr std::size_t kLunBytes = kRecordBytes - kRecordLun;
static_assert(kLunBytes == 192);
static_assert(kBlockRecord + kRecordBytes == 732);

// The fields a default block writes into its disk entry; the position and
// the clear progress keep what the entry held.
void defaultDiskEntry(PUCHAR block, UCHAR channel, UCHAR device, ULONG usable) {
  PUCHAR d = block + kRecordDiskAt;
  d[kDiskState] = kStateFound | kStateInService;
  d[2] = channel;
  d[3] = device;
  // Copied from the block's head, so the serial must be there before this runs.
  std::memcpy(d + kDiskSerial, block + kBlockSerial, kSerialBytes);
  writeLe32(d + kDiskUsable, usable);
  writeLe32(d + kDiskWatermark, kNoWatermark);
}

void defaultHead(PUCHAR block) {
  // First, since the filler overwrites all 2,048 bytes.
  fillBlock(block);
  std::memcpy(block + kBlockSignature, kBlockSignatureText, kBlockSignatureBytes);
  writeLe32(block + kBlockVersion, kBlockVersionValue);
  block[kBlockRecord] = kRecordValid;
}

}  // namespace

void fillBlock(PUCHAR block) { ByteBlockFillPattern(block, USHORT(kRsvdSectorBytes)); }

// The sum stops short of its own field, so a changed block can be sealed again without clearing
// the old checksum.
void sealBlock(PUCHAR block) { writeLe32(block + kBlockChecksum, wGetChecksum(block, USHORT(kBlockChecksum))); }

BlockFault checkBlock(const UCHAR* block, bool readOk) {
  if (!readOk) return BlockFault::ReadFailed;
  if (std::memcmp(block + kBlockSignature, kBlockSignatureText, kBlockSignatureBytes) != 0) return BlockFault::Signature;
  if (readLe32(block + kBlockChecksum) != wGetChecksum(block, USHORT(kBlockChecksum))) return BlockFault::Checksum;
  // Only the high halves are compared: 0x00020001 passes, 0x00030000 does not.
  if (readLe32(block + kBlockVersion) >> 16 != kBlockVersionValue >> 16) return BlockFault::Version;
  return BlockFault::None;
}

void TranslateBlock(const BLK_DISK& b, PUCHAR p) {
  p[kDiskState] = b.state;
  p[kDiskPosition] = b.position;
  p[2] = b.channel;
  p[3] = b.device;
  std::memcpy(p + kDiskSerial, b.serial, kSerialBytes);
  writeLe32(p + kDiskClearProgress, b.clearProgress);
  writeLe32(p + kDiskUsable, b.usable);
  writeLe32(p + kDiskWatermark, b.watermark);
}

// Values come back unchecked: in a default block the position is filler, (2048 - 517) & 0xFF =
// 251, so callers must test its range.
BLK_DISK diskEntryOf(const UCHAR* p) {
  BLK_DISK b{};
  b.state = p[kDiskState];
  b.position = p[kDiskPosition];
  b.channel = p[2];
  b.device = p[3];
  std::memcpy(b.serial, p + kDiskSerial, kSerialBytes);
  b.clearProgress = readLe32(p + kDiskClearProgress);
  b.usable = readLe32(p + kDiskUsable);
  b.watermark = readLe32(p + kDiskWatermark);
  return b;
}

void buildDefaultBlock(PUCHAR block, const UCHAR* serial, const UCHAR* created, UCHAR channel, UCHAR device,
                       ULONG usable) {
  defaultHead(block);
  std::memcpy(block + kBlockSerial, serial, kSerialBytes);
  std::memcpy(block + kBlockCreated, created, kTimeStampBytes);
  defaultDiskEntry(block, channel, device, usable);
  sealBlock(block);
}

void InitRsvdSector(Engine& e, PUCHAR block, UCHAR channel, UCHAR device) {
  UCHAR serial[kSerialBytes], created[kTimeStampBytes];
  Serialize(serial, channel, device);
  TimeStamp(created);
  // The usable sectors end where the block begins, which keeps array data off it.
  buildDefaultBlock(block, serial, created, channel, device, wReservedSectorLBA(e, channel, device));
}

void InitNewRsvdSector(Engine& e, PUCHAR block, UCHAR channel, UCHAR device) {
  defaultHead(block);
  Serialize(block + kBlockSerial, channel, device);
  TimeStamp(block + kBlockCreated);
  // Zeroed before defaultDiskEntry, which leaves position and clear progress alone; they end as 0,
  // not filler.
  std::memset(block + kRecordDiskAt, 0, kDiskRecordBytes);
  std::memset(block + kRecordLunAt, 0, kLunBytes);
  defaultDiskEntry(block, channel, device, wReservedSectorLBA(e, channel, device));
}

}  // namespace kalvport
