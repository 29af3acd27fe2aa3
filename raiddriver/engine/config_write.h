// The configuration write: the block of every disk of an adapter that is in
// service is brought up to date with its disk entry and its array's
// definition (a step program of an internal request, or of the operating
// system's SAVE CONFIGURATION request, which completes when it ends).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// Builds the write of the adapter's blocks on a new internal request, or on
// `request` when one is given; returns the program's last step (null when
// no request or event is free). The caller starts the program at the
// request's first step.
SEQ_STEP* p_sqInsertWriteConfigSeq(Engine& e, UCHAR adapter, REQ* request);

}  // namespace kalvport
