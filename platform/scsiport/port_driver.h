// The SCSI port driver of this machine: a harness that loads a miniport,
// plays the port driver's part towards it and stands on the machine's bus
// (bus.h), which knows the devices. It is single-threaded and serialises every call into
// the miniport, as the real one does: the interrupt handler and the timer
// never run while an entry point runs.
//
// It is strict. A request completed twice, on another adapter than the one
// it was started on, or with its status still pending; a notification for an
// extension it does not know; a register access outside a mapped window; a
// kernel object it did not make: each is a PortError, so that every test
// that runs a miniport through it checks these for free.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scsiport/bus.h"
#include "platform/scsiport/kernel.h"
#include "platform/scsiport/miniport.h"
#include "platform/scsiport/request_block.h"

namespace platform::scsiport {

class PortError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct PortOptions {
  enum class Discovery {
    Legacy,        // the miniport scans the bus: no slot (0xFFFFFFFF) and interrupt level 0
    LegacyNoIrq,   // a slot number of 0 but interrupt level 0: still the miniport's own scan
    PlugAndPlay,   // the port driver names each controller's slot, bus and interrupt
  };
  Discovery discovery = Discovery::Legacy;
  // With PlugAndPlay: the slots offered, in order; empty = every function of
  // class 01/04 (RAID) on the bus.
  struct Slot {
    ULONG bus;
    ULONG slotNumber;
    ULONG irq;
  };
  std::vector<Slot> pnpSlots;
  // Request buffers over pages that are not physically adjacent.
  bool scatterRequestBuffers = false;
  // Fault knobs.
  std::set<unsigned> failUncachedCalls;  // 1 = the first ScsiPortGetUncachedExtension of the run
  bool failAllUncached = false;
  bool failMemoryDeviceBase = false;   // ScsiPortGetDeviceBase of a memory range gives null
  bool failMapPhysToLinear = false;    // the mapping service gives 0xFFFFFFFF
  bool failContiguousMemory = false;   // MmAllocateContiguousMemory gives null
  // Contiguous memory comes with what its pages held before (a pattern), as
  // the system's does: nothing clears it for the miniport.
  bool staleContiguousMemory = false;
  unsigned busyRetryLimit = 100000;    // retries of one request that keeps coming back BUSY
  // false: start the next request as soon as the last start returns, as a
  // port that ignores the miniport's "next request" would (to provoke BUSY).
  bool waitForNextRequest = true;
  // false: pass on requests for paths, targets and LUNs the adapter does not
  // have, as a careless port would (to see what the miniport makes of them).
  bool checkAddresses = true;
};

class PortDriver {
 public:
  explicit PortDriver(Bus& bus, PortOptions options = {});
  ~PortDriver();
  PortDriver(const PortDriver&) = delete;
  PortDriver& operator=(const PortDriver&) = delete;

  // The port driver the process's routines reach; null when none runs.
  static PortDriver* current();

  // Loads the miniport: calls its DriverEntry (with no driver object for a
  // crash-dump load), which calls ScsiPortInitialize; the adapters are found
  // and initialised in pairs there. Returns DriverEntry's status.
  NTSTATUS start(PDRIVER_ENTRY driverEntry, bool dumpLoad = false);

  Bus& bus() { return bus_; }
  const PortOptions& options() const { return options_; }
  bool initialized() const { return initialized_; }
  const HW_INITIALIZATION_DATA& initData() const { return initData_; }
  PVOID driverObject() const { return driverObject_; }

  // Every call of the find-adapter entry and what it answered.
  struct FindAdapterCall {
    ULONG result = 0;
    BOOLEAN again = FALSE;
    PORT_CONFIGURATION_INFORMATION before{};
    PORT_CONFIGURATION_INFORMATION after{};
    std::vector<ACCESS_RANGE> ranges;  // after the call
  };
  const std::vector<FindAdapterCall>& findAdapterCalls() const { return findCalls_; }

  unsigned adapterCount() const { return unsigned(adapters_.size()); }
  PVOID extension(unsigned adapter) const;
  const PORT_CONFIGURATION_INFORMATION& config(unsigned adapter) const;
  std::vector<ACCESS_RANGE> accessRanges(unsigned adapter) const;

