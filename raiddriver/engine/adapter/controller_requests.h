// Disk tasks as the controller layer's requests and back: the request
// records' stacks of each adapter, the submission of a task, the completion
// routines, the time-out raised after a command time-out, and the write-cache
// commands.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr UCHAR kTaskQueAta = 0;
inline constexpr UCHAR kTaskQueXor = 1;

// TRUE when the controller layer took the task; FALSE (nothing taken) when
// no request record was free or the controller refused.
BOOLEAN SubmitChannel(Engine& e, DISK_TASK* task);
// Completion routines of the controller requests (the engine is the record's context).
void camATAReturn(TASK_QUE* record);
void camCacheReturn(TASK_QUE* record);

TASK_QUE* AllocTaskQue(Engine& e, UCHAR adapter, UCHAR kind);
void FreeTaskQue(Engine& e, UCHAR adapter, UCHAR kind, TASK_QUE* record);

// SET FEATURES enable / disable write cache on (channel, device).
void CacheEnable(Engine& e, const UCHAR* channelAndDevice);
void CacheDisable(Engine& e, const UCHAR* channelAndDevice);

}  // namespace kalvport
