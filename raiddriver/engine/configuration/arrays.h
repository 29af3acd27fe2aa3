// The array and disk tables: lookups between disks and arrays, the
// translated geometry each array reports, the engine's start per adapter
// and the placement of the definitions found on the disks into array slots.
//
// The tables themselves (aryDef, aryDef1, blkDisk) are array_tables.h's, the stored definition's
// codec lun_def.h's, the transitions of members and disks between good, being rebuilt, recoverable
// and missing (InsertSegment, and the chores they raise) member_states.h's, and the polled access
// to a disk's reserved area reserved_area.h's. The start read's stored definitions go into their
// own adapter's slots (blInitLUN_Data).
//
// Where this differs from the engine's first design: each adapter's start read has its own LUN
// table and next free entry in its adapter record (p_lunDef, bLUN), where the first design shared
// one pointer between the two adapters' reads, which run at the same time (the mend is named under
// "Two controllers" in docs/ARCHITECTURE.md).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Flags' low nibble: defined, accessible, with its geometry, ready.
inline constexpr UCHAR kAryFunctional = kAryDefined | kAryAccessible | kAryGeometry | kAryReady;

inline bool isParityMode(UCHAR mode) { return mode == kModeParity || mode == kModeRotatingParity; }
inline bool isMirrorMode(UCHAR mode) { return (mode & kModeMirror) != 0; }
// The members that hold data: a parity array's width less its parity, any
// other's width (a mirror's first half).
inline ULONG dataMembersOf(UCHAR mode, UCHAR width) { return isParityMode(mode) ? (width ? width - 1u : 0u) : width; }

// A disk entry that is present (on its device flags too) and in service.
bool diskInService(Engine& e, UCHAR disk);
// A disk in service that is no array's member and has no loss or return
// waiting to be processed: one an array may take.
bool freeDisk(Engine& e, UCHAR disk);

// The array (0-7) with a found member on the disk; the conversion targets
// are searched too while some array converts. 8 when none.
UCHAR bFindAssociatedArray(Engine& e, UCHAR disk);
// A "block" is a disk table entry (blkDisk): the disk found at a channel and device.
// The first present disk entry from `first` up to 15 at (channel, device); 16 when none.
UCHAR bFindAssociatedBlock(Engine& e, UCHAR first, UCHAR channel, UCHAR device);
// TRUE when no array is defined.
BOOLEAN NoArray(Engine& e);
// TRUE when the disk is present and a found member of a defined array that
// is neither accessible nor ready.
BOOLEAN blInvalidArray(Engine& e, UCHAR disk);
// "Rebuild source error": the disk is in a broken array while a chore runs.
// TRUE when some array has a chore and the disk is in such a broken array.
BOOLEAN blRebuild_SourceError(Engine& e, UCHAR disk);
// The conversion target's data sectors per stripe row.
ULONG getTargetStripeSize(Engine& e, UCHAR array);
// A "stream" is a member: the mirror partner of a member.
// A mirror member's partner entry: member + width, or member - width.
ARY_MEMBER* p_smMirrorStream(ARY_DEF* array, UCHAR member);
const ARY_MEMBER* p_smMirrorStream(const ARY_DEF* array, UCHAR member);
// "Non-overlapped failure": the members lost lie in different mirror pairs.
// Whether every mirror pair still holds its data: both in service, or one
// in service and valid. On an array entry, and on a stored definition.
BOOLEAN blNonOverlappedARY_Failure(const ARY_DEF* array);
BOOLEAN blNonOverlappedFailure(const UCHAR* lun);

// The translated geometry of every defined array that lacks it.
void SetMappingMode(Engine& e);

// The engine's start for an adapter: the missing adapters' configuration
// flags, the chore control state, the pools and lists, the event log.
void InitRAID_EngineData(Engine& e, ULONG ignored, ULONG physicalSize, UCHAR adapter);
// Prepares the tables for the start read of the adapter: the LUN table in
// the start request's data buffer, the first disk entry, the adapter's slots.
void InitConfigStruct(Engine& e, REQ* startRequest, UCHAR adapter);
// The closing step of the start read: the LUN table into array slots of the
// step's adapter. TRUE.
BOOLEAN blInitLUN_Data(Engine& e, SEQ_STEP* step);
// Whether a conversion resumes: from the controller's store's record of it
// (conversion.h); an array found converting without one stays offline.
void CheckIfNeedConversion(Engine& e);

}  // namespace kalvport
