// Write access to driver entry's record (Engine::entry is a const view for every subject).
// Only driver entry's own sources include this header: miniport/discovery.cpp
// and the settings it hands on (base/engine_settings.cpp).
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline DriverEntryState& editEntry(Engine& e) { return e.entry_; }

}  // namespace kalvport
