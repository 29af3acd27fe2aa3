// The adapter layer's periodic timer: a pass every 2 s that counts 36 ticks
// of 55 ms, runs the engine's armed event and the controller layer's nine
// timers, checks the enclosures, reports chore progress and wakes the
// management program.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr ULONG kFirstTimerMicroseconds = 18000;
inline constexpr ULONG kTimerMicroseconds = 2000000;
inline constexpr ULONG kTicksPerPass = 36;

void TimerService(Engine& e, HW_DEVICE_EXTENSION* ext);
// The port driver's timer routine (it reaches the current engine).
void TimerServiceRoutine(PVOID deviceExtension);

// Arms the engine timer of the event's adapter with its ticks; null does nothing.
void SubmitTimer(Engine& e, ENGINE_EVENT* event);
// The event taken off its list: the adapter's timer no longer runs it.
void disarmTimerOf(Engine& e, ENGINE_EVENT* event);
// Takes the event off its list and runs its chore.
void TimerReturn(Engine& e, ENGINE_EVENT* event);
CamRoutine camTimer(Engine& e, UCHAR adapter, ULONG ticks, CamRoutine routine);

}  // namespace kalvport
