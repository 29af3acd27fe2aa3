// Starting, pausing, stopping and resuming an array's background chore (a
// rebuild, an integrity check, a conversion or expansion): the checks, the
// chore's engine event, and the chore control state the console leaves for
// the next start. The chores' passes run from their events (chores.h).
//
// Where this differs from the engine's first design: a conversion or expansion is checked whole
// before anything changes (the target's layout, a span refused, the added disks distinct free disks
// of the array's controller, the fit), where the first design set the converting flag and added
// disks to the target before its last refusals; a converting array is refused another; a striping
// target's member share is whole blocks and its capacity within 32 bits; and a check starts only on
// a mirror or parity array, from its own first member in service (array_operations.h).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// StartConversion_Expansion's answers.
inline constexpr ULONG kConversionStarted = 0;
inline constexpr ULONG kConversionDoesNotFit = 0x80000001;   // the layout cannot be made, a disk is too small
inline constexpr ULONG kConversionNoChange = 0x80000002;
inline constexpr ULONG kConversionNotReady = 0x80000003;     // not functional, or a chore runs on the controller
inline constexpr ULONG kConversionNotAFreeDisk = 0x80000004;

// A rebuild of a redundant array (mirror or parity): a resume of the
// paused one, or a fresh start onto the disk at (channel, device), which
// must be a free disk of the array's controller that holds a member's
// share, for the first member that is missing but recoverable, or the
// array's own member being rebuilt. TRUE when the rebuild's event runs.
BOOLEAN StartRebuild(Engine& e, UCHAR array, UCHAR channel, UCHAR device);
// An integrity check of a healthy, unconverting mirror or parity array, from LBA 0 or where
// the paused one stopped; the event names the array's first member in
// service.
BOOLEAN StartCheckIntegrity(Engine& e, UCHAR array);
// A conversion to `mode` (0, 1, 2, 4 or 8) with `count` members, the added
// ones the disk indexes `disks[0..count - member count)`. Everything is
// checked before the tables change; returns kConversion*.
ULONG StartConversion_Expansion(Engine& e, UCHAR array, UCHAR mode, UCHAR count, const UCHAR* disks,
                                UCHAR rounded);
// "Restart conversion or expansion" (the name's spelling is the system's).
// Starts the conversion chore of a converting array again (its target must
// be defined and no chore run on the controller). Flag bit 5 and chore bit
// 2 are set first, refused or not.
BOOLEAN ReStartConvsionExpansion(Engine& e, UCHAR array);
// "Stop or pause rebuild, sync, conversion": the console's stop of any chore.
// Pauses (stop 0) or stops (stop 1) the array's running chore; it ends at
// its next pass. Nothing without one.
void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop);

// ---- The chores' record (ChoreState) as the other subjects change it ----
// For the engine's initialisation of an adapter (the first: every array's
// chore forgotten): the second tick from 0, every chore allowed.
void startAdapter(Engine& e, bool first);
// For MODE SELECT: the chore switches of mode page 0x22.
void setChoreSwitches(Engine& e, UCHAR allowed, UCHAR background);
// For the array's failures: no pause or stop of the array's chore stands.
void clearStop(Engine& e, UCHAR array);
// For the engine's initialisation of the first adapter: no check or rebuild
// paused or stopped, every next check from LBA 0.
void clearChoreControl(Engine& e);
// For an array made, or one whose disk was removed: its chore control
// starts afresh, its next check from LBA 0.
void clearArrayChoreControl(Engine& e, UCHAR array);
// For an array deleted: no rebuild of its member disk stands paused.
void clearRebuildPause(Engine& e, UCHAR disk);
// For a disk removed: its rebuild neither paused nor stopped.
void clearDiskChoreControl(Engine& e, UCHAR disk);
// For the management's percentages: the one reported now, kept for while
// the chore is paused.
ULONG keepSyncPercent(Engine& e, UCHAR array, ULONG percent);
ULONG keepConversionPercent(Engine& e, UCHAR array, ULONG percent);

}  // namespace kalvport
