// Address translation: host addresses of the machine's memory to physical
// ones through the port driver, and physical addresses inside the engine
// buffer back to host ones.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// "Virtual to physical": the physical address of a host address, and the contiguous bytes there.
ULONG wV2P(Engine& e, PVOID address, ULONG* length = nullptr);
// An address inside the engine buffer; null for any other.
PUCHAR p_P2V(Engine& e, ULONG physical);
// One {physical address, length} descriptor of a buffer; 1.
ULONG PBM_V2P(Engine& e, PVOID address, ULONG length, PUCHAR descriptor);

}  // namespace kalvport
