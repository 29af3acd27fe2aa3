// Failures end to end: SCSI requests through the port driver, the engine,
// the driver's controller layer and the simulated chip onto image-file
// disks, while a member fails. A mirror goes on serving every request and
// loses no acknowledged byte; the member that failed is out of service,
// the configuration blocks (read back with the simulator's own reader) say
// so, and a restart never serves it again. A stripe goes offline with a
// clear status and keeps what its other members hold; a mirrored stripe
// loses one disk of each pair and goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/tests/array_io.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/raid/array_block.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/chores/chores_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kDisk = 1008 * 40;  // 40 cylinders of 16 heads, 63 sectors

BlockArray arrayOf(UCHAR mode, unsigned members, USHORT block) {
  BlockArray a;
  a.mode = mode;
  a.blockSize = block;
  for (unsigned p = 0; p < members; ++p) a.members.push_back({UCHAR(p), 0, kDisk});
  return a;
}

// A machine whose disks carry the array's blocks, started. No rebuild
// starts by itself (the hot spare is off): these tests look at an array as
// its failure left it, the disk that failed or came back left as it is.
std::unique_ptr<ImageMachine> machineWith(const BlockArray& a) {
  EngineSwitches noSpare;
  noSpare.DisableHotSpare = 1;
  auto m = std::make_unique<ImageMachine>(std::vector<ULONG>(a.members.size(), kDisk), noSpare);
  for (unsigned k = 0; k < a.members.size(); ++k) m->write(k, reservedLba(kDisk), memberBlock(a, k));
  m->start();
  return m;
}

enum class Failure { MediumError, WriteFault, Unplug, UnplugIdle };

