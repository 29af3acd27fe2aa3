// Writes outstanding, and the resynchronisation after an unclean stop.
//
// A write to a redundant array (a mirror, a mirrored stripe, either parity
// layout) goes to two or more disks, and a machine that stops in the middle
// can leave them disagreeing: a mirror's halves differ, a parity row's
// parity no longer matches its data, and a member lost later is rebuilt
// from that as neither the old nor the new data. So the driver marks the
// array in the controller's non-volatile store before the first write after
// a start or after a quiet spell, and clears the mark once the writes have
// been quiet for kQuietSeconds of its timer and the members have flushed
// their caches since the last of them, or when the system stops in
// order (SHUTDOWN, STOP UNIT, the port's adapter-state call on its way out)
// with no write of the array in flight. An array found marked at start gets
// the integrity check with synchronisation over its whole extent, by itself,
// as its controller's chore (the resynchronisation, logged 0x226): a mirror
// copied from each pair's first member, a parity array's parity made from
// its data. Its check point in the store (of the resync kind) holds it from
// the start on, and lets a restart take it up again where it was; a start
// that finds the mark set again (a write came since) starts it over, as a
// write in flight may have torn a row it had already made whole.
//
// The mark is the slot's 16 bytes at 188 of the store (1, the array's serial, a sum). It is
// cleared once no write of the array holds a request slot and none has come for kQuietSeconds (10
// s, looked at every second tick: a shorter spell would write the store at every burst of writes,
// a longer one would resynchronise more after a cut long after the writes) and its members have
// flushed their caches: the quiet spell sends the engine's own SYNCHRONIZE CACHE to the array (a
// request flagged kReqQuietFlush, through the handler the shutdown uses: FLUSH CACHE; a disk
// without it, which the shutdown sends to standby, is passed over, so that a quiet spell never
// stops a spindle), and the mark is cleared when that ends well with no write since (a flush that
// failed, or a write meanwhile, keeps it until the next spell). The system's shutdown comes as
// SYNCHRONIZE CACHE with the shutdown function to each array's target and clears the addressed
// array's mark only, once its members' flushes have ended; STOP UNIT clears it once the array's
// disks are in standby.
//
// The mark is in the store, not in the configuration block's zero bytes (the stored definition's
// 185-191): the store takes it at once (no disk I/O, no configuration write with its parking of
// requests), it is written before any disk write of the pass, and it already holds the check's
// check point, which the resynchronisation uses. What it costs is that the mark stays with the
// controller: disks moved to another controller after an unclean stop are not resynchronised there
// (an older driver, which knows no mark, leaves the store alone). With no internal data buffer
// free to carry the mark, the pass ends busy and waits parked, as one short of disk tasks does; a
// store that refuses the mark fails the write with a hardware error (internal failure) and writes
// no member. At the start's evaluation (takeUpUncleanStops) a marked array gets its check point
// written as the resynchronisation's (kind 1) from position 0 and the mark cleared; a mark of a
// stripe or span, of another array's serial, or of a slot with no array is dropped unheeded. The
// resynchronisation (blCheckIntegrity, event type 2, paced like every chore, under the hot-spare
// switch and the rates as any chore) starts as soon as the array is healthy, not converting and
// its controller free (a rebuild goes first; the second tick tries again), logged 0x226 with the
// percent it starts at. While it is to run or runs, a mirror's reads of the sectors it has not
// reached come from the first member (readFromFirstCopy, in chooseMirrorHalf), so two reads answer
// alike; the management interface's array table says so in the record's byte 129 (kalvhost:
// resynchronising). Paused (by the console or the system's shutdown) it goes on at the next start;
// stopped by the console it is over; a member lost during it ends it (0x225): rows it has made
// whole rebuild right, rows it had not reached are rebuilt from what the survivors hold, which is
// right unless a write was torn there. An unclean stop thus costs a whole-array check at the next
// start, a clean stop nothing; there is no bitmap of the regions written.
//
// tests/resync_end_to_end_test.cpp cuts writes off at random moments on every redundant layout and
// checks every sector old or new with each member pulled in turn and the parity oracle, which
// stops resynchronise, a cut resynchronisation taken up again, a member lost during it, a rebuild
// onto the hot spare that goes first, the marks that are dropped, a write that waits for its mark
// or fails when the store refuses it, a shutdown that clears only the mark of its target's array,
// and the flush before the quiet clear (a refused flush and a write during it keep the mark).
//
// Where this differs from the engine's first design: the first design had no mark of writes
// outstanding and no resynchronisation; a machine stopped in the middle of a write left a redundant
// array's copies or parity disagreeing unseen. All of the above is added, in the controller's
// non-volatile store, with no change to the configuration block.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// How long the writes of an array must have been quiet before its mark is
// cleared, in seconds of the driver's timer.
inline constexpr UCHAR kQuietSeconds = 10;

// Whether the array keeps redundancy that a torn write can spoil.
bool redundantArray(const ARY_DEF& d);
// What a pass of a host write may do, as far as the array's mark goes.
enum class WriteMarkAnswer {
  Go,       // the array is marked in the store (or needs no mark)
  Wait,     // no internal data buffer is free to carry the mark: the pass
            // ends busy and is sent again once a request ends
  Refused,  // the store refused the mark: the write fails
};
// Before the disk writes of a pass of a host write to the array: marks it
// in the store unless it is marked already. No member of a redundant array
// is written before its mark is in the store.
WriteMarkAnswer noteArrayWrite(Engine& e, UCHAR array);
// The timer's look, every second tick of the adapter: flushes the members'
// caches of an array whose writes have been quiet long enough (a SYNCHRONIZE
// CACHE of the engine's own), and starts a resynchronisation that waits,
// once its array and controller allow it.
void quietWrites(Engine& e, UCHAR adapter);
// The end of that flush (`r` the engine's request): the mark is cleared when
// every member flushed and no write came since; the request goes back.
void quietFlushEnded(Engine& e, REQ* r);
// An orderly stop of the adapter's arrays (`array` one of them, or kNoArray
// for all): their marks cleared where no write is in flight.
void writesEndInOrder(Engine& e, UCHAR adapter, UCHAR array = kNoArray);
// After the arrays' evaluation at start: a marked array gets its
// resynchronisation from the beginning (a mark on an array that is not
// redundant, or that names another array, is dropped); one a stop cut off
// is taken up from its check point. Either starts when the array is healthy
// and the controller free (a rebuild goes first).
void takeUpUncleanStops(Engine& e, UCHAR adapter);
// The resynchronisations of the adapter that wait, started where they can.
void startPendingResyncs(Engine& e, UCHAR adapter);
// A mirror read of pair `pair` over member sectors [lba, lba + sectors) that
// must come from the pair's first member: the resynchronisation copies that
// member and has not reached these sectors, so every read of them answers
// alike until it has.
bool readFromFirstCopy(Engine& e, const ARY_DEF& d, UCHAR pair, ULONG lba, ULONG sectors);

}  // namespace kalvport
