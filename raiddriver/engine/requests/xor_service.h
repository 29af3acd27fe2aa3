// The compare and XOR services the engine's steps call: done by the processor
// over the PRD lists' bytes (no XOR packet is ever queued to the chip), each
// continuing its step as the XOR engine's completion would.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Compares the record's first two PRD lists, whole, and continues the
// owning step with bit 1 (equal) or bit 2 (different) of its flags.
void SubmitXOR(Engine& e, XOR_REQUEST* record);
// Computes destination = XOR of the sources (the lists before the first
// null, the last of them the destination) over the record's length, which
// every list must hold (0: the destination's whole list), sixteen bytes at
// a time; then continues the owning step through XORReturn. The XOR of the
// parity layouts, and of any chore that hands the XOR path a job.
void SubmitXORCompute(Engine& e, XOR_REQUEST* record);

// The XOR's lanes: the widest the processor has (thirty-two bytes where it
// has them), or sixteen bytes, which every x86-64 processor has (what a
// processor without the wide lanes runs; the tests run both).
enum class XorLanes { Widest, Sixteen };
void SetXorLanes(XorLanes lanes);

}  // namespace kalvport
