// The port driver's and the kernel's routines as a miniport calls them:
// each reaches the port driver that runs in the process.
#include <cstdarg>
#include <cstring>

#include "platform/scsiport/kernel.h"
#include "platform/scsiport/miniport.h"
#include "platform/scsiport/port_driver.h"

using platform::scsiport::PortDriver;
using platform::scsiport::PortError;

extern "C" {
volatile KSYSTEM_TIME KeTickCount = {0, 0, 0};
}

namespace {

// Looks up the running port driver on each call, and throws with the routine's name if there is
// none, so no wrapper works on a null driver.
PortDriver& port(const char* routine) {
  PortDriver* p = PortDriver::current();
  if (!p) throw PortError(std::string(routine) + ": no port driver runs");
  return *p;
}

// Ends a variable argument list when the scope is left, by return or by exception. It holds a
// reference, so it must live in the function that called va_start and be destroyed before the list
// is.
class VaList {
 public:
  explicit VaList(va_list& ap) : ap_(ap) {}
  ~VaList() { va_end(ap_); }
  VaList(const VaList&) = delete;
  VaList& operator=(const VaList&) = delete;

 private:
  va_list& ap_;
};

}  // namespace

extern "C" {

ULONG ScsiPortInitialize(PVOID a1, PVOID a2, PHW_INITIALIZATION_DATA data, PVOID hwContext) {
  return port("ScsiPortInitialize").initialize(a1, a2, data, hwContext);
}

ULONG ScsiPortGetBusData(PVOID ext, ULONG type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  return port("ScsiPortGetBusData").getBusData(ext, type, bus, slot, buffer, length);
}

// Plain conversion that needs no port driver; the high part stays zero.
SCSI_PHYSICAL_ADDRESS ScsiPortConvertUlongToPhysicalAddress(ULONG address) {
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = address;
  return pa;
}

PVOID ScsiPortGetDeviceBase(PVOID ext, INTERFACE_TYPE busType, ULONG bus, SCSI_PHYSICAL_ADDRESS address, ULONG bytes,
                            BOOLEAN inIoSpace) {
  return port("ScsiPortGetDeviceBase").getDeviceBase(ext, busType, bus, address, bytes, inIoSpace);
}

PVOID ScsiPortGetUncachedExtension(PVOID ext, PPORT_CONFIGURATION_INFORMATION config, ULONG bytes) {
  return port("ScsiPortGetUncachedExtension").getUncachedExtension(ext, config, bytes);
}

SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID ext, PSCSI_REQUEST_BLOCK srb, PVOID va, ULONG* length) {
  return port("ScsiPortGetPhysicalAddress").getPhysicalAddress(ext, srb, va, length);
}

PVOID ScsiPortGetVirtualAddress(PVOID ext, SCSI_PHYSICAL_ADDRESS pa) {
  return port("ScsiPortGetVirtualAddress").getVirtualAddress(ext, pa);
}

// What follows ext depends on the type, so each case must read exactly the arguments its
// notification carries, in their order and with their promoted types.
void ScsiPortNotification(SCSI_NOTIFICATION_TYPE type, PVOID ext, ...) {
  PortDriver& p = port("ScsiPortNotification");
  va_list ap;
  va_start(ap, ext);
  // Declared right after va_start so that the returns below, and a throw from the port driver, all
  // end the list.
  VaList end(ap);
  switch (type) {
    case RequestComplete:
      p.requestComplete(ext, va_arg(ap, PSCSI_REQUEST_BLOCK));
      return;
    case NextRequest:
      p.nextRequest(ext);
      return;
    // The three values are read as int because small integers are promoted when passed through an
    // ellipsis.
    case NextLuRequest: {
      // The path, target and LUN follow; any of them opens the adapter.
      (void)va_arg(ap, int);
      (void)va_arg(ap, int);
      (void)va_arg(ap, int);
      p.nextRequest(ext);
      return;
    }
    case RequestTimerCall: {
      // Routine and delay are read in separate statements, since the order in which a call's
      // arguments are evaluated is not fixed and the two could be swapped.
      auto routine = va_arg(ap, PHW_TIMER);
      ULONG us = va_arg(ap, ULONG);
      p.requestTimer(ext, routine, us);
      return;
    }
    // Accepted without any action.
    case ResetDetected:
      return;
  }
  // Every case above returns, so only a type with no case gets here.
  throw PortError("ScsiPortNotification: unknown notification " + std::to_string(int(type)));
}

void ScsiPortLogError(PVOID ext, PSCSI_REQUEST_BLOCK, UCHAR, UCHAR, UCHAR, ULONG errorCode, ULONG uniqueId) {
  port("ScsiPortLogError").logError(ext, errorCode, uniqueId);
}

// The ranges may overlap, hence memmove. A zero length skips the call, which keeps null pointers
// out of it.
void ScsiPortMoveMemory(PVOID to, PVOID from, ULONG length) {
  if (length) std::memmove(to, from, length);
}

