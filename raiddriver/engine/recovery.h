// Failure handling: the recovery decision for a dispatch step whose disk
// tasks failed (retry them, redirect a mirror read to the partner, restart
// the request on a new mapping, take the disk out of service, abort the
// chore, or fail the request), and the routines it calls. The task
// evaluation (task_completion.h) carries the decision out.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// Decision codes.
inline constexpr UCHAR kGoOnAsIfDone = 0;
inline constexpr UCHAR kRetrySoft = 1;
inline constexpr UCHAR kRetry = 2;
inline constexpr UCHAR kRestart = 3;
inline constexpr UCHAR kAbortChore = 4;
inline constexpr UCHAR kFail = 5;
inline constexpr UCHAR kNextStep = 7;

// The decision for the failed tasks of the step (its task list): the first
// task with a final decision decides; tasks whose disk has no table entry
// make it at least a restart.
UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* step);
// The larger of two decisions.
UCHAR bResolveSolution(UCHAR a, UCHAR b);
// TRUE when the array cannot do without the task's disk: a mirror whose
// partner is not in service, not valid or being lost; a parity array with
// another such member; a stripe or span always.
BOOLEAN CheckIfArrayOffline(Engine& e, const ARY_DEF* array, const DISK_TASK* task);
// TRUE when taking the task's disk down would leave the request's array
// (or, for a conversion, its source or target) without its data.
BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* request, DISK_TASK* task);
// Takes the task's disk out of service when it is present and has an entry.
void SetDown(Engine& e, DISK_TASK* task, REQ* request);
// READ(6), READ(10) and the integrity check.
BOOLEAN blReadRequest(const REQ* request);
// Redirects a failed mirror read to the partner member when the partner is
// in service, present and valid for the sectors, and makes the next step
// write the data read back to the failing disk. TRUE when redirected.
BOOLEAN FindAnotherRouteToData(Engine& e, SEQ_STEP* step, DISK_TASK* task);
// Puts a write of the task's sectors from its PRD list to its original
// disk at the head of the step's list. FALSE when no task is free.
BOOLEAN PrepareWriteVerifyTask(Engine& e, SEQ_STEP* step, const DISK_TASK* task, UCHAR flags);

}  // namespace kalvport
