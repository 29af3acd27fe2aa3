// The write-back buffer manager over a fake engine: its memory, its index,
// hits and misses, read-ahead, write-back and its pieces, the flush
// strategy, eviction, failures, write-through, the shutdown hold, and a
// randomized run against flat images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "raiddriver/testing/pbm_rig.h"
#include "raiddriver/testing/pbm_test_access.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kSmallDisk = 40000;  // sectors per device

RigDevice stripe(ULONG capacity = kSmallDisk, ULONG block = 128, ULONG width = 1) {
  return {capacity, block, block * width};
}

// ---- Memory ----

TEST(BufferManager, ThePoolIsCarvedIntoTasksSlotsAndBlocks) {
  struct Case {
    ULONG pool;
    UCHAR accepted;
    ULONG tasks, inputs, slots, blocks, hi, lo;
  };
  const Case cases[] = {
      {0x100000 - 1, 0, 0, 0, 0, 0, 0, 0},
      {0x100000, 1, 47, 32, 15, 59, 10, 1},
      {0x900000, 1, 175, 32, 142, 567, 99, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    std::vector<UCHAR> pool(c.pool);
    PbmRig rig(c.pool);
    BufferManager& m = rig.m();
    ASSERT_EQ(m.PBM_InitPbm(pool.data(), c.pool, nullptr, 0), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(m.inspection().initPbm, 2);
      EXPECT_EQ(m.PBM_SubmitPbm(0, nullptr), 4);
      continue;
    }
    EXPECT_EQ(m.inspection().initPbm, 1);
    EXPECT_EQ(m.inspection().pbm_bufTaskPool.total, c.tasks);
    EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, c.tasks);
    EXPECT_EQ(m.inspection().pbm_inputTaskPool.total, c.inputs);
    EXPECT_EQ(m.inspection().pbm_slotPool.total, c.slots);
    EXPECT_EQ(m.inspection().pbm_blkNodePool.total, c.blocks);
    EXPECT_EQ(m.inspection().slotHiThreshold, c.hi);
    EXPECT_EQ(m.inspection().slotLoThreshold, c.lo);
    // Every data block lies in the pool, behind the records, apart from the
    // others.
    std::set<ULONG> offsets;
    for (ULONG b = 0; b < c.blocks; ++b) {
      ULONG at = m.inspection().block(b).dataOffset;
      EXPECT_GE(at, ULONG(reinterpret_cast<PUCHAR>(m.inspection().pbm_blockArray + c.blocks) - pool.data()));
      EXPECT_LE(at + kPbmBlockBytes, c.pool);
      offsets.insert(at);
    }
    EXPECT_EQ(offsets.size(), c.blocks);
    EXPECT_EQ(m.PBM_InitPbm(pool.data(), c.pool, nullptr, 0), 0) << "carved twice";
  }
}

TEST(BufferManager, TheFlushUnitFollowsTheDataStripe) {
  struct Case {
    ULONG stripe, block, unit;
  };
  const Case cases[] = {
      {128, 128, 128}, {2048, 128, 896}, {64, 64, 128}, {0, 128, 512}, {1024, 32, 992}, {512, 128, 512}, {4096, 4096, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stripe) + "/" + std::to_string(c.block));
    PbmRig rig;
    rig.start({{kSmallDisk, c.block, c.stripe}});
    EXPECT_EQ(rig.m().inspection().pbm_deviceArray[0].flushUnit, c.unit);
    EXPECT_EQ(rig.m().inspection().PbmMaxSlotSize, 8 * c.unit);
    EXPECT_EQ(rig.m().inspection().MaxBufSg, std::min<ULONG>(8 * c.unit / 32, 32));
  }
}

TEST(BufferManager, RequestsBeforeTheDevicesAreKnownAreRefusedAsNotReady) {
  PbmRig rig;
  std::vector<UCHAR> pool(0x100000);
  PBM_DEVICE devices[kPbmDevices]{};
  devices[0].capacity = 1000;
  EXPECT_FALSE(rig.m().PBM_SetDevAry(devices)) << "before the pool";
  EXPECT_EQ(rig.m().PBM_SubmitPbm(0, nullptr), 4);
  ASSERT_EQ(rig.m().PBM_InitPbm(pool.data(), ULONG(pool.size()), nullptr, 0), 1);
  EXPECT_EQ(rig.m().PBM_SubmitPbm(0, nullptr), 4);
  EXPECT_TRUE(rig.m().PBM_SetDevAry(devices));
  EXPECT_EQ(rig.m().inspection().initPbm, 0);
  EXPECT_FALSE(rig.m().PBM_SetDevAry(devices)) << "a second time";
  EXPECT_EQ(rig.m().PBM_SubmitPbm(0, nullptr), 1);
}

// ---- Serving requests ----

TEST(BufferManager, AMissIsReadOnceAndThenServedFromTheBlocks) {
  PbmRig rig;
  rig.start({stripe()});
  rig.disk(0) = std::vector<UCHAR>(rig.disk(0).size());
  auto image = PbmRig::pattern(0, kSmallDisk, 9);
  rig.disk(0) = image;
  auto expect = [&](const OsRequest& r) {
    return std::equal(r.buffer.begin(), r.buffer.end(), image.begin() + std::size_t(r.r.lba) * 512);
  };
  OsRequest& miss = rig.read(0, 100, 40);
  EXPECT_FALSE(miss.r.completed) << "a miss waits for the disk";
  EXPECT_EQ(own(rig), std::vector<std::string>{"R 100+40"});
  rig.runEngine();
  ASSERT_TRUE(done(miss));
  EXPECT_TRUE(expect(miss));
  rig.clearLog();
  struct Case {
    ULONG lba, count;
    std::vector<std::string> reads;  // what the engine is asked for
  };
  const Case cases[] = {
      {100, 40, {}},          // the same range: a clean hit
      {110, 5, {}},           // inside it
      {130, 30, {"R 140+20"}},  // running past it: only what is missing
      {90, 20, {"R 90+10"}},    // starting before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lba) + "+" + std::to_string(c.count));
    OsRequest& r = rig.read(0, c.lba, c.count);
    EXPECT_EQ(own(rig), c.reads);
    EXPECT_EQ(r.r.completed, c.reads.empty()) << "a hit completes at once";
    rig.runEngine();
    EXPECT_TRUE(done(r));
    EXPECT_TRUE(expect(r));
    rig.clearLog();
    EXPECT_EQ(faultOf(rig), "");
  }
  EXPECT_EQ(rig.m().slotsInUse(), 1u) << "the reads grew one slot";
}

TEST(BufferManager, AContinuingWriteExtendsItsDirtySlotAndCompletesBeforeAnyDiskWrite) {
  PbmRig rig;
  rig.start({stripe()});
  OsRequest& a = rig.write(0, 0, 8, UCHAR(1));
  OsRequest& b = rig.write(0, 8, 8, UCHAR(2));
  EXPECT_TRUE(done(a));
  EXPECT_TRUE(done(b));
  EXPECT_TRUE(rig.log().empty()) << "nothing reached the engine";
  ASSERT_EQ(rig.m().slotsInUse(), 1u);
  const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
  EXPECT_EQ(y.dataFirst, 0u);
  EXPECT_EQ(y.dataLast, 15u);
  EXPECT_TRUE(y.flags & kSlotDirty);
  EXPECT_EQ(rig.diskBytes(0, 0, 16), std::vector<UCHAR>(16 * 512, 0)) << "not yet on the disk";
  OsRequest& r = rig.read(0, 0, 16);
  ASSERT_TRUE(done(r)) << "a hit";
  auto expected = PbmRig::pattern(0, 8, 1), second = PbmRig::pattern(8, 8, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(r.buffer, expected);
  EXPECT_TRUE(rig.log().empty());
}

TEST(BufferManager, LongRequestsPassByUnlessTheyRepeatTheirStart) {
  PbmRig rig;
  rig.start({stripe()});
  struct Case {
    ULONG lba, count;
    bool cached;
  };
  const Case cases[] = {
      {1000, 128, false},  // long: passes by
      {1000, 128, true},   // the same start again: cached (a miss: read by the manager)
      {2000, 127, true},   // short: cached
      {3000, 128, false},  // short ones do not count as the previous long one
      {1000, 128, false},  // the previous long one started elsewhere: passes by, the slot over it goes
      {1000, 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lba) + "+" + std::to_string(c.count));
    rig.clearLog();
    OsRequest& r = rig.read(0, c.lba, c.count);
    ASSERT_EQ(rig.log().size(), 1u);
    EXPECT_EQ(rig.log()[0].own, c.cached) << "a cached miss is read by the manager's own request";
    rig.runEngine();
    EXPECT_TRUE(done(r));
    EXPECT_EQ(faultOf(rig), "");
  }
}

TEST(BufferManager, AWriteThroughDevicePassesEveryRequestBy) {
  for (bool viaPartition : {false, true}) {
    SCOPED_TRACE(viaPartition ? "sector 0 names a dynamic disk" : "switched on");
    PbmRig rig;
    rig.start({stripe()});
    OsRequest& dirtyWrite = rig.write(0, 50, 8, UCHAR(4));
    ASSERT_TRUE(done(dirtyWrite));
    if (viaPartition) {
      auto sector0 = PbmRig::pattern(0, 1, 5);
      sector0[0x1C2] = 0x42;
      OsRequest& w = rig.write(0, 0, 1, sector0);
      EXPECT_TRUE(done(w));
    } else {
      rig.m().PBM_SetWriteThrough(0, 1);
    }
    EXPECT_EQ(rig.m().inspection().pbm_deviceArray[0].writeThrough, 1);
    // The dirty data goes to the disk and the slots go.
    rig.runEngine();
    EXPECT_EQ(rig.m().slotsInUse(), 0u);
    EXPECT_EQ(rig.diskBytes(0, 50, 8), PbmRig::pattern(50, 8, 4));
    rig.clearLog();
    OsRequest& w = rig.write(0, 60, 4, UCHAR(6));
    OsRequest& r = rig.read(0, 60, 4);
    ASSERT_EQ(rig.log().size(), 1u) << "the read waits behind the write";
    EXPECT_FALSE(rig.log()[0].own) << "the caller's own request goes to the engine";
    EXPECT_FALSE(w.r.completed);
    rig.runEngine();
    EXPECT_TRUE(done(w));
    EXPECT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(60, 4, 6));
    EXPECT_EQ(rig.log().size(), 2u);
    EXPECT_EQ(own(rig), std::vector<std::string>{});
    EXPECT_EQ(rig.m().slotsInUse(), 0u);
  }
}

// Write-through switched on over clean data only: its slots go at once and
// nothing is held back waiting for a write-back.
TEST(BufferManager, WriteThroughOverCleanDataHoldsNothingBack) {
  PbmRig rig;
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 3);
  rig.read(0, 100, 8);
  rig.runEngine();
  ASSERT_EQ(rig.m().slotsInUse(), 1u);
  rig.m().PBM_SetWriteThrough(0, 1);
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  rig.clearLog();
  OsRequest& r = rig.read(0, 100, 8);
  ASSERT_EQ(rig.log().size(), 1u) << "the read goes to the engine at once";
  EXPECT_FALSE(rig.log()[0].own);
  rig.runEngine();
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(100, 8, 3));
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, RequestsBeyondTheCreditsAreRefusedAndRequestsItCannotServeGoToTheEngine) {
  PbmRig rig;
  rig.start({stripe(1000), {0, 0, 0}});
  std::vector<OsRequest*> held;
  for (ULONG i = 0; i < kPbmOsCredits; ++i) held.push_back(&rig.read(0, i * 20, 4));
  for (OsRequest* r : held) EXPECT_EQ(r->submitted, 1);
  EXPECT_EQ(rig.read(0, 900, 4).submitted, 5) << "no credit left";
  EXPECT_EQ(rig.m().inspection().ultraTaskCount, kPbmUltraLimit);
  EXPECT_EQ(rig.engine().size(), kPbmUltraLimit) << "at most 14 in the engine";
  rig.runEngine();
  for (OsRequest* r : held) EXPECT_TRUE(done(*r));
  EXPECT_EQ(rig.m().creditsTaken(), 0u);
  // Past the end, no sectors, a short buffer, another device: the engine
  // answers them itself.
  rig.clearLog();
  OsRequest& past = rig.read(0, 999, 2);
  OsRequest& none = rig.read(0, 5, 0);
  OsRequest& other = rig.read(1, 5, 1);
  std::vector<UCHAR> small(511);
  OsRequest& shortBuffer = rig.write(0, 5, 1, small);
  EXPECT_EQ(rig.log().size(), 4u);
  for (const FakePbmRequest& r : rig.log()) EXPECT_FALSE(r.own);
  rig.runEngine();
  for (OsRequest* r : {&past, &none, &other, &shortBuffer}) {
    EXPECT_TRUE(r->r.completed);
    EXPECT_EQ(r->r.completedStatus, 0x04);
  }
  EXPECT_EQ(rig.m().slotsInUse(), kPbmOsCredits) << "only the cached reads hold slots";
}

