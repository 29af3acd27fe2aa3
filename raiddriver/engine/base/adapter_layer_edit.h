// Write access to the adapter layer's record (Engine::adapterLayer is a const view for
// every subject). Only the adapter layer's own sources include this header:
// miniport/adapter_layer.cpp, the engine's adapter/ room, the drive changes
// of configuration/hot_plug.cpp and the address translation of
// base/addresses.cpp.
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline AdapterLayerState& editAdapterLayer(Engine& e) { return e.adapterLayer_; }

}  // namespace kalvport
