// The port driver's services to the miniport: bus data, device bases and
// register windows, port I/O, memory and translation, time, and the kernel
// objects.
#include <algorithm>
#include <cstring>

#include "platform/scsiport/port_internal.h"

namespace {
// The services below tell object types apart by comparing these objects' addresses; the name goes
// into the text of a refusal.
OBJECT_TYPE eventType{"Event"};
OBJECT_TYPE dpcType{"DPC"};
OBJECT_TYPE mutexType{"Mutant"};
}  // namespace

extern "C" {
POBJECT_TYPE const ExEventObjectType = &eventType;
POBJECT_TYPE const KeDpcObjectType = &dpcType;
}

namespace platform::scsiport {

namespace {

// Virtual time 0 is 1 March 2005, in the system time's 100 ns units since 1601.
constexpr LONGLONG kSystemTimeAtStart = 12754108800LL * 10'000'000LL;
// The n-th mapped window starts at the base plus n strides: 0xC0000000, then 0xC0010000. A window
// must fit in one 64 KB stride, or its addresses would run into the next one's.
constexpr std::uintptr_t kFirstLinearWindow = 0xC0000000u;
constexpr std::uintptr_t kLinearWindowStride = 0x10000u;
// DPC pointers, event pointers and handles are numbers made up from these bases and looked up in
// maps, never dereferenced. The bases lie far apart so that a number of one kind is not found as
// another.
constexpr std::uintptr_t kFirstDpcToken = 0xD0000000u;
constexpr std::uintptr_t kFirstEventToken = 0xE0000000u;
constexpr std::uintptr_t kFirstHandle = 0x0000E000u;

}  // namespace

using internal::hex;
using internal::token;

// ---- Services ----

ULONG PortDriver::getBusData(PVOID ext, ULONG busDataType, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  adapterOf(ext, "ScsiPortGetBusData");
  if (length && !buffer) throw PortError("ScsiPortGetBusData: no buffer");
  // Zero bytes is the answer for a bus that does not exist, which a caller can tell from an empty
  // slot on a bus that does. The range test comes before the bus is asked.
  if (busDataType != PCIConfiguration || length == 0 || bus > 255 || !bus_.busExists(bus)) return 0;
  // The low five bits of the slot number are the device and the next three the function: slot 0x29
  // is device 9, function 1.
  std::optional<PciConfigBytes> s = bus_.configSpace({bus, slot & 0x1F, (slot >> 5) & 7});
  auto* out = static_cast<UCHAR*>(buffer);
  if (!s) {
    // An empty slot reads as a vendor ID of 0xFFFF, so at most two bytes are filled and counted;
    // the rest of the caller's buffer stays untouched.
    std::memset(out, 0xFF, std::min<ULONG>(length, 2));
    return std::min<ULONG>(length, 2);
  }
  ULONG n = std::min<ULONG>(length, ULONG(kPciConfigBytes));
  std::memcpy(out, s->data(), n);
  return n;
}

// The result is the bus address itself cast to a pointer, not host memory, and null is a refusal.
// Refused calls are recorded along with granted ones.
PVOID PortDriver::getDeviceBase(PVOID ext, INTERFACE_TYPE, ULONG, SCSI_PHYSICAL_ADDRESS address, ULONG bytes,
                                BOOLEAN inIoSpace) {
  adapterOf(ext, "ScsiPortGetDeviceBase");
  PVOID result = nullptr;
  if (address.u.HighPart == 0 && bytes > 0) {
    if (inIoSpace) {
      // The sum is taken in 64 bits so that it cannot wrap. A range may end exactly at the top of
      // the I/O space: 0x100 bytes at 0xFF00 pass, 0x101 do not.
      if (address.u.LowPart + std::uint64_t(bytes) <= 0x10000) result = reinterpret_cast<PVOID>(std::uintptr_t(address.u.LowPart));
    } else if (!options_.failMemoryDeviceBase) {
      RegisterWindow* d = bus_.windowAt(address.u.LowPart);
      if (d && bytes <= d->windowBytes()) result = reinterpret_cast<PVOID>(std::uintptr_t(address.u.LowPart));
    }
  }
  deviceBaseCalls_.push_back({address.u.LowPart, bytes, inIoSpace, result});
  return result;
}

// Gives a device one linear window and returns its start. A repeated call for the same device
// finds the window it already has, so windows_ grows with new devices and not with calls. All ones
// means failure.
ULONG PortDriver::mapPhysToLinear(ULONG physical, ULONG bytes, ULONG flags) {
  ULONG linear = 0xFFFFFFFFu;
  RegisterWindow* d = bus_.windowAt(physical);
  if (!options_.failMapPhysToLinear && d && bytes > 0 && bytes <= d->windowBytes()) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.device == d; });
    if (it == windows_.end()) {
      windows_.push_back({kFirstLinearWindow + kLinearWindowStride * windows_.size(), d});
      // push_back may move the vector's storage, which makes the old iterator useless, so it is
      // taken afresh.
      it = windows_.end() - 1;
    }
    linear = ULONG(it->linear);
  }
  mapCalls_.push_back({physical, bytes, flags, linear});
  return linear;
}

