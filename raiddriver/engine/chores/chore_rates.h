// The rates of the chores, set by driver entry and the console and kept in
// the chores' record (ChoreState).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

BOOLEAN SetRebuildRate(Engine& e, ULONG rate);  // FALSE above 2
ULONG GetRebuildRate(Engine& e);
// Stored and reported only; any byte is taken.
BOOLEAN SetSyncRate(Engine& e, UCHAR rate);
ULONG GetSyncRate(Engine& e);
BOOLEAN SetExpConvRate(Engine& e, UCHAR rate);
ULONG GetExpConvRate(Engine& e);

}  // namespace kalvport
