// The pools' and queues' write access to the engine's pools (engine_pools.h).
// Only base/pools.cpp and base/queues.cpp include it, and tests and test
// rigs that arrange state (Layers.EditHeadersStayWithTheirOwners checks it).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The engine's pools, to be changed.
inline EnginePools& editPools(Engine& e) { return e.pools_; }

}  // namespace kalvport
