/*
 * Binds the port driver's C-style callbacks, which carry untyped pointers, to the layer routines
 * that take an Engine and a typed extension. Each callback looks up the current engine at call
 * time and forwards its arguments and result unchanged, so no state is kept here.
 */
#include "raiddriver/miniport/entry_points.h"

#include "raiddriver/miniport/adapter_layer.h"
#include "raiddriver/miniport/discovery.h"

namespace kalvport {

namespace {
HW_DEVICE_EXTENSION* ext(PVOID p) { return static_cast<HW_DEVICE_EXTENSION*>(p); }
}  // namespace

ULONG RaidFindPCIController(PVOID deviceExtension, PVOID hwContext, PVOID busInformation, PCHAR argumentString,
                            PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
  return RaidFindPCIController(currentEngine(), deviceExtension, hwContext, busInformation, argumentString, config,
                               again);
}
BOOLEAN RaidHwInitialize(PVOID p) { return RaidHwInitialize(currentEngine(), ext(p)); }
BOOLEAN RaidStartIo(PVOID p, PSCSI_REQUEST_BLOCK srb) { return RaidStartIo(currentEngine(), ext(p), srb); }
BOOLEAN RaidInterrupt(PVOID p) { return RaidInterrupt(currentEngine(), ext(p)); }
BOOLEAN RaidResetController(PVOID p, ULONG pathId) { return RaidResetController(currentEngine(), ext(p), pathId); }
BOOLEAN RaidAdapterState(PVOID p, PVOID context, BOOLEAN save) {
  return RaidAdapterState(currentEngine(), ext(p), context, save);
}

}  // namespace kalvport

// Starts from freshEngine, where the callbacks above use currentEngine, so loading does not go
// through the lookup they share.
extern "C" NTSTATUS DriverEntry(PVOID DriverObject, PVOID RegistryPath) {
  return kalvport::DriverEntry(kalvport::freshEngine(), DriverObject, RegistryPath);
}