// The requests that pass by (the media commands the manager does not cache,
// and long ones) see no stale data, leave none, and are never served from
// the blocks even while these hold their range: what they touch is written
// back and let go first (or, when its write-back already runs, they wait
// for it), then the caller's own request goes to the engine as sent.
TEST(BufferManager, RequestsThatPassByGoBehindTheWriteBackOfWhatTheyTouch) {
  struct Case {
    const char* name;
    UCHAR opcode;
    ULONG count;
    bool writeBackRuns;  // the slot's write-back was started before
  };
  const Case cases[] = {
      {"READ(6)", kOpRead6, 8, false},
      {"WRITE(6)", kOpWrite6, 8, false},
      {"WRITE AND VERIFY", kOpWriteVerify, 8, false},
      {"VERIFY", kOpVerify, 8, false},
      {"VERIFY (no buffer), over a slot being written back", kOpVerify, 8, true},
      {"a long READ(10), over a slot being written back", kOpRead10, 128, true},
      {"WRITE(6), over a slot being written back", kOpWrite6, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe()});
    OsRequest& first = rig.write(0, 100, 128, UCHAR(1));  // passes by; the same start again is cached
    rig.runEngine();
    ASSERT_TRUE(done(first));
    ASSERT_TRUE(done(rig.write(0, 100, 128, UCHAR(1))));
    rig.clearLog();
    if (c.writeBackRuns) rig.timer(2);
    const bool write = isWriteCommand(c.opcode);
    std::vector<UCHAR> buffer =
        c.opcode == kOpVerify ? std::vector<UCHAR>{} : PbmRig::pattern(104, c.count, write ? 2 : 0);
    OsRequest& r = rig.command(c.opcode, 0, 104, c.count, buffer);
    EXPECT_FALSE(r.r.completed) << "it waits for the write-back";
    EXPECT_EQ(own(rig), (std::vector<std::string>{"W 100+28", "W 128+100"}));
    rig.runEngine();
    ASSERT_TRUE(done(r));
    const FakePbmRequest& last = rig.log().back();
    EXPECT_FALSE(last.own);
    EXPECT_EQ(last.opcode, c.opcode) << "then the caller's own request";
    EXPECT_EQ(rig.m().slotsInUse(), 0u);
    auto expected = PbmRig::pattern(100, 128, 1);
    expected.resize(std::max<std::size_t>(expected.size(), (4 + c.count) * 512), 0);  // never written: zeros
    if (c.opcode == kOpRead6 || c.opcode == kOpRead10) {
      EXPECT_TRUE(std::equal(r.buffer.begin(), r.buffer.end(), expected.begin() + 4 * 512));
    }
    if (write) std::copy(buffer.begin(), buffer.end(), expected.begin() + 4 * 512);
    OsRequest& back = rig.read(0, 100, ULONG(expected.size() / 512));
    rig.runEngine();
    EXPECT_EQ(back.buffer, expected);
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A read that starts right after a slot being read into: one of more than
// 64 sectors goes on past it and reads at once; a shorter one waits for it
// and is served when it is back. Either way the caller gets the disk's
// bytes.
TEST(BufferManager, AReadRightAfterABusySlotWaitsForItUnlessItIsLong) {
  struct Case {
    ULONG count;  // the read from 32, right after the slot over 0-31
    std::vector<std::string> atOnce;
  };
  const Case cases[] = {
      {65, {"R 0+32", "R 32+65"}},
      {64, {"R 0+32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    PbmRig rig;
    rig.start({stripe()});
    rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 1);
    OsRequest& first = rig.read(0, 0, 32);
    OsRequest& r = rig.read(0, 32, c.count);
    EXPECT_EQ(own(rig), c.atOnce);
    rig.runEngine();
    ASSERT_TRUE(done(first));
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(32, c.count, 1));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A read that continues a clean slot over a later clean slot of its range
// makes one run. The later slot covered to its end is let go and its
// sectors are read with the rest into the first one; one the read ends
// inside serves it, only the sectors before it read, and the two, touching
// at rest, become one.
TEST(BufferManager, AReadContinuingASlotOverAnotherCleanOneMakesOneRun) {
  struct Case {
    ULONG count;  // the read from 32, over the slots 0-31 and 64-95
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {64, {"R 32+64"}},  // to the later slot's end
      {48, {"R 32+32"}},  // ending inside it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    PbmRig rig;
    rig.start({stripe()});
    rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 1);
    rig.read(0, 0, 32);
    rig.read(0, 64, 32);
    rig.runEngine();
    ASSERT_EQ(rig.m().inspection().slotLbaQueue[0].count, 2u);
    rig.clearLog();
    OsRequest& r = rig.read(0, 32, c.count);
    EXPECT_EQ(own(rig), c.reads);
    rig.runEngine();
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(32, c.count, 1));
    ASSERT_EQ(rig.m().inspection().slotLbaQueue[0].count, 1u);
    const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
    EXPECT_EQ(y.dataFirst, 0u);
    EXPECT_EQ(y.dataLast, 95u);
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A write from a written slot that runs over a clean neighbour: the clean
// copy is let go rather than joined, the write served on the written slot,
// every sector reads as last written, from the cache and from the disk, and
// only what was written is written back.
TEST(BufferManager, AWriteRunningFromAWrittenSlotOverACleanOneLetsTheCleanOneGo) {
  PbmRig rig;
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 1);
  rig.read(0, 32, 32);
  rig.runEngine();
  ASSERT_TRUE(done(rig.write(0, 0, 32, UCHAR(2))));
  ASSERT_EQ(rig.m().inspection().slotLbaQueue[0].count, 2u);
  rig.clearLog();
  ASSERT_TRUE(done(rig.write(0, 16, 32, UCHAR(3))));
  EXPECT_TRUE(rig.log().empty());
  EXPECT_EQ(faultOf(rig), "");
  auto expected = PbmRig::pattern(0, 64, 1);
  const auto first = PbmRig::pattern(0, 16, 2), second = PbmRig::pattern(16, 32, 3);
  std::copy(first.begin(), first.end(), expected.begin());
  std::copy(second.begin(), second.end(), expected.begin() + 16 * 512);
  OsRequest& r = rig.read(0, 0, 48);
  ASSERT_TRUE(done(r)) << "a hit";
  EXPECT_EQ(r.buffer, std::vector<UCHAR>(expected.begin(), expected.begin() + 48 * 512));
  rig.m().PBM_FlushPbm(-1, 1);
  EXPECT_EQ(own(rig), std::vector<std::string>{"W 0+48"}) << "what was written, and no clean sector";
  rig.runEngine();
  EXPECT_EQ(rig.diskBytes(0, 0, 64), expected);
  EXPECT_EQ(faultOf(rig), "");
}

// ---- Writing back ----

TEST(BufferManager, ADirtyRangeIsWrittenBackInFlushUnitPieces) {
  PbmRig rig;
  rig.start({{kSmallDisk, 128, 256}});
  ASSERT_EQ(rig.m().inspection().pbm_deviceArray[0].flushUnit, 256u);
  for (ULONG lba = 100; lba < 1000; lba += 100) rig.write(0, lba, std::min<ULONG>(100, 1000 - lba), UCHAR(lba / 100));
  ASSERT_EQ(rig.m().slotsInUse(), 1u);
  EXPECT_TRUE(rig.log().empty());
  rig.timer(2);  // the first pass finds the cache in use
  EXPECT_EQ(own(rig), (std::vector<std::string>{"W 100+156", "W 256+256", "W 512+256", "W 768+232"}));
  rig.runEngine();
  for (ULONG lba = 100; lba < 1000; lba += 100)
    EXPECT_EQ(rig.diskBytes(0, lba, 100), PbmRig::pattern(lba, 100, UCHAR(lba / 100)));
  const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
  EXPECT_FALSE(y.flags & kSlotDirty);
  EXPECT_TRUE(y.flags & kSlotClean);
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, AdjacentSmallWriteBacksPendingTogetherGoAsOneRequest) {
  PbmRig rig;
  rig.start({stripe()});
  // Fourteen reads keep the engine full, so the write-back's pieces wait.
  for (ULONG i = 0; i < kPbmUltraLimit; ++i) rig.read(0, 10000 + i * 100, 4);
  OsRequest& w = rig.write(0, 120, 16, UCHAR(3));  // pieces 120-127 and 128-135
  ASSERT_TRUE(done(w));
  rig.clearLog();
  rig.m().PBM_FlushPbm(-1, 1);
  EXPECT_EQ(rig.m().inspection().pendingBufTaskQueue.count, 1u) << "one pending request carries both pieces";
  for (ULONG i = 0; i < kPbmUltraLimit; ++i) rig.completeOne();
  EXPECT_EQ(own(rig), std::vector<std::string>{"W 120+16"});
  rig.runEngine();
  EXPECT_EQ(rig.diskBytes(0, 120, 16), PbmRig::pattern(120, 16, 3));
  EXPECT_EQ(rig.m().slotsInUse(), 0u) << "the shutdown flush releases what it wrote";
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, TheFlushStrategyShareItsBudgetOverTheDevices) {
  for (unsigned devices : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(devices) + " devices");
    PbmRig rig;
    rig.start({stripe(), stripe()});
    ASSERT_EQ(rig.m().inspection().slotHiThreshold, 99u);
    // 99 separate dirty slots: at the threshold, nothing is written back.
    for (ULONG i = 0; i < 99; ++i) rig.write(UCHAR(i % devices), i * 64, 8, UCHAR(i));
    EXPECT_EQ(rig.m().slotsInUse(), 99u);
    EXPECT_TRUE(rig.log().empty());
    rig.write(UCHAR(99 % devices), 99 * 64, 8, UCHAR(99));
    std::map<UCHAR, unsigned> perDevice;
    for (const FakePbmRequest& r : rig.log()) {
      EXPECT_TRUE(r.own && r.opcode == kOpWrite10);
      ++perDevice[r.device];
    }
    if (devices == 1) EXPECT_EQ(perDevice, (std::map<UCHAR, unsigned>{{0, 8}}));
    else EXPECT_EQ(perDevice, (std::map<UCHAR, unsigned>{{0, 4}, {1, 4}}));
    EXPECT_EQ(rig.m().inspection().flushTaskCount, 8u);
    rig.runEngine();
    EXPECT_EQ(rig.m().inspection().flushTaskCount, 0u);
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A slot is at most MaxBufSg blocks long: one that a continuing write
// grows past it gives its first half to a new slot once it is idle, so that
// no slot pins more of the pool than a write-back of it carries.
TEST(BufferManager, ASlotGrownPastItsLimitGivesItsFirstHalfToANewSlot) {
  PbmRig rig;
  rig.start({stripe()});
  BufferManager& m = rig.m();
  ASSERT_EQ(m.inspection().MaxBufSg, 32u);
  for (ULONG lba = 0; lba < 1280; lba += 64) {
    ASSERT_TRUE(done(rig.write(0, lba, 64, UCHAR(1 + lba / 64))));
    for (USHORT s = m.inspection().slotLbaQueue[0].head; s != kPbmNoSlot; s = m.inspection().slot(s).lbaNext)
      ASSERT_LE(m.inspection().slot(s).blockCount, m.inspection().MaxBufSg) << "after the write at " << lba;
    ASSERT_EQ(faultOf(rig), "");
  }
  ASSERT_GT(m.slotsInUse(), 1u);
  const PBM_SLOT& first = m.inspection().slot(m.inspection().slotLbaQueue[0].head);
  EXPECT_EQ(first.coverFirst, 0u);
  EXPECT_EQ(first.coverLast, m.inspection().MaxBufSg / 2 * 32 - 1) << "the first half of the grown slot";
  EXPECT_TRUE(first.flags & kSlotDirty);
  rig.m().PBM_FlushPbm(-1, 1);
  rig.runEngine();
  for (ULONG lba = 0; lba < 1280; lba += 64) EXPECT_EQ(rig.diskBytes(0, lba, 64), PbmRig::pattern(lba, 64, UCHAR(1 + lba / 64)));
  EXPECT_EQ(faultOf(rig), "");
}

// A read miss right behind a run of written slots (one write grown past the
// slot limit) writes the whole run back before it reads, each slot at rest
// of it; a slot of the run still being read into is passed over.
TEST(BufferManager, AReadMissBehindARunOfWrittenSlotsWritesTheRunBack) {
  for (bool busyBefore : {false, true}) {
    SCOPED_TRACE(busyBefore ? "a clean slot before the run, being read into" : "the run alone");
    PbmRig rig;
    rig.start({stripe()});
    BufferManager& m = rig.m();
    rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 9);
    // In the array's last quarter, where every such read writes back.
    const ULONG from = 30720, to = 32000;
    OsRequest* before = busyBefore ? &rig.read(0, from - 32, 32) : nullptr;
    for (ULONG lba = from; lba < to; lba += 64) ASSERT_TRUE(done(rig.write(0, lba, 64, UCHAR(lba / 64))));
    ASSERT_GT(m.inspection().slotLbaQueue[0].count, busyBefore ? 2u : 1u) << "written slots past the limit";
    rig.clearLog();
    OsRequest& r = rig.read(0, to, 8);
    std::vector<std::string> reads;
    ULONG written = from;
    for (const std::string& e : own(rig)) {
      if (e[0] == 'R') {
        reads.push_back(e);
        continue;
      }
      EXPECT_TRUE(reads.empty()) << "written back before the read";
      EXPECT_EQ(std::stoul(e.substr(2)), written) << e;
      written += std::stoul(e.substr(e.find('+') + 1));
    }
    EXPECT_EQ(written, to) << "the whole run";
    EXPECT_EQ(reads, std::vector<std::string>{"R 32000+8"});
    rig.runEngine();
    ASSERT_TRUE(done(r));
    if (before) {
      ASSERT_TRUE(done(*before));
      EXPECT_EQ(before->buffer, PbmRig::pattern(from - 32, 32, 9));
    }
    for (ULONG lba = from; lba < to; lba += 64) EXPECT_EQ(rig.diskBytes(0, lba, 64), PbmRig::pattern(lba, 64, UCHAR(lba / 64)));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A 1 MB pool (15 slots) over one device whose disk holds `seed`'s
// pattern, the flush strategy out of the way so that slots run out; the
// number of slots.
ULONG withSlotsToRunOut(PbmRig& rig, UCHAR seed) {
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, seed);
  BufferManagerTestAccess(rig.m()).setSlotHiThreshold(1000);
  return rig.m().inspection().pbm_slotPool.total;
}

// A clean slot read past the slot limit while no slot is free to take its
// first half lets that half go: it keeps what follows, every read is served
// with the disk's bytes, and sectors let go are read again when asked for.
TEST(BufferManager, ACleanSlotPastItsLimitWithNoSlotFreeLetsItsFirstHalfGo) {
  PbmRig rig(0x100000);
  const ULONG slots = withSlotsToRunOut(rig, 5);
  BufferManager& m = rig.m();
  const ULONG limit = m.inspection().MaxBufSg;
  for (ULONG i = 1; i < slots; ++i) {
    rig.read(0, 20000 + i * 100, 8);
    rig.runEngine();
  }
  ULONG lba = 0;
  for (; lba <= limit * 32; lba += 96) {
    OsRequest& r = rig.read(0, lba, 96);
    rig.runEngine();
    ASSERT_TRUE(done(r));
    ASSERT_EQ(r.buffer, PbmRig::pattern(lba, 96, 5));
    ASSERT_EQ(faultOf(rig), "");
  }
  ASSERT_EQ(m.slotsInUse(), slots);
  const PBM_SLOT& y = m.inspection().slot(m.inspection().slotLbaQueue[0].head);
  EXPECT_LE(y.blockCount, limit);
  EXPECT_EQ(y.coverFirst, limit / 2 * 32) << "the first half let go";
  EXPECT_EQ(y.coverLast, lba - 1);
  rig.clearLog();
  OsRequest& again = rig.read(0, 0, 96);
  rig.runEngine();
  ASSERT_TRUE(done(again));
  EXPECT_EQ(again.buffer, PbmRig::pattern(0, 96, 5));
  EXPECT_FALSE(own(rig).empty()) << "read from the disk again";
  EXPECT_EQ(faultOf(rig), "");
}

// Idle neighbours whose data ranges touch and that agree in dirtiness
// become one slot: a read miss right behind written data writes that data
// back first, and the two clean slots are one when the read is in.
TEST(BufferManager, TouchingIdleSlotsOfOneKindBecomeOne) {
  PbmRig rig;
  rig.start({stripe()});
  BufferManager& m = rig.m();
  ASSERT_TRUE(done(rig.write(0, 0, 64, UCHAR(5))));
  OsRequest& behind = rig.read(0, 64, 64);
  rig.runEngine();
  ASSERT_TRUE(done(behind));
  EXPECT_EQ(own(rig), (std::vector<std::string>{"W 0+64", "R 64+64"}));
  ASSERT_EQ(m.slotsInUse(), 1u);
  const PBM_SLOT& y = m.inspection().slot(m.inspection().slotLbaQueue[0].head);
  EXPECT_EQ(y.dataFirst, 0u);
  EXPECT_EQ(y.dataLast, 127u);
  EXPECT_TRUE(y.flags & kSlotClean);
  rig.clearLog();
  OsRequest& both = rig.read(0, 32, 64);
  ASSERT_TRUE(done(both));
  EXPECT_TRUE(rig.log().empty()) << "a hit";
  EXPECT_EQ(both.buffer, rig.diskBytes(0, 32, 64));
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, TheVictimIsTheLeastRecentlyUsedIdleSlot) {
  PbmRig rig;
  rig.start({stripe()});
  BufferManager& m = rig.m();
  BufferManagerTestAccess access(m);
  // Four clean slots and two dirty ones, used in this order: c0 w0 c1 c2 w1 c3.
  std::vector<USHORT> slot;
  auto at = [&](ULONG lba) {
    USHORT hint = kPbmNoSlot;
    return access.hashSearch(lba, lba, 1, &hint, 0);
  };
  const ULONG lbas[] = {0, 1000, 2000, 3000, 4000, 5000};
  const bool writes[] = {false, true, false, false, true, false};
  for (unsigned i = 0; i < 6; ++i) {
    if (writes[i]) rig.write(0, lbas[i], 8, UCHAR(i));
    else rig.read(0, lbas[i], 8);
    rig.runEngine();
    slot.push_back(at(lbas[i]));
  }
  const USHORT c0 = slot[0], w0 = slot[1], c1 = slot[2], c2 = slot[3], w1 = slot[4], c3 = slot[5];
  EXPECT_EQ(access.getReplacedSlotId(kSlotRelease), c0) << "no limit: the oldest clean slot";
  EXPECT_EQ(access.getReplacedSlotId(0), c0) << "older than the mean of the newest and oldest use";
  access.setBusyCount(c0, 1);
  EXPECT_EQ(access.getReplacedSlotId(kSlotRelease), c1) << "a busy slot is passed over";
  access.setBusyCount(c1, 1);
  access.setBusyCount(c2, 1);
  EXPECT_EQ(access.getReplacedSlotId(0), w0) << "no clean slot old enough: the oldest written one";
  access.setFlushTaskCount(1);
  EXPECT_EQ(access.getReplacedSlotId(0), kPbmNoSlot) << "written slots wait while strategy flushes run";
  EXPECT_EQ(access.getReplacedSlotId(kSlotFlushing), kPbmNoSlot) << "c3 is the newest";
  EXPECT_EQ(access.getReplacedSlotId(kSlotRelease), c3) << "with no limit, a clean slot first";
  access.setBusyCount(c3, 1);
  EXPECT_EQ(access.getReplacedSlotId(kSlotRelease), w0) << "then written ones, also while strategy flushes run";
  access.setFlushTaskCount(0);
  access.setBusyCount(w0, 1);
  EXPECT_EQ(access.getReplacedSlotId(0), kPbmNoSlot) << "w1 is not older than the mean";
  EXPECT_EQ(access.getReplacedSlotId(kSlotRelease), w1);
  for (USHORT s : slot) access.setBusyCount(s, 0);
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, AMissWithNoSlotFreeTakesTheLeastRecentlyUsedOnesPlace) {
  PbmRig rig(0x100000);
  const ULONG slots = withSlotsToRunOut(rig, 2);
  BufferManager& m = rig.m();
  for (ULONG i = 0; i < slots; ++i) {
    rig.read(0, i * 100, 8);
    rig.runEngine();
  }
  ASSERT_EQ(m.slotsInUse(), slots);
  for (ULONG i = 1; i < slots; ++i) ASSERT_TRUE(done(rig.read(0, i * 100, 8)));
  OsRequest& r = rig.read(0, 5000, 8);
  rig.runEngine();
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(5000, 8, 2));
  EXPECT_EQ(m.slotsInUse(), slots);
  rig.clearLog();
  EXPECT_TRUE(done(rig.read(0, 100, 8))) << "a recently used slot stayed";
  EXPECT_FALSE(rig.read(0, 0, 8).r.completed) << "the least recently used went";
  rig.runEngine();
  EXPECT_EQ(faultOf(rig), "");
}

// Every slot dirty, the least recently used one's write-back failed, and a
// miss during the hold-off: the victim is the next dirty slot, written back
// and let go, and the miss is served at once rather than after the hold-off.
TEST(BufferManager, AMissDuringTheHoldOffPassesOverTheSlotWhoseWriteBackFailed) {
  PbmRig rig(0x100000);
  const ULONG slots = withSlotsToRunOut(rig, 2);
  BufferManager& m = rig.m();
  ASSERT_TRUE(done(rig.write(0, 0, 8, UCHAR(1))));
  rig.fail = [](const FakePbmRequest& r) { return r.lba == 0; };
  rig.timer(2);
  rig.runEngine();
  rig.fail = nullptr;
  ASSERT_EQ(m.inspection().resetFlushWait, kPbmFlushHoldOff);
  for (ULONG i = 1; i < slots; ++i) ASSERT_TRUE(done(rig.write(0, i * 100, 8, UCHAR(1))));
  ASSERT_EQ(m.slotsInUse(), slots);
  rig.clearLog();
  OsRequest& r = rig.read(0, 5000, 8);
  EXPECT_EQ(own(rig), std::vector<std::string>{"W 100+8"}) << "the next least recently used";
  rig.runEngine();
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(5000, 8, 2));
  for (ULONG i = 0; i < slots; ++i) {
    OsRequest& back = rig.read(0, i * 100, 8);
    rig.runEngine();
    ASSERT_TRUE(done(back));
    EXPECT_EQ(back.buffer, PbmRig::pattern(i * 100, 8, 1)) << i * 100;
  }
  EXPECT_EQ(faultOf(rig), "");
}

// A read over a slot that holds its first sectors asks the engine only for
// the rest. When no block is free even for that, it waits in the queue with
// the caller's whole range again: a shutdown held meanwhile lets that slot
// go, and the read, taken up again, reads all it asked for.
TEST(BufferManager, AShortenedReadPutBackForWantOfBlocksWaitsWithItsWholeRange) {
  PbmRig rig(0x100000);  // 59 blocks
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 2);
  BufferManager& m = rig.m();
  OsRequest& first = rig.read(0, 0, 32);
  rig.runEngine();
  ASSERT_TRUE(done(first));
  // Dirty data takes every other block; the write-backs the flush strategy
  // starts stay in the engine, so no block can be freed. The slot over
  // sectors 0-31 is read again each time, so that it is never the victim.
  for (ULONG lba = 1024; m.inspection().pbm_blkNodePool.freeCount > 0; lba += 32) {
    ASSERT_LT(lba, 1024u + 64 * 32);
    ASSERT_TRUE(done(rig.write(0, lba, 32, UCHAR(lba / 32))));
    ASSERT_TRUE(done(rig.read(0, 0, 32)));
  }
  ASSERT_FALSE(rig.engine().empty());
  rig.clearLog();
  const ULONG slotsBefore = m.slotsInUse();
  OsRequest& r = rig.read(0, 0, 64);
  EXPECT_TRUE(own(rig).empty()) << "nothing read: no block for sectors 32-63";
  EXPECT_FALSE(r.r.completed);
  OsRequest& miss = rig.read(0, 20000, 8);  // no block for a new slot either
  EXPECT_EQ(m.slotsInUse(), slotsBefore) << "the miss keeps no slot while it waits";
  OsRequest& down = rig.shutdown();
  EXPECT_EQ(BufferManagerTestAccess(m).hashSearch(0, 31, 1, nullptr, 0), kPbmNoSlot) << "the clean slot over 0-31 is let go";
  for (unsigned i = 0; i < 10 && !down.r.completed; ++i) {
    rig.runEngine();
    rig.timer();
  }
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(0, 64, 2));
  EXPECT_EQ(ownReads(rig), (std::vector<std::string>{"R 0+64", "R 20000+8"})) << "the whole range, once";
  ASSERT_TRUE(done(miss));
  EXPECT_EQ(miss.buffer, PbmRig::pattern(20000, 8, 2));
  EXPECT_TRUE(done(down));
  EXPECT_EQ(m.slotsInUse(), 0u);
  EXPECT_EQ(faultOf(rig), "");
}

