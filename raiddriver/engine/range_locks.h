// The admission of a media command before its layout split: the range
// check, the range lock that keeps two requests (or a request and a
// rebuild, check or conversion) off the same stripe rows at once, and the
// cut of an over-long request into passes. Also the locks the background
// workers take, and the one place where a request's waiters go on when it
// lets go of its locks.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// A range of an array's sectors, [start, end). Its units are the array's
// lock units: array sectors for mirrors, member sectors of whole stripe
// rows for stripes, parity arrays and converting mirrors of more than two
// members, nothing for spans.
struct LockRange {
  ULONG start = 0;
  ULONG end = 0;
};

// Checks the pass of the request's CDB (LBA and length in the engine's
// byte order) against the array, takes or waits for its lock, and cuts
// the pass. TRUE: the pass may go to the layout. FALSE: the request has
// its status (an error, busy, or waiting for a lock holder).
BOOLEAN blEvalSegment(Engine& e, ARY_DEF* array, REQ* request);
// Takes the lock of the request's pass, or defers the request: TRUE when
// it must wait (status 0x80, behind the holder) or be retried (busy).
BOOLEAN blLockConflict(Engine& e, REQ* request, ARY_DEF* array);
// FALSE when [start, end) straddles the progress point of the array's
// running rebuild or conversion.
BOOLEAN NonRebuildBoundary(Engine& e, ARY_DEF* array, ULONG start, ULONG end);
// A background worker's lock: TRUE when the range overlaps a held lock or
// no lock record is free (nothing registered; the worker tries later),
// FALSE when the request now holds it in slot 3.
BOOLEAN blRebuildConflict(Engine& e, REQ* request, ULONG start, ULONG end);
// Registers a lock in slot 3 or 4 without a check; FALSE when no lock
// record is free. `a` decides the units for slot 3, `b` for slot 4.
BOOLEAN PutSegmentToQ(Engine& e, ARY_DEF* a, ARY_DEF* b, REQ* request, ULONG start, ULONG end, UCHAR slot);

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
