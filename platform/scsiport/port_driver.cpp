#include "platform/scsiport/port_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "sim/raid/hardware.h"

namespace platform::scsiport {

namespace {

PortDriver* gCurrent = nullptr;

// Virtual time 0 is 1 March 2005, in the system time's 100 ns units since 1601.
constexpr LONGLONG kSystemTimeAtStart = 12754108800LL * 10'000'000LL;
constexpr std::uintptr_t kFirstLinearWindow = 0xC0000000u;
constexpr std::uintptr_t kLinearWindowStride = 0x10000u;
constexpr std::uintptr_t kFirstDpcToken = 0xD0000000u;
constexpr std::uintptr_t kFirstEventToken = 0xE0000000u;
constexpr std::uintptr_t kFirstHandle = 0x0000E000u;
constexpr UCHAR kExtensionFill = 0xA5;  // what a fresh request extension holds: nothing to rely on

std::string hex(std::uintptr_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

std::uintptr_t token(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

struct AlignedDelete {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(16)); }
};

}  // namespace


struct PortDriver::Adapter {
  unsigned index = 0;
  std::unique_ptr<std::byte[], AlignedDelete> extension;
  PORT_CONFIGURATION_INFORMATION config{};
  std::vector<ACCESS_RANGE> ranges;
  bool failed = false;  // its initialise entry answered FALSE
  bool ready = false;   // the miniport takes another request
  bool busyHold = false;  // a request came back BUSY: wait for progress before retrying
  std::deque<RequestBlock*> queue;
  bool timerArmed = false;
  std::uint64_t timerDue = 0;
  PHW_TIMER timerRoutine = nullptr;
  unsigned nextNotices = 0;
  unsigned claimed = 0;
  unsigned unclaimed = 0;
  bool uncachedGranted = false;
  std::vector<std::byte> luExtensions;

  PVOID ext() const { return extension.get(); }
};

class PortDriver::Call {
 public:
  explicit Call(PortDriver& p) : p_(p) { ++p_.depth_; }
  ~Call() { --p_.depth_; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  PortDriver& p_;
};

PortDriver::PortDriver(sim::raid::Hardware& hardware, PortOptions options)
    : hw_(hardware), options_(std::move(options)), previous_(gCurrent) {
  if (gCurrent) throw PortError("a port driver runs in this process already");
  gCurrent = this;
  clockObserver_ = hw_.clock().onTimeChange([this](std::uint64_t now) { updateTickCount(now); });
  updateTickCount(hw_.clock().nowUs());
}

PortDriver::~PortDriver() {
  hw_.clock().removeObserver(clockObserver_);
  // Requests still in flight may be gone already: only their buffers' keys are used.
  for (void* buffer : mappedBuffers_) hw_.memory().unmapBuffer(buffer);
  gCurrent = previous_;
}

PortDriver* PortDriver::current() { return gCurrent; }

std::uint64_t PortDriver::nowUs() const { return hw_.clock().nowUs(); }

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
  static char driverObjectToken;
  driverObject_ = dumpLoad ? nullptr : &driverObjectToken;
  static char registryPath[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kalvport";
  NTSTATUS status;
  {
    Call c(*this);
    status = driverEntry(driverObject_, registryPath);
  }
  pump();
  return status;
}

ULONG PortDriver::initialize(PVOID, PVOID, PHW_INITIALIZATION_DATA data, PVOID hwContext) {
  if (inInitialize_ || initialized_) throw PortError("ScsiPortInitialize: called a second time");
  if (!data) return ULONG(STATUS_INVALID_PARAMETER);
  if (data->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) return ULONG(STATUS_REVISION_MISMATCH);
  if (!data->HwInitialize || !data->HwStartIo || !data->HwInterrupt || !data->HwFindAdapter || !data->HwResetBus)
    return ULONG(STATUS_INVALID_PARAMETER);
  if (data->AdapterInterfaceType != PCIBus) return ULONG(STATUS_NO_SUCH_DEVICE);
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
      for (const sim::raid::PciLocation& at : hw_.pci().functions()) {
        const sim::raid::PciConfigSpace* s = hw_.pci().function(at);
        if (s->read8(0x0B) == 0x01 && s->read8(0x0A) == 0x04)
          slots.push_back({at.bus, pciSlotNumber(at.device, at.function), s->read8(0x3C)});
      }
    }
    for (const auto& slot : slots) {
      BOOLEAN again = FALSE;
      findOne(hwContext, slot.bus, slot.slotNumber, slot.irq, &again);
    }
  } else {
    ULONG slot = options_.discovery == PortOptions::Discovery::Legacy ? 0xFFFFFFFFu : 0;
    for (unsigned guard = 0;; ++guard) {
      if (guard >= 64) throw PortError("find-adapter keeps asking to be called again");
      BOOLEAN again = FALSE;
      findOne(hwContext, 0, slot, 0, &again);
      if (!again) break;
    }
  }
  return adapterCount();
}

