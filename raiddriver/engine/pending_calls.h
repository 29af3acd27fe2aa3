// The routines of the later layers under their own names; each calls the
// engine's hook (pending_parts.h).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb);
void SRB_IO_CONTROL_Callback(Engine& e, REQ* request);
void CheckEnclosureStatus(Engine& e, UCHAR adapter);
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel);
void SetPercentEvent(Engine& e, UCHAR adapter);
void setArrayLed(Engine& e, UCHAR array);
void InformAryDiskStatusChange(Engine& e, UCHAR adapter);
ULONG GetArrayStatus(Engine& e, UCHAR array);
void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop);
BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event);
void ResetRaid(Engine& e, UCHAR adapter);
ULONG GetPercentageForSync(Engine& e, UCHAR array);
UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* step);
void SetDown(Engine& e, DISK_TASK* task, REQ* request);
BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* request, DISK_TASK* task);
void EndInternalRequest(Engine& e, REQ* request);
BOOLEAN blXORprd(Engine& e, SEQ_STEP* step);
BOOLEAN Need_Rebuild(Engine& e);

// Sets every hook to its interim behaviour.
void installInterimParts(Engine& e);

}  // namespace kalvport