// A read-ahead shortened to what its slot lacks and put back for want of
// blocks has no caller's range to go back to: it waits with its own range
// and reads it, once, when blocks are free again. It waits at first behind a
// read that touches its range, itself behind a slot being read into; the
// reads served before it when that slot is back take the last blocks but
// two, and the victim found for it is a written slot whose write-back frees
// no block in time.
TEST(BufferManager, AReadAheadPutBackForWantOfBlocksWaitsWithItsOwnRange) {
  PbmRig rig(0x100000);  // 59 blocks, slots of at most 14
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 3);
  BufferManager& m = rig.m();
  BufferManagerTestAccess(m).setSlotHiThreshold(1000);
  for (ULONG lba = 0; lba < 384; lba += 96) {
    rig.read(0, lba, 96);
    rig.runEngine();
  }
  ASSERT_EQ(m.slotsInUse(), 1u) << "one slot over 0-383, twelve blocks";
  OsRequest& inEngine = rig.read(0, 512, 8);
  OsRequest& behind = rig.read(0, 512, 127);  // touches 384-511
  OsRequest& next = rig.read(0, 639, 97);     // behind that one
  ASSERT_EQ(m.inspection().bufTaskQueue.count, 2u);
  // Hits until the slot, used more than six times, reads ahead 384-511.
  for (unsigned i = 0; i < 10 && m.inspection().bufTaskQueue.count == 2; ++i) ASSERT_TRUE(done(rig.read(0, 200, 16)));
  ASSERT_EQ(m.inspection().bufTaskQueue.count, 3u) << "the read-ahead waits behind the reads";
  // Written slots take all but ten blocks; a hit makes the read slot the
  // most recently used, so that the victim is a written one.
  for (ULONG i = 0; i < 9; ++i) ASSERT_TRUE(done(rig.write(0, 10240 + i * 256, 127, UCHAR(i))));
  ASSERT_EQ(m.inspection().pbm_blkNodePool.freeCount, 10u);
  ASSERT_TRUE(done(rig.read(0, 200, 16)));
  rig.clearLog();
  ASSERT_EQ(rig.engine().size(), 1u);
  rig.completeOne();
  EXPECT_EQ(ownReads(rig), (std::vector<std::string>{"R 520+119", "R 639+97"})) << "the two reads; no read-ahead";
  ASSERT_EQ(m.inspection().bufTaskQueue.count, 1u);
  const PBM_BUF_TASK& waiting = m.inspection().task(m.inspection().bufTaskQueue.head);
  EXPECT_EQ(waiting.request, nullptr);
  EXPECT_TRUE(waiting.flags & kTaskAdjusted);
  EXPECT_EQ(waiting.first, 384u);
  EXPECT_EQ(waiting.count, 128u) << "its own range stands";
  EXPECT_EQ(faultOf(rig), "");
  for (unsigned i = 0; i < 10 && (!rig.engine().empty() || m.inspection().bufTaskQueue.count); ++i) {
    rig.runEngine();
    rig.timer();
  }
  EXPECT_EQ(ownReads(rig), (std::vector<std::string>{"R 520+119", "R 639+97", "R 384+128"})) << "read once, whole";
  for (OsRequest* r : {&inEngine, &behind, &next}) {
    ASSERT_TRUE(done(*r));
    EXPECT_EQ(r->buffer, PbmRig::pattern(r->r.lba, r->r.count, 3));
  }
  rig.clearLog();
  OsRequest& ahead = rig.read(0, 384, 127);
  EXPECT_TRUE(done(ahead)) << "a hit";
  EXPECT_EQ(ahead.buffer, PbmRig::pattern(384, 127, 3));
  rig.runEngine();
  EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, m.inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// A read miss right behind written data writes that run back first, except
