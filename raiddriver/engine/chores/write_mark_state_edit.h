// Write access to the write marks and the resynchronisation (Engine::writeMarks is a const
// view for every subject). Only chores/' own sources include this header.
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline WriteMarkState& editWriteMarks(Engine& e) { return e.writeMarks_; }

}  // namespace kalvport
