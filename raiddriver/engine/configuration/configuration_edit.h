// The configuration's write access to its sub-record of each adapter's
// record (adapter_state.h): the start read's state and its LUN table. Only
// configuration/ includes it, and tests and test rigs that arrange state
// (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The adapter's configuration record, to be changed.
inline AdapterConfiguration& editConfiguration(Engine& e, UCHAR adapter) { return e.adapters_[adapter].configuration; }

}  // namespace kalvport
