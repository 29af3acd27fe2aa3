// The configuration block every managed disk carries in four reserved
// sectors from its reserved-sector LBA on (RSVD_SECTOR, 2,048 bytes,
// little-endian): the disk's identity, and a record with the disk's entry
// and the stored definition of its array. Bytes, with explicit offsets.
//
//   0    24  signature "Tessari Technology, Inc." (no terminator)
//   24    4  version 0x00020000 (accepted when the high 16 bits are 2)
//   28    8  disk serial: clock word, tick word (32-bit), channel, device
//   36    6  creation time: clock word, tick word (32-bit)
//   512 220  the record: 0x80 valid; 3 bytes; the disk entry (24 bytes);
//            the LUN_DEF of the disk's array, or zeros (192 bytes)
//   2044  4  checksum: the wrap-around sum of the 511 words before it
// Every other byte holds the filler: byte i is (2048 - i) & 0xFF.
//
// A geometry of 0 heads or sectors per track gives no reserved sectors: such a disk is neither
// read nor written there.
//
// Where this differs from the engine's first design: the geometry that places the block
// (wGetGeometry) gives no place, 0, where the first design's arithmetic divided by zero or wrapped
// (0 heads or sectors per track beside 0x3FFF cylinders or more, no last track, one cylinder less
// than none) and where the block would cover sector 0 or run past the disk's end; such a disk is a
// free disk without a block (config_read.h, config_write.h).
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr std::size_t kRsvdSectorBytes = 2048;
inline constexpr unsigned kRsvdSectors = 4;
// The sector behind the block holds the user page of mode page 0x21.
inline constexpr unsigned kUserPageSector = 4;

inline constexpr std::size_t kBlockSignature = 0;
inline constexpr std::size_t kBlockSignatureBytes = 24;
inline constexpr std::size_t kBlockVersion = 24;
inline constexpr std::size_t kBlockSerial = 28;
inline constexpr std::size_t kBlockCreated = 36;
inline constexpr std::size_t kBlockRecord = 512;
inline constexpr std::size_t kBlockChecksum = 2044;
inline constexpr std::size_t kSerialBytes = 8;
inline constexpr std::size_t kTimeStampBytes = 6;

// The record, from its start.
inline constexpr std::size_t kRecordBytes = 220;
inline constexpr std::size_t kRecordDisk = 4;
inline constexpr std::size_t kRecordLun = 28;
inline constexpr UCHAR kRecordValid = 0x80;

// BLK_DISK as stored (24 bytes).
inline constexpr std::size_t kDiskRecordBytes = 24;
inline constexpr std::size_t kDiskState = 0;
inline constexpr std::size_t kDiskPosition = 1;
inline constexpr std::size_t kDiskSerial = 4;
inline constexpr std::size_t kDiskClearProgress = 12;
inline constexpr std::size_t kDiskUsable = 16;
inline constexpr std::size_t kDiskWatermark = 20;

inline constexpr char kBlockSignatureText[] = "Tessari Technology, Inc.";
static_assert(sizeof kBlockSignatureText - 1 == kBlockSignatureBytes);
inline constexpr ULONG kBlockVersionValue = 0x00020000;

// Why a block read from a disk is not taken.
enum class BlockFault { None, ReadFailed, Signature, Checksum, Version };

// The filler over the whole block.
void fillBlock(PUCHAR block);
// The checksum over bytes 0-2043, stored at 2044.
void sealBlock(PUCHAR block);
// The identity checks of a block; `readOk` FALSE is a failed read.
BlockFault checkBlock(const UCHAR* block, bool readOk = true);

// "Translate block": encode or decode a disk table entry (a block) in its stored form.
// A disk entry to its stored 24 bytes and back.
void TranslateBlock(const BLK_DISK& disk, PUCHAR stored);
BLK_DISK diskEntryOf(const UCHAR* stored);

// The default block of a disk: filler; signature, version, the serial and
// the creation time given; the record valid, its disk entry in state 3 at
// the channel and device with the serial, `usable` sectors and no rebuild
// watermark; position, clear progress and the LUN_DEF keep the filler;
// sealed.
void buildDefaultBlock(PUCHAR block, const UCHAR* serial, const UCHAR* created, UCHAR channel, UCHAR device,
                       ULONG usable);
// The "reserved sector" is the configuration block in the disk's reserved sectors.
// The default block with a new serial and creation time from the clock.
void InitRsvdSector(Engine& e, PUCHAR block, UCHAR channel, UCHAR device);
// The same with the disk entry and the LUN_DEF zeroed, not sealed.
void InitNewRsvdSector(Engine& e, PUCHAR block, UCHAR channel, UCHAR device);

}  // namespace kalvport
