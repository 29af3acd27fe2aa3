// The values driver entry hands to the engine (the chores' rates are
// chores/chore_rates.h).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

void SetThreadNumber(Engine& e, ULONG threads);  // at most the slots the device extension holds
// "Set adapter number" (the spelling is the system's): the controllers driver entry counted.
void SetAadpterNum(Engine& e, UCHAR count);
// The pseudo array: while no array is ready, target 0 answers INQUIRY as a pseudo device.
void SetPseudoAry(Engine& e, UCHAR on);
void SetHotSpareStatus(Engine& e, UCHAR disabled);
// "Hot-spare status" (the name's spelling is the system's): the switch SetHotSpareStatus set.
// Non-zero: no rebuild starts on its own.
UCHAR GetHotSpareStaus(Engine& e);

}  // namespace kalvport