TEST(FailureEndToEnd, AMirrorServesEveryRequestWhileAMemberFails) {
  struct Case {
    const char* name;
    Failure failure;
    bool degrades;
    std::vector<ULONG> logged;
  };
  const Case cases[] = {
      {"a medium error on a read", Failure::MediumError, false, {kEvDataError.code, kEvTaskRetried.code}},
      {"a write fault", Failure::WriteFault, true,
       {kEvTaskRetried.code, kEvWriteFailure.code, kEvDiskLost.code, kEvArrayDegraded.code}},
      {"an unplug with requests in flight", Failure::Unplug, true, {kEvDiskLost.code, kEvArrayDegraded.code}},
      // Noticed from the controller's report alone, before any request.
      {"an unplug while idle", Failure::UnplugIdle, true, {kEvDiskLost.code, kEvArrayDegraded.code}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockArray a = arrayOf(kModeMirror, 2, 128);
    auto m = machineWith(a);
    const ULONG capacity = fullCapacity(a);
    ASSERT_EQ(m->e().tables.aryDef[0].flags & 0x1F, kAryDefined | kAryAccessible | kAryGeometry | kAryReady);
    Model model(capacity);
    std::mt19937 rng(7 + unsigned(c.failure));
    randomWrites(*m, model, rng, 20, capacity);
    // The member that fails is the copy (port 1): the one idle mirrors read
    // from, so a stale copy served again would show.
    for (unsigned p = 0; p < 2; ++p) m->chip().disk(p)->timing.commandUs = 400;
    switch (c.failure) {
      case Failure::MediumError: {
        auto data = randomBytes(rng, 16 * 512);
        auto w = m->run(0, write10(1000, 16), 16 * 512, true, data);
        ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
        model.put(1000, data);
        m->chip().disk(1)->faults.mediumErrors.push_back({1005, 1});
        auto r = m->run(0, read10(1000, 16), 16 * 512, false);
        ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
        EXPECT_TRUE(model.holds(1000, r->data));
        break;
      }
      case Failure::WriteFault: {
        m->chip().disk(1)->faults.writeFaults.push_back({2000, 100});
        auto data = randomBytes(rng, 32 * 512);
        auto w = m->run(0, write10(2040, 32), 32 * 512, true, data);
        ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
        model.put(2040, data);
        break;
      }
      case Failure::Unplug: {
        std::vector<Io> ios;
        for (unsigned i = 0; i < 12; ++i) {
          Io io{ULONG(rng() % (capacity - 64)), USHORT(1 + rng() % 64), i % 3 != 2, {}, nullptr};
          if (io.write) io.data = randomBytes(rng, io.count * 512u);
          ios.push_back(std::move(io));
        }
        // Overlapping writes in flight would make the model's order a guess.
        for (unsigned i = 0; i < ios.size(); ++i) ios[i].lba = ULONG(i * (capacity / ios.size()));
        pullWhileRunning(*m, ios, 1);
        for (Io& io : ios) {
          ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS) << (io.write ? "write " : "read ") << io.lba;
          if (io.write) model.put(io.lba, io.data);
          else EXPECT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba;
        }
        break;
      }
      case Failure::UnplugIdle:
        m->chip().unplug(1);
        break;
    }
    m->h().passes(2);
    Engine& e = m->e();
    for (ULONG code : c.logged) EXPECT_TRUE(logged(e, code)) << std::hex << "0x" << code;
    EXPECT_EQ(bool(e.tables.aryDef[0].flags & kAryDegraded), c.degrades);
    // It goes on serving, writes included.
    randomWrites(*m, model, rng, 20, capacity);
    readsBackEqual(*m, model, capacity);
    m->stop();
    // The surviving half holds every acknowledged byte.
    auto image = m->read(0, 0, capacity);
    for (ULONG x = 0; x < capacity; ++x) {
      if (!model.written[x]) continue;
      ASSERT_TRUE(std::equal(image.begin() + std::size_t(x) * 512, image.begin() + std::size_t(x + 1) * 512,
                             model.bytes.begin() + std::size_t(x) * 512))
          << "sector " << x << " on the surviving half";
    }
    sim::raid::BlockReading kept = blockOn(*m, 0), lost = blockOn(*m, 1);
    ASSERT_TRUE(kept.member());
    if (c.degrades) {
      // The surviving half's block records the loss, in a newer generation
      // than the block the failed member still carries.
      EXPECT_GT(kept.generation, lost.generation);
      ASSERT_EQ(kept.members.size(), 2u);
      EXPECT_EQ(kept.members[0].state, 0x07);
      EXPECT_NE(kept.members[1].state & 0x02, 0x02) << "the failed member is out of service";
      // A restart with the failed disk back in its port never serves it.
      m->start();
      EXPECT_TRUE(m->e().tables.aryDef[0].flags & kAryDegraded);
      readsBackEqual(*m, model, capacity);
    }
  }
}

// A sector one member cannot read is served from the others (a mirror's
// partner, or a parity row rebuilt without the member), and the data the
// read found goes back to that member: its image holds the array's data
// there afterwards, its mark of an unreadable sector gone, and it stays in
// service.
TEST(FailureEndToEnd, ASectorAMemberCannotReadIsWrittenBackToIt) {
  struct Case {
    const char* name;
    BlockArray array;
    LayoutShape shape;
  };
  const Case cases[] = {
      {"a mirror's copy", arrayOf(kModeMirror, 2, 128), {kModeMirror, 1, 128, {}}},
      {"a rotating parity's member", arrayOf(kModeRotatingParity, 3, 16), {kModeRotatingParity, 3, 16, {}}},
  };
  const ULONG lba = 1000, bad = 1005;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machineWith(c.array);
    std::mt19937 rng(1005);
    const auto data = randomBytes(rng, 16 * 512);
    ASSERT_EQ(m->run(0, write10(lba, 16), 16 * 512, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    // The member that holds the sector (a mirror's copy, which an idle
    // mirror reads from) loses it: other bytes, and marked unreadable.
    MemberSector at = locate(c.shape, bad);
    unsigned member = c.shape.mode == kModeMirror ? at.member + c.shape.width : at.member;
    m->shutdown();
    m->write(member, at.sector, std::vector<UCHAR>(512, 0xB5));
    m->start();
    m->disk(member)->image().markUnreadable(at.sector, 1);
    auto r = m->run(0, read10(lba, 16), 16 * 512, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, data);
    EXPECT_TRUE(logged(m->e(), kEvDataError.code)) << "the member's read failed";
    m->h().passes(2);
    EXPECT_FALSE(m->disk(member)->image().firstUnreadable(at.sector, 1)) << "written again";
    EXPECT_EQ(m->e().tables.aryDef[0].flags & kAryFunctional, kAryFunctional) << "the member stays in service";
    m->stop();
    EXPECT_TRUE(std::equal(data.begin() + (bad - lba) * 512, data.begin() + (bad - lba + 1) * 512,
                           m->read(member, at.sector, 1).begin()))
        << "member " << member << " holds the array's data again";
  }
}

}  // namespace

