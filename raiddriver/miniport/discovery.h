// Driver entry and controller discovery: counting the controllers on the
// PCI bus, the host-bridge check, registration with the port driver, and
// the find-adapter entry that accepts up to two controllers, maps their
// access ranges and takes the engine's memory.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

NTSTATUS DriverEntry(Engine& e, PVOID driverObject, PVOID registryPath);

// Controllers of the family on buses 0-15, read through configuration
// mechanism 1 directly.
ULONG GetNumberOFKalvarix(Engine& e);
// TRUE when a host bridge of vendor 0x10DE sits on buses 0-15.
BOOLEAN FindnVIDIANForceChipSet(Engine& e);

ULONG RaidFindPCIController(Engine& e, PVOID deviceExtension, PVOID hwContext, PVOID busInformation,
                            PCHAR argumentString, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again);
// The legacy scan, which goes on where the previous call stopped.
BOOLEAN FindTessariController(Engine& e, HW_DEVICE_EXTENSION* ext, PPORT_CONFIGURATION_INFORMATION config,
                              UCHAR number, ULONG* interruptLine);
// The slot the port driver named.
BOOLEAN PnPFindTessariController(Engine& e, HW_DEVICE_EXTENSION* ext, ULONG bus, ULONG slot, UCHAR number);

}  // namespace kalvport