// Finds the window that holds the address and hands the device the offset from the window's start:
// with a window at 0xC0010000, a read at 0xC0010014 reaches offset 0x14. The width is in bytes.
ULONG PortDriver::readRegister(std::uintptr_t address, unsigned width) {
  for (const Window& w : windows_) {
    if (address >= w.linear && address < w.linear + w.device->windowBytes())
      return w.device->read(std::uint32_t(address - w.linear), width);
  }
  throw PortError("a register read at " + hex(address) + " lies in no mapped register window");
}

// Uses the same lookup as readRegister. A write that hits no window throws, so a stray register
// pointer is not silently dropped.
void PortDriver::writeRegister(std::uintptr_t address, unsigned width, ULONG value) {
  for (const Window& w : windows_) {
    if (address >= w.linear && address < w.linear + w.device->windowBytes()) {
      w.device->write(std::uint32_t(address - w.linear), width, value);
      return;
    }
  }
  throw PortError("a register write at " + hex(address) + " lies in no mapped register window");
}

ULONG PortDriver::readPort(std::uintptr_t port) {
  // Four bytes at 0xFFFC end at 0xFFFF, the last port. The test must precede the cast to 16 bits,
  // which would turn 0x10010 into port 0x10.
  if (port > 0xFFFC) throw PortError("a port read at " + hex(port) + " is outside the I/O space");
  return bus_.ioRead(std::uint16_t(port), 4);
}

void PortDriver::writePort(std::uintptr_t port, ULONG value) {
  if (port > 0xFFFC) throw PortError("a port write at " + hex(port) + " is outside the I/O space");
  bus_.ioWrite(std::uint16_t(port), 4, value);
}

PVOID PortDriver::getUncachedExtension(PVOID ext, PPORT_CONFIGURATION_INFORMATION, ULONG bytes) {
  Adapter& a = adapterOf(ext, "ScsiPortGetUncachedExtension");
  // finding_ holds the adapter whose find-adapter call is running, so any other adapter, or a call
  // at another time, fails this comparison.
  if (&a != finding_.get()) throw PortError("ScsiPortGetUncachedExtension: only while the adapter's find-adapter call runs");
  if (a.uncachedGranted) throw PortError("ScsiPortGetUncachedExtension: the adapter has its uncached extension already");
  // Calls are numbered from 1 over all adapters, and failUncachedCalls names those numbers. A call
  // that threw above takes no number.
  unsigned call = ++uncachedCallCount_;
  PVOID result = nullptr;
  ULONG physical = 0;
  if (!options_.failAllUncached && !options_.failUncachedCalls.count(call)) {
    auto block = bus_.memory().allocate(bytes);
    if (block) {
      result = block->host;
      physical = block->physical;
      // Set only on success, so a miniport that was refused a large block may ask again for a
      // smaller one.
      a.uncachedGranted = true;
    }
  }
  uncachedCalls_.push_back({bytes, result, physical});
  return result;
}

// Translates any address in the machine's memory, whatever adapter asks, and ignores the request.
// The length is what remains contiguous from that address: 100 bytes into a block of 10000 it is
// 9900.
SCSI_PHYSICAL_ADDRESS PortDriver::getPhysicalAddress(PVOID ext, PSCSI_REQUEST_BLOCK, PVOID va, ULONG* length) {
  adapterOf(ext, "ScsiPortGetPhysicalAddress");
  auto t = bus_.memory().toPhysical(va);
  if (!t) throw PortError("ScsiPortGetPhysicalAddress: " + hex(token(va)) + " is no address of the machine's memory");
  if (length) *length = t->contiguousBytes;
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = t->physical;
  return pa;
}

