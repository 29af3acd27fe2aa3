// The management console's write access to its sub-record of each adapter's
// record (adapter_state.h): the event ring and what it follows of the
// chores. Only management/ includes it, and tests and test rigs that arrange
// state (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The adapter's console record, to be changed.
inline AdapterConsole& editAdapterConsole(Engine& e, UCHAR adapter) { return e.adapters_[adapter].console; }

}  // namespace kalvport
