// The management interface: the control requests (SRB function 2, the
// SRB_IO_CONTROL header with the signature "KALVARIX") of the management
// program. Most are answered at once from the engine's tables; creating,
// deleting and renaming an array and reading a disk's SMART status go
// through the engine and complete after the work they queued.
//
// Anyone who can send such a request through the port can manage every
// array of the adapter (create, delete, rebuild onto any free disk, clear
// the event log, switch write caches): the interface has no other sender
// check, as the management program's design has it. Every field is read
// within the request's real buffer, and a pointer in an older layout is
// followed only into the sender's address space (ScsiPortCopyFromClient).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

enum class ControlOutcome {
  NotOurs,    // the signature is not the interface's: SRB status 6
  Completed,  // the SRB status is set; the caller completes the request
  Forwarded,  // the request holds a slot in the engine, whose return completes it
};

// Sets the request's SRB status: 1 done, 4 a request too short for its
// code or malformed, 5 no request slot, 6 not a code of the interface.
ControlOutcome SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb);

// The write-back manager's modes, which stay off in this configuration.
ULONG GetCacheMode(Engine& e);
ULONG GetWriteMode(Engine& e);

}  // namespace kalvport
