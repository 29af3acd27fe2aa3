// The SCSI port driver's services as a miniport of this machine sees them:
// our own declarations of the types, constants and routines a miniport
// uses, written from what the driver needs. The port driver itself is
// PortDriver (port_driver.h); every routine here reaches the one that is
// running in the process.
//
// Pointers are native (this is a 64-bit build). Addresses that the hardware
// or the system hands out as 32-bit values (physical addresses, the linear
// address of a mapped register window, I/O ports) travel as such numbers,
// or as pointer-sized tokens that only the port driver turns back into
// something; a miniport never dereferences them.
#pragma once

#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using BOOLEAN = std::uint8_t;
using CCHAR = char;
using PVOID = void*;
using PCHAR = char*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PBOOLEAN = BOOLEAN*;
using NTSTATUS = LONG;
using HANDLE = void*;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using SCSI_PHYSICAL_ADDRESS = LARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = NTSTATUS(0xC000000E);
inline constexpr NTSTATUS STATUS_REVISION_MISMATCH = NTSTATUS(0xC0000059);

// Buses and interrupts.
enum INTERFACE_TYPE : LONG { Internal = 0, Isa = 1, Eisa = 2, MicroChannel = 3, TurboChannel = 4, PCIBus = 5 };
enum BUS_DATA_TYPE : LONG { PCIConfiguration = 4 };
enum KINTERRUPT_MODE : LONG { LevelSensitive = 0, Latched = 1 };

// The slot number of a PCI function: device in bits 0-4, function in 5-7.
inline constexpr ULONG pciSlotNumber(ULONG device, ULONG function) { return (device & 0x1F) | (function & 7) << 5; }

struct ACCESS_RANGE {
  SCSI_PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  BOOLEAN RangeInMemory;
};
using PACCESS_RANGE = ACCESS_RANGE*;

struct PORT_CONFIGURATION_INFORMATION {
  ULONG Length;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG MaximumTransferLength;
  ULONG NumberOfPhysicalBreaks;
  ULONG DmaChannel;
  ULONG DmaPort;
  ULONG AlignmentMask;
  ULONG NumberOfAccessRanges;
  ACCESS_RANGE* AccessRanges;  // NumberOfAccessRanges entries, owned by the port driver
  PVOID Reserved;
  UCHAR NumberOfBuses;
  CCHAR InitiatorBusId[8];
  BOOLEAN ScatterGather;
  BOOLEAN Master;
  BOOLEAN CachesData;
  BOOLEAN AdapterScansDown;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN DemandMode;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  BOOLEAN RealModeInitialized;
  BOOLEAN BufferAccessScsiPortControlled;
  UCHAR MaximumNumberOfTargets;
  ULONG SlotNumber;
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION*;

// Request blocks.
inline constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
inline constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
inline constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
inline constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
inline constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;

inline constexpr UCHAR SRB_STATUS_PENDING = 0x00;
inline constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
inline constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
inline constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
inline constexpr UCHAR SRB_STATUS_ERROR = 0x04;
inline constexpr UCHAR SRB_STATUS_BUSY = 0x05;
inline constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
inline constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
inline constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
inline constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
inline constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
inline constexpr UCHAR SRB_STATUS_INVALID_LUN = 0x20;
inline constexpr UCHAR SRB_STATUS_INVALID_TARGET_ID = 0x22;
inline constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;

inline constexpr ULONG SRB_FLAGS_DATA_IN = 0x40;
inline constexpr ULONG SRB_FLAGS_DATA_OUT = 0x80;

inline constexpr UCHAR SCSISTAT_GOOD = 0x00;
inline constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;
inline constexpr UCHAR SCSISTAT_BUSY = 0x08;
inline constexpr UCHAR SCSISTAT_COMMAND_TERMINATED = 0x22;

struct SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  SCSI_REQUEST_BLOCK* NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  ULONG QueueSortKey;
  UCHAR Cdb[16];
};
using PSCSI_REQUEST_BLOCK = SCSI_REQUEST_BLOCK*;

// Find-adapter answers.
inline constexpr ULONG SP_RETURN_NOT_FOUND = 0;
inline constexpr ULONG SP_RETURN_FOUND = 1;
inline constexpr ULONG SP_RETURN_ERROR = 2;
inline constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// Error log codes.
inline constexpr ULONG SP_INTERNAL_ADAPTER_ERROR = 6;

enum SCSI_NOTIFICATION_TYPE : LONG {
  RequestComplete = 0,
  NextRequest = 1,
  NextLuRequest = 2,
  ResetDetected = 3,
  RequestTimerCall = 6,
};

