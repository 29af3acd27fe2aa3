// The engine's timed events: one list per controller, sorted by the ticks
// each event has left, whose head the adapter layer's timer counts down;
// and the engine's second tick, which runs the chore scan and restarts
// stalled channel queues and parked requests.
//
// Where this differs from the engine's first design: the second tick also looks at each array's
// quiet spell of writes (quietWrites, write_marks.h), which the first design did not have.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr UCHAR kEventRebuild = 0;
inline constexpr UCHAR kEventCheck = 2;
inline constexpr UCHAR kEventConversion = 5;
inline constexpr UCHAR kEventSecondTick = 6;
inline constexpr UCHAR kEventGuard = 7;
inline constexpr UCHAR kEventClear = 8;
inline constexpr USHORT kTicksPerSecondTick = 36;

// An event from the controller's pool, in use, due in `ticks`; a chore's
// event is registered as its array's maintenance event. Null when none is free.
ENGINE_EVENT* p_evGenerateEvent(Engine& e, UCHAR array, UCHAR member, UCHAR disk, UCHAR type, USHORT ticks,
                                UCHAR controller);
// The array's registered chore event: null when it has none, or only the
// marker of a conversion to resume.
ENGINE_EVENT* liveMaintenanceEvent(Engine& e, UCHAR array);

// Puts the event into its controller's list; null does nothing.
void SubmitEvent(Engine& e, ENGINE_EVENT* event);
// Takes the event off its controller's list.
void blRemoveEvent(Engine& e, ENGINE_EVENT* event);
// Frees the event. TRUE.
BOOLEAN blEventReturn(Engine& e, ENGINE_EVENT* event);

// The engine's second tick (event type 6): the chore scan, stalled channels and parked requests.
BOOLEAN blSecTick(Engine& e, ENGINE_EVENT* event);
// Starts the first waiting task of each idle channel of the controller.
void CheckForStuckedDtask1(Engine& e, UCHAR controller);

}  // namespace kalvport
