// Disks attached and removed while the driver runs, as the controller layer
// reports them, and the reset of a controller's channels.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr UCHAR kDriveAttached = 1;
inline constexpr UCHAR kDriveRemoved = 2;

// Takes note of the disk at (channel, device): attached, it gets a disk
// entry as a free disk and its block is written; removed, it is marked
// lost (its array's chore control is reset and its chore stopped), its
// channel is reset and the chore scan turns the loss into the member's and
// array's new states. FALSE when a removal finds no disk.
BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event);
// A "spare block" is an unused disk table entry (blkDisk).
// The disk entry for a newly attached disk at (channel, device): the first
// absent entry, or a present one not in service of the same position; 16
// (the entry no lookup returns) when none is left.
UCHAR bFindSpareBlock(Engine& e, UCHAR channel, UCHAR device);
// Re-initialises the controller's four channels, ends what waits on them,
// and ends the controller's parked requests.
void ResetRaid(Engine& e, UCHAR adapter);

}  // namespace kalvport
