// The array operations behind the management interface and the adapter
// layer: creating, deleting and renaming arrays, and the status words and
// progress percentages of arrays and disks. Every operation checks its
// indexes and the state of what it names first, and a refusal leaves the
// tables as they were.
//
// CreateArray takes 1-8 distinct free disks of one controller, a member count the mode takes, a
// power-of-two block of 4-128 sectors and a capacity within 32 bits; a rebuild goes only onto a
// free disk of the array's controller that holds a member's share, or onto the member being
// rebuilt; a conversion is checked whole first (chore_control.h). Creation and deletion start the
// configuration write, or leave it for after the running one. A disk attached while the driver
// runs becomes a free disk whose block is written; one removed is marked lost, its channel reset,
// and the chore scan turns the loss into its member's and array's states (drive_status.h). The
// drive changes come from the controller layer (hot_plug.h): a SATA port's plug and unplug events,
// a reset or time-out that finds a device gone, and the timer's look at the parallel channels
// (CheckDriveChanges, every pass: their chip tells of no pull or plug, so each idle parallel
// channel is asked which positions answer, CAM_CheckParallelDevices; a drive box's channel has its
// own poll); a change reported before the system's first request completed is held and taken up by
// that look. The event log (event_log.h) is 20 records per controller, its readers walk the whole
// ring so that its age order holds; event_codes.h names every code with its kind and severity.
//
// Where this differs from the engine's first design: CreateArray refuses before anything changes a
// disk listed twice, one that is not free, one on the other controller or without room for a block,
// a block that is not a power of two or above 128, a mirror of an odd count and a capacity of 0 or
// past 32 bits, where the first design took the slot first and, of the disks, refused only one
// already a member; a deletion clears a converting array's target too; a rebuild goes only onto the
// member's own disk under rebuild or onto a free disk that fits, where the first design took any
// disk present and in service; a check starts from the array's own first member in service, where
// the first design took whatever disk entry 0 was, and a stripe or span, with nothing to check
// against, gets none; a drive change reported before the system's first request completed is held
// and taken up by the timer's look, where the first design dropped it; and the timer asks the idle
// parallel channels which positions answer (CheckDriveChanges), which the first design did not.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr std::size_t kArrayNameBytes = 64;
inline constexpr ULONG kModeNoInitialClear = 0x40000000;  // in CreateArray's mode
inline constexpr ULONG kRoundingUnit = 1953125;           // sectors of a rounded capacity's unit

// Array status word bits.
inline constexpr ULONG kArrayBusy = 0x0001;
inline constexpr ULONG kArrayNotFunctional = 0x0002;
inline constexpr ULONG kArrayIdle = 0x0004;
inline constexpr ULONG kArrayChecking = 0x0100;
inline constexpr ULONG kArrayRebuilding = 0x0200;
inline constexpr ULONG kArrayRebuildPaused = 0x0400;
inline constexpr ULONG kArrayConverting = 0x0800;
inline constexpr ULONG kArrayConversionPaused = 0x1000;
inline constexpr ULONG kArrayCheckPaused = 0x2000;
inline constexpr ULONG kArrayRoundedCapacity = 0x4000;
inline constexpr ULONG kNoSuchArray = 0xFFFFFFFF;

// Disk status word bits.
inline constexpr ULONG kDiskBeingRebuilt = 0x0001;
inline constexpr ULONG kDiskNotInUse = 0x0002;
inline constexpr ULONG kDiskInArray = 0x0004;
inline constexpr ULONG kDiskNotInArray = 0x0100;
inline constexpr ULONG kDiskArrayMember = 0x0200;
inline constexpr ULONG kDiskFree = 0x0400;
inline constexpr ULONG kDiskRebuildTarget = 0x0800;

// Creates an array over the disk indexes `disks[0..count)` in member order
// (a mirror's copies after its data members): mode 0 stripe, 1 mirror,
// 0x101 mirrored stripe, 2 parity, 4 rotating parity, 8 span, with
// kModeNoInitialClear for a parity array that needs no clear; a block of
// `blockSize` sectors (0: 128); `rounded` rounds the capacity down to whole
// units. `name` is 64 bytes (null or a first byte 0: the layout's default
// name). Refused (FALSE, nothing changed): a count of 0 or more than 8; a
// mode not listed or a member count it cannot take (a mirror of an odd
// count, a parity array of fewer than 3); a disk index of 16 or more, named
// twice, absent, not a free disk in service, or on another controller than
// the first; a block size that is not a power of two from 4 to 128 sectors
// (below 4 it is 4); a disk without room for its configuration block; a
// capacity of 0 or above 2^32 - 1 sectors; no free array slot on the
// controller. On success the slot's index goes to `index` and the
// configuration blocks are written.
BOOLEAN CreateArray(Engine& e, const UCHAR* name, const UCHAR* disks, ULONG mode, ULONG count, ULONG blockSize,
                    UCHAR rounded, UCHAR* index);
// Refused for an index of 8 or more, an undefined array and one with a
// chore (the members' paused rebuild marks are cleared in any case).
BOOLEAN DeleteArray(Engine& e, UCHAR array);
// `name` is 64 bytes; an empty one (first byte 0), an index of 8 or more or
// an undefined array is refused.
BOOLEAN blRenameArray(Engine& e, UCHAR array, const UCHAR* name);

// The status word, kNoSuchArray for an index of 8 or more or an undefined array.
ULONG GetArrayStatus(Engine& e, UCHAR array);
// The status word of a disk index, with its channel and device; 2 for an
// index of 16 or more or an absent disk. A disk that no array holds loses
// its member mark.
ULONG GetDiskStatus(Engine& e, UCHAR disk, UCHAR* channel, UCHAR* device);

// Progress in percent (0-100); 0 for an index of 8 or more.
ULONG RebuildPercentStatus(Engine& e, UCHAR array);
ULONG GetPercentageForSync(Engine& e, UCHAR array);
// The percent of a check (or clear) of the array at `position`: member
// sectors of a parity array, of its event's `limit` once the chore has set
// it (else a member's share), the pairs' sectors one after another of a
// mirror.
ULONG checkPercentAt(const ARY_DEF& d, ULONG position, ULONG limit = 0xFFFFFFFF);
ULONG GetPecentageForConversion_Expansion(Engine& e, UCHAR array);

}  // namespace kalvport
