// The changes the other subjects make to the array and disk tables, each
// named for what it does. The tables are configuration's: Engine::tables is
// a const view for every subject, and only configuration's own sources write
// them directly (tables_edit.h).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// ---- Array definitions ----
// The array's definition changed: the next configuration write stores it.
void markArrayChanged(Engine& e, UCHAR array);
// SAVE CONFIGURATION: every defined array of the adapter marked changed.
void markArraysChanged(Engine& e, UCHAR adapter);
// The array serves nothing: neither accessible nor ready.
void setArrayOffline(Engine& e, UCHAR array);
// A member's state set.
void setMemberState(Engine& e, UCHAR array, UCHAR member, UCHAR state);
// The array's initial clear state set (kClearing, or 0: none).
void setClearState(Engine& e, UCHAR array, UCHAR state);
// An array made by the management: `d` (its members named) into its slot
// `d.index`, each member disk taken in (at its member's state and position,
// `usable[j]` sectors, no watermark, its next block built fresh), its
// geometry translated; the array accessible, ready and changed.
void defineNewArray(Engine& e, const ARY_DEF& d, const ULONG* usable);
// The array's definition gone, and its conversion target with it if
// `withTarget`.
void clearArrayDefinition(Engine& e, UCHAR array, bool withTarget);
// The array's name set (kArrayNameBytes), the array changed.
void renameArray(Engine& e, UCHAR array, const UCHAR* name);

// ---- Rebuild watermarks ----
// A rebuild onto `disk` has made it valid below member LBA `position`: the
// disk's watermark, and the array's from it.
void setRebuildWatermark(Engine& e, UCHAR array, UCHAR disk, ULONG position);
// The disk's watermark alone (kNoWatermark: valid throughout).
void setDiskWatermark(Engine& e, UCHAR disk, ULONG watermark);
// The array's watermark from its rebuilding disk's.
void takeRebuildWatermark(Engine& e, UCHAR array, UCHAR disk);
// A write straddling a paused rebuild's watermark on `disk`, a member of
// `d` (a definition of the tables, the array's or its conversion target):
// the disk's watermark lowered to `lba`, the definition's with it.
void lowerRebuildWatermark(Engine& e, const ARY_DEF& d, UCHAR disk, ULONG lba);

// ---- Conversions ----
// A conversion accepted: `target` into the conversion-target table, the
// array converting.
void startConversionTarget(Engine& e, UCHAR array, const ARY_DEF& target);
// The conversion's target is valid below `watermark`.
void setConversionWatermark(Engine& e, UCHAR array, ULONG watermark);
// The target's window held in the store, read back at start, is in the
// transfer buffer now (the target's reserved[0] mark cleared).
void takeHeldWindow(Engine& e, UCHAR array);
// The target takes the array's place (its geometry translated anew, the
// array changed); the target's entry is marked finished.
void replaceArrayByTarget(Engine& e, UCHAR array);
// A finished conversion's end: the array no longer converting, its target's
// entry cleared.
void closeConversion(Engine& e, UCHAR array);
// A conversion that ended before its disks were told, found at start: the
// target's definition `t` becomes the array's, at a generation no lower than
// the array's, changed, with no conversion target.
void adoptConvertedDefinition(Engine& e, UCHAR array, const ARY_DEF& t);
// A conversion taken up at start: its target `t` back in the table; the disks
// it added are the target's members, no longer the source's.
void resumeConversionTarget(Engine& e, UCHAR array, const ARY_DEF& t);

// ---- Disk entries ----
// The disk is out of service.
void setDiskOutOfService(Engine& e, UCHAR disk);
// A disk gone: lost (awaiting the chore scan) and not present.
void markDiskLost(Engine& e, UCHAR disk);
// The initial clear has made the disk's rows up to `position`.
void setClearProgress(Engine& e, UCHAR disk, ULONG position);
// A disk marked an array's member that no array has: the mark dropped.
void dropMemberMark(Engine& e, UCHAR disk);
// The disk found as member `member` of a conversion's target: a good member
// (`good`) on a free disk in service becomes an array's member; an array's
// member takes the position.
void placeTargetMember(Engine& e, UCHAR disk, UCHAR member, bool good);
// A deleted array's member disk: a disk in service becomes free, any other
// loses its member mark; no watermark; its next block is built fresh around
// its serial.
void releaseMemberDisk(Engine& e, UCHAR disk);

// ---- Device flags (blDiskFlag, by device code) ----
// The engine's initialisation of the first adapter: no device flag stands.
void clearDiskFlags(Engine& e);
// The device's present bit set from the controller layer's device record.
void setDiskPresent(Engine& e, UCHAR code, bool present);
// The device's block is not valid: the next configuration write builds it fresh.
void invalidateDiskBlock(Engine& e, UCHAR code);
// The device's SMART threshold has been logged.
void markSmartLogged(Engine& e, UCHAR code);
// A newly attached device's block is re-initialised no longer.
void clearDiskAttached(Engine& e, UCHAR code);
// One of the channel's tasks is out with the controller (device 0's
// kChannelBusy), or none is.
void setChannelBusy(Engine& e, UCHAR channel, bool busy);

}  // namespace kalvport
