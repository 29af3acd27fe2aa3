// The request core's write access to its sub-record of each adapter's record
// (adapter_state.h): the engine started, the drain, the rebuild rate's count
// and the compare record. Only requests/ includes it, and tests and test
// rigs that arrange state (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The adapter's request-core record, to be changed.
inline AdapterRequests& editRequests(Engine& e, UCHAR adapter) { return e.adapters_[adapter].requests; }

}  // namespace kalvport