PVOID PortDriver::getVirtualAddress(PVOID ext, SCSI_PHYSICAL_ADDRESS pa) {
  adapterOf(ext, "ScsiPortGetVirtualAddress");
  // The machine's memory is addressed with 32 bits, so a high part can match nothing and gives
  // null.
  if (pa.u.HighPart != 0) return nullptr;
  return bus_.memory().toHost(pa.u.LowPart, 1);
}

// An adapter has one timer: a new request replaces the pending one, and zero microseconds cancels
// it. The call is recorded in either case.
void PortDriver::requestTimer(PVOID ext, PHW_TIMER routine, ULONG microseconds) {
  Adapter& a = adapterOf(ext, "RequestTimerCall");
  timerCalls_.push_back({a.index, microseconds, nowUs()});
  if (microseconds == 0) {
    a.timerArmed = false;
    return;
  }
  if (!routine) throw PortError("RequestTimerCall: no routine");
  a.timerArmed = true;
  a.timerDue = nowUs() + microseconds;
  a.timerRoutine = routine;
}

bool PortDriver::timerArmed(unsigned adapter) const { return adapters_.at(adapter)->timerArmed; }
std::uint64_t PortDriver::timerDueUs(unsigned adapter) const { return adapters_.at(adapter)->timerDue; }

void PortDriver::logError(PVOID ext, ULONG errorCode, ULONG uniqueId) {
  Adapter& a = adapterOf(ext, "ScsiPortLogError");
  loggedErrors_.push_back({a.index, errorCode, uniqueId});
}

// Moves the virtual clock on instead of waiting in real time.
void PortDriver::stall(ULONG microseconds) {
  bus_.clock().advance(microseconds);
}

// Serves the adapter's interrupt and its due timer once each, for a miniport that waits inside one
// of its own calls. The result tells whether either did any work.
BOOLEAN PortDriver::pollForCompletion(PVOID ext) {
  Adapter& a = adapterOf(ext, "ScsiPortPollForCompletion");
  // An interrupt or timer routine that polls again gets FALSE here instead of being entered a
  // second time.
  if (polling_) return FALSE;
  polling_ = true;
  BOOLEAN did = FALSE;
  try {
    if (!a.failed && bus_.interruptLine(a.config.BusInterruptLevel)) {
      if (initData_.HwInterrupt(a.ext())) {
        ++a.claimed;
        did = TRUE;
      } else {
        // The line was raised but the miniport did not claim it, which is counted yet is no
        // progress for the caller.
        ++a.unclaimed;
      }
    }
    if (a.timerArmed && a.timerDue <= nowUs()) {
      // Disarmed before the routine runs, because the routine may request the timer again;
      // clearing the flag afterwards would lose that new request.
      a.timerArmed = false;
      a.timerRoutine(a.ext());
      did = TRUE;
    }
  } catch (...) {
    // Without this reset, one exception from the miniport would make every later poll return
    // FALSE.
    polling_ = false;
    throw;
  }
  polling_ = false;
  return did;
}

PVOID PortDriver::allocateContiguous(ULONG bytes, PHYSICAL_ADDRESS highest) {
  // Counted before the failure option is looked at, so refused attempts are included.
  ++contiguousAllocations_;
  if (options_.failContiguousMemory) return nullptr;
  // A highest address with a high part lies beyond 4 GB, so it sets no limit on 32-bit addresses.
  ULONG limit = highest.u.HighPart ? 0xFFFFFFFFu : highest.u.LowPart;
  auto block = bus_.memory().allocate(bytes, limit);
  // The non-zero fill shows up a caller that counts on cleared memory.
  if (block && options_.staleContiguousMemory) std::memset(block->host, 0xC3, bytes);
  return block ? block->host : nullptr;
}

PHYSICAL_ADDRESS PortDriver::physicalAddressOf(PVOID va) {
  auto t = bus_.memory().toPhysical(va);
  if (!t) throw PortError("MmGetPhysicalAddress: " + hex(token(va)) + " is no address of the machine's memory");
  PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = t->physical;
  return pa;
}

