// The write-back buffer manager in the driver: switched on through the
// engine's construction (never by any input), over the engine, the
// driver's controller layer and the simulated chip with image-file disks.
// As shipped (the switch at 0) the driver never enters it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/control_request.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/testing/pbm_test_access.h"
#include "sim/raid/ata_device.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr EngineSwitches kCacheOn{1, 16};
constexpr ULONG kDisk = 1008 * 6;

struct Layout {
  const char* name;
  UCHAR mode;
  USHORT block;
  unsigned members;
};

BlockArray arrayOf(const Layout& l) {
  BlockArray a;
  a.mode = l.mode;
  a.blockSize = l.block;
  for (unsigned p = 0; p < l.members; ++p) a.members.push_back({UCHAR(p), 0, kDisk});
  return a;
}

// A machine whose disks carry the array, started.
std::unique_ptr<ImageMachine> machineWith(const BlockArray& a, EngineSwitches switches) {
  auto m = std::make_unique<ImageMachine>(std::vector<ULONG>(a.members.size(), kDisk), switches);
  for (unsigned k = 0; k < a.members.size(); ++k) m->write(k, reservedLba(kDisk), memberBlock(a, k));
  m->start();
  return m;
}

std::vector<UCHAR> bytesOf(std::mt19937& rng, std::size_t n) {
  std::vector<UCHAR> v(n);
  for (UCHAR& b : v) b = UCHAR(rng());
  return v;
}

std::unique_ptr<RequestBlock> runFunction(ImageMachine& m, UCHAR function) {
  auto r = RequestBlock::function(function);
  m.h().run(*r);
  return r;
}

std::unique_ptr<RequestBlock> stopUnit(ImageMachine& m) { return m.run(0, {0x1B, 0, 0, 0, 0, 0}, 0, false); }

// The array's sectors as its members' images hold them, through the layout.
std::vector<UCHAR> arrayImage(ImageMachine& m, const BlockArray& a, ULONG capacity) {
  LayoutShape shape;
  shape.mode = a.mode;
  shape.width = unsigned(a.mode == 1 ? a.members.size() / 2 : a.members.size());
  shape.block = a.blockSize;
  std::vector<std::vector<UCHAR>> images;
  for (unsigned p = 0; p < a.members.size(); ++p) images.push_back(m.read(p, 0, reservedLba(kDisk)));
  std::vector<UCHAR> out(std::size_t(capacity) * 512);
  for (ULONG x = 0; x < capacity; ++x) {
    MemberSector at = locate(shape, x);
    std::copy_n(images[at.member].begin() + std::size_t(at.sector) * 512, 512, out.begin() + std::size_t(x) * 512);
  }
  return out;
}

// ---- As shipped ----

