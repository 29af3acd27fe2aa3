// The values driver entry hands to the engine, and the rebuild rate.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

void SetThreadNumber(Engine& e, ULONG threads);  // at most the slots the device extension holds
// "Set adapter number" (the spelling is the system's): the controllers driver entry counted.
void SetAadpterNum(Engine& e, UCHAR count);
// The pseudo array: while no array is ready, target 0 answers INQUIRY as a pseudo device.
void SetPseudoAry(Engine& e, UCHAR on);
void SetHotSpareStatus(Engine& e, UCHAR disabled);
BOOLEAN SetRebuildRate(Engine& e, ULONG rate);  // FALSE above 2
ULONG GetRebuildRate(Engine& e);
// Stored and reported only; any byte is taken.
BOOLEAN SetSyncRate(Engine& e, UCHAR rate);
ULONG GetSyncRate(Engine& e);
BOOLEAN SetExpConvRate(Engine& e, UCHAR rate);
ULONG GetExpConvRate(Engine& e);
// "Hot-spare status" (the name's spelling is the system's): the switch SetHotSpareStatus set.
// Non-zero: no rebuild starts on its own.
UCHAR GetHotSpareStaus(Engine& e);

}  // namespace kalvport