  // The operating system's side: requests go to an adapter's queue and are
  // started when the miniport asks for more. A request the port driver would
  // never pass on (a path, target or LUN the adapter does not have, a
  // transfer above its maximum) completes at once with the port's status.
  void submit(unsigned adapter, RequestBlock& request);
  unsigned outstanding() const;
  const std::vector<RequestBlock*>& completions() const { return completed_; }

  // Runs interrupts, deferred calls and request starts until nothing more
  // happens at the current time.
  void pump();
  // Lets `us` of machine time pass, running timers and the hardware's
  // events on the way.
  void advance(std::uint64_t us);
  // The same, ending early (false) once `enough` says so. It is asked
  // between the hardware's events, also between those due at one time (a
  // disk's commands that take no machine time follow one another there), so
  // a caller can look at the machine while much happens at one instant.
  bool advance(std::uint64_t us, const std::function<bool()>& enough);
  // Runs until every submitted request has completed (true) or nothing more
  // can happen, or `limitUs` of machine time have passed (false).
  bool runUntilComplete(std::uint64_t limitUs = 600'000'000);
  std::uint64_t nowUs() const;

  // Calls the miniport's reset entry as the port would after a bus reset
  // request of its own.
  BOOLEAN resetBus(unsigned adapter, ULONG pathId = 0);

  // What the miniport did.
  struct UncachedCall {
    ULONG bytes;
    PVOID result;
    ULONG physical;
  };
  const std::vector<UncachedCall>& uncachedCalls() const { return uncachedCalls_; }
  struct DeviceBaseCall {
    ULONG start;
    ULONG bytes;
    BOOLEAN inIoSpace;
    PVOID result;
  };
  const std::vector<DeviceBaseCall>& deviceBaseCalls() const { return deviceBaseCalls_; }
  struct MapCall {
    ULONG physical;
    ULONG bytes;
    ULONG flags;
    ULONG linear;
  };
  const std::vector<MapCall>& mapCalls() const { return mapCalls_; }
  struct LoggedError {
    unsigned adapter;
    ULONG errorCode;
    ULONG uniqueId;
  };
  const std::vector<LoggedError>& loggedErrors() const { return loggedErrors_; }
  struct TimerCall {
    unsigned adapter;
    ULONG microseconds;
    std::uint64_t atUs;
  };
  const std::vector<TimerCall>& timerCalls() const { return timerCalls_; }
  bool timerArmed(unsigned adapter) const;
  std::uint64_t timerDueUs(unsigned adapter) const;
  unsigned nextRequestNotices(unsigned adapter) const;
  unsigned claimedInterrupts(unsigned adapter) const;
  unsigned unclaimedInterrupts(unsigned adapter) const;
  unsigned contiguousAllocations() const { return contiguousAllocations_; }

  // Kernel objects, as a management program would create them. DPCs run
  // after the miniport call that queued them returns.
  PKDPC createDpc(PKDEFERRED_ROUTINE routine, PVOID context);
  HANDLE createEvent();
  // A handle to an object that is not an event (a mutex).
  HANDLE createMutex();
  bool eventSignalled(HANDLE event) const;
  PKEVENT eventObject(HANDLE event) const;
  unsigned dpcRuns(PKDPC dpc) const;
  // The references the miniport holds to an object (a DPC, or the object of
  // a handle); 0 for anything else.
  unsigned references(const void* object) const;
  // Objects the miniport handed to the kernel services that the port driver
  // never made, or of the wrong type (refused, nothing dereferenced).
  const std::vector<std::string>& refusedObjects() const { return refused_; }
  // Copies to or from a sender's address space the port refused (bytes
  // outside it, or a request without one).
  const std::vector<std::string>& refusedClientCopies() const { return refusedCopies_; }