TEST(BufferCache, TheShippedDriverNeverEntersTheManager) {
  const Layout l{"stripe", 0, 16, 2};
  BlockArray a = arrayOf(l);
  struct Case {
    const char* name;
    EngineSwitches switches;
  };
  const Case cases[] = {
      {"the switch at 0", {0, 0}},
      {"the switch on, the request slots not preset", {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machineWith(a, c.switches);
    Engine& e = m->e();
    EXPECT_EQ(e.writeBack.BUF_CACHE, 0);
    EXPECT_EQ(e.writeBack.pbm, nullptr);
    EXPECT_EQ(m->h().port().contiguousAllocations(), 1u) << "only the partition buffer, no pool";
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 6; ++i) {
      USHORT count = USHORT(1 + rng() % 64);
      ULONG lba = rng() % 5000;
      auto data = bytesOf(rng, count * 512u);
      ASSERT_EQ(m->run(0, write10(lba, count), count * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
      // Written through: on the members as soon as it is acknowledged.
      auto image = arrayImage(*m, a, fullCapacity(a));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + std::size_t(lba) * 512));
      auto r = m->run(0, read10(lba, count), count * 512u, false);
      EXPECT_EQ(r->data, data);
    }
    EXPECT_EQ(runFunction(*m, SRB_FUNCTION_FLUSH)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(stopUnit(*m)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(runFunction(*m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    m->h().passes(3);
    m->h().port().resetBus(0);
    EXPECT_EQ(e.writeBack.pbm, nullptr);
  }
  // Against them: the switch set through the engine's construction with
  // the request slots preset turns it on, and a write then waits in the
  // manager's blocks.
  auto m = machineWith(a, kCacheOn);
  ASSERT_EQ(m->e().writeBack.BUF_CACHE, 1);
  ASSERT_NE(m->e().writeBack.pbm, nullptr);
  EXPECT_EQ(m->h().port().contiguousAllocations(), 2u);
  EXPECT_EQ(m->e().writeBack.PbmCacheSize, kPbmCacheSize);
  EXPECT_EQ(m->e().writeBack.pbm->manager.inspection().initPbm, 0) << "the arrays reached the manager";
  std::vector<UCHAR> data(8 * 512, 0x5A);
  ASSERT_EQ(m->run(0, write10(100, 8), 8 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto image = arrayImage(*m, a, fullCapacity(a));
  EXPECT_FALSE(std::equal(data.begin(), data.end(), image.begin() + 100 * 512)) << "not on the disks yet";
}

TEST(BufferCache, DriverEntryTurnsTheManagerOffWhereItCannotServe) {
  struct Case {
    const char* name;
    unsigned controllers;
    bool dumpLoad;
    unsigned failedPools;  // pool sizes refused before one is granted
    UCHAR expectedSwitch;
    ULONG expectedPool;
  };
  const Case cases[] = {
      {"two controllers", 2, false, 0, 0, 0},
      {"a dump load", 1, true, 0, 0, 0},
      {"9 MB refused, 8 MB granted", 1, false, 1, 1, 0x800000},
      {"every size down to 1 MB refused", 1, false, 9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o;
    o.controllers = c.controllers;
    o.switches = kCacheOn;
    DriverHarness h(o);
    // The partition buffer comes first; the pool's tries follow it.
    for (unsigned k = 0; k < c.failedPools; ++k) h.hw().memory().failAllocation(2 + k);
    h.start(c.dumpLoad);
    EXPECT_EQ(h.engine().writeBack.BUF_CACHE, c.expectedSwitch);
    EXPECT_EQ(h.engine().writeBack.pbm != nullptr, c.expectedSwitch == 1);
    EXPECT_EQ(h.engine().writeBack.PbmCacheSize, c.expectedPool);
  }
}

// ---- With the switch on ----

// What one request did: its status and, for a read, its data.
struct Outcome {
  UCHAR status = 0;
  std::vector<UCHAR> data;
  bool operator==(const Outcome&) const = default;
};

struct Op {
  enum Kind { Write, Read, Write6, Read6, WriteVerify, Verify, Passes, Start, Capacity, Flush, Stop, Shutdown, Reset, Restart, PastTheEnd } kind;
  ULONG lba = 0;
  USHORT count = 0;
  unsigned seed = 0;
};

// Random requests of every size and alignment, with the driver's other
// requests between them.
std::vector<Op> randomOps(unsigned n, ULONG capacity, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Op> ops;
  for (unsigned i = 0; i < n; ++i) {
    unsigned what = rng() % 100;
    Op op{Op::Read};
    if (what < 80) {
      op.kind = what < 36 ? Op::Write : what < 72 ? Op::Read : Op::Kind(Op::Write6 + what % 4);
      op.count = USHORT(rng() % 6 == 0 ? 128 : 1 + rng() % (rng() % 3 ? 40 : 127));  // the 6-byte forms too: below 256
      // Near block edges as often as anywhere.
      ULONG lba = rng() % 2 ? ULONG(rng() % (capacity - op.count + 1))
                            : std::min<ULONG>(ULONG(rng() % (capacity / 32)) * 32 + rng() % 3 - 1, capacity - op.count);
      op.lba = std::min(lba, capacity - op.count);
      if (rng() % 5 == 0 && !ops.empty() && ops.back().kind <= Op::Verify) {  // a request again, or straight after one
        op.lba = std::min<ULONG>(rng() % 2 ? ops.back().lba : ops.back().lba + ops.back().count, capacity - op.count);
      }
      op.seed = i;
    } else if (what < 86) {
      op.kind = Op::Passes;
      op.count = USHORT(1 + rng() % 3);
    } else if (what < 88) {
      op.kind = what == 86 ? Op::Start : Op::Capacity;
    } else if (what < 91) {
      op.kind = Op::Flush;
    } else if (what < 93) {
      op.kind = Op::Stop;
    } else if (what < 95) {
      op.kind = Op::Shutdown;
    } else if (what < 97) {
      op.kind = Op::Reset;
    } else if (what < 98) {
      op.kind = Op::Restart;
    } else {
      op.kind = Op::PastTheEnd;
    }
    ops.push_back(op);
  }
  return ops;
}

Outcome runOp(ImageMachine& m, const Op& op, ULONG capacity) {
  switch (op.kind) {
    case Op::Write: {
      std::mt19937 rng(op.seed);
      auto data = bytesOf(rng, op.count * 512u);
      return {m.run(0, write10(op.lba, op.count), op.count * 512u, true, data)->srb.SrbStatus, {}};
    }
    case Op::Read: {
      auto r = m.run(0, read10(op.lba, op.count), op.count * 512u, false);
      return {r->srb.SrbStatus, r->data};
    }
    case Op::Write6:
    case Op::WriteVerify: {
      std::mt19937 rng(op.seed);
      auto data = bytesOf(rng, op.count * 512u);
      std::vector<UCHAR> cdb = op.kind == Op::Write6 ? std::vector<UCHAR>{0x0A, UCHAR(op.lba >> 16), UCHAR(op.lba >> 8), UCHAR(op.lba), UCHAR(op.count), 0}
                                                      : write10(op.lba, op.count);
      if (op.kind == Op::WriteVerify) cdb[0] = 0x2E;
      return {m.run(0, cdb, op.count * 512u, true, data)->srb.SrbStatus, {}};
    }
    case Op::Read6: {
      auto r = m.run(0, {0x08, UCHAR(op.lba >> 16), UCHAR(op.lba >> 8), UCHAR(op.lba), UCHAR(op.count), 0}, op.count * 512u, false);
      return {r->srb.SrbStatus, r->data};
    }
    case Op::Verify: {
      auto cdb = read10(op.lba, op.count);
      cdb[0] = 0x2F;
      return {m.run(0, cdb, 0, false)->srb.SrbStatus, {}};
    }
    case Op::Passes:
      m.h().passes(op.count);
      return {};
    case Op::Start:  // START STOP UNIT with its start bit: no stop
      return {m.run(0, {0x1B, 0, 0, 0, 1, 0}, 0, false)->srb.SrbStatus, {}};
    case Op::Capacity: {
      auto r = m.run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false);
      return {r->srb.SrbStatus, r->data};
    }
    case Op::Flush:
      return {runFunction(m, SRB_FUNCTION_FLUSH)->srb.SrbStatus, {}};
    case Op::Stop:
      return {stopUnit(m)->srb.SrbStatus, {}};
    case Op::Shutdown:
      return {runFunction(m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus, {}};
    case Op::Reset:
      return {m.h().port().resetBus(0), {}};
    case Op::Restart: {
      UCHAR status = runFunction(m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus;
      m.restart();
      return {status, {}};
    }
    case Op::PastTheEnd: {
      auto r = m.run(0, read10(capacity - 1, 2), 1024, false);
      return {r->srb.SrbStatus, {}};
    }
  }
  return {};
}

const Layout kLayouts[] = {
    {"stripe of 2, blocks of 16", 0, 16, 2},
    {"mirror of 2, blocks of 128", 1, 128, 2},
    {"stripe of 3, blocks of 4", 0, 4, 3},
    {"rotating parity of 3, blocks of 16", 4, 16, 3},
};

// The same random requests on the array with the manager and without it:
// every request ends alike and every read shows the same bytes, which are
// the bytes acknowledged; after a shutdown both arrays' disks hold the same.
TEST(BufferCache, TheCachedArrayAnswersAsTheUncachedOne) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    BlockArray a = arrayOf(l);
    const ULONG capacity = fullCapacity(a);
    const auto ops = randomOps(260, capacity, l.block + l.members);
    std::vector<Outcome> plain, cached;
    std::vector<std::vector<UCHAR>> images;
    for (EngineSwitches switches : {EngineSwitches{}, kCacheOn}) {
      auto m = machineWith(a, switches);
      ASSERT_EQ(m->e().writeBack.pbm != nullptr, switches.BUF_CACHE == 1);
      auto& out = switches.BUF_CACHE ? cached : plain;
      for (const Op& op : ops) out.push_back(runOp(*m, op, capacity));
      ASSERT_EQ(runFunction(*m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus, SRB_STATUS_SUCCESS);
      if (switches.BUF_CACHE) {
        EXPECT_EQ(m->e().writeBack.pbm->manager.slotsInUse(), 0u) << "all written back";
      }
      m->stop();
      // A parity array's members as they are, parity and all.
      std::vector<UCHAR> image;
      if (l.mode == 4) {
        for (unsigned p = 0; p < a.members.size(); ++p) {
          auto member = m->read(p, 0, reservedLba(kDisk));
          image.insert(image.end(), member.begin(), member.end());
        }
      } else {
        image = arrayImage(*m, a, capacity);
      }
      images.push_back(std::move(image));
    }
    ASSERT_EQ(plain.size(), cached.size());
    unsigned reads = 0, others = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      ASSERT_EQ(plain[i].status, cached[i].status) << "request " << i << " (kind " << ops[i].kind << ")";
      ASSERT_TRUE(plain[i].data == cached[i].data) << "read " << i << " at " << ops[i].lba << "+" << ops[i].count;
      reads += ops[i].kind == Op::Read || ops[i].kind == Op::Read6;
      others += ops[i].kind == Op::Start || ops[i].kind == Op::Capacity;
    }
    EXPECT_GT(reads, 60u);
    EXPECT_GT(others, 0u) << "requests the manager passes to the engine";
    EXPECT_TRUE(images[0] == images[1]) << "the disks after the shutdown";
  }
}

// Random writes and reads of every size and alignment through the manager
// read back exactly what was written; the images hold it once the periodic
// flushes have run, and again after a clean shutdown.
TEST(BufferCache, WritesReadBackAndReachTheImagesByFlushAndShutdown) {
  const Layout l = kLayouts[0];
  BlockArray a = arrayOf(l);
  const ULONG capacity = fullCapacity(a);
  auto m = machineWith(a, kCacheOn);
  std::vector<UCHAR> model(std::size_t(capacity) * 512);
  std::mt19937 rng(11);
  auto writeSome = [&](unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      USHORT count = USHORT(1 + rng() % 128);
      ULONG lba = rng() % (capacity - count + 1);
      auto data = bytesOf(rng, count * 512u);
      ASSERT_EQ(m->run(0, write10(lba, count), count * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
      std::copy(data.begin(), data.end(), model.begin() + std::size_t(lba) * 512);
      USHORT back = USHORT(1 + rng() % 128);
      ULONG from = std::min<ULONG>(lba > 20 ? lba - rng() % 20 : lba, capacity - back);
      auto r = m->run(0, read10(from, back), back * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      ASSERT_TRUE(std::equal(r->data.begin(), r->data.end(), model.begin() + std::size_t(from) * 512)) << "read " << from;
    }
  };
  writeSome(120);
  BufferManager& pbm = m->e().writeBack.pbm->manager;
  ASSERT_GT(pbm.slotsInUse(), 0u);
  // Left alone, the timer's flushes write everything back.
  for (unsigned pass = 0; pass < 40; ++pass) m->h().passes(1);
  unsigned dirty = 0;
  for (ULONG s = 0; s < pbm.inspection().pbm_slotPool.total; ++s) dirty += (pbm.inspection().slot(USHORT(s)).flags & kSlotDirty) != 0;
  EXPECT_EQ(dirty, 0u);
  EXPECT_TRUE(arrayImage(*m, a, capacity) == model) << "after the periodic flushes";
  writeSome(120);
  ASSERT_EQ(runFunction(*m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(pbm.slotsInUse(), 0u);
  m->stop();
  EXPECT_TRUE(arrayImage(*m, a, capacity) == model) << "after the shutdown";
  m->start();
  for (ULONG lba = 0; lba < capacity; lba += 128) {
    USHORT count = USHORT(std::min<ULONG>(128, capacity - lba));
    auto r = m->run(0, read10(lba, count), count * 512u, false);
    ASSERT_TRUE(std::equal(r->data.begin(), r->data.end(), model.begin() + std::size_t(lba) * 512)) << "after the restart";
  }
}

TEST(BufferCache, AWriteBackTheDisksRefuseIsKeptAndWrittenOnceTheyTakeIt) {
  const Layout l = kLayouts[0];
  BlockArray a = arrayOf(l);
  auto m = machineWith(a, kCacheOn);
  std::vector<UCHAR> data(16 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 3 + 1);
  ASSERT_EQ(m->run(0, write10(40, 16), 16 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto disks = m->h().hw().controllers();
  for (unsigned p = 0; p < 2; ++p) disks[0]->disk(p)->faults.abortCommands = {0xCA, 0x35};
  m->h().passes(4);
  BufferManager& pbm = m->e().writeBack.pbm->manager;
  EXPECT_GT(pbm.inspection().resetFlushWait, 0u) << "the write-back failed";
  ASSERT_EQ(pbm.slotsInUse(), 1u);
  EXPECT_TRUE(pbm.inspection().slot(pbm.inspection().slotLbaQueue[0].head).flags & kSlotDirty);
  auto r = m->run(0, read10(40, 16), 16 * 512u, false);
  EXPECT_EQ(r->data, data) << "the acknowledged data is still served";
  auto image = arrayImage(*m, a, fullCapacity(a));
  EXPECT_FALSE(std::equal(data.begin(), data.end(), image.begin() + 40 * 512));
  for (unsigned p = 0; p < 2; ++p) disks[0]->disk(p)->faults.abortCommands.clear();
  m->h().passes(kPbmFlushHoldOff + 2);
  image = arrayImage(*m, a, fullCapacity(a));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 40 * 512)) << "written after the hold-off";
}

// Before the configuration read has told the manager the arrays, a READ or
// WRITE comes back BUSY for the port driver to send again, instead of
// waiting in the manager for ever.
TEST(BufferCache, RequestsBeforeTheArraysAreKnownComeBackBusy) {
  BlockArray a = arrayOf(kLayouts[0]);
  ImageMachine images(std::vector<ULONG>(2, kDisk));
  for (unsigned k = 0; k < 2; ++k) images.write(k, reservedLba(kDisk), memberBlock(a, k));
  HarnessOptions o;
  o.readConfiguration = true;
  o.switches = kCacheOn;
  o.port.busyRetryLimit = 5;
  onOneChip(o, [&](sim::raid::ControllerConfig& cfg) {
    for (unsigned p = 0; p < 2; ++p) {
      sim::raid::DiskConfig d;
      d.port = p;
      d.sectors = kDisk;
      d.model = "Disk";
      d.serial = "S" + std::to_string(p);
      d.firmware = "1.0";
      d.image = images.image(p);
      cfg.disks.push_back(d);
    }
  });
  DriverHarness h(o);
  ASSERT_EQ(h.start(), STATUS_SUCCESS);
  ASSERT_EQ(h.engine().writeBack.pbm->manager.inspection().initPbm, 1) << "the configuration read still runs";
  auto r = mediaRequest(0, read10(0, 8), 8 * 512u, false);
  h.port().submit(0, *r);
  try {
    h.port().pump();
    FAIL() << "the read was neither refused nor answered";
  } catch (const platform::scsiport::PortError& e) {
    EXPECT_NE(std::string(e.what()).find("BUSY"), std::string::npos) << e.what();
  }
  EXPECT_EQ(r->busyRetries(), 6u);
}

// An array the engine cannot serve (a stripe whose second disk is missing)
// is not cached: its writes are answered by the engine, never acknowledged
// into blocks that could not be written back.
TEST(BufferCache, AnArrayTheEngineCannotServeIsNotCached) {
  BlockArray a = arrayOf(kLayouts[0]);
  std::vector<UCHAR> answers;
  for (EngineSwitches switches : {EngineSwitches{}, kCacheOn}) {
    ImageMachine m({kDisk, 0}, switches);
    m.write(0, reservedLba(kDisk), memberBlock(a, 0));
    m.start();
    ASSERT_TRUE(m.e().tables.aryDef[0].flags & kAryDefined);
    ASSERT_FALSE(m.e().tables.aryDef[0].flags & kAryAccessible);
    if (switches.BUF_CACHE) {
      ASSERT_NE(m.e().writeBack.pbm, nullptr);
      EXPECT_EQ(m.e().writeBack.pbm->manager.inspection().pbm_deviceArray[0].absent, 1);
    }
    std::vector<UCHAR> data(8 * 512, 0x11);
    answers.push_back(m.run(0, write10(10, 8), 8 * 512u, true, data)->srb.SrbStatus);
    answers.push_back(m.run(0, read10(10, 8), 8 * 512u, false)->srb.SrbStatus);
  }
  EXPECT_NE(answers[0], SRB_STATUS_SUCCESS);
  EXPECT_EQ(answers[0], answers[2]) << "the write is answered alike";
  EXPECT_EQ(answers[1], answers[3]) << "the read is answered alike";
}

TEST(BufferCache, SectorZeroOfADynamicDiskSwitchesTheArrayToWriteThrough) {
  BlockArray a = arrayOf(kLayouts[0]);
  auto m = machineWith(a, kCacheOn);
  std::vector<UCHAR> sector0(512, 0);
  sector0[0x1C2] = 0x42;
  ASSERT_EQ(m->run(0, write10(0, 1), 512, true, sector0)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(m->e().writeBack.DynDrive & 1, 1);
  EXPECT_EQ(m->e().writeBack.pbm->manager.inspection().pbm_deviceArray[0].writeThrough, 1);
  m->h().passes(1);
  std::vector<UCHAR> data(4 * 512, 0x77);
  ASSERT_EQ(m->run(0, write10(300, 4), 4 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto image = arrayImage(*m, a, fullCapacity(a));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 300 * 512)) << "on the disks at once";
  EXPECT_TRUE(std::equal(sector0.begin(), sector0.end(), image.begin())) << "and sector 0 written back";
  EXPECT_EQ(m->e().writeBack.pbm->manager.slotsInUse(), 0u);
  sector0[0x1C2] = 0x07;
  ASSERT_EQ(m->run(0, write10(0, 1), 512, true, sector0)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(m->e().writeBack.DynDrive & 1, 0);
}

// ---- The management interface ----

std::unique_ptr<RequestBlock> control(ImageMachine& m, ULONG code, std::size_t bytes,
                                      const std::vector<std::pair<std::size_t, UCHAR>>& set = {}) {
  auto r = controlRequest(code, bytes);
  for (auto [at, value] : set) controlData(*r)[at] = value;
  m.h().run(*r);
  return r;
}

// A stripe of the first two disks (codes 0 and 2) in blocks of 16, as the
// machine's own array, through code 25 in its newer layout.
std::unique_ptr<RequestBlock> createStripe(ImageMachine& m) {
  auto announce = controlRequest(21, 20);
  writeLe32(controlData(*announce) + 16, 1);
  m.h().run(*announce);
  auto r = controlRequest(25, 92);
  writeLe32(controlData(*r) + 4, 0);
  controlData(*r)[8] = 2;
  writeLe16(controlData(*r) + 16, 8);
  controlData(*r)[18] = 0;
  controlData(*r)[19] = 2;
  m.h().run(*r);
  return r;
}

// Deleting an array (code 26) drops what the manager holds of it, its
// dirty data included: the deleted array answers as one that is gone, as it
// does without the manager, and what it had acknowledged but not yet
// written back never reaches its former disks, not even through an array
// made later at the same index on the same disks.
TEST(BufferCache, ADeletedArrayLeavesNothingInTheManager) {
  BlockArray a = arrayOf(kLayouts[0]);
  const ULONG capacity = fullCapacity(a);
  std::mt19937 rng(26);
  const auto data = bytesOf(rng, 16 * 512);
  std::vector<UCHAR> answers;
  for (EngineSwitches switches : {EngineSwitches{}, kCacheOn}) {
    SCOPED_TRACE(switches.BUF_CACHE ? "cached" : "uncached");
    auto m = machineWith(a, switches);
    ASSERT_EQ(m->run(0, write10(40, 16), 16 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    if (switches.BUF_CACHE) {
      BufferManager& pbm = m->e().writeBack.pbm->manager;
      ASSERT_EQ(pbm.slotsInUse(), 1u);
      ASSERT_TRUE(pbm.inspection().slot(pbm.inspection().slotLbaQueue[0].head).flags & kSlotDirty) << "acknowledged, not written back";
    }
    auto remove = control(*m, 26, 8, {{0, 0}});
    ASSERT_EQ(remove->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_EQ(controlData32(*remove, 4), 1u);
    ASSERT_FALSE(m->e().tables.aryDef[0].flags & kAryDefined);
    if (switches.BUF_CACHE) {
      EXPECT_EQ(m->e().writeBack.pbm->manager.slotsInUse(), 0u);
    }
    auto read = m->run(0, read10(40, 16), 16 * 512u, false);
    answers.push_back(read->srb.SrbStatus);
    EXPECT_NE(read->data, data) << "the deleted array's data is not served";

    // A new array at the same index over the same disks, and time for any
    // write-back (the periodic flush's hold-off included), then a shutdown.
    auto create = createStripe(*m);
    ASSERT_EQ(create->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_TRUE(m->e().tables.aryDef[0].flags & kAryDefined);
    m->h().passes(kPbmFlushHoldOff + 4);
    ASSERT_EQ(runFunction(*m, SRB_FUNCTION_SHUTDOWN)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    m->stop();
    // Without the manager the write was on the disks before the deletion.
    if (switches.BUF_CACHE) {
      auto image = arrayImage(*m, a, capacity);
      EXPECT_TRUE(std::all_of(image.begin() + 40 * 512, image.begin() + 56 * 512, [](UCHAR b) { return b == 0; }))
          << "the deleted array's write-back reached the disks";
    }
  }
  EXPECT_NE(answers[0], SRB_STATUS_SUCCESS);
  EXPECT_EQ(answers[1], answers[0]) << "the deleted array answers alike with the manager";
}

// Code 46 takes the arrays back from write-through, except one whose
// sector 0 names a dynamic disk; the manager never does so by itself.
TEST(BufferCache, TheWriteModeRequestEndsWriteThroughUnlessTheDiskIsDynamic) {
  BlockArray a = arrayOf(kLayouts[0]);
  auto m = machineWith(a, kCacheOn);
  BufferManager& pbm = m->e().writeBack.pbm->manager;
  std::vector<UCHAR> sector0(512, 0);
  sector0[0x1C2] = 0x42;
  ASSERT_EQ(m->run(0, write10(0, 1), 512, true, sector0)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(pbm.inspection().pbm_deviceArray[0].writeThrough, 1);
  auto mode = control(*m, 46, 0);
  EXPECT_EQ(mode->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(returnCode(*mode), 0u);
  EXPECT_EQ(pbm.inspection().pbm_deviceArray[0].writeThrough, 1) << "a dynamic disk stays written through";

  sector0[0x1C2] = 0x07;
  ASSERT_EQ(m->run(0, write10(0, 1), 512, true, sector0)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_EQ(m->e().writeBack.DynDrive & 1, 0);
  EXPECT_EQ(pbm.inspection().pbm_deviceArray[0].writeThrough, 1) << "not by itself";
  control(*m, 46, 0);
  EXPECT_EQ(pbm.inspection().pbm_deviceArray[0].writeThrough, 0);
  std::vector<UCHAR> data(4 * 512, 0x5D);
  ASSERT_EQ(m->run(0, write10(300, 4), 4 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(pbm.slotsInUse(), 1u) << "cached again";
  auto image = arrayImage(*m, a, fullCapacity(a));
  EXPECT_FALSE(std::equal(data.begin(), data.end(), image.begin() + 300 * 512)) << "acknowledged before the disks have it";
}

// A request the manager refuses for want of credit completes BUSY for the
// port driver to send again (which gives up here after five tries), and
// holds nothing meanwhile: its slot is free, no credit or task is kept. The 32 credits outnumber an adapter's 16 request
// slots, so only a manager whose credits are taken away refuses one.
TEST(BufferCache, ARequestRefusedForWantOfCreditComesBackBusyAndHoldsNothing) {
  BlockArray a = arrayOf(kLayouts[0]);
  auto m = machineWith(a, kCacheOn);
  m->stop();
  m->busyRetryLimit = 5;
  m->start();
  BufferManager& pbm = m->e().writeBack.pbm->manager;
  std::vector<UCHAR> data(8 * 512, 0x3C);
  ASSERT_EQ(m->run(0, write10(64, 8), 8 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  const ULONG freeTasks = pbm.inspection().pbm_bufTaskPool.freeCount;
  BufferManagerTestAccess(pbm).setCreditsLeft(0);
  auto refused = mediaRequest(0, read10(64, 8), 8 * 512u, false);
  m->h().port().submit(0, *refused);
  try {
    m->h().port().pump();
    FAIL() << "the read was neither refused nor answered";
  } catch (const platform::scsiport::PortError& e) {
    EXPECT_NE(std::string(e.what()).find("BUSY"), std::string::npos) << e.what();
  }
  EXPECT_EQ(refused->busyRetries(), 6u) << "sent again each time";
  EXPECT_EQ(pbm.inspection().pbm_revBufTaskCntOs, 0u);
  EXPECT_EQ(pbm.inspection().pbm_bufTaskPool.freeCount, freeTasks);
  EXPECT_EQ(m->e().admission.lTaskCount, 0u) << "no slot held";
  EXPECT_EQ(pbm.inspection().bufTaskQueue.count, 0u);
  EXPECT_EQ(pbm.consistencyFault(), nullptr);
}

}  // namespace
