// The stored form of an array definition (LUN_DEF, 192 bytes, little-endian):
// what a configuration block carries of its disk's array, and what the LUN
// table of the start read collects. Bytes, with a codec to and from ARY_DEF.
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr std::size_t kLunDefBytes = 192;
inline constexpr std::size_t kLunTableEntries = 8;
inline constexpr std::size_t kLunTableBytes = kLunDefBytes * kLunTableEntries;  // 1,536

// Offsets in a LUN_DEF. Bytes 0-23 are ARY_DEF bytes 0-23.
inline constexpr std::size_t kLunFlags = 2;
inline constexpr std::size_t kLunMode = 3;
inline constexpr std::size_t kLunMemberCount = 4;
inline constexpr std::size_t kLunLog2Block = 5;
inline constexpr std::size_t kLunWidth = 6;
inline constexpr std::size_t kLunArrayIndex = 7;
inline constexpr std::size_t kLunCapacity = 8;
inline constexpr std::size_t kLunSerial = 16;
inline constexpr std::size_t kLunMembers = 24;  // 8 x 12: state, disk, channel, device, 8-byte serial
inline constexpr std::size_t kLunMemberBytes = 12;
inline constexpr std::size_t kLunName = 120;
inline constexpr std::size_t kLunClearState = 184;

// LUN entry flags (ARY_DEF flag bits 0, 1 and 4).
inline constexpr UCHAR kLunRegistered = 0x01;
inline constexpr UCHAR kLunUsable = 0x02;
inline constexpr UCHAR kLunDegraded = 0x10;

// Entry i of the LUN table of the adapter's start read.
PUCHAR lunEntry(Engine& e, UCHAR adapter, unsigned i);

// ARY_DEF bytes 0-23 (its generation to its serial) to and from their
// stored form, little-endian, as the stored definition, the controller's
// store and the management program's array table carry them.
void headToBytes(const ARY_DEF& array, PUCHAR out);
void headFromBytes(const UCHAR* in, ARY_DEF& array);
// "LUN" here is the stored definition (LUN_DEF), not a SCSI logical unit.
// ARY_DEF bytes 0-23 as they are stored, flag bit 5 cleared; the clear state;
// the member states, and for found members their disks' channel, device and
// serial; the name.
void TranslateArrayToLUN(Engine& e, const ARY_DEF& array, PUCHAR lun);
// The stored definition as an array entry (block and stripe sizes computed,
// the watermark 0); marks the LUN entry consumed (its flag bit 0 cleared).
void TranslateLUN_ToArray(PUCHAR lun, ARY_DEF& array);

}  // namespace kalvport
