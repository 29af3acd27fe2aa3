// One step of a request's step program (the request's step area holds them
// one after another).
#pragma once

#include <cstdint>

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct XOR_REQUEST;

struct SEQ_STEP {
  SEQ_STEP* link;        // target of the jump steps
  UCHAR flags;           // bit 7 a task failed; compare steps: bit 0 compare, bit 1 equal, bit 2 different
  UCHAR type;
  UCHAR count;           // dispatch: tasks outstanding; count-up: the limit
  UCHAR marker;          // 0x5A
  PVOID target;          // the task list, variable, routine or event the step works on
  std::uintptr_t argument;  // usually the owning request; a value for the store steps
  XOR_REQUEST* record;   // the compare or XOR record a step has submitted
};

inline constexpr UCHAR kStepFailed = 0x80;
inline constexpr UCHAR kStepCompare = 0x01;
inline constexpr UCHAR kStepEqual = 0x02;
inline constexpr UCHAR kStepDifferent = 0x04;

}  // namespace kalvport
