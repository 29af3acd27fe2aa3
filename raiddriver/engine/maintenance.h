// Background maintenance: the passes of the rebuild, the integrity check
// with its synchronisation and the initial clear of a parity array, each the
// routine of its event type (blBusybodies), with their finish, logs,
// checkpoints and range locks; the start of the initial clear; and the
// rebuild search, which starts rebuilds onto spare disks, and resumes those
// found under way after a start, by itself.
//
// Each pass moves one stream of member sectors through the controller's
// transfer buffer on the chore's own internal request (command E0 08 for a
// rebuild or clear, E0 09 for a check), as one step program that ends with
// the chore-continue step; the pacing there runs the next pass at once or
// lets the event wait its period. A pass whose range a host request holds
// waits its period. A source sector that cannot be read is logged by the
// failure handling, which ends the pass with the medium-error sense (its
// hint): the next passes go over that pass's sectors one at a time and skip
// the one that does not read (a rebuild marks it unreadable on its target,
// WRITE UNCORRECTABLE EXT, so that its reads fail until the host writes it),
// and the chore goes on to its end.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

inline constexpr USHORT kRebuildPeriod = 36;
inline constexpr USHORT kClearPeriod = 18;

// Event type 0: one pass of the rebuild of the event's member onto its disk.
BOOLEAN blReconstructStream(Engine& e, ENGINE_EVENT* event);
// Event type 2: one pass of the integrity check of a mirror or parity array;
// a mismatch is synchronised (the first copy onto its partner, the
// computed parity onto the parity member).
BOOLEAN blCheckIntegrity(Engine& e, ENGINE_EVENT* event);
// Event type 8: one pass of the initial clear of a parity array. The clear
// makes every row's parity consistent with the data the members hold (it
// reads the data and writes the parity alone), so that the host's data,
// which the array serves from its creation on, is never overwritten.
BOOLEAN blClearDisk(Engine& e, ENGINE_EVENT* event);
// Starts the initial clear of a functional parity array, from member 0's
// clear progress when an earlier clear was cut short, else from 0.
void InitRAID5Disk(Engine& e, UCHAR array);
// After the arrays' evaluation: each whole parity array of the adapter
// still clearing with no chore of its own (a clear cut short by a restart)
// takes its clear up again where member 0's progress says, unless the
// console stopped it or the controller's chore is another's.
void resumeInterruptedClears(Engine& e, UCHAR adapter);
// After the arrays' evaluation: a check that a restart cut off, or that was
// paused before it (the controller's store holds its check point), goes on
// from there, logged as resumed (0x223), on a healthy array of the adapter
// with no chore of its own, once no array of the adapter waits for a rebuild.
void resumeInterruptedChecks(Engine& e, UCHAR adapter);
// A running check's position, kept in the controller's store (or dropped
// when the check ends), so that a restart resumes the check from there.
void keepCheckPoint(Engine& e, UCHAR array, ULONG position);
void dropCheckPoint(Engine& e, UCHAR array);
// The rebuild search: TRUE when it started or resumed at least one rebuild.
BOOLEAN Need_Rebuild(Engine& e);

}  // namespace kalvport
