// The admission of a media command before its layout split: the range
// check, the range lock that keeps two requests (or a request and a
// rebuild, check or conversion) off the same stripe rows at once, and the
// cut of an over-long request into passes. Also the locks the background
// workers take, and the one place where a request's waiters go on when it
// lets go of its locks.
//
// Every media command is range-checked (count > capacity or lba > capacity - count is out of
// range), takes a lock when its layout needs one (parity writes, and any request while a
// maintenance chore is registered) and is cut into passes of what one task per member carries (256
// sectors of each member; a span's pass, which may lie on one member, 256 in all). Locks are in
// array sectors for mirrors, in member sectors of whole rows for stripes (and converting mirrors
// of more than two members), empty for spans; the test against a rebuild's member watermark takes
// a mirrored stripe's member rows, so both sides count the same units. A conflict chains the
// request behind the holder (status 0x80); a range straddling a rebuild's or conversion's progress
// point, or an empty lock pool, makes it BUSY (parked, retried); the marker -1 counts as a
// registered, running conversion. A write (WRITE(6), WRITE(10), WRITE AND VERIFY) that straddles a
// paused rebuild's watermark lowers it, and the array's watermark with it, to the write's first
// row, so that it runs wholly above it. A parity array locks its rows for every write, and for
// reads while it is degraded or the read rebuilds a forced member. However a request ends, its
// waiters are resubmitted in one place (ReleaseLockWaiters, from ReleaseAllResources).
//
// Where this differs from the engine's first design: the range check also refuses a count above
// the capacity, whose subtraction would wrap; a parity array locks for every write command
// (WRITE(6), WRITE(10), WRITE AND VERIFY), not WRITE(10) alone, and for reads that rebuild a
// forced member as well as while it is degraded; a pass is also cut to what one task's PRD list of
// each member describes, a span's to 256 sectors in all, a parity pass to eight rows with at most
// one row covered in part, and a converting array's pass at its watermark; an empty lock pool
// makes the request BUSY rather than taking a record from nothing; a mirrored stripe is tested
// against a rebuild's watermark in member rows; and a write over a paused rebuild's watermark
// lowers the watermark below it rather than running across it.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// A range of an array's sectors, [start, end). Its units are the array's
// lock units: array sectors for mirrors, member sectors of whole stripe
// rows for stripes, parity arrays and converting mirrors of more than two
// members, nothing for spans.
struct LockRange {
  ULONG start = 0;
  ULONG end = 0;
};

// "Evaluate segment": a segment is the range of array sectors a request names.
// Checks the pass of the request's CDB (LBA and length in the engine's
// byte order) against the array, takes or waits for its lock, and cuts
// the pass. TRUE: the pass may go to the layout. FALSE: the request has
// its status (an error, busy, or waiting for a lock holder).
BOOLEAN blEvalSegment(Engine& e, const ARY_DEF* array, REQ* request);
// Takes the lock of the request's pass, or defers the request: TRUE when
// it must wait (status 0x80, behind the holder) or be retried (busy).
BOOLEAN blLockConflict(Engine& e, REQ* request, const ARY_DEF* array);
// "Not on a rebuild's boundary": the range lies on one side of the chore's progress point.
// FALSE when [start, end) straddles the progress point of the array's
// running rebuild or conversion.
BOOLEAN NonRebuildBoundary(Engine& e, const ARY_DEF* array, ULONG start, ULONG end);
// A background worker's lock: TRUE when the range overlaps a held lock or
// no lock record is free (nothing registered; the worker tries later),
// FALSE when the request now holds it in slot 3.
BOOLEAN blRebuildConflict(Engine& e, REQ* request, ULONG start, ULONG end);
// "Put segment to queue": a range lock onto the array's list of held locks.
// Registers a lock in slot 3 or 4 without a check; FALSE when no lock
// record is free. `a` decides the units for slot 3, `b` for slot 4.
BOOLEAN PutSegmentToQ(Engine& e, const ARY_DEF* a, const ARY_DEF* b, REQ* request, ULONG start, ULONG end, UCHAR slot);

// The lock range of a pass in the array's lock units.
LockRange lockRangeOf(const ARY_DEF& array, ULONG lba, ULONG count);
// The member sectors of whole stripe rows that a pass touches.
LockRange memberRowsOf(const ARY_DEF& array, ULONG lba, ULONG count);

// The release of a request's waiters, called whenever its resources go
// back: unless the request goes on (its next pass, or it waits itself),
// its first waiter (carrying the others behind it) goes to the head of
// its adapter's parked queue, from which the engine submits it next.
void ReleaseLockWaiters(Engine& e, REQ* request);

}  // namespace kalvport
