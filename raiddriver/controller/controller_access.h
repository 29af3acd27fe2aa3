// The seam between the adapter layer's services and the controller access
// layer: the records both sides fill, the controller layer's entry points
// that the adapter layer and the engine call (ControllerAccess), and the
// services the controller layer calls back (ControllerServices).
//
// All of it runs in the port driver's serialised contexts. A request handed
// to CAM_SubmitATA completes exactly once, by its completion routine: later,
// from the interrupt handler, a time-out or a reset; or at once, inside the
// call, when it is a cache flush right after a flush of the same device that
// completed cleanly (nothing reaches the device) or an internal enclosure
// request that finds its channel idle.
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"
#include "raiddriver/byte_order.h"

namespace kalvport {

// CAM_GetInfo's answer. Only the memory size and the channel count are read.
struct CAM_INFO {
  UCHAR VersionMajor;  // 1
  UCHAR VersionMinor;  // 10
  UCHAR Reserved0;     // 0
  UCHAR Reserved1;     // 12
  USHORT Reserved2;    // 2
  USHORT DeviceId;     // the device ID of chip index 0x14
  ULONG MemorySize;    // controller memory per adapter: 12,500 bytes
  UCHAR Channels;      // channels per adapter: 4
  UCHAR Reserved3;     // 1
  UCHAR Reserved4;     // 0
  UCHAR Reserved5;     // 24
};

// What the find-adapter entry hands to CAM_Init for one adapter.
struct ADAPTER_INFO {
  UCHAR AdapterNumber;
  ULONG IoBase0;         // access range 0
  ULONG IoBase1;         // access range 1
  ULONG IoBase2;         // access range 2
  PUCHAR RegisterWindow;  // the linear address of the 4 KiB register window
  ULONG Bar4;
  ULONG Reserved;
  ULONG CamPhysical;     // the controller layer's memory: physical address,
  PVOID CamVirtual;      // its virtual address
  ULONG CamSize;         // and its size
};

// The controller layer's four time-outs of an adapter, in ticks of 55 ms.
struct CAM_TIMEOUTS {
  ULONG Time[4];
};
inline constexpr unsigned kAtaCommandTimeout = 0;
inline constexpr unsigned kAtapiCommandTimeout = 1;
inline constexpr unsigned kEnclosurePollPeriod = 2;
inline constexpr unsigned kXorTimeout = 3;

// One channel's layout, as CAM_EnumATAChannel copies it out.
struct CHNL_CONFIG {
  UCHAR Channel;  // 0xFF: the channel does not exist
  UCHAR Kind;     // 1 parallel ATA, 2 SATA
  UCHAR UdmaClass;
  UCHAR Cable;
};

// A channel's enclosure record (12 bytes, the controller layer's table).
struct BOX_CONFIG {
  UCHAR Channel;  // 0xFF: no enclosure; a serial-bus enclosure: its slot's channel (bits 0-3) and bay (4-7)
  UCHAR Kind;     // BOX_KIND_*
  USHORT Reserved0;
  UCHAR Flags;    // BOX_*
  UCHAR Bays;     // 1 or 4
  UCHAR Sensor6;  // a drive box: a temperature; a serial-bus enclosure: its sensor sets
  UCHAR Sensor7;  // a drive box: a fan; a serial-bus enclosure: its sensor sets; 0: no readings
  USHORT Reload;  // the reading countdown's reload value
  USHORT Reserved1;
};
static_assert(sizeof(BOX_CONFIG) == 12);
inline constexpr UCHAR kNoEnclosure = 0xFF;
// Kinds: not yet enumerated, the parallel-ATA drive box, and the serial-bus
// enclosures (single bay, four bays, each with or without a monitor chip).
inline constexpr UCHAR BOX_KIND_UNKNOWN = 0, BOX_KIND_DRIVE_BOX = 1, BOX_KIND_SINGLE = 2, BOX_KIND_FOUR = 4,
                       BOX_KIND_SINGLE_MONITOR = 8, BOX_KIND_FOUR_MONITOR = 16;
inline constexpr UCHAR BOX_KINDS_SERIAL_BUS = 0x1E, BOX_KINDS_SINGLE_BAY = 0x0A, BOX_KINDS_FOUR_BAYS = 0x14;
// Flags: a drive box's temperature (a serial-bus enclosure: its chip was
// found at enumeration); the drive-box capability (serial bus: set at
// enumeration); the monitor chip is usable; the drive box has the switched
// register state; four bays.
inline constexpr UCHAR BOX_TEMPERATURE = 0x01, BOX_CAPABILITY = 0x02, BOX_MONITOR = 0x04, BOX_SWITCHED = 0x20,
                       BOX_FOUR_BAYS = 0x80;

// A channel's enclosure status (36 bytes, little-endian), what
// CAM_Get_Enclosure_Status copies out.
namespace boxstatus {
inline constexpr ULONG kBytes = 36;
inline constexpr ULONG kReprobe = 0;    // byte: the drive must be probed again
inline constexpr ULONG kNoDrive = 1;    // byte: no drive in the bay, or the enclosure is off or gone
inline constexpr ULONG kCountdown = 4;  // 16-bit: the sensors are read when it reaches 0
inline constexpr ULONG temperature(unsigned i) { return 6 + 2 * i; }  // signed 16-bit half degrees, i 0-2
inline constexpr ULONG fan(unsigned i) { return 12 + 4 * i; }         // 32-bit rpm, i 0-2
inline constexpr ULONG kMillivolts3V3 = 24, kMillivolts5V = 28, kMillivolts12V = 32;  // 32-bit
static_assert(temperature(2) + 2 == fan(0) && fan(2) + 4 == kMillivolts3V3 && kMillivolts12V + 4 == kBytes);
inline SHORT temperatureOf(const UCHAR* status, unsigned i) { return SHORT(readLe16(status + temperature(i))); }
inline ULONG fanOf(const UCHAR* status, unsigned i) { return readLe32(status + fan(i)); }
}  // namespace boxstatus

// A device as the controller layer knows it. The adapter layer keeps copies.
struct DEV_INFO {
  UCHAR Channel;
  UCHAR Device;
  UCHAR Flags;
  UCHAR PioMode;
  UCHAR MwdmaMode;  // 0xFF: none
  UCHAR UdmaMode;   // 0xFF: none
  char Model[22];
  USHORT Cylinders;
  UCHAR Heads;
  UCHAR SectorsPerTrack;
  ULONG CapacityLow;
  ULONG CapacityHigh;
  BOX_CONFIG* Enclosure;  // null: none
  UCHAR Features;
  char Serial[21];
  char Firmware[9];
};
inline constexpr UCHAR DEV_PRESENT = 0x01;
inline constexpr UCHAR DEV_ATA = 0x02;
inline constexpr UCHAR DEV_ATAPI = 0x04;
inline constexpr UCHAR DEV_LBA48 = 0x10;
inline constexpr UCHAR DEV_ATA5 = 0x20;
inline constexpr UCHAR DEV_ATAPI_INTERRUPT = 0x40;

// A request to the controller layer. The record belongs to its caller; the
// controller layer writes only the status, the flags, the result fields and
// (when it adapts the command) the command.
struct TASK_QUE;
using TaskCompletion = void (*)(TASK_QUE* record);

struct TASK_QUE {
  TaskCompletion Completion;
  void* CompletionContext;  // what the completion routine works on
  UCHAR Channel;            // 0-7
  UCHAR Device;             // 0 or 1
  UCHAR Status;             // on completion (TQ_STATUS_*)
  UCHAR Flags;              // TQ_*
  UCHAR Error;              // on output: the error register
  UCHAR Features;
  USHORT Count;             // sectors; on output the register image
  ULONG LbaLow;             // LBA bits 0-31; on output the register image
  ULONG LbaHigh;            // LBA bits 32-47; on output the register image
  UCHAR Command;
  UCHAR StatusImage;        // on output: the status register
  UCHAR ListCount;          // entries of the list, 0 = none
  UCHAR SenseLength;
  ULONG PioByteCount;
  PVOID PioBuffer;
  PUCHAR List;              // in the engine's PRD_ENTRY format
  PUCHAR SenseBuffer;
  PVOID Owner;              // the adapter layer keeps its disk task here
};
// An ATAPI command packet lies in the twelve bytes from Error to LbaHigh.
static_assert(offsetof(TASK_QUE, LbaHigh) + 4 - offsetof(TASK_QUE, Error) == 12);

inline constexpr UCHAR TQ_ADAPTABLE = 0x01;
inline constexpr UCHAR TQ_DMA = 0x02;
inline constexpr UCHAR TQ_TO_MEMORY = 0x04;
inline constexpr UCHAR TQ_ATA = 0x08;
inline constexpr UCHAR TQ_PIO = 0x10;
inline constexpr UCHAR TQ_READ_REGISTERS = 0x20;
inline constexpr UCHAR TQ_SENSE_PENDING = 0x40;
inline constexpr UCHAR TQ_INTERNAL = 0x80;

inline constexpr UCHAR TQ_STATUS_FAILED = 0x01;
inline constexpr UCHAR TQ_STATUS_CUT_OFF = 0x02;
inline constexpr UCHAR TQ_STATUS_BUSY_OR_TIMEOUT = 0x04;
inline constexpr UCHAR TQ_STATUS_REGISTERS = 0x20;

// A routine of the controller layer that the adapter layer's timers call:
// a function and what it works on.
struct CamRoutine {
  void (*Function)(void* context) = nullptr;
  void* Context = nullptr;
  explicit operator bool() const { return Function != nullptr; }
  bool operator==(const CamRoutine&) const = default;
  void operator()() const { Function(Context); }
};

// The adapter layer's services the controller layer calls.
class ControllerServices {
 public:
  virtual ~ControllerServices() = default;
  // With ticks non-zero, arms one of the adapter's nine timers; with 0,
  // frees the timer holding the routine. Returns the routine.
  virtual CamRoutine camTimer(UCHAR adapter, ULONG ticks, CamRoutine routine) = 0;
  // A drive appeared (present 1) or vanished (0) on a channel.
  virtual void camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) = 0;
};

