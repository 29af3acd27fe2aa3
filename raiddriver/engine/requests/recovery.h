// Failure handling: the recovery decision for a dispatch step whose disk
// tasks failed (retry them, redirect a mirror read to the partner, restart
// the request on a new mapping, take the disk out of service, abort the
// chore, or fail the request), and the routines it calls. The task
// evaluation (task_completion.h) carries the decision out.
//
// A task is retried within the limit of its status (a time-out three times, a controller failure
// five, a device error with registers not at all) and within its step's re-runs (3): a step that
// has used them has no retry left, so its failure is handled rather than cut off. A mirror's read
// that fails goes to the partner half (only one in service, present, in the table and valid for
// the sectors), and the data read is written back to the failing disk. A parity read that cannot
// be saved marks the member to reconstruct and restarts the request, which rebuilds the member's
// sectors from the others (a read writes them back to it; a write, whichever its method was,
// rebuilds the member's old data as a reconstruct-write). A task cut off with a mirror's or parity
// array's disk that has gone, or is being taken out of service, restarts its request without the
// disk; an operating system's task cut off while its disk stays (a reset of its channel, as the
// loss of the other device of a parallel channel brings) is sent again, three times at most.
// Taking a disk down marks it gone and raises its loss before the tasks waiting for it come back,
// so that their requests are mapped anew without it. A write that fails on a member the array can
// do without logs 0x102, takes the disk down (SetDown, SetDiskDown) and restarts the request,
// which then waits behind the configuration write that records the loss, so that no write is
// acknowledged while a member that missed it is in service. What cannot be saved ends with the
// medium error carrying the array LBA (0x200). Restarts are bounded (3). A mirror write whose
// sectors neither half takes ends with a hardware error. The death test
// (blBecomeDeadIfDiskIsSetDown), the read credits and the chore scan's disk changes, configuration
// writes and state evaluation (chore_scan.h) are beside it.
//
// tests/pulls_end_to_end_test.cpp pulls disks beside a cable partner of the same array, before the
// system's first request, with no request at all, and puts them back;
// tests/pull_sweep_end_to_end_test.cpp pulls every member of every redundant layout during reads
// and during writes, on SATA ports and parallel channels, the partner in the array and not;
// tests/double_faults_end_to_end_test.cpp has a degraded parity array's surviving member fail
// reads (only the sectors lost with it fail, the array stays up) and compares the answers of an
// array that lost two members on both chip kinds. Each checks the data and the images.
//
// Where this differs from the engine's first design: an operating system's read of a mirror that
// fails for any reason but a medium error or an absent disk goes to the partner at once rather than
// being retried on the failing half, and the partner must be in service, present and in the table,
// not only valid for the sectors; an operating system's task cut off with its channel restarts its
// request when a mirror's or parity array's disk has gone or is being lost (the first design
// restarted only a mirror's, and only for an absent device), and is sent again while its disk
// stays, where the first design failed it with a bus reset; a parity read that fails with a medium
// error is rebuilt from the other members at once, where the first design failed it with the medium
// error; a write forces the member whichever its method (a read-modify-write too, which the first
// design restarted unmarked) unless it already rebuilt one, and a second member found unreadable
// while one is forced ends with the medium error rather than forcing back and forth; an unreadable
// sector of a rebuild's, check's or clear's own pass is logged and skipped and the chore goes on,
// where the first design aborted the chore; and a rebuild's target that no longer takes writes is
// taken out of service, not only its chore aborted.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Decision codes.
inline constexpr UCHAR kGoOnAsIfDone = 0;
inline constexpr UCHAR kRetrySoft = 1;
inline constexpr UCHAR kRetry = 2;
inline constexpr UCHAR kRestart = 3;
inline constexpr UCHAR kAbortChore = 4;
inline constexpr UCHAR kFail = 5;
inline constexpr UCHAR kNextStep = 7;

// The recovery decision ("solution": one of the decision codes above).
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
// The death test: would the array die if this disk were set down?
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
// The write back of sectors read elsewhere onto the disk that failed them (no WRITE AND VERIFY).
// Puts a write of the task's sectors from its PRD list to its original
// disk at the head of the step's list. FALSE when no task is free.
BOOLEAN PrepareWriteVerifyTask(Engine& e, SEQ_STEP* step, const DISK_TASK* task, UCHAR flags);

}  // namespace kalvport
