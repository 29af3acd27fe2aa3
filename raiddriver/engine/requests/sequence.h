// The step-sequence interpreter: every piece of engine work is a short
// program of steps in its request's step area. StartSequence runs steps
// until one must wait (a dispatch of disk tasks) or ends the program; the
// return of a dispatch step's last task resumes it at the next step.
// Also the requests' resource chains, one per pool kind.
//
// Completions come from the interrupt, with one exception: a task for a disk that is not present
// comes back at once, inside its dispatch (issueTask, ChannelReturn, EvalTaskStatus,
// StartSequence), so a program can be resumed inside its own submission.
// Steps are typed (routines with the step or an argument, a typed result reference).
//
// Where this differs from the engine's first design: steps are typed records (a routine, a typed
// result reference, the task a polled access aims) rather than bare addresses in the target word;
// a burst that runs 4,096 steps without waiting or ending, a dispatch step without tasks and a
// step without its variable or its chore's event stop the driver rather than run on; a request
// that ended busy gets its pass's command back (RewindPass) before it parks; the engine's own
// flush of a quiet array ends in the write marks (write_marks.h) rather than going back to a
// caller; and the end of a conversion stores its finished record in the controller's
// non-volatile store, where the first design's call did nothing on this controller
// (conversion.h).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

void StartSequence(Engine& e, SEQ_STEP* step);
// Clears link, flags, count, target and the routines; sets the type, the
// marker and the argument.
void InitSequence(std::uintptr_t argument, SEQ_STEP* step, UCHAR type);
inline void InitSequence(REQ* request, SEQ_STEP* step, UCHAR type) {
  InitSequence(reinterpret_cast<std::uintptr_t>(request), step, type);
}
// Makes a dispatch step issue all its tasks again: clears the failed bit,
// marks every task not issued and counts them.
void RestoreSequence(SEQ_STEP* step);

void RegisterResource(POOL_HDR* element, REQ* request, unsigned kind);
// An element of the kind for the request, from its adapter's pool (range
// locks for kinds 3 and 4), on the request's chain; null when the pool is
// empty (the chain is left as it was).
POOL_HDR* p_GetResource(Engine& e, REQ* request, unsigned kind);
// Drops the request's range locks from their arrays' lists, returns every
// chain whole to its pool, and lets the request's waiters go on unless it
// goes on itself (ReleaseLockWaiters).
void ReleaseAllResources(Engine& e, REQ* request);

// The end of a request's program, as its complete step has it: the
// request's resources go back; a request with more passes is submitted for
// the next, a busy one parked, one waiting for a range lock left to the
// holder, any other completed, and then its waiter and a parked request
// are submitted.
void CompleteRequest(Engine& e, REQ* request);

// The adapter whose pools and parked queue a request uses.
UCHAR requestAdapter(const REQ* request);
// Behind the last step of the area that holds the step's program.
SEQ_STEP* programEnd(const REQ* request, SEQ_STEP* step);
// The first step behind `step`, within its program's area, of one of the
// types (in `types`, a bit per type); null when none.
SEQ_STEP* nextStepOfType(const REQ* request, SEQ_STEP* step, ULONG types);

}  // namespace kalvport
