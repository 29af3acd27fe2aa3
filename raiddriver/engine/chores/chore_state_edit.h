// Write access to the chores' record (Engine::chores is a const view for every subject).
// Only chores/' own sources include this header; the other subjects change
// it through chores/'s routines (chore_control.h, chore_rates.h).
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline ChoreState& editChores(Engine& e) { return e.chores_; }

}  // namespace kalvport
