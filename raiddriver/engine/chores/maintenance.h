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
//
// The initial clear (event type 8) is started by InitRAID5Disk for a new parity array of five or
// more members. The transfer buffer is 512 KB: a slice of 64 sectors per member and a spare
// (chore_buffers.h). A pass takes a background lock over its rows first (blRebuildConflict: member
// sectors of whole rows for parity, array sectors of every member's rows for a mirror); a host
// request that holds a part, or a task or record that cannot be had, makes the pass wait its
// period.
//
// The rebuild streams 64 sectors (a mirror: read from the partner; parity: min(block, 64), the
// target the XOR of the others), stores its progress in the target's watermark and the array's,
// and checkpoints (flag bit 5 and a configuration write, which stores the watermark on the disks)
// on its first pass, every hundredth of the array rounded to whole streams (none when a hundredth
// is less than a stream) and at its end, unless a configuration write waits or runs already (it
// stores the progress itself): the rebuild search's chore bit, which a degraded array keeps
// raising, holds no checkpoint back, or a restart would rebuild the member from 0 again. At its
// end the member goes back in service (0x215) and the chore scan runs at once, so the disks record
// it with no host write and no later timer pass; a configuration write asked for while another ran
// goes out as soon as that one ends.
//
// The check walks a mirror's pairs (32 sectors, the first copy written onto its partner when they
// differ) or a parity array's rows (min(block, 32) within one row, the computed parity written
// when it differs; an equal compare skips the write). Its check point (the position, the array's
// serial) is in the controller's non-volatile store (conversion_store.h, beside the slot's
// conversion record): written at its start and every hundredth of the check, kept when it is
// paused (by the console or the system's shutdown), dropped when it ends any other way; after the
// arrays' evaluation a start takes a check that a restart cut off, or that was paused, up again
// from its point (0x223 with its percent) on a healthy array, once no array of the controller is
// degraded (the rebuild goes first). The resynchronisation after an unclean stop is this check
// over the whole array (write_marks.h).
//
// The clear makes each row's parity from the data (read the data members, write the parity
// member); its progress is member 0's clear progress. Its start asks for a configuration write, so
// that the disks record the array clearing before a restart can cut the clear short, and the
// evaluation after a start takes a clear cut short up again from that progress, unless the console
// stopped it or another chore holds the controller. The management interface reports a running
// clear as the check it starts as (0x220): status word bit 8, code 10 state 3 with its percent (of
// a member's share, as a parity check's), code 61 alike; its end logs 0x224, so the console stops
// following it.
//
// Pause and stop end the chore at its next pass (0x213/0x212, 0x222/0x221); a target that left
// service ends the rebuild with 0x216. A chore's unreadable source sector (status 8 on its own
// read) is no abort: the one that fails alone is logged (0x200, under its own LBA) and skipped. A
// target that cannot mark a sector unreadable is taken out of service like one that fails a write.
// A parity read that meets a second unreadable member while one is forced ends with the medium
// error at once. A chore pass the decision would restart is aborted instead (it is no command to
// send again). The rebuild search (Need_Rebuild, from the chore scan) starts a rebuild onto the
// first free disk of the array's controller large enough for a member's share (0x211), unless the
// hot spare is off, and resumes a rebuild found under way in a degraded array that the console did
// not pause, from the watermark its disk's block holds, logging 0x211 with the percent it resumes
// at. The hot-spare switch that driver entry sets is the engine's start value
// (EngineSwitches::DisableHotSpare, 0 as shipped; tests that look at an array as its failure left
// it turn it on).
//
// tests/maintenance_end_to_end_test.cpp runs each chore on image disks with host reads and writes
// during it and checks every byte and the images (the parity oracle, the mirror halves);
// tests/maintenance_test.cpp the passes on the virtual clock.
// tests/chore_upsets_end_to_end_test.cpp upsets each chore (the rebuilds, the check, the
// conversions) with a bus reset, a source read that times out or is aborted, and a reset while a
// conversion's restarted pass waits parked; the chore finishes or ends with its event freed, its
// request never free while its event holds it, a later start runs to the end, every pool is back
// to its idle count (testing::freeResources, which the fuzz machine's check uses too) and every
// byte written reads back.
//
// Where this differs from the engine's first design: the initial clear writes no zeros over every
// member, data and parity alike; it reads the data members and writes each row's parity from them,
// so the array serves the host's data from its creation on; the controller's transfer buffer is
// 512 KB, not 32 KB; a rebuild's checkpoint is held back only by a configuration write waiting or
// running, where any chore bit held it back (the rebuild search's, which a degraded array keeps
// raising, held back every one), and its end runs the chore scan at once; a pass whose source read
// fails goes over its sectors one at a time and skips only the one that fails, where the first
// design skipped the pass's first sector, and a rebuild marks that sector unreadable on its target;
// the check's point is kept in the controller's non-volatile store, not in memory alone, so that a
// check a stop cut off or paused is taken up at the next start; and the clear is reported as the
// check it starts as and logs its end.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr USHORT kRebuildPeriod = 36;
inline constexpr USHORT kClearPeriod = 18;

// "Reconstruct stream": rebuild a member (a stream), one pass at a time.
// Event type 0: one pass of the rebuild of the event's member onto its disk.
BOOLEAN blReconstructStream(Engine& e, ENGINE_EVENT* event);
// Event type 2: one pass of the integrity check of a mirror or parity array;
// a mismatch is synchronised (the first copy onto its partner, the
// computed parity onto the parity member).
BOOLEAN blCheckIntegrity(Engine& e, ENGINE_EVENT* event);
// "Clear disk": the initial clear, which makes parity, never zeros.
// Event type 8: one pass of the initial clear of a parity array. The clear
// makes every row's parity consistent with the data the members hold (it
// reads the data and writes the parity alone), so that the host's data,
// which the array serves from its creation on, is never overwritten.
BOOLEAN blClearDisk(Engine& e, ENGINE_EVENT* event);
// "RAID5" here is either parity layout (mode 2 or 4).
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
// "Need rebuild": the rebuild search of the chore scan.
// The rebuild search: TRUE when it started or resumed at least one rebuild.
BOOLEAN Need_Rebuild(Engine& e);

}  // namespace kalvport