// on every TestMod-th call in the first three quarters of the device, when
// TestMod doubles; in the last quarter it always does and TestMod is 2 again.
TEST(BufferManager, AReadMissBehindWrittenDataWritesThatRunBack) {
  PbmRig rig;
  rig.start({stripe(8000)});
  struct Case {
    ULONG at;  // the written run (inside one flush unit); the read follows it
    bool flushed;
    ULONG testMod;  // afterwards
  };
  const Case cases[] = {
      {128, true, 2},    // call 1
      {384, false, 4},   // call 2: a multiple of 2
      {640, true, 4},    // call 3
      {896, false, 8},   // call 4: a multiple of 4
      {6144, true, 2},   // call 5, in the last quarter
      {1152, false, 4},  // call 6: a multiple of 2 again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_TRUE(done(rig.write(0, c.at, 50, UCHAR(c.at / 100))));
    ASSERT_TRUE(done(rig.write(0, c.at + 50, 50, UCHAR(c.at / 100 + 1))));
    rig.clearLog();
    OsRequest& r = rig.read(0, c.at + 100, 8);
    std::vector<std::string> expected{"R " + std::to_string(c.at + 100) + "+8"};
    if (c.flushed) expected.insert(expected.begin(), "W " + std::to_string(c.at) + "+100");
    EXPECT_EQ(own(rig), expected);
    EXPECT_EQ(rig.m().inspection().TestMod, c.testMod);
    rig.runEngine();
    EXPECT_TRUE(done(r));
  }
  // TestMod stops doubling before it would wrap to 0.
  BufferManagerTestAccess(rig.m()).setPickyFlushTries(0x40000000, 0x3FFFFFFF);
  ASSERT_TRUE(done(rig.write(0, 1280, 100, UCHAR(1))));
  rig.read(0, 1380, 8);
  EXPECT_EQ(rig.m().inspection().TestMod, 0x40000000u);
  rig.runEngine();
  EXPECT_EQ(faultOf(rig), "");
}

// A deleted array: its waiting work ends as a reset would, its idle slots
// go at once, its busy ones when their requests come back, and its later
// requests go to the engine.
TEST(BufferManager, CleaningADeviceDropsItsWorkAndSlots) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  ASSERT_TRUE(done(rig.write(0, 10, 8, UCHAR(1))));  // dirty: dropped with the array
  ASSERT_TRUE(done(rig.write(1, 10, 8, UCHAR(2))));  // the other array's stays
  OsRequest& inEngine = rig.read(0, 500, 8);
  OsRequest& queued = rig.read(0, 500, 8);  // waits behind the first
  ASSERT_FALSE(queued.r.completed);
  EXPECT_FALSE(rig.m().PBM_CleanDevice(0x01)) << "a read of it is still in the engine";
  EXPECT_TRUE(queued.r.completed);
  EXPECT_EQ(queued.r.completedStatus, kPbmBusReset) << "never served: not a success";
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 1);
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[0].count, 1u) << "only the busy slot is left";
  rig.runEngine();
  EXPECT_TRUE(inEngine.r.completed);
  EXPECT_EQ(inEngine.r.completedStatus, kPbmBusReset);
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 0);
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[0].count, 0u);
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[1].count, 1u);
  rig.clearLog();
  OsRequest& later = rig.write(0, 10, 8, UCHAR(3));
  ASSERT_EQ(rig.log().size(), 1u);
  EXPECT_FALSE(rig.log()[0].own) << "passed to the engine as it stands";
  rig.runEngine();
  EXPECT_TRUE(done(later));
  EXPECT_EQ(rig.m().PBM_CleanDevice(0x02), TRUE) << "nothing of it busy: done at once";
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.diskBytes(1, 10, 8), std::vector<UCHAR>(8 * 512, 0)) << "an array deleted: its data goes with it";
  EXPECT_EQ(faultOf(rig), "");
}

// An array deleted while its reads wait in the pending queue behind the 14
// the engine holds: the waiting ones end as a reset at once and let their
// slots go, the cleaning ends with the last of those in the engine, and
// the other array is served again.
TEST(BufferManager, ACleaningDropsTheTasksWaitingToGoToTheEngine) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  rig.disk(1) = PbmRig::pattern(0, kSmallDisk, 3);
  std::vector<OsRequest*> reads;
  for (ULONG i = 0; i < kPbmUltraLimit + 3; ++i) reads.push_back(&rig.read(0, i * 100, 4));
  ASSERT_EQ(rig.engine().size(), kPbmUltraLimit);
  ASSERT_EQ(rig.m().inspection().pendingBufTaskQueue.count, 3u);
  EXPECT_FALSE(rig.m().PBM_CleanDevice(0x01));
  for (ULONG i = kPbmUltraLimit; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i]->r.completed);
    EXPECT_EQ(reads[i]->r.completedStatus, kPbmBusReset) << "a read waiting for the engine";
  }
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[0].count, kPbmUltraLimit) << "only the slots of the reads in the engine";
  rig.runEngine();
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 0);
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  for (ULONG i = 0; i < kPbmUltraLimit; ++i) EXPECT_EQ(reads[i]->r.completedStatus, kPbmBusReset);
  OsRequest& other = rig.read(1, 100, 8);
  rig.runEngine();
  ASSERT_TRUE(done(other));
  EXPECT_EQ(other.buffer, PbmRig::pattern(100, 8, 3));
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// A write-back already in the engine when its array is deleted cannot be
// called back: the cleaning waits for it and then lets its slot go, and
// no caller hears of it.
TEST(BufferManager, ACleaningWaitsForAWriteBackInTheEngine) {
  PbmRig rig;
  rig.start({stripe()});
  ASSERT_TRUE(done(rig.write(0, 10, 8, UCHAR(1))));
  rig.timer(2);
  ASSERT_EQ(own(rig), std::vector<std::string>{"W 10+8"});
  const unsigned answered = rig.completions();
  EXPECT_FALSE(rig.m().PBM_CleanDevice(0x01));
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 1);
  EXPECT_EQ(rig.m().slotsInUse(), 1u) << "the slot its write-back uses";
  rig.runEngine();
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 0);
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.completions(), answered);
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// A device's cleaning waits only for its own requests in the engine: another
// array's read that comes back meanwhile is served as usual, and the
// cleaning ends with the last of the deleted array's write-backs, not the
// first, leaving none of its slots behind; the other array's waiting
// requests are kept.
TEST(BufferManager, ACleaningPassesOverAnotherArraysReturnsAndEndsWithItsOwnLast) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  rig.disk(1) = PbmRig::pattern(0, kSmallDisk, 3);
  // One dirty slot over 100-300, written back in three pieces (cut at the
  // 128-sector flush unit).
  ASSERT_TRUE(done(rig.write(0, 100, 100, UCHAR(1))));
  ASSERT_TRUE(done(rig.write(0, 200, 101, UCHAR(2))));
  rig.timer(2);
  ASSERT_EQ(own(rig), (std::vector<std::string>{"W 100+28", "W 128+128", "W 256+45"}));
  OsRequest& other = rig.read(1, 100, 8);
  OsRequest& behind = rig.read(1, 100, 8);  // waits behind it
  ASSERT_EQ(rig.engine().size(), 4u);
  ASSERT_EQ(rig.engine()[3]->device, 1);
  EXPECT_FALSE(rig.m().PBM_CleanDevice(0x01));
  rig.completeOne(3);  // the other array's read first
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 1) << "the deleted array's write-backs are still in the engine";
  for (unsigned left = 2; left > 0; --left) {
    rig.completeOne(0);
    EXPECT_EQ(rig.m().inspection().PbmCleaning, 1) << left << " of its write-backs still in the engine";
  }
  rig.completeOne(0);
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 0);
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[0].count, 0u) << "no slot of the deleted array stays";
  ASSERT_TRUE(done(other)) << "the other array's read is served";
  EXPECT_EQ(other.buffer, PbmRig::pattern(100, 8, 3));
  ASSERT_TRUE(done(behind)) << "the other array's waiting read is kept";
  EXPECT_EQ(behind.buffer, PbmRig::pattern(100, 8, 3));
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[1].count, 1u);
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// A second deletion while the first one's write-backs are still in the
// engine: the cleaning waits for both arrays' returns, and ends with the last
// of them, leaving no slot of either array (a slot left behind would answer a
// later array at the same index with the deleted one's data).
TEST(BufferManager, ASecondDeletionDuringACleaningWaitsForTheFirstOnesWriteBacksToo) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  rig.disk(1) = PbmRig::pattern(0, kSmallDisk, 3);
  OsRequest& clean = rig.read(1, 100, 8);  // a clean slot of the second array
  rig.runEngine();
  ASSERT_TRUE(done(clean));
  rig.clearLog();
  ASSERT_TRUE(done(rig.write(0, 100, 100, UCHAR(1))));
  ASSERT_TRUE(done(rig.write(0, 200, 101, UCHAR(2))));
  rig.timer(2);
  ASSERT_EQ(own(rig), (std::vector<std::string>{"W 100+28", "W 128+128", "W 256+45"}));
  EXPECT_FALSE(rig.m().PBM_CleanDevice(0x01));
  rig.m().PBM_CleanDevice(0x02);  // the other array, nothing of it in the engine
  for (unsigned left = 3; left > 1; --left) {
    rig.completeOne(0);
    EXPECT_EQ(rig.m().inspection().PbmCleaning, 1) << left - 1 << " of the first array's write-backs still in the engine";
  }
  rig.completeOne(0);
  EXPECT_EQ(rig.m().inspection().PbmCleaning, 0);
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[0].count, 0u) << "no slot of the first deleted array stays";
  EXPECT_EQ(rig.m().inspection().slotLbaQueue[1].count, 0u) << "no slot of the second deleted array stays";
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// ---- Read-ahead ----

