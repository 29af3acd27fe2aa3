// Disks that come and go: the controller layer's report of a drive change,
// kept in the adapter extension's device records for the management program
// (SetInfoToCorvel, channel_services.h).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present);
// The timer's look at the adapter's drives: the changes held back until the
// system's first request completed, then the parallel channels' positions.
void CheckDriveChanges(Engine& e, UCHAR adapter);

}  // namespace kalvport
