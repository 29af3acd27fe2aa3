// The chore scan, which turns the pending chore bits into actions (disk
// losses and returns, the configuration write, the evaluation of the arrays
// once the configuration is read, the rebuild search), the evaluation of
// every array's state from its members, and the recovery decision of the
// configuration read and write.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// For a request: 1 when the scan has taken it over (parked until the
// configuration is read or written), 0 when the caller serves it. For a
// controller: 1.
UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* request);
UCHAR blGetSomebodyElseToDoIt(Engine& e, UCHAR adapter);
// Every array's (selector 0) or conversion target's (1) state from its
// members: healthy, degraded (a loss the layout survives) or offline.
void SetARY_Status(Engine& e, UCHAR selector);

// The recovery decision for a failed task of the configuration read or
// write: a task on a present disk is tried twice more, then the disk is
// given up and the program goes on past the step (its failed mark stays
// for the next step to see); an absent disk is passed over at once.
UCHAR configurationRecovery(Engine& e, SEQ_STEP* step);

}  // namespace kalvport