// A device whose disk holds pattern 1, with one slot over its sectors
// 0 to end - 1, read in pieces of 100.
void slotUpTo(PbmRig& rig, ULONG end) {
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 1);
  for (ULONG lba = 0; lba < end; lba += 100) {
    rig.read(0, lba, std::min<ULONG>(100, end - lba));
    rig.runEngine();
  }
}

// One slot of five blocks over sectors 0-159.
void slotOfFiveBlocks(PbmRig& rig) { slotUpTo(rig, 160); }

TEST(BufferManager, AMuchUsedSlotReadsAhead) {
  PbmRig rig;
  slotOfFiveBlocks(rig);
  ASSERT_EQ(rig.m().slotsInUse(), 1u);
  USHORT s = rig.m().inspection().slotLbaQueue[0].head;
  ASSERT_EQ(rig.m().inspection().slot(s).blockCount, 5u);
  // Hits; a read-ahead starts on the first hit of a slot used more than six
  // times, up to the next 128-sector boundary.
  rig.clearLog();
  unsigned hits = 0;
  while (own(rig).empty() && hits < 20) {
    ASSERT_TRUE(done(rig.read(0, 140, 16)));
    ++hits;
  }
  EXPECT_EQ(rig.m().inspection().slot(s).useCount, 8u);
  EXPECT_EQ(own(rig), std::vector<std::string>{"R 160+96"});
  rig.runEngine();
  OsRequest& r = rig.read(0, 170, 40);
  EXPECT_TRUE(done(r)) << "read ahead: a hit";
  EXPECT_EQ(r.buffer, PbmRig::pattern(170, 40, 1));
  // Further hits read further ahead, but never more than 768 sectors past
  // the run of slots behind the reads.
  for (unsigned i = 0; i < 40; ++i) {
    ASSERT_TRUE(done(rig.read(0, 150, 10)));
    rig.runEngine();
  }
  ULONG end = 0;
  for (const std::string& read : own(rig)) {
    ULONG from = std::stoul(read.substr(2)), count = std::stoul(read.substr(read.find('+') + 1));
    EXPECT_EQ(from, end ? end : 160u) << "read ahead in sequence";
    end = from + count;
  }
  EXPECT_GT(end, 256u);
  EXPECT_LE(end, 160u + 768 + 128);
  EXPECT_EQ(faultOf(rig), "");
}

// A read-ahead the engine fails answers no one and leaves no data behind:
// the sectors it was for are read from the disk when a caller asks.
TEST(BufferManager, AFailedReadAheadLeavesNothingBehind) {
  PbmRig rig;
  slotOfFiveBlocks(rig);
  rig.clearLog();
  for (unsigned hits = 0; own(rig).empty() && hits < 20; ++hits) ASSERT_TRUE(done(rig.read(0, 140, 16)));
  ASSERT_EQ(own(rig), std::vector<std::string>{"R 160+96"});
  const unsigned answered = rig.completions();
  rig.fail = [](const FakePbmRequest& r) { return r.own && r.lba == 160; };
  rig.runEngine();
  EXPECT_EQ(rig.completions(), answered) << "no caller's request ended with it";
  EXPECT_EQ(faultOf(rig), "");
  for (USHORT x = rig.m().inspection().slotLbaQueue[0].head; x != kPbmNoSlot; x = rig.m().inspection().slot(x).lbaNext) {
    const PBM_SLOT& y = rig.m().inspection().slot(x);
    EXPECT_TRUE((y.flags & kSlotNoData) || y.dataLast < 160u) << "no data of the failed read";
  }
  rig.fail = nullptr;
  rig.timer(kPbmFlushHoldOff + 2);
  OsRequest& r = rig.read(0, 170, 40);
  rig.runEngine();
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(170, 40, 1));
  EXPECT_EQ(faultOf(rig), "");
}

