/*
 * Loads a miniport, finds its adapters and carries requests through it while stepping the bus
 * clock. start runs DriverEntry, which is expected to reach initialize; from there discover and
 * findOne build the adapters. submit only queues a request; pump hands it over through startNext,
 * and requestComplete passes it to finish, or back to the queue when it came back BUSY. advance
 * and runUntilComplete move the clock from event to event and pump in between. The Call guard
 * keeps depth_ above zero inside miniport calls, so that interrupts, DPCs and timers wait until
 * the call has returned.
 */
#include "platform/scsiport/port_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/scsiport/port_internal.h"

namespace platform::scsiport {

namespace {

PortDriver* gCurrent = nullptr;

constexpr UCHAR kExtensionFill = 0xA5;  // what a fresh request extension holds: nothing to rely on

}  // namespace

using internal::hex;
using internal::token;

PortDriver::PortDriver(Bus& bus, PortOptions options)
    : bus_(bus), options_(std::move(options)), previous_(gCurrent) {
  // Thrown before anything is registered. The destructor does not run for a constructor that
  // throws, so the running driver keeps gCurrent.
  if (gCurrent) throw PortError("a port driver runs in this process already");
  gCurrent = this;
  clockObserver_ = bus_.clock().onTimeChange([this](std::uint64_t now) { updateTickCount(now); });
  // Sets the tick count once by hand, as the observer reports only later changes.
  updateTickCount(bus_.clock().nowUs());
}

PortDriver::~PortDriver() {
  // The observer captured this, so it must go before the object does.
  bus_.clock().removeObserver(clockObserver_);
  // Requests still in flight may be gone already: only their buffers' keys are used.
  for (void* buffer : mappedBuffers_) bus_.memory().unmapBuffer(buffer);
  gCurrent = previous_;
}

PortDriver* PortDriver::current() { return gCurrent; }

std::uint64_t PortDriver::nowUs() const { return bus_.clock().nowUs(); }

// Splits the 64-bit tick count into two halves: 0x100000005 ticks give high parts of 1 and a low
// part of 5. High2Time is written first and High1Time last, so a reader that takes them in the
// opposite order and finds them equal knows that LowPart belongs to them.
void PortDriver::updateTickCount(std::uint64_t now) {
  std::uint64_t ticks = now / kTickMicroseconds;
  auto high = LONG(ticks >> 32);
  KeTickCount.High2Time = high;
  KeTickCount.LowPart = ULONG(ticks);
  KeTickCount.High1Time = high;
}

// ---- Loading and discovery ----

NTSTATUS PortDriver::start(PDRIVER_ENTRY driverEntry, bool dumpLoad) {
  if (!driverEntry) throw PortError("start: no DriverEntry");
  if (initialized_) throw PortError("start: the miniport is loaded already");
  // Only the address matters; being static, it stays valid in driverObject_ after start returns.
  static char driverObjectToken;
  driverObject_ = dumpLoad ? nullptr : &driverObjectToken;
  static char registryPath[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kalvport";
  NTSTATUS status;
  {
    // This scope must close before pump below, which throws while depth_ is above zero.
    Call c(*this);
    status = driverEntry(driverObject_, registryPath);
  }
  pump();
  return status;
}

// Checks that return a status come before initialized_ is set, so a miniport may call again after
// such a refusal. Once past them, a second call throws, even if no adapter was found.
ULONG PortDriver::initialize(PVOID, PVOID, PHW_INITIALIZATION_DATA data, PVOID hwContext) {
  if (inInitialize_ || initialized_) throw PortError("ScsiPortInitialize: called a second time");
  if (!data) return ULONG(STATUS_INVALID_PARAMETER);
  if (data->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) return ULONG(STATUS_REVISION_MISMATCH);
  if (!data->HwInitialize || !data->HwStartIo || !data->HwInterrupt || !data->HwFindAdapter || !data->HwResetBus)
    return ULONG(STATUS_INVALID_PARAMETER);
  if (data->AdapterInterfaceType != PCIBus) return ULONG(STATUS_NO_SUCH_DEVICE);
  // Copied, because later calls go through these entry points and the miniport's structure need
  // not outlive its DriverEntry.
  initData_ = *data;
  initialized_ = true;
  inInitialize_ = true;
  unsigned found = 0;
  try {
    found = discover(hwContext);
  } catch (...) {
    inInitialize_ = false;
    throw;
  }
  inInitialize_ = false;
  return ULONG(found ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE);
}

unsigned PortDriver::discover(PVOID hwContext) {
  if (options_.discovery == PortOptions::Discovery::PlugAndPlay) {
    std::vector<PortOptions::Slot> slots = options_.pnpSlots;
    if (slots.empty()) {
      for (const PciFunction& at : bus_.functions()) {
        std::optional<PciConfigBytes> s = bus_.configSpace(at);
        // Bytes 0x0B and 0x0A of PCI configuration space are the class and subclass, 0x3C the
        // interrupt line.
        if (s && (*s)[0x0B] == 0x01 && (*s)[0x0A] == 0x04)
          slots.push_back({at.bus, pciSlotNumber(at.device, at.function), (*s)[0x3C]});
      }
    }
    for (const auto& slot : slots) {
      // The answer is ignored here: each slot is offered exactly once.
      BOOLEAN again = FALSE;
      findOne(hwContext, slot.bus, slot.slotNumber, slot.irq, &again);
    }
  } else {
    ULONG slot = options_.discovery == PortOptions::Discovery::Legacy ? 0xFFFFFFFFu : 0;
    // Every round passes the same arguments, so the miniport itself must remember how far its scan
    // got. Sixty-four calls are allowed; if the last still asks for more, the next round throws.
    for (unsigned guard = 0;; ++guard) {
      if (guard >= 64) throw PortError("find-adapter keeps asking to be called again");
      BOOLEAN again = FALSE;
      findOne(hwContext, 0, slot, 0, &again);
      if (!again) break;
    }
  }
  return adapterCount();
}

// Returns whether an adapter was found, not whether it initialised. The candidate sits in finding_
// during the find-adapter call, so that services called from there can resolve its extension
// through findAdapter.
bool PortDriver::findOne(PVOID hwContext, ULONG bus, ULONG slot, ULONG irq, BOOLEAN* again) {
  finding_ = std::make_unique<Adapter>();
  Adapter& a = *finding_;
  a.index = adapterCount();
  std::size_t extBytes = std::max<std::size_t>(initData_.DeviceExtensionSize, 1);
  // The trailing () zeroes the bytes. The 16-byte alignment must match the one AlignedDelete
  // passes to operator delete[].
  a.extension.reset(new (std::align_val_t(16)) std::byte[extBytes]());
  // Sized once: config.AccessRanges points into this vector, so a later resize could leave that
  // pointer dangling.
  a.ranges.assign(initData_.NumberOfAccessRanges, ACCESS_RANGE{});
  PORT_CONFIGURATION_INFORMATION& c = a.config;
  c.Length = sizeof(PORT_CONFIGURATION_INFORMATION);
  c.SystemIoBusNumber = bus;
  c.AdapterInterfaceType = initData_.AdapterInterfaceType;
  c.BusInterruptLevel = irq;
  c.InterruptMode = LevelSensitive;
  // The widest value stands for no limit; submit's length check can refuse nothing until the
  // miniport lowers it.
  c.MaximumTransferLength = 0xFFFFFFFFu;
  c.NumberOfPhysicalBreaks = 0xFFFFFFFFu;
  c.NumberOfAccessRanges = initData_.NumberOfAccessRanges;
  c.AccessRanges = a.ranges.empty() ? nullptr : a.ranges.data();
  c.NumberOfBuses = 1;
  std::memset(c.InitiatorBusId, 7, sizeof c.InitiatorBusId);
  c.MapBuffers = initData_.MapBuffers;
  c.NeedPhysicalAddresses = initData_.NeedPhysicalAddresses;
  c.TaggedQueuing = initData_.TaggedQueuing;
  c.AutoRequestSense = initData_.AutoRequestSense;
  c.MultipleRequestPerLu = initData_.MultipleRequestPerLu;
  c.ReceiveEvent = initData_.ReceiveEvent;
  c.MaximumNumberOfTargets = 8;
  c.SlotNumber = slot;

  FindAdapterCall record;
  record.before = c;
  ULONG result;
  {
    Call call(*this);
    result = initData_.HwFindAdapter(a.ext(), hwContext, nullptr, nullptr, &c, again);
  }
  record.result = result;
  record.again = *again;
  record.after = c;
  // The two config copies hold only a pointer to the ranges, so their contents are copied
  // separately. The record is stored before the checks below and survives a PortError.
  record.ranges = a.ranges;
  findCalls_.push_back(record);
  // The miniport may fill in the entries, but not swap the array or change its length.
  if (c.AccessRanges != (a.ranges.empty() ? nullptr : a.ranges.data()) || c.NumberOfAccessRanges != a.ranges.size())
    throw PortError("find-adapter replaced the port driver's access-range array");
  if (result != SP_RETURN_FOUND) {
    finding_.reset();
    return false;
  }
  if (c.NumberOfBuses == 0 || c.MaximumNumberOfTargets == 0)
    throw PortError("find-adapter found an adapter with no bus or no target");
  // Only the pointer moves; the Adapter stays put on the heap, so its extension address and
  // config.AccessRanges remain valid. It must be listed before HwInitialize, whose service calls
  // look it up.
  adapters_.push_back(std::move(finding_));
  Adapter& found = *adapters_.back();
  BOOLEAN ok;
  {
    Call call(*this);
    ok = initData_.HwInitialize(found.ext());
  }
  // A failed adapter keeps its index and counts as found; submit answers its requests with
  // NO_DEVICE and interrupts pass it by.
  found.failed = !ok;
  found.ready = ok;
  // Returns at once while an outer miniport call is open, as during start's DriverEntry; DPCs then
  // stay queued for start's pump.
  runDpcs();
  return true;
}

PortDriver::Adapter* PortDriver::findAdapter(PVOID ext) {
  for (auto& a : adapters_) {
    if (a->ext() == ext) return a.get();
  }
  if (finding_ && finding_->ext() == ext) return finding_.get();
  return nullptr;
}

PortDriver::Adapter& PortDriver::adapterOf(PVOID ext, const char* service) {
  Adapter* a = findAdapter(ext);
  if (!a) throw PortError(std::string(service) + ": " + hex(token(ext)) + " is no device extension of this port driver");
  return *a;
}

PVOID PortDriver::extension(unsigned adapter) const {
  if (adapter >= adapters_.size()) throw PortError("no adapter " + std::to_string(adapter));
  return adapters_[adapter]->ext();
}

// The reference points into a heap-held Adapter, so adding further adapters does not invalidate
// it.
const PORT_CONFIGURATION_INFORMATION& PortDriver::config(unsigned adapter) const {
  if (adapter >= adapters_.size()) throw PortError("no adapter " + std::to_string(adapter));
  return adapters_[adapter]->config;
}

std::vector<ACCESS_RANGE> PortDriver::accessRanges(unsigned adapter) const {
  if (adapter >= adapters_.size()) throw PortError("no adapter " + std::to_string(adapter));
  return adapters_[adapter]->ranges;
}

// ---- Requests ----

void PortDriver::submit(unsigned adapter, RequestBlock& r) {
  // The caller keeps ownership: the queue, inFlight_ and completed_ hold plain pointers. A
  // completed request may be submitted again, and its fields are set afresh here.
  if (adapter >= adapters_.size()) throw PortError("submit: no adapter " + std::to_string(adapter));
  if (r.state_ == RequestBlock::State::Queued || r.state_ == RequestBlock::State::Started)
    throw PortError("submit: the request is in flight already");
  Adapter& a = *adapters_[adapter];
  r.adapter_ = adapter;
  r.busyRetries_ = 0;
  SCSI_REQUEST_BLOCK& s = r.srb;
  s.Length = sizeof(SCSI_REQUEST_BLOCK);
  s.SrbStatus = SRB_STATUS_PENDING;
  s.ScsiStatus = SCSISTAT_GOOD;
  std::span<UCHAR> buffer = r.buffer();
  if (buffer.size() > 0xFFFFFFFFu) throw PortError("submit: a data buffer of more than 4 GiB");
  s.DataBuffer = buffer.empty() ? nullptr : buffer.data();
  s.DataTransferLength = ULONG(buffer.size());
  // The length field is one byte: without the cut, 300 sense bytes would be announced as 44.
  if (r.sense.size() > 255) r.sense.resize(255);
  s.SenseInfoBuffer = r.sense.empty() ? nullptr : r.sense.data();
  s.SenseInfoBufferLength = UCHAR(r.sense.size());
  r.extensionBytes_ = initData_.SrbExtensionSize;
  r.extension_.reset(r.extensionBytes_ ? new UCHAR[r.extensionBytes_] : nullptr);
  if (r.extensionBytes_) std::memset(r.extension_.get(), kExtensionFill, r.extensionBytes_);
  s.SrbExtension = r.extension_.get();
  r.state_ = RequestBlock::State::Queued;

  // PENDING means no refusal here. A failed adapter refuses even with checkAddresses off.
  // Addresses count from zero: with 8 targets, 7 passes and 8 is refused.
  UCHAR refusal = SRB_STATUS_PENDING;
  if (a.failed) refusal = SRB_STATUS_NO_DEVICE;
  else if (!options_.checkAddresses) refusal = SRB_STATUS_PENDING;
  else if (s.PathId >= a.config.NumberOfBuses) refusal = SRB_STATUS_INVALID_PATH_ID;
  else if (s.TargetId >= a.config.MaximumNumberOfTargets) refusal = SRB_STATUS_INVALID_TARGET_ID;
  else if (s.Lun >= 8) refusal = SRB_STATUS_INVALID_LUN;
  else if (s.DataTransferLength > a.config.MaximumTransferLength) refusal = SRB_STATUS_INVALID_REQUEST;
  // Refused before the buffer is mapped, so finish has nothing to unmap.
  if (refusal != SRB_STATUS_PENDING) {
    finish(r, refusal);
    return;
  }
  if (!buffer.empty()) {
    bus_.memory().mapBuffer(buffer.data(), buffer.size(),
                            options_.scatterRequestBuffers ? DmaMemory::Layout::Scattered : DmaMemory::Layout::Contiguous);
    r.mapped_ = true;
    // Remembered by key so the destructor can unmap without touching the request.
    mappedBuffers_.insert(buffer.data());
  }
  a.queue.push_back(&r);
}

// A portStatus of PENDING keeps the status the miniport wrote. The request's buffer must still be
// at the address submit mapped, since that address is the key for unmapping.
void PortDriver::finish(RequestBlock& r, UCHAR portStatus) {
  if (portStatus != SRB_STATUS_PENDING) r.srb.SrbStatus = portStatus;
  if (r.mapped_) {
    UCHAR* buffer = r.buffer().data();
    bus_.memory().unmapBuffer(buffer);
    mappedBuffers_.erase(buffer);
    r.mapped_ = false;
  }
  r.state_ = RequestBlock::State::Completed;
  completed_.push_back(&r);
}

// A request is either queued or in flight, and one that came back BUSY counts as queued again.
unsigned PortDriver::outstanding() const {
  std::size_t n = inFlight_.size();
  for (const auto& a : adapters_) n += a->queue.size();
  return unsigned(n);
}

void PortDriver::startNext(Adapter& a) {
  RequestBlock* r = a.queue.front();
  a.queue.pop_front();
  // Everything here is set before HwStartIo, because the miniport may complete this request and
  // ask for the next one inside that call; clearing ready afterwards would lose its notice.
  a.ready = !options_.waitForNextRequest;
  r->state_ = RequestBlock::State::Started;
  inFlight_[&r->srb] = r;
  Call call(*this);
  initData_.HwStartIo(a.ext(), &r->srb);
}

void PortDriver::requestComplete(PVOID ext, PSCSI_REQUEST_BLOCK srb) {
  Adapter& a = adapterOf(ext, "RequestComplete");
  auto it = inFlight_.find(srb);
  if (it == inFlight_.end()) {
    // The history of completions is searched only to tell a double completion from an unknown
    // pointer.
    bool before = std::any_of(completed_.begin(), completed_.end(), [&](RequestBlock* r) { return &r->srb == srb; });
    throw PortError(before ? "RequestComplete: a request completed a second time"
                           : "RequestComplete: " + hex(token(srb)) + " is no request in flight");
  }
  RequestBlock& r = *it->second;
  if (r.adapter_ != a.index)
    throw PortError("RequestComplete: a request started on adapter " + std::to_string(r.adapter_) +
                    " completed on adapter " + std::to_string(a.index));
  if (srb->SrbStatus == SRB_STATUS_PENDING) throw PortError("RequestComplete: the request's status is still pending");
  inFlight_.erase(it);
  // The mask drops the two top flag bits, so 0x45 still counts as BUSY (0x05).
  if ((srb->SrbStatus & 0x3F) == SRB_STATUS_BUSY) {
    if (++r.busyRetries_ > options_.busyRetryLimit)
      throw PortError("a request came back BUSY " + std::to_string(r.busyRetries_) + " times");
    r.state_ = RequestBlock::State::Queued;
    srb->SrbStatus = SRB_STATUS_PENDING;
    // Goes to the front to keep its place before later requests. Its buffer stays mapped for the
    // retry.
    a.queue.push_front(&r);
    // Without the hold, pump could restart the request over and over at the same instant. Another
    // request's completion, a timer or a next-request notice lifts it.
    a.busyHold = true;
    return;
  }
  a.busyHold = false;
  finish(r, SRB_STATUS_PENDING);
}

void PortDriver::nextRequest(PVOID ext) {
  Adapter& a = adapterOf(ext, "NextRequest");
  a.ready = true;
  ++a.nextNotices;
  // With waitForNextRequest off, notices do not steer the queue, so only a completion or a timer
  // lifts the hold.
  if (options_.waitForNextRequest) a.busyHold = false;
}

// These three use at(), so a bad index throws std::out_of_range rather than PortError.
unsigned PortDriver::nextRequestNotices(unsigned adapter) const { return adapters_.at(adapter)->nextNotices; }
unsigned PortDriver::claimedInterrupts(unsigned adapter) const { return adapters_.at(adapter)->claimed; }
unsigned PortDriver::unclaimedInterrupts(unsigned adapter) const { return adapters_.at(adapter)->unclaimed; }

// Call it from outside the miniport only, since the pump that follows the reset throws otherwise.
BOOLEAN PortDriver::resetBus(unsigned adapter, ULONG pathId) {
  Adapter& a = *adapters_.at(adapter);
  BOOLEAN ok;
  {
    Call call(*this);
    ok = initData_.HwResetBus(a.ext(), pathId);
  }
  pump();
  return ok;
}

// ---- Running ----

bool PortDriver::serviceInterrupts() {
  if (depth_ > 0) return false;
  bool any = false;
  for (auto& a : adapters_) {
    // The line is read anew for each adapter, so one sharing the level is asked only if the line
    // is still raised after the earlier handlers ran.
    if (a->failed || !bus_.interruptLine(a->config.BusInterruptLevel)) continue;
    BOOLEAN claimed;
    {
      Call call(*this);
      claimed = initData_.HwInterrupt(a->ext());
    }
    if (claimed) {
      ++a->claimed;
      any = true;
    } else {
      // Not counted as progress: a line that nobody claims would otherwise keep pump from ever
      // settling.
      ++a->unclaimed;
    }
  }
  return any;
}

bool PortDriver::runDpcs() {
  if (depth_ > 0) return false;
  bool any = false;
  for (auto& [t, dpc] : dpcs_) {
    if (!dpc.queued) continue;
    // Cleared before the routine runs, so that a DPC can queue itself again. Routines run in the
    // map's key order, not in the order they were queued.
    dpc.queued = false;
    ++dpc.runs;
    any = true;
    dpc.routine(reinterpret_cast<PKDPC>(t), dpc.context, dpc.argument1, dpc.argument2);
  }
  return any;
}

bool PortDriver::fireDueTimers() {
  if (depth_ > 0) return false;
  bool any = false;
  for (auto& a : adapters_) {
    if (!a->timerArmed || a->timerDue > nowUs()) continue;
    // Disarmed first, so that a routine which requests its timer again keeps the new setting.
    a->timerArmed = false;
    a->busyHold = false;
    any = true;
    Call call(*this);
    a->timerRoutine(a->ext());
  }
  return any;
}

// Each round serves interrupts, then DPCs, then starts at most one request per adapter; a round
// that does nothing ends the loop. Timers are not run here but by the callers that move the clock.
void PortDriver::pump() {
  if (depth_ > 0) throw PortError("pump: called from inside the miniport");
  for (unsigned round = 0;; ++round) {
    if (round > 100000) throw PortError("the port driver does not settle: an interrupt storm, or requests without end");
    bool any = serviceInterrupts();
    // runDpcs stands on the left so that short-circuiting cannot skip it.
    any = runDpcs() || any;
    for (auto& a : adapters_) {
      if (a->ready && !a->busyHold && !a->queue.empty()) {
        startNext(*a);
        any = true;
      }
    }
    if (!any) return;
  }
}

// The earlier of the bus clock's next event and the armed miniport timers, or empty when nothing
// is due to happen.
std::optional<std::uint64_t> PortDriver::nextTimeEvent() const {
  std::optional<std::uint64_t> next = bus_.clock().nextEventUs();
  for (const auto& a : adapters_) {
    if (a->timerArmed && (!next || a->timerDue < *next)) next = a->timerDue;
  }
  return next;
}

void PortDriver::advance(std::uint64_t us) { advance(us, {}); }

bool PortDriver::advance(std::uint64_t us, const std::function<bool()>& enough) {
  // From 1000 with us = 500 the target is 1500: an event at 1200 is stepped to and handled, one at
  // exactly 1500 too, while one at 1600 ends the loop and the clock goes to 1500.
  std::uint64_t target = nowUs() + us;
  // Asked from the second round on: each call runs at least up to the next
  // event, so that a caller asking again and again still moves the machine.
  for (bool first = true;; first = false) {
    pump();
    // Leaves the clock at the last event reached, not at the target.
    if (!first && enough && enough()) return false;
    auto next = nextTimeEvent();
    if (!next || *next > target) break;
    bus_.clock().advanceTo(*next);
    fireDueTimers();
  }
  bus_.clock().advanceTo(target);
  fireDueTimers();
  pump();
  return true;
}

// With nothing outstanding after the first pump it returns true without moving the clock. On false
// the clock stays at the last event handled and is not moved on to the deadline, unlike advance.
bool PortDriver::runUntilComplete(std::uint64_t limitUs) {
  std::uint64_t deadline = nowUs() + limitUs;
  for (;;) {
    pump();
    if (outstanding() == 0) return true;
    auto next = nextTimeEvent();
    if (!next || *next > deadline) return false;
    bus_.clock().advanceTo(*next);
    fireDueTimers();
  }
}

}  // namespace platform::scsiport
