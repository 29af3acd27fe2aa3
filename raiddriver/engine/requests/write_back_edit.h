// Write access to the write-back manager's switches and its place in the engine
// (Engine::writeBack is a const view for every subject). Only
// requests/buffer_cache.cpp includes this header; driver entry turns the
// manager off through switchOff (buffer_cache.h).
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline WriteBackState& editWriteBack(Engine& e) { return e.writeBack_; }

}  // namespace kalvport
