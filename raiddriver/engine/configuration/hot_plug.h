// Disks that come and go: the controller layer's report of a drive change,
// and the adapter extension's device records kept for the management program.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present);
// The timer's look at the adapter's drives: the changes held back until the
// system's first request completed, then the parallel channels' positions.
void CheckDriveChanges(Engine& e, UCHAR adapter);
// "Set info to Corvel": the management program's copy of a device (its record here) kept current.
// The adapter extension's device record of (channel, device), present or not.
void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached);

}  // namespace kalvport
