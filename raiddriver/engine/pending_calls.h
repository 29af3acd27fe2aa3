// The routines of the later layers under their own names; each calls the
// engine's hook (pending_parts.h).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

void SubmitRAID(Engine& e, REQ* request);
void PrepareSG(Engine& e, HW_DEVICE_EXTENSION* ext, REQ* request, PSCSI_REQUEST_BLOCK srb);
UCHAR AdapterofReq(Engine& e, REQ* request);
void ChannelReturn(Engine& e, DISK_TASK* task);
void ClearChannelQueue(Engine& e, UCHAR channel);
void ReleaseAllResources(Engine& e, REQ* request);
BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb);
void SRB_IO_CONTROL_Callback(Engine& e, REQ* request);
void CheckEnclosureStatus(Engine& e, UCHAR adapter);
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel);
void SetPercentEvent(Engine& e, UCHAR adapter);
void setArrayLed(Engine& e, UCHAR array);
ULONG GetArrayStatus(Engine& e, UCHAR array);
void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop);
BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event);
void ResetRaid(Engine& e, UCHAR adapter);
void blRemoveEvent(Engine& e, ENGINE_EVENT* event);
void XORReturn(Engine& e, SEQ_STEP* step);

// Sets every hook to its interim behaviour.
void installInterimParts(Engine& e);

}  // namespace kalvport