// The miniport's entry points.
using PHW_INITIALIZE = BOOLEAN (*)(PVOID DeviceExtension);
using PHW_STARTIO = BOOLEAN (*)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
using PHW_INTERRUPT = BOOLEAN (*)(PVOID DeviceExtension);
using PHW_TIMER = void (*)(PVOID DeviceExtension);
using PHW_DMA_STARTED = void (*)(PVOID DeviceExtension);
using PHW_FIND_ADAPTER = ULONG (*)(PVOID DeviceExtension, PVOID HwContext, PVOID BusInformation, PCHAR ArgumentString,
                                   PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again);
using PHW_RESET_BUS = BOOLEAN (*)(PVOID DeviceExtension, ULONG PathId);
using PHW_ADAPTER_STATE = BOOLEAN (*)(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);

struct HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;  // the size of this record, checked by the port driver
  INTERFACE_TYPE AdapterInterfaceType;
  PHW_INITIALIZE HwInitialize;
  PHW_STARTIO HwStartIo;
  PHW_INTERRUPT HwInterrupt;
  PHW_FIND_ADAPTER HwFindAdapter;
  PHW_RESET_BUS HwResetBus;
  PHW_DMA_STARTED HwDmaStarted;
  PHW_ADAPTER_STATE HwAdapterState;
  ULONG DeviceExtensionSize;
  ULONG SpecificLuExtensionSize;
  ULONG SrbExtensionSize;
  ULONG NumberOfAccessRanges;
  PVOID Reserved;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  USHORT VendorIdLength;
  PVOID VendorId;
  USHORT ReservedUshort;
  USHORT DeviceIdLength;
  PVOID DeviceId;
};
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA*;

// A miniport's DriverEntry.
using PDRIVER_ENTRY = NTSTATUS (*)(PVOID DriverObject, PVOID RegistryPath);

extern "C" {

ULONG ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                         PVOID HwContext);
ULONG ScsiPortGetBusData(PVOID DeviceExtension, ULONG BusDataType, ULONG SystemIoBusNumber, ULONG SlotNumber,
                         PVOID Buffer, ULONG Length);
SCSI_PHYSICAL_ADDRESS ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
// I/O ranges come back as their port number; a memory range as its physical
// base, unchanged, which the virtual-machine manager then maps.
PVOID ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType, ULONG SystemIoBusNumber,
                            SCSI_PHYSICAL_ADDRESS IoAddress, ULONG NumberOfBytes, BOOLEAN InIoSpace);
PVOID ScsiPortGetUncachedExtension(PVOID HwDeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                   ULONG NumberOfBytes);
// Any address of the machine's physical memory (uncached extensions of all
// adapters, contiguous allocations, request buffers), with or without a
// request block.
SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                 PVOID VirtualAddress, ULONG* Length);
// The reverse: the virtual address of a physical address in the machine's
// memory, or null.
PVOID ScsiPortGetVirtualAddress(PVOID HwDeviceExtension, SCSI_PHYSICAL_ADDRESS PhysicalAddress);
void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...);
void ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                      ULONG ErrorCode, ULONG UniqueId);
void ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length);
// Waits `Delay` microseconds of the machine's time: the clock moves on and
// the hardware works, but no interrupt or timer of the miniport runs.
void ScsiPortStallExecution(ULONG Delay);

ULONG ScsiPortReadPortUlong(PULONG Port);
void ScsiPortWritePortUlong(PULONG Port, ULONG Value);
UCHAR ScsiPortReadRegisterUchar(PUCHAR Register);
USHORT ScsiPortReadRegisterUshort(PUSHORT Register);
ULONG ScsiPortReadRegisterUlong(PULONG Register);
void ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value);
void ScsiPortWriteRegisterUshort(PUSHORT Register, USHORT Value);
void ScsiPortWriteRegisterUlong(PULONG Register, ULONG Value);

// For a miniport that must wait inside one of its own entry points for its
// hardware to finish (a synchronous disk access): services the adapter's
// interrupt once if its line is up and runs its timer if it is due, as
// nested interrupts and timer ticks would on the real system. TRUE when
// something ran. Does nothing when called from inside such a service.
BOOLEAN ScsiPortPollForCompletion(PVOID HwDeviceExtension);

// A control request's pointers name the memory of the program that sent
// it. These copy between that memory and the miniport's, after checking
// that every byte of [ClientAddress, ClientAddress + Length) lies in the
// sender's address space; FALSE (nothing copied) when one does not, or the
// request came from no program.
BOOLEAN ScsiPortCopyFromClient(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, ULONG ClientAddress, PVOID Destination,
                               ULONG Length);
BOOLEAN ScsiPortCopyToClient(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, ULONG ClientAddress, const void* Source,
                             ULONG Length);

}  // extern "C"
