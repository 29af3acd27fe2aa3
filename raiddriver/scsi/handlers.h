// The SCSI command emulation: each array a direct-access target. Every
// handler takes the request, fills in its status and data or builds its
// step program, and never waits (but for the polled IDENTIFY of INQUIRY's
// member page and the reserved-area access of mode page 0x21).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

void Inquiry(Engine& e, REQ* r);
void ReadCapacity(Engine& e, REQ* r);
void RequestSense(Engine& e, REQ* r);
void ModeSense6(Engine& e, REQ* r);
void ModeSense10(Engine& e, REQ* r);
void ModeSelect6(Engine& e, REQ* r);
void ModeSelect10(Engine& e, REQ* r);
void StartStopUnit(Engine& e, REQ* r);
void SynchronizeCache(Engine& e, REQ* r);
void Read6(Engine& e, REQ* r);
void Write6(Engine& e, REQ* r);
void Seek6(Engine& e, REQ* r);
void Read10(Engine& e, REQ* r);
void Write10(Engine& e, REQ* r);
void Seek10(Engine& e, REQ* r);
void Verify(Engine& e, REQ* r);
void WriteVerify(Engine& e, REQ* r);

// The handler tables: SCSI_Request by operation code, ArrayRequest and
// ControllerRequest by sub-code. The configuration block's vendor handlers
// (ReportDevice, SaveConfig, ReadPhysical, WritePhysical, CGetSmartStatus)
// answer an invalid field until they are built.
void installSCSIHandlers(Engine& e);

// The bytes of a reply the request can take: no more than the CDB's
// allocation length and the request's buffer.
ULONG replyRoom(const REQ* r, ULONG allocation);

}  // namespace kalvport
