// The routines of the later layers under their own names; each calls the
// engine's hook (pending_parts.h).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

void EndInternalRequest(Engine& e, REQ* request);

// Sets every hook to its interim behaviour.
void installInterimParts(Engine& e);

}  // namespace kalvport
