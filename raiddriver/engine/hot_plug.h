// Disks that come and go: the controller layer's report of a drive change,
// and the adapter extension's device records kept for the management program.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present);
// The adapter extension's device record of (channel, device), present or not.
void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached);

}  // namespace kalvport
