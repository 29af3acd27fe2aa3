// The rebuilding of a member's old data that a degraded parity write needs
// as an XOR source and cannot read: the missing member's, or that of the
// member the failure handling forced for writing after a read of it failed.
// The sectors are the XOR of the same member sectors of every other member
// (data and parity alike), read into the auxiliary buffer through one of
// the work's two auxiliary read maps.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

struct AUX_DESC;

// Makes `step` (the one after it when it is the request's first step and
// that holds the pass's reads) read `sectors` at member sector `lba` of
// every other member into the auxiliary buffer, the next step the XOR of
// them into the piece `prd` describes (blXORReadprd), and, for a forced
// member, the step after that the write of the rebuilt sectors back to it
// (and the request forgets the forced members). Returns the step after the
// ones it built; null when no auxiliary buffer or task is free.
SEQ_STEP* GetXorData(Engine& e, WORK_RECORD* work, REQ* request, SEQ_STEP* step, ULONG lba, USHORT sectors,
                     PUCHAR prd);
// "XOR the read PRDs": the XOR step of the reconstruction's auxiliary read map.
// The reconstruction's XOR step (a call-and-stop routine): the map's lists
// of the other members in member order are its sources, the rebuilt
// member's its destination, over the map's sectors. Ends the request busy
// when no XOR record is free. TRUE.
BOOLEAN blXORReadprd(Engine& e, SEQ_STEP* step);
// Copies a PRD list up to and including its last entry into the
// descriptor's list.
void PushXorST(AUX_DESC* descriptor, const UCHAR* prd);

}  // namespace kalvport
