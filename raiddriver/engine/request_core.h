// The request core as far as the adapter layer needs it: the request slots,
// the conversion of a request block, the completion to the operating
// system, the end of parked requests after a reset, and the start of an
// adapter's engine. Its engine entry (SubmitRAID) is the request core's own.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

// Takes a free request slot for the request; FALSE when none is free.
BOOLEAN blFindResource(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT* slot);
// Converts and submits; returns the request's SRB status.
UCHAR RaidSendCommand(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT slot);
void ConvertRaidREQ(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, REQ* request);
// Completion to the operating system of a request in a slot.
void RAID_Return(Engine& e, REQ* request);
// Ends every parked request of the adapter after a reset.
void ClearReq(Engine& e, UCHAR adapter);
// Starts the engine of an adapter over its two pools. Always FALSE.
BOOLEAN bInitRAID(Engine& e, UCHAR mode, ULONG physicalPool, PUCHAR virtualPool, ULONG physicalSize,
                  ULONG virtualSize, UCHAR adapter);
// Slots in use on the adapter.
ULONG& slotsInUse(Engine& e, UCHAR adapter);

// The engine entry until the request core is built: what an engine with
// no array defined answers. INQUIRY to target 0 of the first adapter is the
// pseudo device's; every other request ends with selection time-out.
void interimSubmitRAID(Engine& e, REQ* request);

}  // namespace kalvport
