// One step of a request's step program (the request's step area holds them
// one after another; the next step is the record that follows).
#pragma once

#include <cstdint>

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct DISK_TASK;
struct Engine;
struct REQ;
struct SEQ_STEP;
struct XOR_REQUEST;

// The routine of a call step: with the step's argument (type 10) or with the
// step itself (types 11, 15 and 18). TRUE continues at the next step, FALSE
// at the link.
using ArgumentRoutine = BOOLEAN (*)(Engine& e, std::uintptr_t argument);
using StepRoutine = BOOLEAN (*)(Engine& e, SEQ_STEP* step);

struct SEQ_STEP {
  SEQ_STEP* link;        // target of the jump steps
  UCHAR flags;           // bit 7 a task failed; compare steps: bit 0 compare, bit 1 equal, bit 2 different
  UCHAR type;
  UCHAR count;           // dispatch: tasks outstanding; count-up: the limit
  UCHAR marker;          // 0x5A
  UCHAR reruns;          // how often a failed dispatch has been run again
  PVOID target;          // the task list, variable or event the step works on; type 2: the result value
  std::uintptr_t argument;  // usually the owning request; a value for the store steps
  ArgumentRoutine call;  // type 10
  StepRoutine routine;   // types 11, 15, 18
  UCHAR* resultFlags;    // type 2: the flags byte of the record that learns of a failure
  DISK_TASK* task;       // the one task a disk-access step re-aims each time it runs
  XOR_REQUEST* record;   // the compare or XOR record a step has submitted
};

inline constexpr UCHAR kStepFailed = 0x80;
inline constexpr UCHAR kStepCompare = 0x01;
inline constexpr UCHAR kStepEqual = 0x02;
inline constexpr UCHAR kStepDifferent = 0x04;
inline constexpr UCHAR kStepPolled = 0x40;  // a polled disk access: its caller judges a failure
inline constexpr UCHAR kStepMarker = 0x5A;

// Step types.
inline constexpr UCHAR kStepDispatch = 0;
inline constexpr UCHAR kStepComplete = 1;
inline constexpr UCHAR kStepCompleteWithResult = 2;
inline constexpr UCHAR kStepChorePassDone = 3;
inline constexpr UCHAR kStepReleaseParked = 4;
inline constexpr UCHAR kStepReleaseInternal = 5;
inline constexpr UCHAR kStepNoOperation = 6;
inline constexpr UCHAR kStepAdd = 7;
inline constexpr UCHAR kStepStore = 8;
inline constexpr UCHAR kStepStoreByte = 9;
inline constexpr UCHAR kStepCall = 10;
inline constexpr UCHAR kStepCallWithStep = 11;
inline constexpr UCHAR kStepCountUp = 12;
inline constexpr UCHAR kStepJump = 13;
inline constexpr UCHAR kStepStop = 14;
inline constexpr UCHAR kStepCallAndStop = 15;
inline constexpr UCHAR kStepChorePassFast = 16;
inline constexpr UCHAR kStepRunChore = 17;
inline constexpr UCHAR kStepCallAndStop2 = 18;

// The request a step belongs to (its argument).
inline REQ* requestOf(const SEQ_STEP* step) { return reinterpret_cast<REQ*>(step->argument); }

}  // namespace kalvport
