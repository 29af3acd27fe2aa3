/*
 * Plays both neighbours of the write-back buffer manager: the operating system that sends requests
 * and the engine that carries them out on in-memory disks. A command goes to the manager, which
 * calls back through PbmServices to build, link and submit engine requests; these wait in engine_
 * until completeOne() or runEngine() moves their data, unless answerAtOnce is set. end() then
 * hands a linked request back to the manager and an unlinked one to the operating system. start()
 * must come before any command, as it sets up the pool, the disks and the device table.
 */
#include "raiddriver/testing/pbm_rig.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "raiddriver/byte_order.h"

namespace kalvport::testing {

namespace {

constexpr UCHAR kError = 0x04;
constexpr UCHAR kCheckCondition = 0x02;
constexpr UCHAR kScsiBusyStatus = 0x08;

FakePbmRequest* of(PVOID p) { return static_cast<FakePbmRequest*>(p); }

}  // namespace

// PBM_BuildRequest constructs the fake request in place inside the room the manager supplies, so
// it must fit.
static_assert(sizeof(FakePbmRequest) <= kPbmRequestRoom);

PbmRig::PbmRig(ULONG poolBytes) : pool_(new UCHAR[poolBytes]()), poolBytes_(poolBytes) {}
PbmRig::~PbmRig() = default;

void PbmRig::start(std::vector<RigDevice> d) {
  devices = std::move(d);
  // Devices the test did not list get capacity 0, which means no array, and an empty disk.
  devices.resize(kPbmDevices);
  disks_.assign(kPbmDevices, {});
  PBM_DEVICE table[kPbmDevices]{};
  for (unsigned i = 0; i < kPbmDevices; ++i) {
    disks_[i].assign(std::size_t(devices[i].capacity) * kPbmSectorBytes, 0);
    table[i].capacity = devices[i].capacity;
    table[i].blockSize = devices[i].blockSize;
    table[i].dataStripe = devices[i].dataStripe;
  }
  if (!manager_.PBM_InitPbm(pool_.get(), poolBytes_, nullptr, 0)) throw std::runtime_error("the pool was refused");
  if (!manager_.PBM_SetDevAry(table)) throw std::runtime_error("the devices were refused");
}

std::vector<UCHAR> PbmRig::pattern(ULONG lba, ULONG count, UCHAR seed) {
  std::vector<UCHAR> v(std::size_t(count) * kPbmSectorBytes);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t sector = lba + i / kPbmSectorBytes;
    // The byte depends on the absolute sector, the offset and the seed, so part of a write can be
    // checked with pattern() of that part alone: LBA 10 with seed 2 starts with 70 + 62 + 1 = 133.
    // Sectors 256 apart repeat.
    v[i] = UCHAR(sector * 7 + i % kPbmSectorBytes * 13 + seed * 31 + 1);
  }
  return v;
}

OsRequest& PbmRig::command(UCHAR opcode, UCHAR device, ULONG lba, ULONG count, std::vector<UCHAR> data) {
  // Each request has its own heap allocation and stays in requests_, so pointers to it remain
  // valid as more are added.
  auto q = std::make_unique<OsRequest>();
  q->buffer = std::move(data);
  q->r.opcode = opcode;
  q->r.device = device;
  q->r.lba = lba;
  q->r.count = count;
  q->r.data = q->buffer.empty() ? nullptr : q->buffer.data();
  q->r.bytes = ULONG(q->buffer.size());
  OsRequest& r = *q;
  requests_.push_back(std::move(q));
  // A 0x35 command is held as a shutdown, and its submitted field stays 0.
  if (opcode == 0x35) manager_.PBM_HoldShutdown(&r.r);
  else r.submitted = manager_.PBM_SubmitPbm(device, &r.r);
  return r;
}

OsRequest& PbmRig::read(UCHAR device, ULONG lba, ULONG count) {
  // The 0xEE filler makes bytes that the read did not deliver stand out.
  return command(kOpRead10, device, lba, count, std::vector<UCHAR>(std::size_t(count) * kPbmSectorBytes, 0xEE));
}
OsRequest& PbmRig::write(UCHAR device, ULONG lba, ULONG count, const std::vector<UCHAR>& data) {
  return command(kOpWrite10, device, lba, count, data);
}
OsRequest& PbmRig::write(UCHAR device, ULONG lba, ULONG count, UCHAR seed) {
  return command(kOpWrite10, device, lba, count, pattern(lba, count, seed));
}
OsRequest& PbmRig::shutdown() { return command(0x35, 0, 0, 0, {}); }