bool PortDriver::findOne(PVOID hwContext, ULONG bus, ULONG slot, ULONG irq, BOOLEAN* again) {
  finding_ = std::make_unique<Adapter>();
  Adapter& a = *finding_;
  a.index = adapterCount();
  std::size_t extBytes = std::max<std::size_t>(initData_.DeviceExtensionSize, 1);
  a.extension.reset(new (std::align_val_t(16)) std::byte[extBytes]());
  a.ranges.assign(initData_.NumberOfAccessRanges, ACCESS_RANGE{});
  PORT_CONFIGURATION_INFORMATION& c = a.config;
  c.Length = sizeof(PORT_CONFIGURATION_INFORMATION);
  c.SystemIoBusNumber = bus;
  c.AdapterInterfaceType = initData_.AdapterInterfaceType;
  c.BusInterruptLevel = irq;
  c.InterruptMode = LevelSensitive;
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
  record.ranges = a.ranges;
  findCalls_.push_back(record);
  if (c.AccessRanges != (a.ranges.empty() ? nullptr : a.ranges.data()) || c.NumberOfAccessRanges != a.ranges.size())
    throw PortError("find-adapter replaced the port driver's access-range array");
  if (result != SP_RETURN_FOUND) {
    finding_.reset();
    return false;
  }
  if (c.NumberOfBuses == 0 || c.MaximumNumberOfTargets == 0)
    throw PortError("find-adapter found an adapter with no bus or no target");
  adapters_.push_back(std::move(finding_));
  Adapter& found = *adapters_.back();
  found.luExtensions.assign(std::size_t(initData_.SpecificLuExtensionSize) * 8 * 8 * c.NumberOfBuses, std::byte{});
  BOOLEAN ok;
  {
    Call call(*this);
    ok = initData_.HwInitialize(found.ext());
  }
  found.failed = !ok;
  found.ready = ok;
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
  s.DataBuffer = r.data.empty() ? nullptr : r.data.data();
  s.DataTransferLength = ULONG(r.data.size());
  if (r.sense.size() > 255) r.sense.resize(255);
  s.SenseInfoBuffer = r.sense.empty() ? nullptr : r.sense.data();
  s.SenseInfoBufferLength = UCHAR(r.sense.size());
  r.extensionBytes_ = initData_.SrbExtensionSize;
  r.extension_.reset(r.extensionBytes_ ? new UCHAR[r.extensionBytes_] : nullptr);
  if (r.extensionBytes_) std::memset(r.extension_.get(), kExtensionFill, r.extensionBytes_);
  s.SrbExtension = r.extension_.get();
  r.state_ = RequestBlock::State::Queued;

  UCHAR refusal = SRB_STATUS_PENDING;
  if (a.failed) refusal = SRB_STATUS_NO_DEVICE;
  else if (!options_.checkAddresses) refusal = SRB_STATUS_PENDING;
  else if (s.PathId >= a.config.NumberOfBuses) refusal = SRB_STATUS_INVALID_PATH_ID;
  else if (s.TargetId >= a.config.MaximumNumberOfTargets) refusal = SRB_STATUS_INVALID_TARGET_ID;
  else if (s.Lun >= 8) refusal = SRB_STATUS_INVALID_LUN;
  else if (s.DataTransferLength > a.config.MaximumTransferLength) refusal = SRB_STATUS_INVALID_REQUEST;
  if (refusal != SRB_STATUS_PENDING) {
    finish(r, refusal);
    return;
  }
  if (!r.data.empty()) {
    hw_.memory().mapBuffer(r.data.data(), r.data.size(),
                           options_.scatterRequestBuffers ? sim::raid::PhysicalMemory::Layout::Scattered
                                                          : sim::raid::PhysicalMemory::Layout::Contiguous);
    r.mapped_ = true;
    mappedBuffers_.insert(r.data.data());
  }
  a.queue.push_back(&r);
}