// Costs virtual time only; see PortDriver::stall.
void ScsiPortStallExecution(ULONG delay) { port("ScsiPortStallExecution").stall(delay); }

// The pointer carries a port number, not an address to dereference, so it goes on as an integer.
ULONG ScsiPortReadPortUlong(PULONG p) { return port("ScsiPortReadPortUlong").readPort(reinterpret_cast<std::uintptr_t>(p)); }
void ScsiPortWritePortUlong(PULONG p, ULONG v) {
  port("ScsiPortWritePortUlong").writePort(reinterpret_cast<std::uintptr_t>(p), v);
}

// Register pointers are likewise only numbers, which the port driver looks up in its mapped
// windows. The last argument is the access width in bytes, and the result is narrowed to match.
UCHAR ScsiPortReadRegisterUchar(PUCHAR r) {
  return UCHAR(port("ScsiPortReadRegisterUchar").readRegister(reinterpret_cast<std::uintptr_t>(r), 1));
}
USHORT ScsiPortReadRegisterUshort(PUSHORT r) {
  return USHORT(port("ScsiPortReadRegisterUshort").readRegister(reinterpret_cast<std::uintptr_t>(r), 2));
}
ULONG ScsiPortReadRegisterUlong(PULONG r) {
  return port("ScsiPortReadRegisterUlong").readRegister(reinterpret_cast<std::uintptr_t>(r), 4);
}
void ScsiPortWriteRegisterUchar(PUCHAR r, UCHAR v) {
  port("ScsiPortWriteRegisterUchar").writeRegister(reinterpret_cast<std::uintptr_t>(r), 1, v);
}
// The value widens to ULONG on the way, so the width argument alone tells the device how many
// bytes are written.
void ScsiPortWriteRegisterUshort(PUSHORT r, USHORT v) {
  port("ScsiPortWriteRegisterUshort").writeRegister(reinterpret_cast<std::uintptr_t>(r), 2, v);
}
void ScsiPortWriteRegisterUlong(PULONG r, ULONG v) {
  port("ScsiPortWriteRegisterUlong").writeRegister(reinterpret_cast<std::uintptr_t>(r), 4, v);
}

// May call back into the miniport's interrupt and timer routines before it returns.
BOOLEAN ScsiPortPollForCompletion(PVOID ext) { return port("ScsiPortPollForCompletion").pollForCompletion(ext); }

void KeQuerySystemTime(PLARGE_INTEGER t) { port("KeQuerySystemTime").querySystemTime(t); }

PVOID MmAllocateContiguousMemory(ULONG bytes, PHYSICAL_ADDRESS highest) {
  return port("MmAllocateContiguousMemory").allocateContiguous(bytes, highest);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID va) { return port("MmGetPhysicalAddress").physicalAddressOf(va); }

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID a1, PVOID a2) { return port("KeInsertQueueDpc").insertQueueDpc(dpc, a1, a2); }
BOOLEAN KeRemoveQueueDpc(PKDPC dpc) { return port("KeRemoveQueueDpc").removeQueueDpc(dpc); }
// The priority increment and the wait flag have no effect here.
LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) { return port("KeSetEvent").setEvent(event); }
void KeClearEvent(PKEVENT event) { port("KeClearEvent").clearEvent(event); }

// The access mask, the processor mode and the handle information are ignored; handle, type and
// destination decide the result.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ULONG, POBJECT_TYPE type, KPROCESSOR_MODE, PVOID* object, PVOID) {
  return port("ObReferenceObjectByHandle").referenceObjectByHandle(handle, type, object);
}
NTSTATUS ObReferenceObjectByPointer(PVOID object, ULONG, POBJECT_TYPE type, KPROCESSOR_MODE) {
  return port("ObReferenceObjectByPointer").referenceObjectByPointer(object, type);
}
void ObDereferenceObject(PVOID object) { port("ObDereferenceObject").dereferenceObject(object); }

// Unlike ScsiPortMoveMemory, the address is a number in the sending program's space, which the
// port driver resolves through the request.
BOOLEAN ScsiPortCopyFromClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, PVOID destination, ULONG length) {
  return port("ScsiPortCopyFromClient").copyFromClient(ext, srb, address, destination, length);
}
BOOLEAN ScsiPortCopyToClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, const void* source, ULONG length) {
  return port("ScsiPortCopyToClient").copyToClient(ext, srb, address, source, length);
}

// Takes no device extension, so the window belongs to the device and not to an adapter. Failure is
// 0xFFFFFFFF, not zero.
ULONG VMM_MapPhysToLinear(ULONG physical, ULONG length, ULONG flags) {
  return port("VMM_MapPhysToLinear").mapPhysToLinear(physical, length, flags);
}

}  // extern "C"
