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
#pragma once

#include "raiddriver/engine/engine.h"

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