// The sequential-read benchmark: runs of a start on a multiple of 4096 and
// 32 sequential reads of 64, each run 0x20000 sectors after the last. Once
// two runs were seen, the next start reads 17 pieces of 128 ahead; a run
// broken by another read, seen at the stride, switches it off, and a start
// off the stride leaves it as it was.
TEST(BufferManager, TheSequentialReadBenchmarkPatternIsReadAhead) {
  struct Case {
    const char* name;
    bool interrupted;  // a read of another size halfway through the second run
    ULONG start;       // the start that may read ahead
    bool readsAhead;
  };
  const Case cases[] = {
      {"two runs", false, 0x40000, true},
      {"a second run interrupted, the start at the stride after it", true, 0x40000, false},
      {"a start off the stride after two runs", false, 0x44000, true},
  };
  const ULONG capacity = 0x50000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe(capacity)});
    auto run = [&](ULONG start, bool interrupted) {
      for (ULONG i = 0; i <= 32; ++i) {
        rig.read(0, start + i * 64, 64);
        if (interrupted && i == 16) rig.read(0, 0x30000, 8);
        rig.runEngine();
      }
    };
    run(0, false);
    run(0x20000, c.interrupted);
    rig.clearLog();
    OsRequest& start = rig.read(0, c.start, 64);
    std::vector<std::string> expected;
    for (ULONG i = 0; c.readsAhead && i < 17; ++i) expected.push_back("R " + std::to_string(c.start + i * 128) + "+128");
    if (c.readsAhead) {
      EXPECT_EQ(own(rig), std::vector<std::string>(expected.begin(), expected.begin() + kPbmUltraLimit));
    } else {
      expected.push_back("R " + std::to_string(c.start) + "+64");  // the read alone
    }
    rig.runEngine();
    EXPECT_EQ(own(rig), expected) << "17 reads of 128 from the start, the lowest first";
    EXPECT_TRUE(done(start));
    EXPECT_EQ(start.buffer, std::vector<UCHAR>(64 * 512, 0));
    rig.clearLog();
    EXPECT_EQ(done(rig.read(0, c.start + 64, 64)), c.readsAhead) << "the next read of the run is a hit";
    rig.runEngine();
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A read-ahead stops short of a slot that follows the run within 128
// sectors; one that lies further on leaves room for one piece.
TEST(BufferManager, AReadAheadLeavesRoomBeforeTheNextSlot) {
  struct Case {
    ULONG nextSlot;  // its first sector
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {287, {}},            // 128 sectors after the run's end (159): no room
      {288, {"R 160+96"}},  // one more: the piece up to the 128-sector boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextSlot);
    PbmRig rig;
    slotOfFiveBlocks(rig);
    rig.read(0, c.nextSlot, 8);
    rig.runEngine();
    rig.clearLog();
    for (unsigned hits = 0; hits < 10; ++hits) ASSERT_TRUE(done(rig.read(0, 140, 16)));
    EXPECT_EQ(own(rig), c.reads);
    rig.runEngine();
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A read-ahead that ends right before the next slot (the run ends on a
// 128-sector boundary, the next slot starts 128 sectors on) is read into
// that slot, which grows backwards over it: its sectors are then hits.
TEST(BufferManager, AReadAheadEndingRightBeforeTheNextSlotGrowsThatSlotBackwards) {
  PbmRig rig;
  slotUpTo(rig, 256);
  rig.read(0, 384, 8);
  rig.runEngine();
  ASSERT_EQ(rig.m().slotsInUse(), 2u);
  rig.clearLog();
  for (unsigned hits = 0; own(rig).empty() && hits < 20; ++hits) ASSERT_TRUE(done(rig.read(0, 140, 16)));
  EXPECT_EQ(own(rig), std::vector<std::string>{"R 256+128"}) << "read ahead, not dropped";
  rig.runEngine();
  // Served at once while the engine holds every request: hits.
  for (ULONG lba = 256; lba < 392; lba += 68) {
    OsRequest& r = rig.read(0, lba, 68);
    ASSERT_TRUE(done(r)) << lba << ": a hit";
    EXPECT_EQ(r.buffer, PbmRig::pattern(lba, 68, 1));
  }
  rig.runEngine();
  EXPECT_EQ(faultOf(rig), "");
}

// The slot a read-ahead followed is let go while the read-ahead is in the
// engine (a request that passes by touches it), and the read-ahead comes
// back with no slot before it: its data stays, served as hits.
TEST(BufferManager, AReadAheadBackAfterTheSlotItFollowedWasLetGoKeepsItsData) {
  PbmRig rig;
  slotOfFiveBlocks(rig);
  rig.clearLog();
  for (unsigned hits = 0; own(rig).empty() && hits < 20; ++hits) ASSERT_TRUE(done(rig.read(0, 140, 16)));
  ASSERT_EQ(own(rig), std::vector<std::string>{"R 160+96"});
  OsRequest& passing = rig.command(kOpRead6, 0, 0, 8, std::vector<UCHAR>(8 * 512));
  ASSERT_EQ(rig.engine().size(), 2u);
  rig.completeOne(1);
  ASSERT_TRUE(done(passing));
  ASSERT_EQ(rig.m().slotsInUse(), 1u) << "the read-ahead's slot alone";
  rig.completeOne();
  const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
  EXPECT_EQ(y.lbaPrev, kPbmNoSlot);
  EXPECT_EQ(faultOf(rig), "");
  rig.clearLog();
  OsRequest& r = rig.read(0, 160, 96);
  ASSERT_TRUE(done(r)) << "a hit";
  EXPECT_EQ(r.buffer, PbmRig::pattern(160, 96, 1));
  EXPECT_TRUE(own(rig).empty());
  EXPECT_EQ(faultOf(rig), "");
}

// A read that follows a busy, much used slot starts a read-ahead and waits
// behind that slot; the read-ahead waits behind the read. By the time the
// read-ahead is served the read has grown the slot into its range: it is
// dropped, not served as a read of what the slot still lacks.
OsRequest& readAheadBehindARead(PbmRig& rig) {
  rig.start({stripe()});
  rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 1);
  rig.read(0, 0, 100);
  rig.runEngine();
  rig.read(0, 100, 28);  // four blocks: its hits read nothing ahead
  rig.runEngine();
  for (unsigned hits = 0; hits < 8; ++hits) EXPECT_TRUE(done(rig.read(0, 100, 16)));
  rig.clearLog();
  rig.read(0, 100, 60);  // the slot grows to 159, busy
  EXPECT_EQ(own(rig), std::vector<std::string>{"R 128+32"});
  OsRequest& read = rig.read(0, 160, 8);
  EXPECT_EQ(rig.m().inspection().bufTaskQueue.count, 2u) << "the read and its read-ahead wait";
  return read;
}

TEST(BufferManager, AReadAheadOverwhelmedByTheSlotItWasForIsDropped) {
  PbmRig rig;
  OsRequest& read = readAheadBehindARead(rig);
  rig.runEngine();
  EXPECT_TRUE(done(read));
  EXPECT_EQ(own(rig), (std::vector<std::string>{"R 128+32", "R 160+8"})) << "no read of 168-255";
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// Write-through switched on while a read-ahead and a caller's read wait:
// the read-ahead is dropped, the caller's read goes to the engine as sent.
TEST(BufferManager, WriteThroughDropsAWaitingReadAheadAndPassesTheCallersReadBy) {
  PbmRig rig;
  readAheadBehindARead(rig);
  rig.m().PBM_SetWriteThrough(0, 1);
  rig.runEngine();
  std::vector<std::string> engine;
  for (const FakePbmRequest& r : rig.log())
    engine.push_back(std::string(r.own ? "own " : "caller ") + std::to_string(r.lba) + "+" + std::to_string(r.count));
  EXPECT_EQ(engine, (std::vector<std::string>{"own 128+32", "caller 160+8"}));
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// An array deleted while a read-ahead of it waits: the read-ahead answers
// no one and its buffer task comes back.
TEST(BufferManager, CleaningADeviceDropsAWaitingReadAhead) {
  PbmRig rig;
  readAheadBehindARead(rig);
  const unsigned answered = rig.completions();
  rig.m().PBM_CleanDevice(0x01);
  EXPECT_EQ(rig.completions(), answered + 1) << "the caller's read alone";
  rig.runEngine();
  EXPECT_EQ(own(rig), std::vector<std::string>{"R 128+32"});
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// No read of the manager's own crosses the array's end: a read-ahead after
// a hit on a slot that ends at the array's last sector, the benchmark's
// read-ahead from a start too near the end for its 17 reads, and a miss
// whose forward extension would pass the end. The engine refuses a read
// past the end, and a refused read would end the waiting work as a reset.
TEST(BufferManager, NoReadOfTheManagersOwnCrossesTheArraysEnd) {
  struct Case {
    const char* name;
    ULONG capacity;
    std::function<OsRequest&(PbmRig&)> run;  // answers its last read
    std::vector<std::string> reads;  // the manager's own, after the setup
  };
  // Five blocks over 960-1119, the array's last sectors.
  auto slotAtTheEnd = [](PbmRig& rig) {
    rig.read(0, 960, 100);
    rig.runEngine();
    rig.read(0, 1060, 60);
    rig.runEngine();
    rig.clearLog();
  };
  const Case cases[] = {
      {"hits on a much used slot that ends with the array", 1120,
       [&](PbmRig& rig) -> OsRequest& {
         slotAtTheEnd(rig);
         for (unsigned hits = 0; hits < 9; ++hits) EXPECT_TRUE(done(rig.read(0, 1100, 16)));
         return rig.read(0, 1100, 16);
       },
       {}},
      {"the benchmark's start 0x87F sectors before the end", 0x40000 + 0x87F,
       [](PbmRig& rig) -> OsRequest& {
         for (ULONG start : {0x0u, 0x20000u})
           for (ULONG i = 0; i <= 32; ++i) {
             rig.read(0, start + i * 64, 64);
             rig.runEngine();
           }
         EXPECT_EQ(rig.m().inspection().detectHDTACH, 1);
         rig.clearLog();
         return rig.read(0, 0x40000, 64);
       },
       {"R 262144+64"}},
      {"a miss continuing a much used slot near the end", 1000,
       [](PbmRig& rig) -> OsRequest& {
         rig.read(0, 800, 100);
         rig.runEngine();
         rig.read(0, 900, 60);  // five blocks over 800-959
         rig.runEngine();
         for (unsigned hits = 0; hits < 3; ++hits) EXPECT_TRUE(done(rig.read(0, 900, 16)));
         rig.clearLog();
         return rig.read(0, 950, 30);  // its flush unit ends at 1023
       },
       {"R 960+20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe(c.capacity)});
    rig.disk(0) = PbmRig::pattern(0, c.capacity, 1);
    OsRequest& last = c.run(rig);
    rig.runEngine();
    ASSERT_TRUE(done(last));
    EXPECT_EQ(last.buffer, PbmRig::pattern(last.r.lba, last.r.count, 1));
    EXPECT_EQ(own(rig), c.reads);
    for (const FakePbmRequest& r : rig.log()) EXPECT_LE(std::uint64_t(r.lba) + r.count, c.capacity);
    // Every sector up to the end reads as the disk holds it, and nothing
    // ended as a reset.
    OsRequest& tail = rig.read(0, c.capacity - 100, 100);
    rig.runEngine();
    ASSERT_TRUE(done(tail));
    EXPECT_EQ(tail.buffer, PbmRig::pattern(c.capacity - 100, 100, 1));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// ---- Failures ----

// The periodic flush writes a dirty range back only once 60 timer calls
// have passed after a failure.
void expectWrittenAfterTheHoldOff(PbmRig& rig, ULONG lba, ULONG count, UCHAR seed) {
  rig.clearLog();
  rig.timer(kPbmFlushHoldOff);
  EXPECT_TRUE(rig.log().empty()) << "during the hold-off";
  rig.timer();
  EXPECT_EQ(own(rig), std::vector<std::string>{"W " + std::to_string(lba) + "+" + std::to_string(count)});
  rig.runEngine();
  EXPECT_EQ(rig.diskBytes(0, lba, count), PbmRig::pattern(lba, count, seed));
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, AFailedRequestEndsTheWaitingOnesAsAResetAndHoldsThePeriodicFlushOff) {
  PbmRig rig;
  rig.start({stripe()});
  OsRequest& dirtyWrite = rig.write(0, 5000, 8, UCHAR(1));
  ASSERT_TRUE(done(dirtyWrite));
  std::vector<OsRequest*> reads;
  for (ULONG i = 0; i < kPbmUltraLimit + 3; ++i) reads.push_back(&rig.read(0, i * 100, 4));
  ASSERT_EQ(rig.engine().size(), kPbmUltraLimit);
  ASSERT_EQ(rig.m().inspection().pendingBufTaskQueue.count, 3u);
  rig.fail = [](const FakePbmRequest& r) { return r.lba == 0; };
  rig.completeOne();
  rig.fail = nullptr;
  EXPECT_EQ(reads[0]->r.completedStatus, kPbmBusReset);
  for (ULONG i = kPbmUltraLimit; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i]->r.completed);
    EXPECT_EQ(reads[i]->r.completedStatus, kPbmBusReset) << "a waiting read";
  }
  EXPECT_EQ(rig.m().inspection().resetFlushWait, kPbmFlushHoldOff);
  rig.runEngine();
  for (ULONG i = 1; i < kPbmUltraLimit; ++i) EXPECT_TRUE(done(*reads[i])) << "those in the engine end as they do";
  EXPECT_EQ(rig.m().creditsTaken(), 0u);
  expectWrittenAfterTheHoldOff(rig, 5000, 8, 1);
}

// The engine fails a request with an error, or answers it busy (success
// with SCSI status BUSY, when its own pools run short) without carrying it
// out: either way a read it did not carry out ends its caller as a reset,
// never as done, and a write-back keeps its data dirty and is written again.
TEST(BufferManager, AFailedWriteBackKeepsTheDataAndWritesItAgain) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "answered busy" : "failed");
    PbmRig rig;
    rig.start({stripe()});
    rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 4);
    auto& answer = busy ? rig.busy : rig.fail;
    answer = [](const FakePbmRequest& r) { return r.opcode == kOpWrite10 || r.lba == 1000; };
    OsRequest& w = rig.write(0, 300, 20, UCHAR(7));
    ASSERT_TRUE(done(w));
    rig.timer(2);
    ASSERT_EQ(own(rig), std::vector<std::string>{"W 300+20"});
    rig.runEngine();
    const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
    EXPECT_TRUE(y.flags & kSlotDirty) << "the data acknowledged to the host stays";
    EXPECT_EQ(rig.diskBytes(0, 300, 20), PbmRig::pattern(300, 20, 4));
    OsRequest& miss = rig.read(0, 1000, 8);
    rig.runEngine();
    EXPECT_TRUE(miss.r.completed);
    EXPECT_EQ(miss.r.completedStatus, kPbmBusReset) << "a read the engine did not carry out";
    // A read that was to grow a slot: the slot keeps the data it held.
    answer = [](const FakePbmRequest& r) { return r.opcode == kOpWrite10 || r.lba == 2032; };
    OsRequest& held = rig.read(0, 2000, 32);
    rig.runEngine();
    ASSERT_TRUE(done(held));
    OsRequest& grow = rig.read(0, 2000, 64);
    rig.runEngine();
    EXPECT_EQ(grow.r.completedStatus, kPbmBusReset);
    OsRequest& hit = rig.read(0, 2000, 32);
    ASSERT_TRUE(done(hit)) << "served from the slot at once";
    EXPECT_EQ(hit.buffer, PbmRig::pattern(2000, 32, 4));
    OsRequest& r = rig.read(0, 300, 20);
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(300, 20, 7));
    // Nothing tries it again during the hold-off; the periodic flush does
    // after it, and this time the disk takes it.
    answer = nullptr;
    expectWrittenAfterTheHoldOff(rig, 300, 20, 7);
    EXPECT_FALSE(rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head).flags & kSlotDirty);
  }
}

// A slot whose write-back failed keeps that mark when a written neighbour
// joins it or when it is split past the slot limit: a request that passes by
// over its sectors during the hold-off waits, and the data is written again
// only after the hold-off (the engine still failing meanwhile), then read by
// that request.
TEST(BufferManager, AFailedWriteBackJoinedOrSplitIsTriedAgainOnlyAfterTheHoldOff) {
  struct Case {
    const char* name;
    ULONG failedFrom, failedCount;  // the slot whose write-back fails, written in pieces of 64
    ULONG laterFrom, laterCount;    // written in pieces of 32 after the failure
    ULONG passing;                  // a READ(6) of 8 sectors from here
  };
  const Case cases[] = {
      {"a written slot ending right before it is joined to it", 64, 64, 0, 64, 64},
      {"grown past the slot limit, its first half split off", 0, 1024, 1024, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe()});
    BufferManager& m = rig.m();
    for (ULONG lba = c.failedFrom; lba < c.failedFrom + c.failedCount; lba += 64)
      ASSERT_TRUE(done(rig.write(0, lba, 64, UCHAR(1))));
    rig.fail = [](const FakePbmRequest& r) { return r.own && r.opcode == kOpWrite10; };
    rig.timer(2);
    ASSERT_FALSE(own(rig).empty());
    rig.runEngine();
    ASSERT_EQ(m.inspection().resetFlushWait, kPbmFlushHoldOff);
    for (ULONG lba = c.laterFrom; lba < c.laterFrom + c.laterCount; lba += 32)
      ASSERT_TRUE(done(rig.write(0, lba, 32, UCHAR(2))));
    rig.clearLog();
    OsRequest& passing = rig.command(kOpRead6, 0, c.passing, 8, std::vector<UCHAR>(8 * 512));
    rig.runEngine();
    rig.timer(kPbmFlushHoldOff - 1);  // the last call of the hold-off ends it
    rig.runEngine();
    EXPECT_TRUE(own(rig).empty()) << "nothing written during the hold-off";
    EXPECT_FALSE(passing.r.completed) << "the request waits for the write-back";
    rig.fail = nullptr;
    for (unsigned i = 0; i < 4 && !passing.r.completed; ++i) {
      rig.timer();
      rig.runEngine();
    }
    ASSERT_TRUE(done(passing));
    const UCHAR seed = c.passing >= c.laterFrom && c.passing < c.laterFrom + c.laterCount ? 2 : 1;
    EXPECT_EQ(passing.buffer, PbmRig::pattern(c.passing, 8, seed));
    m.PBM_FlushPbm(-1, 1);
    rig.runEngine();
    EXPECT_EQ(rig.diskBytes(0, c.failedFrom, c.failedCount), PbmRig::pattern(c.failedFrom, c.failedCount, 1));
    EXPECT_EQ(rig.diskBytes(0, c.laterFrom, c.laterCount), PbmRig::pattern(c.laterFrom, c.laterCount, 2));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A read that was to grow a slot fails: the slot, its blocks grown over
// the read, is cut back to the data it held, whichever way it was to grow;
// that data is still served from it, and the sectors the read was for are
// read from the disk when a caller asks again.
TEST(BufferManager, AFailedReadThatWasToGrowASlotLeavesItAsItWas) {
  struct Case {
    const char* name;
    ULONG first, count;  // the read over slot 2000-2031
    ULONG failing;       // the sector the manager's read of what it lacks starts at
  };
  const Case cases[] = {
      {"forwards", 2000, 64, 2032},
      {"backwards, within the slot's first block", 1990, 20, 1990},
      {"backwards, into the block before", 1950, 60, 1950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe()});
    rig.disk(0) = PbmRig::pattern(0, kSmallDisk, 4);
    ASSERT_TRUE(rig.read(0, 2000, 32).submitted);
    rig.runEngine();
    const ULONG failing = c.failing;
    rig.fail = [failing](const FakePbmRequest& r) { return r.lba == failing; };
    rig.clearLog();
    OsRequest& grow = rig.read(0, c.first, c.count);
    rig.runEngine();
    rig.fail = nullptr;
    ASSERT_EQ(own(rig).size(), 1u);
    EXPECT_EQ(grow.r.completedStatus, kPbmBusReset);
    EXPECT_EQ(faultOf(rig), "");
    ASSERT_EQ(rig.m().slotsInUse(), 1u);
    const PBM_SLOT& y = rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head);
    EXPECT_EQ(y.coverFirst, 2000u);
    EXPECT_EQ(y.coverLast, 2031u);
    EXPECT_EQ(y.blockCount, 2u);  // 1984-2015 and 2016-2047
    OsRequest& hit = rig.read(0, 2000, 32);
    ASSERT_TRUE(done(hit)) << "served from the slot at once";
    EXPECT_EQ(hit.buffer, PbmRig::pattern(2000, 32, 4));
    rig.timer(kPbmFlushHoldOff + 2);
    OsRequest& again = rig.read(0, c.first, c.count);
    rig.runEngine();
    ASSERT_TRUE(done(again));
    EXPECT_EQ(again.buffer, PbmRig::pattern(c.first, c.count, 4));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A write that covers dirty data waits for blocks and is then dropped by a
// failure: the dirty data it was to replace is still there. It covers it
// from before, or runs into it from a slot it continues.
TEST(BufferManager, AWriteDroppedBeforeItsCopyLeavesTheDirtyDataItCovers) {
  struct Case {
    const char* name;
    ULONG before;          // a dirty slot it continues (0: none)
    ULONG first, count;    // the covering write
  };
  const Case cases[] = {
      {"covering it from before", 0, 96, 41},
      {"continuing into it", 100, 100, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({stripe()});
    BufferManager& m = rig.m();
    ASSERT_TRUE(done(rig.write(0, 5000, 8, UCHAR(1))));
    if (c.before) {
      ASSERT_TRUE(done(rig.write(0, 0, c.before, UCHAR(5))));
    }
    ASSERT_TRUE(done(rig.write(0, 110, 8, UCHAR(2))));
    // No block left to serve the covering write with.
    std::vector<ULONG> taken;
    while (m.inspection().pbm_blkNodePool.freeCount) taken.push_back(BufferManagerTestAccess(m).takeBlock());
    OsRequest& covering = rig.write(0, c.first, c.count, UCHAR(3));
    EXPECT_FALSE(covering.r.completed) << "it waits for blocks";
    ASSERT_FALSE(rig.engine().empty()) << "dirty slots are written back for them";
    rig.fail = [](const FakePbmRequest&) { return true; };
    rig.runEngine();
    rig.fail = nullptr;
    EXPECT_EQ(covering.r.completedStatus, kPbmBusReset) << "dropped by the failure";
    for (ULONG b : taken) BufferManagerTestAccess(m).giveBlock(b);
    OsRequest& r = rig.read(0, 110, 8);
    rig.runEngine();
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(110, 8, 2));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// A write-back waiting in the pending queue when a failure drops the
// waiting work has not run: its slot stays dirty. Two pieces of one slot
// carried by one pending request are dropped one after the other, the slot
// still busy with the second when the first goes.
TEST(BufferManager, AWriteBackDroppedBeforeItRanLeavesItsSlotDirty) {
  struct Case {
    ULONG lba, count;
    std::vector<std::string> writtenAfter;  // the periodic flush after the hold-off
  };
  const Case cases[] = {
      {300, 8, {"W 300+8"}},
      {120, 16, {"W 120+8", "W 128+8"}},  // pieces 120-127 and 128-135
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    PbmRig rig;
    rig.start({stripe()});
    for (ULONG i = 0; i < kPbmUltraLimit; ++i) rig.read(0, 10000 + i * 100, 4);
    ASSERT_TRUE(done(rig.write(0, c.lba, c.count, UCHAR(4))));
    rig.m().PBM_FlushPbm(-1, 1);
    ASSERT_EQ(rig.m().inspection().pendingBufTaskQueue.count, 1u) << "the write-back waits for the engine";
    rig.fail = [](const FakePbmRequest& r) { return r.lba == 10000; };
    rig.completeOne();
    rig.fail = nullptr;
    EXPECT_EQ(rig.m().inspection().pendingBufTaskQueue.count, 0u) << "dropped";
    EXPECT_EQ(faultOf(rig), "");
    rig.runEngine();
    USHORT s = rig.m().inspection().slotLbaQueue[0].head;
    ASSERT_NE(s, kPbmNoSlot);
    EXPECT_TRUE(rig.m().inspection().slot(s).flags & kSlotDirty);
    EXPECT_EQ(rig.m().inspection().slot(s).busyCount, 0u);
    rig.clearLog();
    rig.timer(kPbmFlushHoldOff);
    EXPECT_TRUE(rig.log().empty()) << "during the hold-off";
    rig.timer();
    EXPECT_EQ(own(rig), c.writtenAfter);
    rig.runEngine();
    EXPECT_EQ(rig.diskBytes(0, c.lba, c.count), PbmRig::pattern(c.lba, c.count, 4));
    EXPECT_EQ(faultOf(rig), "");
  }
}

// ---- Shutdown ----

TEST(BufferManager, AShutdownIsHeldUntilTheDirtyDataIsOnTheDisks) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  rig.write(0, 10, 30, UCHAR(1));
  rig.write(1, 700, 5, UCHAR(2));
  rig.read(0, 2000, 8);
  rig.runEngine();
  rig.clearLog();
  OsRequest& down = rig.shutdown();
  EXPECT_FALSE(down.r.completed);
  EXPECT_EQ(own(rig), (std::vector<std::string>{"W 10+30", "W 700+5"}));
  OsRequest& second = rig.shutdown();
  EXPECT_TRUE(done(second)) << "a second shutdown while one is held";
  rig.completeOne();
  EXPECT_EQ(rig.log().size(), 2u) << "one write-back still runs";
  rig.completeOne();
  ASSERT_EQ(rig.log().size(), 3u);
  EXPECT_EQ(rig.log()[2].opcode, 0x35) << "then the shutdown goes on";
  rig.runEngine();
  EXPECT_TRUE(done(down));
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.diskBytes(0, 10, 30), PbmRig::pattern(10, 30, 1));
  EXPECT_EQ(rig.diskBytes(1, 700, 5), PbmRig::pattern(700, 5, 2));
  // With nothing dirty it goes on at once.
  EXPECT_EQ(faultOf(rig), "");
  rig.clearLog();
  OsRequest& clean = rig.shutdown();
  ASSERT_EQ(rig.log().size(), 1u);
  rig.runEngine();
  EXPECT_TRUE(done(clean));
}

// A shutdown held while a read-ahead is in the engine goes on once it is
// back; the read-ahead's slot, marked for release meanwhile, is let go as it
// comes to rest, and nothing stays in the cache.
TEST(BufferManager, AShutdownHeldWhileAReadAheadRunsGoesOnWhenItIsBack) {
  PbmRig rig;
  slotOfFiveBlocks(rig);
  rig.clearLog();
  for (unsigned hits = 0; own(rig).empty() && hits < 20; ++hits) ASSERT_TRUE(done(rig.read(0, 140, 16)));
  ASSERT_EQ(own(rig), std::vector<std::string>{"R 160+96"});
  OsRequest& down = rig.shutdown();
  EXPECT_FALSE(down.r.completed) << "held while the read-ahead runs";
  EXPECT_EQ(faultOf(rig), "");
  rig.completeOne();
  ASSERT_EQ(rig.log().size(), 2u);
  EXPECT_EQ(rig.log().back().opcode, 0x35) << "then the shutdown goes on";
  rig.runEngine();
  EXPECT_TRUE(done(down));
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(rig.m().inspection().pbm_bufTaskPool.freeCount, rig.m().inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

// A shutdown whose write-backs find too few buffer tasks (the callers'
// requests in the engine hold them) is held until they come back and every
// dirty slot is on the disks.
TEST(BufferManager, AShutdownShortOfBufferTasksWritesEverythingBackBeforeItGoesOn) {
  constexpr ULONG kDirty = 14;
  PbmRig rig(3 << 20);
  rig.start({stripe()});
  ASSERT_GE(rig.m().inspection().pbm_slotPool.total, kPbmOsCredits + kDirty);
  for (ULONG i = 0; i < kDirty; ++i) ASSERT_TRUE(done(rig.write(0, 1000 + i * 100, 8, UCHAR(i))));
  for (ULONG i = 0; i < kPbmOsCredits; ++i) rig.read(0, 5000 + i * 100, 8);
  // Each write-back needs two buffer tasks more than the credits taken.
  ASSERT_LT(rig.m().inspection().pbm_bufTaskPool.freeCount, kPbmOsCredits + 2 + kDirty) << "not enough for every write-back";
  rig.clearLog();
  OsRequest& down = rig.shutdown();
  ASSERT_FALSE(down.r.completed);
  EXPECT_LT(own(rig).size(), kDirty) << "some write-backs wait";
  rig.runEngine();
  ASSERT_TRUE(done(down));
  EXPECT_EQ(rig.log().back().opcode, 0x35) << "the shutdown went last";
  for (ULONG i = 0; i < kDirty; ++i)
    EXPECT_EQ(rig.diskBytes(0, 1000 + i * 100, 8), PbmRig::pattern(1000 + i * 100, 8, UCHAR(i)));
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(faultOf(rig), "");
}

// A write-back that fails while a shutdown is held ends the shutdown as
// the dropped requests end (a bus reset), not as done: its data is not on
// the disks. The data stays, and the shutdown sent again writes it.
TEST(BufferManager, AFailedWriteBackEndsAHeldShutdownAsAReset) {
  PbmRig rig;
  rig.start({stripe()});
  rig.write(0, 10, 30, UCHAR(4));
  rig.fail = [](const FakePbmRequest& r) { return r.own; };
  OsRequest& down = rig.shutdown();
  ASSERT_FALSE(down.r.completed);
  rig.runEngine();
  ASSERT_TRUE(down.r.completed);
  EXPECT_EQ(down.r.completedStatus, kPbmBusReset);
  EXPECT_EQ(rig.m().inspection().shuttingREQ, nullptr);
  EXPECT_EQ(rig.diskBytes(0, 10, 30), std::vector<UCHAR>(30 * 512, 0));
  ASSERT_EQ(rig.m().slotsInUse(), 1u);
  EXPECT_TRUE(rig.m().inspection().slot(rig.m().inspection().slotLbaQueue[0].head).flags & kSlotDirty) << "kept";
  rig.fail = nullptr;
  OsRequest& again = rig.shutdown();
  rig.runEngine();
  EXPECT_TRUE(done(again));
  EXPECT_EQ(rig.diskBytes(0, 10, 30), PbmRig::pattern(10, 30, 4));
  EXPECT_EQ(faultOf(rig), "");
}

// What comes in while a shutdown is held is served, and written back too
// before the shutdown goes on.
TEST(BufferManager, WritesWhileAShutdownIsHeldAreOnTheDisksBeforeItGoesOn) {
  PbmRig rig;
  rig.start({stripe()});
  ASSERT_TRUE(done(rig.write(0, 10, 8, UCHAR(1))));
  OsRequest& down = rig.shutdown();
  ASSERT_FALSE(down.r.completed);
  OsRequest& late = rig.write(0, 900, 8, UCHAR(2));
  EXPECT_TRUE(done(late));
  rig.runEngine();
  ASSERT_TRUE(done(down));
  EXPECT_EQ(rig.log().back().opcode, 0x35) << "the shutdown went last";
  EXPECT_EQ(rig.diskBytes(0, 10, 8), PbmRig::pattern(10, 8, 1));
  EXPECT_EQ(rig.diskBytes(0, 900, 8), PbmRig::pattern(900, 8, 2));
  EXPECT_EQ(rig.m().slotsInUse(), 0u);
  EXPECT_EQ(faultOf(rig), "");
}

// A request that passed by ends as the engine ended it, with its own status
// (and sense), not as a reset.
TEST(BufferManager, ARequestThatPassedByEndsWithTheEnginesOwnStatus) {
  PbmRig rig;
  rig.start({stripe()});
  OsRequest& waiting = rig.read(0, 3000, 8);
  OsRequest& r = rig.read(0, 1000, 128);
  rig.fail = [](const FakePbmRequest& q) { return q.lba == 1000; };
  rig.runEngine();
  rig.fail = nullptr;
  EXPECT_TRUE(r.r.completed);
  EXPECT_EQ(r.r.completedStatus, 0x04);
  EXPECT_EQ(r.r.completedScsi, 0x02);
  EXPECT_TRUE(done(waiting));
  EXPECT_EQ(faultOf(rig), "");
}

TEST(BufferManager, ADataRangeGrowsOnlyOverSectorsNextToIt) {
  PbmRig rig;
  rig.start({stripe()});
  ASSERT_TRUE(done(rig.write(0, 100, 100, UCHAR(1))));
  USHORT s = rig.m().inspection().slotLbaQueue[0].head;
  // Blocks over a gap, as a read touching only a covered range would bring.
  BufferManagerTestAccess(rig.m()).getBlkResource(s, 100, 320, false);
  EXPECT_THROW(BufferManagerTestAccess(rig.m()).growDataRange(s, 300, 310), std::logic_error);
  BufferManagerTestAccess(rig.m()).growDataRange(s, 200, 210);
  EXPECT_EQ(rig.m().inspection().slot(s).dataLast, 210u);
}

// ---- The index ----

// A slot in the index only (a placeholder: no blocks, no data).
USHORT indexed(BufferManager& m, ULONG device, ULONG first, ULONG last) {
  return BufferManagerTestAccess(m).placeholderInIndex(device, first, last);
}

// What a search answers, from the sorted ranges alone.
struct Range {
  ULONG first, last;
  USHORT slot;
};
USHORT expectedSearch(const std::vector<Range>& sorted, ULONG first, ULONG last, UCHAR mode) {
  auto overlaps = [&](const Range& r) { return r.first <= last && r.last >= first; };
  auto touches = [&](const Range& r) { return r.first <= last + 1 && r.last + 1 >= first; };
  std::size_t after = 0;  // the first range that starts after `first`
  while (after < sorted.size() && sorted[after].first <= first) ++after;
  const Range* s = after < sorted.size() ? &sorted[after] : nullptr;
  const Range* before = after > 0 ? &sorted[after - 1] : nullptr;
  if (mode == 0) return s ? s->slot : kPbmNoSlot;
  if (mode == 1) {
    if (s && overlaps(*s)) return s->slot;
    if (before && overlaps(*before)) return before->slot;
    return kPbmNoSlot;
  }
  if (before && touches(*before)) return before->slot;
  return s ? s->slot : before ? before->slot : kPbmNoSlot;
}

TEST(BufferManager, TheSearchAnswersByMode) {
  PbmRig rig;
  rig.start({stripe()});
  BufferManager& m = rig.m();
  USHORT a = indexed(m, 0, 10, 19), b = indexed(m, 0, 30, 39), c = indexed(m, 0, 40, 49);
  const USHORT none = kPbmNoSlot;
  struct Case {
    ULONG first, last;
    USHORT mode0, mode1, mode2;
  };
  const Case cases[] = {
      {0, 5, a, none, a},    {0, 9, a, none, a},    {5, 12, a, a, a},     {12, 15, b, a, a},
      {20, 25, b, none, a},  {21, 28, b, none, b},  {29, 29, b, none, b}, {35, 45, c, c, b},
      {45, 60, none, c, c},  {55, 60, none, none, c}, {50, 50, none, none, c}, {40, 40, none, c, c},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + "-" + std::to_string(k.last));
    const USHORT expected[] = {k.mode0, k.mode1, k.mode2};
    for (UCHAR mode = 0; mode < 3; ++mode) {
      USHORT hint = kPbmNoSlot;
      EXPECT_EQ(BufferManagerTestAccess(m).hashSearch(k.first, k.last, mode, &hint, 0), expected[mode]) << "mode " << int(mode);
      EXPECT_EQ(hint, expected[mode]) << "the hint becomes the answer";
      // A stale hint changes nothing.
      USHORT wrong = a;
      EXPECT_EQ(BufferManagerTestAccess(m).hashSearch(k.first, k.last, mode, &wrong, 0), expected[mode]) << "mode " << int(mode) << ", hinted";
    }
  }
  EXPECT_EQ(BufferManagerTestAccess(m).hashSearch(5, 5, 2, nullptr, 1), none) << "another device's index is empty";
}

TEST(BufferManager, TheThirtyThirdSlotOfADeviceSwitchesTheSearchToBuckets) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  BufferManager& m = rig.m();
  for (ULONG i = 0; i < 32; ++i) indexed(m, 0, 1000 - i * 20, 1000 - i * 20 + 9);  // inserted downwards
  indexed(m, 1, 5, 9);
  EXPECT_FALSE(m.inspection().bucketsInUse(0));
  for (const PbmBucket& b : m.inspection().GPbmHashTable[0].buckets) EXPECT_EQ(b.count, 0);
  indexed(m, 0, 2000, 2009);
  ASSERT_TRUE(m.inspection().bucketsInUse(0));
  EXPECT_FALSE(m.inspection().bucketsInUse(1));
  unsigned total = 0;
  for (unsigned b = 0; b < kPbmBuckets; ++b) {
    EXPECT_EQ(m.inspection().GPbmHashTable[0].buckets[b].count, b == 0 ? 3 : 2) << "bucket " << b;
    total += m.inspection().GPbmHashTable[0].buckets[b].count;
  }
  EXPECT_EQ(total, 33u);
  EXPECT_EQ(m.inspection().GPbmHashTable[0].low, 1000u - 31 * 20);
  EXPECT_EQ(m.inspection().GPbmHashTable[0].high, 2000u);
  EXPECT_EQ(faultOf(rig), "");
}

// Random inserts and deletes on two devices keep the sorted lists, the
// buckets (counts, first slots and sectors), the lowest and highest first
// sectors consistent, and every search answers as the sorted ranges say,
// with the buckets and without.
TEST(BufferManager, TheIndexStaysConsistentUnderRandomInsertsAndDeletes) {
  PbmRig rig;
  rig.start({stripe(), stripe()});
  BufferManager& m = rig.m();
  std::mt19937 rng(7);
  std::vector<std::vector<Range>> ranges(2);
  unsigned withBuckets = 0;
  for (unsigned step = 0; step < 4000; ++step) {
    ULONG device = rng() % 2;
    auto& list = ranges[device];
    bool insert = list.size() < 10 || (rng() % 100 < (list.size() < 90 ? 60u : 35u));
    if (insert && m.inspection().pbm_slotPool.freeCount) {
      ULONG first = rng() % 100000, last = first + rng() % 40;
      bool clash = std::any_of(list.begin(), list.end(), [&](const Range& r) { return r.first <= last && r.last >= first; });
      if (clash) continue;
      USHORT s = indexed(m, device, first, last);
      list.push_back({first, last, s});
      std::sort(list.begin(), list.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    } else if (!list.empty()) {
      std::size_t i = rng() % list.size();
      BufferManagerTestAccess(m).releaseUsedSlot(list[i].slot);
      list.erase(list.begin() + std::ptrdiff_t(i));
    }
    ASSERT_EQ(faultOf(rig), "") << "step " << step;
    ASSERT_EQ(m.inspection().slotLbaQueue[device].count, list.size());
    ASSERT_EQ(m.inspection().bucketsInUse(device), list.size() > 32);
    if (m.inspection().bucketsInUse(device)) ++withBuckets;
    for (unsigned q = 0; q < 4; ++q) {
      ULONG first = rng() % 100100, last = first + rng() % 60;
      UCHAR mode = UCHAR(rng() % 3);
      USHORT hint = list.empty() || rng() % 2 ? kPbmNoSlot : list[rng() % list.size()].slot;
      ASSERT_EQ(BufferManagerTestAccess(m).hashSearch(first, last, mode, &hint, device), expectedSearch(list, first, last, mode))
          << "step " << step << " mode " << int(mode) << " " << first << "-" << last;
    }
  }
  EXPECT_GT(withBuckets, 1000u);
}

// ---- A randomized run against flat images ----

// Random reads and writes of every size and alignment on two devices,
// several at a time, with the engine answering in random order, timer
// passes, failed engine requests and resets; every read that ends well must
// show what the images plus the acknowledged writes hold, the records must
// agree after every step, and after a shutdown the disks hold exactly what
// was acknowledged.
TEST(BufferManager, ARandomizedRunAgreesWithFlatImages) {
  struct Mix {
    const char* name;
    ULONG pool;
    unsigned failEvery;  // 0: no failures
    bool resets;
    bool atOnce;  // the engine answers inside the submission
  };
  const Mix mixes[] = {
      {"large pool", 0x900000, 0, false, false},
      {"small pool (evictions)", 0x100000, 0, false, false},
      {"failures and resets", 0x100000, 37, true, false},
      {"answers at once, with failures", 0x100000, 23, false, true},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    PbmRig rig(mix.pool);
    const ULONG capacity = 6000;
    rig.start({stripe(capacity, 128, 2), stripe(capacity, 16, 3)});
    rig.answerAtOnce = mix.atOnce;
    std::vector<std::vector<UCHAR>> model(2, std::vector<UCHAR>(std::size_t(capacity) * 512, 0));
    std::mt19937 rng(unsigned(mix.pool + mix.failEvery));
    unsigned engineCalls = 0;
    bool failing = false;
    rig.fail = [&](const FakePbmRequest&) { return failing && mix.failEvery && ++engineCalls % mix.failEvery == 0; };
    struct Outstanding {
      OsRequest* r;
      bool write;
    };
    std::vector<Outstanding> open;
    unsigned reads = 0, writes = 0;
    auto settle = [&]() {
      for (auto it = open.begin(); it != open.end();) {
        OsRequest& q = *it->r;
        if (!q.r.completed && q.submitted != 5 && q.submitted != 4) {
          ++it;
          continue;
        }
        UCHAR device = q.r.device;
        if (q.r.completed && q.r.completedStatus == kPbmGood) {
          std::size_t at = std::size_t(q.r.lba) * 512;
          if (it->write) {
            std::copy(q.buffer.begin(), q.buffer.end(), model[device].begin() + at);
            ++writes;
          } else {
            EXPECT_TRUE(std::equal(q.buffer.begin(), q.buffer.end(), model[device].begin() + at))
                << "read " << int(device) << ":" << q.r.lba << "+" << q.r.count;
            ++reads;
          }
        } else if (q.r.completed) {
          // Dropped (a reset), or passed by and failed in the engine itself.
          EXPECT_TRUE(q.r.completedStatus == kPbmBusReset || q.r.completedStatus == 0x04)
              << "a request ended neither well, nor as a reset, nor as the engine failed it";
        }
        it = open.erase(it);
      }
    };
    for (unsigned step = 0; step < 2500; ++step) {
      unsigned what = rng() % 100;
      if (what < 70) {
        UCHAR device = UCHAR(rng() % 2);
        ULONG count = rng() % 8 == 0 ? 128 + rng() % 2 * (rng() % 64) : 1 + rng() % 64;
        count = std::min<ULONG>(count, 128);
        ULONG lba = rng() % 3 == 0 ? ULONG(rng() % 40) * 32 + rng() % 3 : ULONG(rng() % (capacity - count + 1));
        lba = std::min(lba, capacity - count);
        bool write = rng() % 2;
        OsRequest& q = write ? rig.write(device, lba, count, UCHAR(step)) : rig.read(device, lba, count);
        open.push_back({&q, write});
      } else if (what < 85) {
        for (unsigned n = 1 + rng() % 4; n && !rig.engine().empty(); --n)
          rig.completeOne(std::size_t(rng() % rig.engine().size()));
      } else if (what < 93) {
        rig.runEngine(&rng);
      } else if (what < 97) {
        rig.timer(1 + rng() % 3);
      } else if (mix.resets && what < 98) {
        rig.m().PBM_Reset(0);
      } else {
        failing = !failing;
      }
      ASSERT_EQ(faultOf(rig), "") << "step " << step;
      settle();
      // The operating system keeps at most 16 requests in the driver.
      for (unsigned wait = 0; open.size() >= 16; ++wait) {
        ASSERT_LT(wait, 100u) << "requests that never end, step " << step;
        rig.runEngine(&rng);
        settle();
        if (open.size() >= 16) rig.timer();
        settle();
      }
    }
    failing = false;
    for (unsigned i = 0; i < 200 && !open.empty(); ++i) {
      rig.runEngine(&rng);
      rig.timer();
      settle();
    }
    ASSERT_TRUE(open.empty()) << open.size() << " requests never ended";
    EXPECT_GT(reads, 300u);
    EXPECT_GT(writes, 300u);
    // A shutdown writes everything back before it goes on.
    OsRequest& down = rig.shutdown();
    for (unsigned i = 0; i < 100 && !down.r.completed; ++i) {
      rig.runEngine(&rng);
      rig.timer();
    }
    ASSERT_TRUE(done(down));
    EXPECT_EQ(rig.m().slotsInUse(), 0u);
    EXPECT_EQ(faultOf(rig), "");
    for (UCHAR d = 0; d < 2; ++d) EXPECT_TRUE(rig.disk(d) == model[d]) << "device " << int(d) << " after the shutdown";
  }
}

}  // namespace
