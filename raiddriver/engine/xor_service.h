// The compare and XOR services the engine's steps call: done by the processor
// over the PRD lists' bytes (no XOR packet is ever queued to the chip), each
// continuing its step as the XOR engine's completion would.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// Compares the record's first two PRD lists, whole, and continues the
// owning step with bit 1 (equal) or bit 2 (different) of its flags.
void SubmitXOR(Engine& e, XOR_REQUEST* record);
// Computes destination = XOR of the sources over the lists' length (the
// last list named is the destination), then continues the owning step.
void SubmitXORCompute(Engine& e, XOR_REQUEST* record);

}  // namespace kalvport