void PortDriver::querySystemTime(PLARGE_INTEGER time) {
  if (!time) throw PortError("KeQuerySystemTime: no destination");
  // A microsecond is ten units of 100 ns: 1,500,000 us of virtual time add 15,000,000.
  time->QuadPart = kSystemTimeAtStart + LONGLONG(nowUs()) * 10;
}

// ---- Kernel objects ----

PKDPC PortDriver::createDpc(PKDEFERRED_ROUTINE routine, PVOID context) {
  if (!routine) throw PortError("createDpc: no routine");
  // The first DPC gets 0xD0000010. Numbering by the map's size keeps tokens unique only as long as
  // no entry is erased.
  std::uintptr_t t = kFirstDpcToken + 0x10 * (dpcs_.size() + 1);
  dpcs_.emplace(t, Dpc{routine, context});
  return reinterpret_cast<PKDPC>(t);
}

unsigned PortDriver::dpcRuns(PKDPC dpc) const {
  auto it = dpcs_.find(token(dpc));
  return it == dpcs_.end() ? 0 : it->second.runs;
}

// A DPC that is already queued keeps its first arguments, and the call returns FALSE. An unknown
// pointer is recorded and refused rather than thrown.
BOOLEAN PortDriver::insertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2) {
  auto it = dpcs_.find(token(dpc));
  if (it == dpcs_.end()) {
    refused_.push_back("KeInsertQueueDpc: " + hex(token(dpc)) + " is no DPC object");
    return FALSE;
  }
  if (it->second.queued) return FALSE;
  it->second.queued = true;
  it->second.argument1 = argument1;
  it->second.argument2 = argument2;
  return TRUE;
}

BOOLEAN PortDriver::removeQueueDpc(PKDPC dpc) {
  auto it = dpcs_.find(token(dpc));
  if (it == dpcs_.end()) {
    refused_.push_back("KeRemoveQueueDpc: " + hex(token(dpc)) + " is no DPC object");
    return FALSE;
  }
  // The old state is the result: TRUE only if this call took the DPC out of the queue.
  bool was = it->second.queued;
  it->second.queued = false;
  return was;
}

// Makes two numbers from one count, the handle and the object behind it: first 0xE004 and
// 0xE0000010. They are distinct, so a handle passed where an object is wanted is refused.
HANDLE PortDriver::createEvent() {
  std::uintptr_t n = handles_.size();
  std::uintptr_t object = kFirstEventToken + 0x10 * (n + 1);
  std::uintptr_t handle = kFirstHandle + 4 * (n + 1);
  objects_[object] = Object{&eventType};
  handles_[handle] = object;
  return reinterpret_cast<HANDLE>(handle);
}

// Shares the count and the token range with events, which keeps their numbers from clashing; only
// the stored type separates the two.
HANDLE PortDriver::createMutex() {
  std::uintptr_t n = handles_.size();
  std::uintptr_t object = kFirstEventToken + 0x10 * (n + 1);
  std::uintptr_t handle = kFirstHandle + 4 * (n + 1);
  objects_[object] = Object{&mutexType};
  handles_[handle] = object;
  return reinterpret_cast<HANDLE>(handle);
}

PKEVENT PortDriver::eventObject(HANDLE event) const {
  auto it = handles_.find(token(event));
  return it == handles_.end() ? nullptr : reinterpret_cast<PKEVENT>(it->second);
}

bool PortDriver::eventSignalled(HANDLE event) const {
  auto it = handles_.find(token(event));
  // at() cannot miss, because the create calls enter a handle and its object together.
  return it != handles_.end() && objects_.at(it->second).signalled;
}

// Zero means either no references or an unknown object.
unsigned PortDriver::references(const void* object) const {
  if (auto d = dpcs_.find(token(object)); d != dpcs_.end()) return d->second.references;
  if (auto o = objects_.find(token(object)); o != objects_.end()) return o->second.references;
  return 0;
}

LONG PortDriver::setEvent(PKEVENT event) {
  auto it = objects_.find(token(event));
  // A mutex lives in the same map, so the type must be checked as well as the token.
  if (it == objects_.end() || it->second.type != &eventType) {
    refused_.push_back("KeSetEvent: " + hex(token(event)) + " is no event object");
    return 0;
  }
  LONG was = it->second.signalled ? 1 : 0;
  it->second.signalled = true;
  return was;
}

