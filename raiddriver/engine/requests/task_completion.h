// The completion path of disk tasks: the return of a task keeps its channel
// busy with the next queued task, and the evaluation resumes the task's
// step program or hands a failure to the recovery decision. Also taking a
// disk down and the spare search.
//
// Disk tasks come from the generators of disk_tasks.h over layout maps (stream_map.h), with PRD
// lists of 32 entries at most, each piece at most 64 KB; a channel's waiting tasks are queued in
// elevator order (elevator.cpp). The return of a task (ChannelReturn) counts read credits, takes
// the SMART status, logs failures and keeps its channel busy; its evaluation carries out the
// recovery decision with bounded retries: 3 re-runs of a step, 3 restarts of a request.
//
// Where this differs from the engine's first design: a step runs again at most 3 times and a
// request is restarted at most 3 times, then ends with what it holds (a restart past the bound with
// the bus-reset sense), where the first design bounded only each task's own retries; a restart
// decided for a chore's own pass ends the chore instead (its next start maps it anew); the "fail"
// decision aims a configuration request's task at the reserved sectors anew, and leaves any other
// request's task where it was; a failed task's channel is started again whenever work waits on it,
// not only when its device 0 is present; and a polled access's failure goes back to the caller that
// waits for it rather than through the recovery decision.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Retry bounds: how often a failed dispatch runs again, and how often a
// request is restarted on fresh tasks, before it ends with what it holds.
inline constexpr UCHAR kMaxReruns = 3;
inline constexpr UCHAR kMaxRestarts = 3;

void ChannelReturn(Engine& e, DISK_TASK* task);
void EvalTaskStatus(Engine& e, DISK_TASK* task);
// The channel's flags (those of its device 0), which hold kChannelBusy.
UCHAR channelFlag(const Engine& e, UCHAR channel);
// Issues a task on its idle channel: when its disk is present the channel
// becomes busy with it (and a refusal queues it again, the channel idle);
// a task for an absent disk comes back at once.
void issueTask(Engine& e, DISK_TASK* task);
// Issues the channel's next queued task, or marks the channel idle.
void RestartChannel(Engine& e, UCHAR channel);
// Every task waiting on the channel comes back as flushed.
void ClearChannelQueue(Engine& e, UCHAR channel);
void SetDiskDown(Engine& e, REQ* request, UCHAR disk);
// A "spare" is a free disk (in service, in no array).
// The first disk in service and in no array, of at least `size` usable
// sectors, on the adapter; 16 when none.
UCHAR bFindSpare1(Engine& e, ULONG size, UCHAR adapter);

}  // namespace kalvport