namespace {

// Each acknowledged sector, where the layout puts it, on the disks that
// hold it (a mirror's data member or its copy, whichever survives).
void survivorsHoldTheModel(ImageMachine& m, const Model& model, const LayoutShape& shape, ULONG capacity,
                           const std::vector<bool>& survives) {
  std::vector<std::vector<UCHAR>> images;
  for (unsigned p = 0; p < survives.size(); ++p) images.push_back(m.read(p, 0, reservedLba(kDisk)));
  for (ULONG x = 0; x < capacity; ++x) {
    if (!model.written[x]) continue;
    MemberSector at = locate(shape, x);
    std::vector<unsigned> holders = {at.member};
    if (shape.mode == kModeMirror) holders.push_back(at.member + shape.width);
    for (unsigned member : holders) {
      if (!survives[member]) continue;
      ASSERT_TRUE(std::equal(model.bytes.begin() + std::size_t(x) * 512, model.bytes.begin() + std::size_t(x + 1) * 512,
                             images[member].begin() + std::size_t(at.sector) * 512))
          << "array sector " << x << " on member " << member;
    }
  }
}

// A four-disk stripe whose member is pulled while requests run goes
// offline: what touched the lost member fails with a medium error, what
// comes after is refused as not ready, and what the other members were
// given stays on them.
// A host write whose program finds fewer disk tasks free than it needs, or
// no XOR record when its reads are in (the pools are shared with every
// request of the adapter), is parked, having written nothing and holding
// none of what it got: no member receives a part of the write while
// another misses it. The next request to end sends it again, and it goes
// through whole, its parity rows consistent. So is a degraded write short
// of what rebuilding the missing member's old data takes: a reconstruction
// buffer, the tasks that read the other members for it, or the XOR record
// once they are in.
TEST(FailureEndToEnd, AWriteShortOfTasksOrAnXorRecordWaitsWholeForTheNextRequestToEnd) {
  struct Case {
    const char* name;
    BlockArray array;
    unsigned pool;
    unsigned left;  // elements left free
    int missing = -1;  // a member pulled before the write
  };
  const Case cases[] = {
      {"a mirror, one task for its two halves", arrayOf(kModeMirror, 2, 128), kQueueTasks, 1},
      {"rotating parity, no task", arrayOf(kModeRotatingParity, 3, 16), kQueueTasks, 0},
      {"rotating parity, two tasks for its reads and writes", arrayOf(kModeRotatingParity, 3, 16), kQueueTasks, 2},
      {"rotating parity, no XOR record after its reads", arrayOf(kModeRotatingParity, 3, 16), kQueueXor, 0},
      {"parity on the last member, no XOR record", arrayOf(kModeParity, 4, 16), kQueueXor, 0},
      // Sectors 40-47 lie in member 0's block of row 1 (block 16, parity on
      // member 2): with member 1 missing, its old sectors of the row are
      // rebuilt from member 0 and the parity before the new parity is made.
      {"degraded parity, no reconstruction buffer", arrayOf(kModeParity, 3, 16), kQueueAuxBuffers, 0, 1},
      {"degraded parity, no task for the reconstruction's reads", arrayOf(kModeParity, 3, 16), kQueueTasks, 0, 1},
      {"degraded parity, one task for the reconstruction's two reads", arrayOf(kModeParity, 3, 16), kQueueTasks, 1, 1},
      {"degraded parity, no XOR record once the reconstruction's reads are in", arrayOf(kModeParity, 3, 16), kQueueXor,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machineWith(c.array);
    Engine& e = m->e();
    // Row 1 (sectors 32-63) written before the member goes.
    std::vector<UCHAR> row(32 * 512);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = UCHAR(i * 31 + (i >> 9));
    if (c.missing >= 0) {
      ASSERT_EQ(m->run(0, write10(32, 32), 32 * 512u, true, row)->srb.SrbStatus, SRB_STATUS_SUCCESS);
      m->chip().unplug(UCHAR(c.missing));
      m->h().passes(2);
      ASSERT_EQ(e.tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
      m->leaveOut(unsigned(c.missing));
    }
    PoolTaken taken(e, c.pool, c.left);
    auto writes = [&] {
      unsigned n = 0;
      for (unsigned k = 0; k < c.array.members.size(); ++k) {
        if (int(k) == c.missing) continue;  // pulled
        for (const auto& cmd : m->disk(k)->commands()) n += (cmd.code == 0xCA || cmd.code == 0x35) && cmd.lba < reservedLba(kDisk);
      }
      return n;
    };
    const unsigned before = writes();
    std::vector<UCHAR> data(8 * 512, 0x5A);
    auto parked = mediaRequest(0, write10(40, 8), 8 * 512u, true);
    parked->data = data;
    m->h().port().submit(0, *parked);
    m->h().port().advance(100'000);
    EXPECT_EQ(parked->srb.SrbStatus, SRB_STATUS_PENDING) << "it waits";
    EXPECT_EQ(writes(), before) << "no member written";
    EXPECT_EQ(queueLength(e, c.pool, 0), c.left) << "what it got is free again";
    taken.give();
    // Another request ends: the parked write is sent again.
    auto read = m->run(0, read10(400, 8), 8 * 512u, false);
    ASSERT_EQ(read->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_TRUE(m->h().port().runUntilComplete());
    ASSERT_EQ(parked->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(e.admission.lTaskCount, 0u) << "no slot held";
    m->restart();
    auto r = m->run(0, read10(40, 8), 8 * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, data) << "on the disks";
    if (c.missing >= 0) {
      // The missing member's sectors of the row, rebuilt from the new
      // parity, are what they were.
      std::copy(data.begin(), data.end(), row.begin() + 8 * 512);
      auto whole = m->run(0, read10(32, 32), 32 * 512u, false);
      ASSERT_EQ(whole->srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_EQ(whole->data, row);
      continue;
    }
    if (c.array.mode == kModeMirror) continue;
    m->stop();
    std::vector<std::filesystem::path> images;
    for (unsigned k = 0; k < c.array.members.size(); ++k) images.push_back(m->image(k));
    ULONG rows = fullCapacity(c.array) / ((ULONG(c.array.members.size()) - 1) * c.array.blockSize);
    OracleRun run = parityOracle(c.array.mode, c.array.blockSize, rows, images, {});
    EXPECT_EQ(run.code, 0) << run.output;
  }
}

TEST(FailureEndToEnd, AStripeThatLosesAMemberGoesOfflineAndKeepsTheRest) {
  BlockArray a = arrayOf(kModeStripe, 4, 16);
  auto m = machineWith(a);
  const ULONG capacity = fullCapacity(a);
  Model model(capacity);
  std::mt19937 rng(11);
  randomWrites(*m, model, rng, 30, capacity);
  std::vector<Io> ios;
  for (unsigned i = 0; i < 8; ++i) {
    // Writes of 16 sectors at block starts: each on one member, (i % 4).
    Io io{ULONG(i * 64 * 97 % (capacity / 64)) * 64 + (i % 4) * 16, 16, true, randomBytes(rng, 16 * 512), nullptr};
    ios.push_back(std::move(io));
  }
  pullWhileRunning(*m, ios, 2);
  m->h().passes(2);
  for (Io& io : ios) {
    bool lost = (io.lba % 64) / 16 == 2;
    if (lost) {
      EXPECT_EQ(io.request->srb.SrbStatus, 0x84) << "write " << io.lba;
      EXPECT_EQ(io.request->sense[2], 3) << "a medium error";
    } else if (io.request->srb.SrbStatus == SRB_STATUS_SUCCESS) {
      model.put(io.lba, io.data);
    } else {
      EXPECT_EQ(io.request->sense[2], 2) << "refused once the array is offline";
    }
  }
  Engine& e = m->e();
  EXPECT_FALSE(e.tables.aryDef[0].flags & (kAryAccessible | kAryReady));
  EXPECT_TRUE(logged(e, kEvArrayOffline.code));
  auto r = m->run(0, read10(0, 8), 8 * 512, false);
  EXPECT_EQ(r->srb.SrbStatus, 0x84);
  EXPECT_EQ(r->sense[2], 2);
  EXPECT_EQ(r->sense[12], 0x04);
  m->stop();
  LayoutShape shape;
  shape.width = 4;
  shape.block = 16;
  survivorsHoldTheModel(*m, model, shape, capacity, {true, true, false, true});
}

// A mirrored stripe loses one disk of each pair, one pulled while requests
// run and one failing a write, and goes on serving; a restart finds it the
// same.
TEST(FailureEndToEnd, AMirroredStripeLosesOneDiskOfEachPairAndGoesOn) {
  BlockArray a = arrayOf(kModeMirror, 4, 8);
  auto m = machineWith(a);
  const ULONG capacity = fullCapacity(a);
  Model model(capacity);
  std::mt19937 rng(13);
  randomWrites(*m, model, rng, 30, capacity);
  std::vector<Io> ios;
  for (unsigned i = 0; i < 10; ++i) {
    Io io{ULONG(i * (capacity / 10)), USHORT(8 + rng() % 56), i % 2 == 0, {}, nullptr};
    if (io.write) io.data = randomBytes(rng, io.count * 512u);
    ios.push_back(std::move(io));
  }
  pullWhileRunning(*m, ios, 0);  // member 0: its copy, member 2, goes on
  for (Io& io : ios) {
    ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS) << (io.write ? "write " : "read ") << io.lba;
    if (io.write) model.put(io.lba, io.data);
    else EXPECT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba;
  }
  // Member 3, the copy of member 1, fails its writes from now on.
  m->chip().disk(3)->faults.writeFaults.push_back({0, kDisk});
  randomWrites(*m, model, rng, 20, capacity);
  m->h().passes(2);
  Engine& e = m->e();
  EXPECT_EQ(e.tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
  EXPECT_FALSE(e.tables.aryDef[0].members[0].state & kStateInService);
  EXPECT_FALSE(e.tables.aryDef[0].members[3].state & kStateInService);
  readsBackEqual(*m, model, capacity);
  m->restart();
  EXPECT_EQ(m->e().tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
  readsBackEqual(*m, model, capacity);
  m->stop();
  LayoutShape shape;
  shape.mode = kModeMirror;
  shape.width = 2;
  shape.block = 8;
  survivorsHoldTheModel(*m, model, shape, capacity, {false, true, true, false});
}

}  // namespace

namespace {

// A member pulled after a configuration write has written its block, while
// that write still runs: the write that records the loss is of a newer
// generation than the block the pulled disk keeps, so a restart with the
// disk back never takes it for a good member, whichever disk is read first.
TEST(FailureEndToEnd, APullDuringAConfigurationWriteIsRecordedInANewerGeneration) {
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  auto m = machineWith(a);
  const ULONG R = reservedLba(kDisk);
  for (unsigned p = 0; p < 2; ++p) m->chip().disk(p)->timing.commandUs = 2000;
  // Port 0's block is written once the write has gone on to read port 1's
  // (the start read read it once before).
  auto readingPort1 = [&m, R] {
    unsigned reads = 0;
    for (const auto& k : m->chip().disk(1)->commands()) reads += (k.code == 0xC8 || k.code == 0x25) && k.lba == R;
    return reads >= 2;
  };
  // A write of the blocks, as a rename asks for.
  std::memcpy(editTables(m->e()).aryDef[0].name, "Renamed", 8);
  editTables(m->e()).aryDef[0].flags |= kAryChanged;
  editAdapterChores(m->e(), 0).blChoresToDo |= 0x04;
  for (int i = 0; i < 20000 && !readingPort1(); ++i) m->h().port().advance(500);
  ASSERT_TRUE(readingPort1());
  ASSERT_FALSE(m->e().adapters[0].configuration.blConfigDoneFlag) << "the write still runs";
  m->chip().unplug(0);
  m->h().passes(4);  // each writes of the blocks the loss asked for

  EXPECT_TRUE(m->e().adapters[0].configuration.blConfigDoneFlag);
  EXPECT_FALSE(m->e().tables.aryDef[0].members[0].state & kStateInService);
  m->stop();
  EXPECT_GT(blockOn(*m, 1).generation, blockOn(*m, 0).generation);
  m->start();
  EXPECT_TRUE(m->e().tables.aryDef[0].flags & kAryDegraded);
  EXPECT_FALSE(m->e().tables.aryDef[0].members[0].state & kStateInService);
}

// A write of the configuration blocks that cannot be built for want of a
// request, its work element or data buffer, a disk task or its guard event (pools shared
// with every request of the adapter) is asked for again, not dropped: once
// the pool has elements again the blocks are written, and a restart reads
// what was asked for.
TEST(FailureEndToEnd, AConfigurationWriteThatCannotBeBuiltIsMadeLater) {
  struct Case {
    const char* name;
    unsigned pool;
  };
  const Case cases[] = {
      {"no request", kQueueRequests},
      {"no work element for the request", kQueueWork},
      {"no data buffer", kQueueData},
      {"no disk task", kQueueTasks},
      {"no guard event", kQueueEvents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockArray a = arrayOf(kModeMirror, 2, 128);
    auto m = machineWith(a);
    Engine& e = m->e();
    const ULONG R = reservedLba(kDisk);
    auto blockWrites = [&] {
      unsigned n = 0;
      for (unsigned p = 0; p < 2; ++p) {
        for (const auto& k : m->disk(p)->commands())
          n += (k.code == 0x30 || k.code == 0xCA || k.code == 0x35) && k.lba >= R;
      }
      return n;
    };
    const unsigned before = blockWrites();
    PoolTaken taken(e, c.pool, 0);
    // A write of the blocks, as a rename asks for.
    std::memcpy(editTables(e).aryDef[0].name, "Renamed", 8);
    editTables(e).aryDef[0].flags |= kAryChanged;
    editAdapterChores(e, 0).blChoresToDo |= 0x04;
    m->h().passes(3);
    EXPECT_EQ(blockWrites(), before) << "nothing written";
    EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & 0x04) << "still asked for";
    taken.give();
    m->h().passes(3);
    EXPECT_GT(blockWrites(), before) << "written once the pool has elements";
    m->stop();
    for (unsigned p = 0; p < 2; ++p) EXPECT_EQ(blockOn(*m, p).name, "Renamed") << "disk " << p;
    m->start();
    EXPECT_STREQ(m->e().tables.aryDef[0].name, "Renamed");
  }
}

}  // namespace
