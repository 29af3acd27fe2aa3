// The entry points as the port driver calls them: each reaches the current
// engine and the routine of its layer.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

ULONG RaidFindPCIController(PVOID deviceExtension, PVOID hwContext, PVOID busInformation, PCHAR argumentString,
                            PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again);
BOOLEAN RaidHwInitialize(PVOID deviceExtension);
BOOLEAN RaidStartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb);
BOOLEAN RaidInterrupt(PVOID deviceExtension);
BOOLEAN RaidResetController(PVOID deviceExtension, ULONG pathId);
BOOLEAN RaidAdapterState(PVOID deviceExtension, PVOID context, BOOLEAN saveState);

}  // namespace kalvport

// The miniport's one export.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PVOID DriverObject, PVOID RegistryPath);