void PortDriver::finish(RequestBlock& r, UCHAR portStatus) {
  if (portStatus != SRB_STATUS_PENDING) r.srb.SrbStatus = portStatus;
  if (r.mapped_) {
    hw_.memory().unmapBuffer(r.data.data());
    mappedBuffers_.erase(r.data.data());
    r.mapped_ = false;
  }
  r.state_ = RequestBlock::State::Completed;
  completed_.push_back(&r);
}

unsigned PortDriver::outstanding() const {
  std::size_t n = inFlight_.size();
  for (const auto& a : adapters_) n += a->queue.size();
  return unsigned(n);
}

void PortDriver::startNext(Adapter& a) {
  RequestBlock* r = a.queue.front();
  a.queue.pop_front();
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
  if ((srb->SrbStatus & 0x3F) == SRB_STATUS_BUSY) {
    if (++r.busyRetries_ > options_.busyRetryLimit)
      throw PortError("a request came back BUSY " + std::to_string(r.busyRetries_) + " times");
    r.state_ = RequestBlock::State::Queued;
    srb->SrbStatus = SRB_STATUS_PENDING;
    a.queue.push_front(&r);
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
  if (options_.waitForNextRequest) a.busyHold = false;
}

unsigned PortDriver::nextRequestNotices(unsigned adapter) const { return adapters_.at(adapter)->nextNotices; }
unsigned PortDriver::claimedInterrupts(unsigned adapter) const { return adapters_.at(adapter)->claimed; }
unsigned PortDriver::unclaimedInterrupts(unsigned adapter) const { return adapters_.at(adapter)->unclaimed; }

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
    if (a->failed || !hw_.interruptLine(a->config.BusInterruptLevel)) continue;
    BOOLEAN claimed;
    {
      Call call(*this);
      claimed = initData_.HwInterrupt(a->ext());
    }
    if (claimed) {
      ++a->claimed;
      any = true;
    } else {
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
    a->timerArmed = false;
    a->busyHold = false;
    any = true;
    Call call(*this);
    a->timerRoutine(a->ext());
  }
  return any;
}

void PortDriver::pump() {
  if (depth_ > 0) throw PortError("pump: called from inside the miniport");
  for (unsigned round = 0;; ++round) {
    if (round > 100000) throw PortError("the port driver does not settle: an interrupt storm, or requests without end");
    bool any = serviceInterrupts();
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

std::optional<std::uint64_t> PortDriver::nextTimeEvent() const {
  std::optional<std::uint64_t> next = hw_.clock().nextEventUs();
  for (const auto& a : adapters_) {
    if (a->timerArmed && (!next || a->timerDue < *next)) next = a->timerDue;
  }
  return next;
}

void PortDriver::advance(std::uint64_t us) {
  std::uint64_t target = nowUs() + us;
  for (;;) {
    pump();
    auto next = nextTimeEvent();
    if (!next || *next > target) break;
    hw_.clock().advanceTo(*next);
    fireDueTimers();
  }
  hw_.clock().advanceTo(target);
  fireDueTimers();
  pump();
}

bool PortDriver::runUntilComplete(std::uint64_t limitUs) {
  std::uint64_t deadline = nowUs() + limitUs;
  for (;;) {
    pump();
    if (outstanding() == 0) return true;
    auto next = nextTimeEvent();
    if (!next || *next > deadline) return false;
    hw_.clock().advanceTo(*next);
    fireDueTimers();
  }
}

// ---- Services ----

ULONG PortDriver::getBusData(PVOID ext, ULONG busDataType, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  adapterOf(ext, "ScsiPortGetBusData");
  if (length && !buffer) throw PortError("ScsiPortGetBusData: no buffer");
  if (busDataType != PCIConfiguration || length == 0 || bus > 255 || !hw_.pci().busExists(bus)) return 0;
  const sim::raid::PciConfigSpace* s = hw_.pci().function({bus, slot & 0x1F, (slot >> 5) & 7});
  auto* out = static_cast<UCHAR*>(buffer);
  if (!s) {
    std::memset(out, 0xFF, std::min<ULONG>(length, 2));
    return std::min<ULONG>(length, 2);
  }
  ULONG n = std::min<ULONG>(length, 256);
  std::memcpy(out, s->bytes.data(), n);
  return n;
}

PVOID PortDriver::getDeviceBase(PVOID ext, INTERFACE_TYPE, ULONG, SCSI_PHYSICAL_ADDRESS address, ULONG bytes,
                                BOOLEAN inIoSpace) {
  adapterOf(ext, "ScsiPortGetDeviceBase");
  PVOID result = nullptr;
  if (address.u.HighPart == 0 && bytes > 0) {
    if (inIoSpace) {
      if (address.u.LowPart + std::uint64_t(bytes) <= 0x10000) result = reinterpret_cast<PVOID>(std::uintptr_t(address.u.LowPart));
    } else if (!options_.failMemoryDeviceBase) {
      sim::raid::MmioDevice* d = hw_.windowAt(address.u.LowPart);
      if (d && bytes <= d->windowBytes()) result = reinterpret_cast<PVOID>(std::uintptr_t(address.u.LowPart));
    }
  }
  deviceBaseCalls_.push_back({address.u.LowPart, bytes, inIoSpace, result});
  return result;
}

ULONG PortDriver::mapPhysToLinear(ULONG physical, ULONG bytes, ULONG flags) {
  ULONG linear = 0xFFFFFFFFu;
  sim::raid::MmioDevice* d = hw_.windowAt(physical);
  if (!options_.failMapPhysToLinear && d && bytes > 0 && bytes <= d->windowBytes()) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.device == d; });
    if (it == windows_.end()) {
      windows_.push_back({kFirstLinearWindow + kLinearWindowStride * windows_.size(), d});
      it = windows_.end() - 1;
    }
    linear = ULONG(it->linear);
  }
  mapCalls_.push_back({physical, bytes, flags, linear});
  return linear;
}

