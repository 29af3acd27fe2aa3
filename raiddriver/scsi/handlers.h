// The SCSI command emulation: each array a direct-access target. Every
// handler takes the request, fills in its status and data or builds its
// step program, and never waits (but for the polled IDENTIFY of INQUIRY's
// member page and the reserved-area access of mode page 0x21).
#pragma once

#include "raiddriver/engine/base/engine.h"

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

// The vendor requests of the configuration block (E0 00-03) and the
// controller's SMART status (E1 02).
void ReportDevice(Engine& e, REQ* r);
void SaveConfig(Engine& e, REQ* r);
void ReadPhysical(Engine& e, REQ* r);
void WritePhysical(Engine& e, REQ* r);
void CGetSmartStatus(Engine& e, REQ* r);

// The handler tables: SCSI_Request by operation code, ArrayRequest and
// ControllerRequest by sub-code.
void installSCSIHandlers(Engine& e);

// A channel of a controller that was found, device 0 or 1: the disk
// positions a request may name.
bool validSmartTarget(Engine& e, UCHAR channel, UCHAR device);

// The bytes of a reply the request can take: no more than the CDB's
// allocation length and the request's buffer.
ULONG replyRoom(const REQ* r, ULONG allocation);

}  // namespace kalvport
