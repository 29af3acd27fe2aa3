// The adapter layer's write access to its sub-records of each adapter's
// record (adapter_state.h): what discovery found, the timer pass's counters
// and the request records lent to the controller layer. Only the adapter
// layer includes it (engine/adapter/, miniport/discovery.cpp and
// miniport/adapter_layer.cpp), and tests and test rigs that arrange state
// (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// What discovery found and took for the adapter, to be changed.
inline AdapterFound& editFound(Engine& e, UCHAR adapter) { return e.adapters_[adapter].found; }
// The adapter's timer pass, to be changed.
inline AdapterTimerPass& editTimerPass(Engine& e, UCHAR adapter) { return e.adapters_[adapter].timerPass; }
// The adapter's request records for the controller layer, to be changed.
inline AdapterTaskRecords& editTaskRecords(Engine& e, UCHAR adapter) { return e.adapters_[adapter].taskRecords; }

}  // namespace kalvport