// The controller access layer's entry points. Bytes answer: 1 done, 0 not
// found or failed, 0xFF channel or enclosure absent.
class ControllerAccess {
 public:
  virtual ~ControllerAccess() = default;

  // The chip, its memory and its time-outs.
  virtual void CAM_GetInfo(CAM_INFO* info) = 0;
  virtual UCHAR CAM_Init(ADAPTER_INFO* info) = 0;
  virtual UCHAR CAM_ReInit(ADAPTER_INFO* info) = 0;
  virtual void CAM_DisableBMRLongBurst(UCHAR adapter) = 0;
  virtual void CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* timeouts) = 0;
  virtual void CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* timeouts) = 0;
  virtual UCHAR camReadRegByte(PUCHAR address) = 0;
  virtual void camWriteRegByte(PUCHAR address, UCHAR value) = 0;

  // Channels and devices.
  virtual UCHAR CAM_EnumATAChannel(CHNL_CONFIG* record) = 0;
  virtual UCHAR CAM_InitATAChannel(UCHAR channel) = 0;
  virtual UCHAR CAM_EnumATADevice(DEV_INFO* device) = 0;
  virtual UCHAR CAM_ResetATAChannel(UCHAR channel) = 0;
  // A parallel channel has no plug or unplug events: the adapter layer's
  // timer has its idle channels asked which device positions answer, and a
  // change is reported as a SATA port's event is.
  virtual void CAM_CheckParallelDevices(UCHAR adapter) { (void)adapter; }

  // The command path and the interrupt.
  virtual UCHAR CAM_SubmitATA(TASK_QUE* record) = 0;
  virtual UCHAR CAM_ISR(UCHAR adapterMask) = 0;

  // Enclosures and their LEDs.
  virtual UCHAR CAM_InitSATAEnclosure(UCHAR adapter) = 0;
  virtual UCHAR CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) = 0;
  virtual BOX_CONFIG* BOXConfig(UCHAR channel) = 0;  // the channel's record in the controller layer's table
  virtual void CAM_CtrlLED(UCHAR channel, const UCHAR request[3]) = 0;
  virtual void CAM_InitWithoutDiskSATAEnclosures(UCHAR adapter, const UCHAR request[3]) = 0;
  virtual void CAM_CloseSATAEnclosure(UCHAR adapter) = 0;
  // Copies the channel's enclosure status (boxstatus, 36 bytes) and answers
  // 1 for a channel with an enclosure that reports readings (a serial-bus
  // enclosure, or a drive box with the switched state); else 0.
  virtual UCHAR CAM_Get_Enclosure_Status(UCHAR channel, UCHAR* buffer36) = 0;

  // The controller's non-volatile store: `length` bytes at `offset` copied
  // to (write 0) or from (write 1) the physically contiguous memory at
  // `physical`; a write is durable when it returns. 1 done, 0 refused (no
  // store, a range outside it).
  virtual UCHAR CAM_NonVolatile(UCHAR adapter, UCHAR write, ULONG offset, ULONG physical, ULONG length) {
    (void)adapter, (void)write, (void)offset, (void)physical, (void)length;
    return 0;
  }
};

}  // namespace kalvport