void PortDriver::clearEvent(PKEVENT event) {
  auto it = objects_.find(token(event));
  if (it == objects_.end() || it->second.type != &eventType) {
    refused_.push_back("KeClearEvent: " + hex(token(event)) + " is no event object");
    return;
  }
  it->second.signalled = false;
}

// An unknown handle or a wrong type leaves the count and the destination untouched. A null type
// accepts any object.
NTSTATUS PortDriver::referenceObjectByHandle(HANDLE handle, POBJECT_TYPE type, PVOID* object) {
  auto it = handles_.find(token(handle));
  if (it == handles_.end()) return STATUS_INVALID_HANDLE;
  if (!object) throw PortError("ObReferenceObjectByHandle: no destination");
  Object& o = objects_.at(it->second);
  if (type && type != o.type) return STATUS_OBJECT_TYPE_MISMATCH;
  ++o.references;
  *object = reinterpret_cast<PVOID>(it->second);
  return STATUS_SUCCESS;
}

NTSTATUS PortDriver::referenceObjectByPointer(PVOID object, POBJECT_TYPE type) {
  // DPCs have their own map, so the type chooses where to look: a DPC is found only under its own
  // type, and a null type matches events and mutexes.
  if (type == &dpcType) {
    if (auto d = dpcs_.find(token(object)); d != dpcs_.end()) {
      ++d->second.references;
      return STATUS_SUCCESS;
    }
  } else if (auto o = objects_.find(token(object)); o != objects_.end() && (!type || o->second.type == type)) {
    ++o->second.references;
    return STATUS_SUCCESS;
  }
  refused_.push_back("ObReferenceObjectByPointer: " + hex(token(object)) + " is no " +
                     (type ? type->Name : "object") + " object of this machine");
  return STATUS_OBJECT_TYPE_MISMATCH;
}

void PortDriver::dereferenceObject(PVOID object) {
  unsigned* references = nullptr;
  if (auto d = dpcs_.find(token(object)); d != dpcs_.end()) references = &d->second.references;
  else if (auto o = objects_.find(token(object)); o != objects_.end()) references = &o->second.references;
  if (!references) {
    refused_.push_back("ObDereferenceObject: " + hex(token(object)) + " is no object of this machine");
    return;
  }
  // The count is unsigned, so a release too many would wrap to a huge number. An object whose
  // count returns to zero stays in its map.
  if (*references == 0) throw PortError("ObDereferenceObject: " + hex(token(object)) + " has no reference left to give back");
  --*references;
}

// ---- The sender's address space ----

BOOLEAN PortDriver::copyFromClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, PVOID destination,
                                   ULONG length) {
  adapterOf(ext, "ScsiPortCopyFromClient");
  // The request leads to the sender's address space, so it must still be in flight.
  auto it = inFlight_.find(srb);
  if (it == inFlight_.end()) throw PortError("ScsiPortCopyFromClient: " + hex(token(srb)) + " is no request in flight");
  if (length && !destination) throw PortError("ScsiPortCopyFromClient: no destination");
  ClientSpace* space = it->second->client;
  // A request without a client, or a range the client refuses, yields FALSE and a recorded line;
  // misuse of the service itself throws above.
  if (space && space->read(address, {static_cast<UCHAR*>(destination), length})) return TRUE;
  refusedCopies_.push_back("ScsiPortCopyFromClient: " + std::to_string(length) + " bytes at " + hex(address) +
                           (space ? " lie outside the sender's memory" : " of a request that no program sent"));
  return FALSE;
}

BOOLEAN PortDriver::copyToClient(PVOID ext, PSCSI_REQUEST_BLOCK srb, ULONG address, const void* source, ULONG length) {
  adapterOf(ext, "ScsiPortCopyToClient");
  auto it = inFlight_.find(srb);
  if (it == inFlight_.end()) throw PortError("ScsiPortCopyToClient: " + hex(token(srb)) + " is no request in flight");
  if (length && !source) throw PortError("ScsiPortCopyToClient: no source");
  ClientSpace* space = it->second->client;
  // The same rules as copyFromClient, with the bytes going to the sender.
  if (space && space->write(address, {static_cast<const UCHAR*>(source), length})) return TRUE;
  refusedCopies_.push_back("ScsiPortCopyToClient: " + std::to_string(length) + " bytes at " + hex(address) +
                           (space ? " lie outside the sender's memory" : " of a request that no program sent"));
  return FALSE;
}

}  // namespace platform::scsiport
