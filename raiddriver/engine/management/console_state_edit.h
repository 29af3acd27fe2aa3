// Write access to the management console's record (Engine::console is a const view for
// every subject). Only the management interface's own sources include this
// header: management/ and miniport/management.cpp.
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline ConsoleState& editConsole(Engine& e) { return e.console_; }

}  // namespace kalvport