  // ---- The services, as the process's routines call them. ----
  ULONG initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID hwContext);
  ULONG getBusData(PVOID ext, ULONG busDataType, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
  PVOID getDeviceBase(PVOID ext, INTERFACE_TYPE busType, ULONG bus, SCSI_PHYSICAL_ADDRESS address, ULONG bytes,
                      BOOLEAN inIoSpace);
  PVOID getUncachedExtension(PVOID ext, PPORT_CONFIGURATION_INFORMATION config, ULONG bytes);
  SCSI_PHYSICAL_ADDRESS getPhysicalAddress(PVOID ext, PSCSI_REQUEST_BLOCK srb, PVOID va, ULONG* length);
  PVOID getVirtualAddress(PVOID ext, SCSI_PHYSICAL_ADDRESS pa);
  void requestComplete(PVOID ext, PSCSI_REQUEST_BLOCK srb);
  void nextRequest(PVOID ext);
  void requestTimer(PVOID ext, PHW_TIMER routine, ULONG microseconds);
  void logError(PVOID ext, ULONG errorCode, ULONG uniqueId);
  void stall(ULONG microseconds);
  ULONG readPort(std::uintptr_t port);
  void writePort(std::uintptr_t port, ULONG value);
  ULONG readRegister(std::uintptr_t address, unsigned width);
  void writeRegister(std::uintptr_t address, unsigned width, ULONG value);
  BOOLEAN pollForCompletion(PVOID ext);
  ULONG mapPhysToLinear(ULONG physical, ULONG bytes, ULONG flags);
  PVOID allocateContiguous(ULONG bytes, PHYSICAL_ADDRESS highest);
  PHYSICAL_ADDRESS physicalAddressOf(PVOID va);
  void querySystemTime(PLARGE_INTEGER time);
  BOOLEAN insertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2);
  BOOLEAN removeQueueDpc(PKDPC dpc);
  LONG setEvent(PKEVENT event);
  void clearEvent(PKEVENT event);
  NTSTATUS referenceObjectByHandle(HANDLE handle, POBJECT_TYPE type, PVOID* object);
  NTSTATUS referenceObjectByPointer(PVOID object, POBJECT_TYPE type);
  void dereferenceObject(PVOID object);
  BOOLEAN copyFromClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, PVOID destination, ULONG length);
  BOOLEAN copyToClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, const void* source, ULONG length);

 private:
  struct Adapter;
  struct Window {
    std::uintptr_t linear;
    RegisterWindow* device;
  };
  struct Dpc {
    PKDEFERRED_ROUTINE routine;
    PVOID context;
    bool queued = false;
    PVOID argument1 = nullptr;
    PVOID argument2 = nullptr;
    unsigned runs = 0;
    unsigned references = 0;
  };
  // An object a handle names: an event or a mutex.
  struct Object {
    POBJECT_TYPE type;
    bool signalled = false;
    unsigned references = 0;
  };

  Adapter& adapterOf(PVOID ext, const char* service);
  Adapter* findAdapter(PVOID ext);
  unsigned discover(PVOID hwContext);
  bool findOne(PVOID hwContext, ULONG bus, ULONG slot, ULONG irq, BOOLEAN* again);
  void startNext(Adapter& a);
  bool serviceInterrupts();
  bool runDpcs();
  bool fireDueTimers();
  std::optional<std::uint64_t> nextTimeEvent() const;
  void finish(RequestBlock& r, UCHAR portStatus);
  void updateTickCount(std::uint64_t nowUs);

  class Call;  // marks a call into the miniport

  Bus& bus_;
  PortOptions options_;
  PortDriver* previous_;
  HW_INITIALIZATION_DATA initData_{};
  bool initialized_ = false;
  bool inInitialize_ = false;
  PVOID driverObject_ = nullptr;
  unsigned depth_ = 0;   // calls into the miniport under way
  bool polling_ = false;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::unique_ptr<Adapter> finding_;  // the adapter whose find-adapter call runs
  std::vector<FindAdapterCall> findCalls_;
  std::map<PSCSI_REQUEST_BLOCK, RequestBlock*> inFlight_;
  std::vector<RequestBlock*> completed_;
  std::vector<UncachedCall> uncachedCalls_;
  std::vector<DeviceBaseCall> deviceBaseCalls_;
  std::vector<MapCall> mapCalls_;
  std::vector<LoggedError> loggedErrors_;
  std::vector<TimerCall> timerCalls_;
  std::vector<Window> windows_;
  std::map<std::uintptr_t, Dpc> dpcs_;
  std::map<std::uintptr_t, Object> objects_;         // the objects handles name
  std::map<std::uintptr_t, std::uintptr_t> handles_;  // handle -> object
  std::vector<std::string> refused_;
  std::vector<std::string> refusedCopies_;
  unsigned contiguousAllocations_ = 0;
  unsigned uncachedCallCount_ = 0;
  std::uint64_t clockObserver_ = 0;
  std::set<void*> mappedBuffers_;
};

}  // namespace platform::scsiport