std::vector<UCHAR> PbmRig::diskBytes(UCHAR device, ULONG lba, ULONG count) const {
  const auto& d = disks_.at(device);
  return {d.begin() + std::size_t(lba) * kPbmSectorBytes, d.begin() + std::size_t(lba + count) * kPbmSectorBytes};
}

// ---- The engine ----

void PbmRig::carryOut(FakePbmRequest& r) {
  if (!isMediaCommand(r.opcode)) {
    r.srbStatus = 1;
    return;
  }
  const RigDevice& dev = devices.at(r.device);
  // Checking count first keeps capacity - count from wrapping: with capacity 1000 and count 8, the
  // last valid LBA is 992. The fail predicate is asked only about requests that pass these checks.
  if (r.count == 0 || r.count > dev.capacity || r.lba > dev.capacity - r.count ||
      (pbmMovesData(r.opcode) && std::uint64_t(r.count) * kPbmSectorBytes > r.bytes) || (fail && fail(r))) {
    r.srbStatus = kError;
    r.scsiStatus = kCheckCondition;
    return;
  }
  // A failure takes precedence, and a busy answer moves no data although its SRB status says
  // success.
  if (busy && busy(r)) {
    r.srbStatus = 1;
    r.scsiStatus = kScsiBusyStatus;
    return;
  }
  PUCHAR disk = disks_[r.device].data() + std::size_t(r.lba) * kPbmSectorBytes;
  bool write = isWriteCommand(r.opcode);
  if (!pbmMovesData(r.opcode)) {
    r.srbStatus = 1;
    r.scsiStatus = 0;
    return;
  }
  if (!r.sgList) {  // a caller's own request: its buffer
    if (write) std::memcpy(disk, r.data, std::size_t(r.count) * kPbmSectorBytes);
    else std::memcpy(r.data, disk, std::size_t(r.count) * kPbmSectorBytes);
  } else {
    std::size_t at = 0;
    for (unsigned i = 0; i < r.sgCount; ++i) {
      ULONG physical = readLe32(r.sgList + i * 8), length = readLe32(r.sgList + i * 8 + 4);
      // The lower bound is tested first so that the subtraction cannot wrap, and the sum is 64-bit
      // so that a huge length cannot wrap it either.
      if (physical < kPoolPhysical || physical - kPoolPhysical + std::uint64_t(length) > poolBytes_)
        throw std::logic_error("an entry outside the pool");
      PUCHAR host = pool_.get() + (physical - kPoolPhysical);
      if (write) std::memcpy(disk + at, host, length);
      else std::memcpy(host, disk + at, length);
      at += length;
    }
    if (at != std::size_t(r.count) * kPbmSectorBytes) throw std::logic_error("a list that does not cover its sectors");
  }
  r.srbStatus = 1;
  r.scsiStatus = 0;
}

void PbmRig::end(FakePbmRequest* r) {
  // The manager's own requests must carry a link here, because RAID_Return throws on them.
  if (r->link) manager_.PBM_ReturnPbm(r);
  else RAID_Return(r, r->srbStatus, r->scsiStatus);
}

void PbmRig::completeOne(std::size_t index) {
  if (index >= engine_.size()) throw std::logic_error("no such request in the engine");
  FakePbmRequest* r = engine_[index];
  // Taken out before it ends, since the manager may submit more requests from within PBM_ReturnPbm
  // and so change the deque.
  engine_.erase(engine_.begin() + std::ptrdiff_t(index));
  carryOut(*r);
  end(r);
}

void PbmRig::runEngine(std::mt19937* rng) {
  for (unsigned n = 0; !engine_.empty(); ++n) {
    if (n > 1000000) throw std::logic_error("the engine never runs dry");
    completeOne(rng ? std::size_t((*rng)() % engine_.size()) : 0);
  }
}

