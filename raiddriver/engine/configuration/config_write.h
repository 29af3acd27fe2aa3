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
//
// Where this differs from the engine's first design: it raises the generation of its own adapter's
// changed arrays only and clears only their marks, where the first design raised and cleared all
// eight, the other adapter's too; a change made while it runs keeps its arrays marked and starts
// the next write as soon as this one ends; a member that no array lists is written as a free disk
// (the first design translated the array the lookup did not find); and a disk whose geometry leaves
// no place for a block is passed over, never written over its data.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// "Insert write-configuration sequence" (sq: a step program).
// Builds the write of the adapter's blocks on a new internal request, or on
// `request` when one is given; returns the program's last step (null when
// no request or event is free). The caller starts the program at the
// request's first step.
SEQ_STEP* p_sqInsertWriteConfigSeq(Engine& e, UCHAR adapter, REQ* request);
// A configuration read or write of the adapter ended: its start read counts as done, and none runs.
void configurationRequestDone(Engine& e, UCHAR adapter);

}  // namespace kalvport