ULONG PortDriver::readRegister(std::uintptr_t address, unsigned width) {
  for (const Window& w : windows_) {
    if (address >= w.linear && address < w.linear + w.device->windowBytes())
      return w.device->mmioRead(std::uint32_t(address - w.linear), width);
  }
  throw PortError("a register read at " + hex(address) + " lies in no mapped register window");
}

void PortDriver::writeRegister(std::uintptr_t address, unsigned width, ULONG value) {
  for (const Window& w : windows_) {
    if (address >= w.linear && address < w.linear + w.device->windowBytes()) {
      w.device->mmioWrite(std::uint32_t(address - w.linear), width, value);
      return;
    }
  }
  throw PortError("a register write at " + hex(address) + " lies in no mapped register window");
}

ULONG PortDriver::readPort(std::uintptr_t port) {
  if (port > 0xFFFC) throw PortError("a port read at " + hex(port) + " is outside the I/O space");
  return hw_.ioRead(std::uint16_t(port), 4);
}

void PortDriver::writePort(std::uintptr_t port, ULONG value) {
  if (port > 0xFFFC) throw PortError("a port write at " + hex(port) + " is outside the I/O space");
  hw_.ioWrite(std::uint16_t(port), 4, value);
}

PVOID PortDriver::getUncachedExtension(PVOID ext, PPORT_CONFIGURATION_INFORMATION, ULONG bytes) {
  Adapter& a = adapterOf(ext, "ScsiPortGetUncachedExtension");
  if (&a != finding_.get()) throw PortError("ScsiPortGetUncachedExtension: only while the adapter's find-adapter call runs");
  if (a.uncachedGranted) throw PortError("ScsiPortGetUncachedExtension: the adapter has its uncached extension already");
  unsigned call = ++uncachedCallCount_;
  PVOID result = nullptr;
  ULONG physical = 0;
  if (!options_.failAllUncached && !options_.failUncachedCalls.count(call)) {
    auto block = hw_.memory().allocate(bytes);
    if (block) {
      result = block->host;
      physical = block->physical;
      a.uncachedGranted = true;
    }
  }
  uncachedCalls_.push_back({bytes, result, physical});
  return result;
}

SCSI_PHYSICAL_ADDRESS PortDriver::getPhysicalAddress(PVOID ext, PSCSI_REQUEST_BLOCK, PVOID va, ULONG* length) {
  adapterOf(ext, "ScsiPortGetPhysicalAddress");
  auto t = hw_.memory().toPhysical(va);
  if (!t) throw PortError("ScsiPortGetPhysicalAddress: " + hex(token(va)) + " is no address of the machine's memory");
  if (length) *length = t->contiguousBytes;
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = t->physical;
  return pa;
}

PVOID PortDriver::getVirtualAddress(PVOID ext, SCSI_PHYSICAL_ADDRESS pa) {
  adapterOf(ext, "ScsiPortGetVirtualAddress");
  if (pa.u.HighPart != 0) return nullptr;
  return hw_.memory().toHost(pa.u.LowPart, 1);
}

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

