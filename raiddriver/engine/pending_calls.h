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
void EndInternalRequest(Engine& e, REQ* request);
BOOLEAN Need_Rebuild(Engine& e);
void InitRAID5Disk(Engine& e, UCHAR array);

// Sets every hook to its interim behaviour.
void installInterimParts(Engine& e);

}  // namespace kalvport
