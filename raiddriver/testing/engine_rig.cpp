/*
 * Starts the driver over a chosen disk backend and gives tests short ways into the running engine:
 * disk and array records written straight into its tables, counts of free resources, readers of
 * the log and the console ring, and builders of media requests. Disks have to be defined before
 * the arrays over them, since defineArray copies each member's address from its disk record.
 */
#include "raiddriver/testing/engine_rig.h"

#include <algorithm>
#include <stdexcept>

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/testing/fake_controller.h"
#include "raiddriver/engine/configuration/tables_edit.h"

namespace kalvport::testing {

using platform::scsiport::RequestBlock;

EngineRig::EngineRig(const std::string& backend, std::vector<RigDisk> disks, HarnessOptions options,
                     const std::function<void(DiskBackend&)>& beforeStart)
    : backend_(makeDiskBackend(backend)) {
  // The order matters: the options must be complete before the harness is built from them, and the
  // backend needs the harness before beforeStart can set faults or sectors that the driver's start
  // will meet.
  backend_->prepare(options, disks);
  harness_ = std::make_unique<DriverHarness>(options);
  backend_->attach(*harness_);
  if (beforeStart) beforeStart(*backend_);
  if (harness_->start() != STATUS_SUCCESS) throw std::runtime_error("the driver did not start");
}

// Overwrites the whole record, so a disk defined again loses its array membership; an index
// outside the table throws through at().
void EngineRig::defineDisk(UCHAR disk, UCHAR channel, UCHAR device, ULONG usable) {
  BLK_DISK& b = editTables(e()).blkDisk.at(disk);
  b = BLK_DISK{};
  b.state = kStateFound | kStateInService;
  b.channel = channel;
  b.device = device;
  b.usable = usable;
  b.watermark = kNoWatermark;
}

ARY_DEF& EngineRig::defineArray(UCHAR index, UCHAR mode, const std::vector<UCHAR>& disks, ULONG capacity,
                                USHORT blockSize) {
  ARY_DEF& d = editTables(e()).aryDef.at(index);
  d = ARY_DEF{};
  d.flags = kAryDefined | kAryAccessible | kAryGeometry | kAryReady;
  d.mode = mode;
  d.memberCount = UCHAR(disks.size());
  // A mirror stripes over half its members: four disks give width 2 as a mirror and 4 in other
  // modes. With 128-sector blocks that makes the mirror's stripeSize 256.
  d.width = UCHAR(mode == kModeMirror ? disks.size() / 2 : disks.size());
  d.index = index;
  d.blockSize = blockSize;
  // Counts the halvings down to 1, so 128 gives 7. A size that is no power of two is rounded down.
  for (USHORT b = blockSize; b > 1; b >>= 1) ++d.log2Block;
  d.stripeSize = USHORT(d.width * blockSize);
  d.capacity = capacity;
  d.watermark = kNoWatermark;
  for (std::size_t m = 0; m < disks.size(); ++m) {
    BLK_DISK& b = editTables(e()).blkDisk.at(disks[m]);
    // Membership is written on both sides, in the disk's record and in the array's member entry,
    // and m is the position in both.
    b.state = kStateFound | kStateInService | kStateMember;
    b.position = UCHAR(m);
    d.members[m] = {UCHAR(kStateFound | kStateInService | kStateMember), disks[m], b.channel, b.device};
  }
  return d;
}

// A stripe of one disk, whose capacity is the disk's whole usable size.
void EngineRig::defineDiskArray(UCHAR index, UCHAR disk, UCHAR channel, UCHAR device, ULONG sectors) {
  defineDisk(disk, channel, device, sectors);
  defineArray(index, kModeStripe, {disk}, sectors);
}

void EngineRig::run(RequestBlock& r, unsigned adapter) { harness_->run(r, adapter); }

namespace {

// One length for each queue below kQueueParked, then the free lock blocks, which hang on a list of
// their own and are counted by walking it.
std::vector<unsigned> poolsOf(Engine& e, UCHAR a) {
  std::vector<unsigned> n;
  for (unsigned q = 0; q < kQueueParked; ++q) n.push_back(queueLength(e, q, a));
  unsigned locks = 0;
  for (POOL_HDR* p = e.pools.p_QueueFreeLock[a]; p; p = p->link) ++locks;
  n.push_back(locks);
  return n;
}

}  // namespace

std::vector<unsigned> EngineRig::poolCounts(UCHAR a) { return poolsOf(e(), a); }

// Empties the pool, then puts `left` blocks back: from a pool of 10 with 2 left, 8 stay in taken_.
// This lets a test run the engine short of a resource.
PoolTaken::PoolTaken(Engine& e, unsigned queue, unsigned left, unsigned adapter) : e_(e), queue_(queue), adapter_(adapter) {
  while (POOL_HDR* h = p_GetFromQ_Top(e, queue, adapter)) taken_.push_back(h);
  if (taken_.size() < left) throw std::logic_error("PoolTaken: the pool holds fewer than are to be left");
  for (unsigned k = 0; k < left; ++k) {
    PutToQ_Top(e, taken_.back(), queue, adapter);
    taken_.pop_back();
  }
}

// The list is cleared after the return, so a second call puts nothing back twice.
void PoolTaken::give() {
  for (POOL_HDR* h : taken_) PutToQ_Top(e_, h, queue_, adapter_);
  taken_.clear();
}

// A snapshot to compare before and after a run; the numbers have meaning only by position, so both
// must use the same engine and adapter count.
std::vector<unsigned> freeResources(Engine& e, unsigned adapters) {
  std::vector<unsigned> n;
  for (UCHAR a = 0; a < adapters; ++a) {
    std::vector<unsigned> pools = poolsOf(e, a);
    n.insert(n.end(), pools.begin(), pools.end());
  }
  if (auto* cam = dynamic_cast<ControllerLayer*>(&e.cam())) {
    for (const auto& c : cam->inspection().channels) {
      n.push_back(c.ATAPacketCurrent);
      n.push_back(c.ATASGCurrent);
      n.push_back(c.ATAModuleBusy);
      // Only whether the queue is empty is recorded, since head and tail may stand elsewhere in
      // the ring after requests have passed.
      n.push_back(unsigned(c.ATAQueueHead == c.ATAQueueTail));
    }
    n.push_back(cam->inspection().adapters[0].SEQIDCurrent);
  } else if (auto* fake = dynamic_cast<FakeController*>(&e.cam())) {
    n.push_back(unsigned(fake->accepted.size()));
  }
  return n;
}

// Looks in adapter 0's log only.
bool logged(Engine& e, ULONG code) {
  std::vector<ULONG> codes = loggedCodes(e, 0);
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::vector<ULONG> loggedCodes(Engine& e, UCHAR adapter) {
  std::vector<ULONG> codes;
  for (POOL_HDR* h = queueHead(e, kQueueLog, adapter); h; h = h->link) {
    LOG_RECORD* r = recordOf<LOG_RECORD>(h);
    // Records with event code 0 are left out.
    if (ULONG code = readLe32(r->event)) codes.push_back(code);
  }
  return codes;
}

// Takes the first matching record from the queue's head and returns its six parameters, or an
// empty vector when the code is not logged.
std::vector<ULONG> loggedParameters(Engine& e, UCHAR adapter, ULONG code) {
  for (POOL_HDR* h = queueHead(e, kQueueLog, adapter); h; h = h->link) {
    LOG_RECORD* r = recordOf<LOG_RECORD>(h);
    if (readLe32(r->event) != code) continue;
    std::vector<ULONG> p;
    for (unsigned i = 0; i < 6; ++i) p.push_back(readLe32(r->event + kEventParameterOffset + 4 * i));
    return p;
  }
  return {};
}

std::vector<std::array<ULONG, 3>> consoleRing(Engine& e) {
  // Room for the full ring, so the read cannot run past the buffer however many records it
  // returns.
  std::vector<UCHAR> bytes(kRingRecords * kLogEventBytes);
  ULONG n = ReadConsoleEvents(e, bytes.data());
  std::vector<std::array<ULONG, 3>> records;
  for (ULONG i = 0; i < n; ++i) {
    const UCHAR* ev = bytes.data() + i * kLogEventBytes;
    // Keeps the event code and the parameters with index 0 and 2; the one between them, at offset
    // 4, is skipped.
    records.push_back({readLe32(ev), readLe32(ev + kEventParameterOffset), readLe32(ev + kEventParameterOffset + 8)});
  }
  return records;
}

// Raw bytes of the three tables one after another, so that two snapshots compare equal only if no
// byte of them changed.
std::vector<UCHAR> tableBytes(Engine& e) {
  std::vector<UCHAR> v;
  auto add = [&v](const auto& table) {
    const auto* p = reinterpret_cast<const UCHAR*>(table.data());
    v.insert(v.end(), p, p + sizeof(table[0]) * table.size());
  };
  add(e.tables.aryDef);
  add(e.tables.aryDef1);
  add(e.tables.blkDisk);
  return v;
}

// The SCSI READ(10) block has its fields big-endian: LBA 0x12345 becomes 00 01 23 45 and a count
// of 8 becomes 00 08.
std::vector<UCHAR> read10(ULONG lba, USHORT count) {
  return {0x28, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, UCHAR(count >> 8), UCHAR(count), 0};
}

std::vector<UCHAR> write10(ULONG lba, USHORT count) {
  std::vector<UCHAR> c = read10(lba, count);
  c[0] = 0x2A;
  return c;
}

// The request is made with a one-byte command that is then overwritten, so CdbLength must be set
// again from the real one. `bytes` is not worked out from the command; the caller has to keep it
// in step with the sector count.
std::unique_ptr<RequestBlock> mediaRequest(UCHAR target, const std::vector<UCHAR>& cdb, ULONG bytes, bool write) {
  auto r = RequestBlock::scsi(target, 0, {0x00}, bytes, write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN);
  std::copy(cdb.begin(), cdb.end(), r->srb.Cdb);
  r->srb.CdbLength = UCHAR(cdb.size());
  return r;
}

}  // namespace kalvport::testing
