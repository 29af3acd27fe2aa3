// The chore scan's write access to its sub-record of each adapter's record
// (adapter_state.h): the chore bits, the repeated write's mark and the timed
// events. Only chores/ includes it, and tests and test rigs that arrange
// state (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The adapter's chore record, to be changed.
inline AdapterChores& editAdapterChores(Engine& e, UCHAR adapter) { return e.adapters_[adapter].chores; }

}  // namespace kalvport
