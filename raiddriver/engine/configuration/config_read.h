// The start read of the configuration blocks: at initialisation, the block
// of every present disk of an adapter is read, checked and registered, and
// the array table is rebuilt from the definitions found (a step program of
// an internal request; the requests that need the configuration wait until
// it ends).
//
// A block that is not ours, or a definition that the engine cannot map (a member count outside
// 1-8, a position past it, an unknown mode, a width that does not fit the mode, a block outside
// 4-128 sectors or not a power of two, a capacity the members cannot hold: a span's, its members
// together), makes no array and leaves its disk free. Of two copies of one array the higher
// generation wins; a disk joins the definition registered for its array only when that one fits it
// too. A disk is registered under the identity serial its block carries (the one the configuration
// write checks); a disk that is not under rebuild has no rebuild watermark, and a mirror's half
// whose disk is under rebuild is a member under rebuild, whatever the definition says. A member
// whose disk was not found names no disk (index 16) in the array table, never the disk 0 its
// stored form holds; one lost while the driver runs keeps its disk's index, whose entry says where
// it was.
//
// Where this differs from the engine's first design: a valid block whose definition the engine
// cannot map or that does not fit the disk, or a disk that the copy already registered for its
// array does not fit, registers as a free disk, where the first design took every valid block's
// definition; the disk's entry takes the identity serial of the block's first sector rather than
// the record's copy, keeps its stored watermark only while the disk is under rebuild, and holds no
// more usable sectors than the disk's geometry leaves; a mirror's half under rebuild is marked a
// member under rebuild; a disk a conversion added registers as its array's, at its place past the
// members; a member whose disk is not found names no disk (16), where the first design left the
// stored 0, another disk's index, in the table (TranslateLUN_ToArray); and a disk whose geometry
// leaves no place for a block is a free disk without one, never read there.
#pragma once

#include "raiddriver/engine/base/engine.h"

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