void PortDriver::stall(ULONG microseconds) {
  stalledUs_ += microseconds;
  hw_.clock().advance(microseconds);
}

BOOLEAN PortDriver::pollForCompletion(PVOID ext) {
  Adapter& a = adapterOf(ext, "ScsiPortPollForCompletion");
  if (polling_) return FALSE;
  polling_ = true;
  BOOLEAN did = FALSE;
  try {
    if (!a.failed && hw_.interruptLine(a.config.BusInterruptLevel)) {
      if (initData_.HwInterrupt(a.ext())) {
        ++a.claimed;
        did = TRUE;
      } else {
        ++a.unclaimed;
      }
    }
    if (a.timerArmed && a.timerDue <= nowUs()) {
      a.timerArmed = false;
      a.timerRoutine(a.ext());
      did = TRUE;
    }
  } catch (...) {
    polling_ = false;
    throw;
  }
  polling_ = false;
  return did;
}

PVOID PortDriver::allocateContiguous(ULONG bytes, PHYSICAL_ADDRESS highest) {
  ++contiguousAllocations_;
  if (options_.failContiguousMemory) return nullptr;
  ULONG limit = highest.u.HighPart ? 0xFFFFFFFFu : highest.u.LowPart;
  auto block = hw_.memory().allocate(bytes, limit);
  return block ? block->host : nullptr;
}

PHYSICAL_ADDRESS PortDriver::physicalAddressOf(PVOID va) {
  auto t = hw_.memory().toPhysical(va);
  if (!t) throw PortError("MmGetPhysicalAddress: " + hex(token(va)) + " is no address of the machine's memory");
  PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = t->physical;
  return pa;
}

void PortDriver::querySystemTime(PLARGE_INTEGER time) {
  if (!time) throw PortError("KeQuerySystemTime: no destination");
  time->QuadPart = kSystemTimeAtStart + LONGLONG(nowUs()) * 10;
}

// ---- Kernel objects ----

PKDPC PortDriver::createDpc(PKDEFERRED_ROUTINE routine, PVOID context) {
  if (!routine) throw PortError("createDpc: no routine");
  std::uintptr_t t = kFirstDpcToken + 0x10 * (dpcs_.size() + 1);
  dpcs_.emplace(t, Dpc{routine, context});
  return reinterpret_cast<PKDPC>(t);
}

unsigned PortDriver::dpcRuns(PKDPC dpc) const {
  auto it = dpcs_.find(token(dpc));
  return it == dpcs_.end() ? 0 : it->second.runs;
}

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
  bool was = it->second.queued;
  it->second.queued = false;
  return was;
}

HANDLE PortDriver::createEvent() {
  std::uintptr_t n = handles_.size();
  std::uintptr_t object = kFirstEventToken + 0x10 * (n + 1);
  std::uintptr_t handle = kFirstHandle + 4 * (n + 1);
  events_[object] = false;
  handles_[handle] = object;
  return reinterpret_cast<HANDLE>(handle);
}

PKEVENT PortDriver::eventObject(HANDLE event) const {
  auto it = handles_.find(token(event));
  return it == handles_.end() ? nullptr : reinterpret_cast<PKEVENT>(it->second);
}

bool PortDriver::eventSignalled(HANDLE event) const {
  auto it = handles_.find(token(event));
  return it != handles_.end() && events_.at(it->second);
}

LONG PortDriver::setEvent(PKEVENT event) {
  auto it = events_.find(token(event));
  if (it == events_.end()) {
    refused_.push_back("KeSetEvent: " + hex(token(event)) + " is no event object");
    return 0;
  }
  LONG was = it->second ? 1 : 0;
  it->second = true;
  return was;
}

void PortDriver::clearEvent(PKEVENT event) {
  auto it = events_.find(token(event));
  if (it == events_.end()) {
    refused_.push_back("KeClearEvent: " + hex(token(event)) + " is no event object");
    return;
  }
  it->second = false;
}

NTSTATUS PortDriver::referenceObjectByHandle(HANDLE handle, PVOID* object) {
  auto it = handles_.find(token(handle));
  if (it == handles_.end()) return STATUS_INVALID_HANDLE;
  if (!object) throw PortError("ObReferenceObjectByHandle: no destination");
  *object = reinterpret_cast<PVOID>(it->second);
  return STATUS_SUCCESS;
}

}  // namespace platform::scsiport
