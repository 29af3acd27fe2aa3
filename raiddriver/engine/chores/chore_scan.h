// The chore scan, which turns the pending chore bits into actions (disk
// losses and returns, the configuration write, the evaluation of the arrays
// once the configuration is read, the rebuild search), and the evaluation
// of every array's state from its members (SetARY_Status, whose work on the
// tables is configuration's evaluateArrays, member_states.h).
//
// Where this differs from the engine's first design: the evaluation once the configuration is read
// also takes up what a stop left (a conversion resumed from its record, an interrupted initial
// clear or check, the resynchronisation of an array whose writes were outstanding; maintenance.h,
// conversion.h, write_marks.h), and keeps offline a converting array whose target no record gave; a
// configuration write that finds no request free is asked for again; and one asked for while
// another runs goes out as soon as that one ends, rather than at a later scan.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The chore scan ("get somebody else to do it": the pending chore bits handed to their work).
// For a request: 1 when the scan has taken it over (parked until the
// configuration is read or written), 0 when the caller serves it. For a
// controller: 1.
UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* request);
UCHAR blGetSomebodyElseToDoIt(Engine& e, UCHAR adapter);
// Every array's (selector 0) or conversion target's (1) state from its
// members: healthy, degraded (a loss the layout survives) or offline.
void SetARY_Status(Engine& e, UCHAR selector);

// The adapter's configuration write, started now; while one runs (or the
// start read does), it is repeated when that one ends. Two writes of one
// adapter never overlap.
void writeConfigurationNow(Engine& e, UCHAR adapter);
// The end of the adapter's configuration write: a write asked for while it
// ran (a change it may have recorded on some of the disks only, at the
// generation it gave them all) goes out now, not at the next chore scan.
void configurationWriteEnded(Engine& e, UCHAR adapter);

// What other subjects ask of the chore scan, or mark in the adapter's chore
// bits (its chore record is the chore scan's own, adapter_state.h).
// A configuration write asked for: the next chore scan starts it.
void askConfigurationWrite(Engine& e, UCHAR adapter);
// A configuration write asked for while one runs: it goes out when that one ends.
void askConfigurationWriteAgain(Engine& e, UCHAR adapter);
// A rebuild search asked for: the next chore scan looks for a rebuild to start.
void askRebuildSearch(Engine& e, UCHAR adapter);
// Disk losses or returns wait for the chore scan.
void noteDiskChanges(Engine& e, UCHAR adapter);
// A newly attached disk waits for its block, written with the next configuration write.
void noteNewDisk(Engine& e, UCHAR adapter);
// The newly attached disks' blocks are written.
void newDisksWritten(Engine& e, UCHAR adapter);
// A configuration read starts: it runs, and the arrays are evaluated once it is done.
void configurationReadStarts(Engine& e, UCHAR adapter);
// A configuration write starts: it runs.
void configurationWriteStarts(Engine& e, UCHAR adapter);
// A configuration read or write ended: none runs.
void noConfigurationRequestRuns(Engine& e, UCHAR adapter);
// The adapter's engine starts: no chore bits, no timed events.
void forgetAdapterChores(Engine& e, UCHAR adapter);

}  // namespace kalvport
