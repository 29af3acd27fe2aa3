// The configuration write: the block of every disk of an adapter that is in
// service is brought up to date with its disk entry and its array's
// definition (a step program of an internal request, or of the operating
// system's SAVE CONFIGURATION request, which completes when it ends).
//
// It is started by the chore scan after every change, or by the vendor request E0 01. Its requests
// carry CDB E0 01, so their tasks go first on their channels. It raises the generation of its own
// adapter's changed arrays only, rewrites sectors 1-3 of a block it has read (sector 0 never),
// never writes a block that is another disk's or not ours, and writes a disk whose array cannot be
// found as a free disk.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// "Insert write-configuration sequence" (sq: a step program).
// Builds the write of the adapter's blocks on a new internal request, or on
// `request` when one is given; returns the program's last step (null when
// no request or event is free). The caller starts the program at the
// request's first step.
SEQ_STEP* p_sqInsertWriteConfigSeq(Engine& e, UCHAR adapter, REQ* request);

}  // namespace kalvport
