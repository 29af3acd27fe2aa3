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

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The control codes of the interface (the header's ControlCode field);
// every other code is refused with SRB status 6.
enum class ControlCode : ULONG {
  InterfaceVersion = 1,
  DefinedArrays = 2,     // how many arrays are defined
  Controllers = 3,       // how many controllers were found
  ArrayTable = 4,
  AdapterExtension = 5,  // a controller's adapter extension
  DiskTable = 6,
  PresentDisks = 7,      // how many disks are present
  Check = 8,             // an array's check: start, pause, stop
  Rebuild = 9,           // an array's rebuild: start, pause, stop
  ArrayStatus = 10,      // the arrays' status entries
  NotificationFlags = 11,
  SetRebuildRate = 16,
  GetRebuildRate = 17,
  EventCount = 18,       // the console's events waiting
  ReadEvents = 19,       // the console's records
  SmartStatus = 20,      // a disk's SMART status
  Announce = 21,         // the sender's layouts, and the receiving chip
  GetSmartCheck = 22,
  SetSmartCheck = 23,
  Enclosures = 24,
  CreateArray = 25,
  DeleteArray = 26,
  SetSyncRate = 27,
  GetSyncRate = 28,
  Convert = 29,          // a conversion or expansion: start, pause, restart
  SetConversionRate = 30,
  GetConversionRate = 31,
  Nothing32 = 32,        // accepted; does nothing
  GetCacheMode = 33,
  SetHotSpare = 34,
  GetHotSpare = 35,
  GetWriteMode = 46,
  Nothing47 = 47,        // accepted; does nothing
  RenameArray = 48,
  ClearLog = 55,         // the engine's event logs (not the console's ring)
  RegisterEvent = 59,
  ForgetEvent = 60,
  Progress = 61,         // a chore's percent
  WriteCaches = 63,      // every disk's write cache on or off
  WriteBackManager = 66, // the write-back manager's, which is off
  GlobalWriteThrough = 67,
  EnclosureChannels = 68,  // how many channels have an enclosure
  FixedFour = 69,        // answers 4 at data byte 4
  RegisterDpc = 134,
  UnregisterDpc = 135,
};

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