void PbmRig::timer(unsigned passes) {
  for (unsigned i = 0; i < passes; ++i) manager_.PBM_TimerPass();
}

// ---- PbmServices ----

PbmRequest PbmRig::PBM_ReadRequest(PVOID p) {
  const FakePbmRequest& r = *of(p);
  PbmRequest out;
  out.opcode = r.opcode;
  out.lba = r.lba;
  out.count = r.count;
  out.data = r.data;
  out.bytes = r.bytes;
  out.srbStatus = r.srbStatus;
  out.scsiStatus = r.scsiStatus;
  out.task = r.link;
  return out;
}

void PbmRig::PBM_LinkRequest(PVOID p, PVOID task, ULONG flags) {
  of(p)->link = task;
  of(p)->linkFlags = flags;
}

PVOID PbmRig::PBM_BuildRequest(PUCHAR room, const PbmEngineRequest& w) {
  auto* r = new (room) FakePbmRequest{};
  r->opcode = w.write ? kOpWrite10 : kOpRead10;
  r->device = w.device;
  r->lba = w.lba;
  r->count = w.count;
  r->data = w.data;
  r->bytes = w.count * kPbmSectorBytes;
  r->link = w.task;
  r->linkFlags = w.taskFlags;
  r->own = true;
  r->sgList = w.sgList;
  r->sgCount = w.sgCount;
  return r;
}

void PbmRig::SubmitRAID(PVOID p) {
  FakePbmRequest* r = of(p);
  // Statuses are reset before the copy goes to the log, so log() shows requests as submitted, not
  // as ended.
  r->srbStatus = 1;
  r->scsiStatus = 0;
  log_.push_back(*r);
  if (answerAtOnce) {
    carryOut(*r);
    end(r);
    return;
  }
  engine_.push_back(r);
}

void PbmRig::RAID_Return(PVOID p, UCHAR srbStatus, UCHAR scsiStatus) {
  FakePbmRequest* r = of(p);
  if (r->own) throw std::logic_error("the manager's own request completed to the operating system");
  if (r->completed) throw std::logic_error("a request completed twice");
  r->link = nullptr;
  r->completed = true;
  r->completedStatus = srbStatus;
  r->completedScsi = scsiStatus;
  ++completions_;
}

void PbmRig::ResetRaid(UCHAR) {
  // Every request in the engine ends as cut off by the reset.
  std::deque<FakePbmRequest*> cut;
  // Swapped out first, so requests the manager submits while these end go to the emptied engine_
  // and are not cut off too. The cut requests move no data.
  cut.swap(engine_);
  for (FakePbmRequest* r : cut) {
    r->srbStatus = kPbmBusReset;
    r->scsiStatus = 0;
    end(r);
  }
}

ULONG PbmRig::PBM_V2P(PVOID address, ULONG length, PUCHAR descriptor) {
  auto* p = static_cast<PUCHAR>(address);
  if (p < pool_.get() || p + length > pool_.get() + poolBytes_) throw std::logic_error("an address outside the pool");
  // The pool counts as one physically contiguous run, so one entry suffices: offset 0x200 becomes
  // 0x00400200.
  writeLe32(descriptor, kPoolPhysical + ULONG(p - pool_.get()));
  writeLe32(descriptor + 4, length);
  return 1;
}

std::string faultOf(PbmRig& rig) {
  const char* f = rig.fault();
  return f ? f : "";
}

bool done(const OsRequest& r) { return r.r.completed && r.r.completedStatus == kPbmGood; }

std::string piece(const char* kind, ULONG lba, ULONG count) {
  return std::string(kind) + " " + std::to_string(lba) + "+" + std::to_string(count);
}

std::vector<std::string> own(const PbmRig& rig) {
  std::vector<std::string> out;
  for (const FakePbmRequest& r : rig.log()) {
    if (r.own) out.push_back(piece(r.opcode == kOpWrite10 ? "W" : "R", r.lba, r.count));
  }
  return out;
}

std::vector<std::string> ownReads(const PbmRig& rig) {
  std::vector<std::string> reads;
  for (const std::string& e : own(rig))
    if (e[0] == 'R') reads.push_back(e);
  return reads;
}

}  // namespace kalvport::testing
