// The start read of the configuration blocks: at initialisation, the block
// of every present disk of an adapter is read, checked and registered, and
// the array table is rebuilt from the definitions found (a step program of
// an internal request; the requests that need the configuration wait until
// it ends).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// Starts the read of the adapter's blocks.
void InitConfigData(Engine& e, UCHAR adapter);
// Checks the block just read for the disk at (channel, device) and
// registers the disk. FALSE (the loop goes on with the next disk).
BOOLEAN blRegisterDisk(Engine& e, SEQ_STEP* step);

// The registration of one disk from its block (`readOk` FALSE: the read
// failed), as blRegisterDisk does it.
void registerDiskFromBlock(Engine& e, UCHAR adapter, UCHAR channel, UCHAR device, PUCHAR block, bool readOk);

// Whether a stored definition (LUN_DEF) describes a layout the engine can
// map: 1-8 members, mode 0, 1, 2, 4 or 8 with its width, a block of a power
// of two from 4 to 128 sectors, a capacity.
bool lunDefSound(const UCHAR* lun);
// Whether a disk with this stored entry can be that definition's member: a
// position below the member count, and the array's share of each member
// (or, in a span, the disk's own usable sectors) within the disk's
// `reserved` usable sectors.
bool memberFits(const UCHAR* lun, const UCHAR* diskEntry, ULONG reserved);

}  // namespace kalvport
