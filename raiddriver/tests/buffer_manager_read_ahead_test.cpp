// The write-back buffer manager's read sizes and read-ahead over a fake
// engine: how far a read is extended backwards and forwards, the victims a
// read short of blocks takes, the read-ahead a read waiting behind a busy
// slot asks for, and the benchmark's read-ahead over slots already there
// and with few tasks to spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raiddriver/testing/pbm_rig.h"
#include "raiddriver/testing/pbm_test_access.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 40000;  // sectors per device

// Every sector of the range is answered from the slots at once (the engine
// holds what it is given until it runs), with the disk's bytes; asked for
// in reads short enough to be cached.
bool hit(PbmRig& rig, ULONG lba, ULONG count) {
  bool all = true;
  for (ULONG at = lba; at < lba + count; at += 64) {
    ULONG n = std::min<ULONG>(64, lba + count - at);
    OsRequest& r = rig.read(0, at, n);
    all = all && done(r);
    rig.runEngine();
    all = all && r.buffer == rig.diskBytes(0, at, n);
  }
  return all;
}

// A clean slot over first..first+127 (four blocks), filled by two reads,
// then read `hits` times inside.
void fourBlocks(PbmRig& rig, ULONG first, unsigned hits) {
  rig.read(0, first, 100);
  rig.runEngine();
  rig.read(0, first + 100, 28);
  rig.runEngine();
  for (unsigned i = 0; i < hits; ++i) ASSERT_TRUE(hit(rig, first + 40, 8));
}

// ---- Extending a read backwards ----

// A read that starts before a slot's data and reaches into it reads only
// the part before the data; on a device whose slots average five uses or
// more it reads from the start of its block, never into the slot before,
// never from sector 0, and only when it is longer than that extension.
// What it read stays cached.
TEST(BufferManagerReadSizes, AReadBeforeASlotsDataIsExtendedBackToItsBlocksStart) {
  struct Case {
    const char* name;
    ULONG slot;                 // the slot's data: slot..slot+127
    unsigned hits;              // on that slot
    ULONG beforeFirst, beforeCount;  // a slot before it (count 0: none)
    ULONG lba, count;           // the read
    ULONG readFirst;            // what the engine is asked for: readFirst up to the slot's data
  };
  const Case cases[] = {
      {"slots used fewer than five times on average", 352, 1, 0, 0, 300, 60, 300},
      {"to the start of its block", 352, 8, 0, 0, 300, 60, 256},
      {"on a block boundary already", 352, 8, 0, 0, 256, 100, 256},
      {"no longer than the extension", 352, 8, 0, 0, 320, 40, 320},
      {"stopping after the slot before", 352, 14, 200, 70, 300, 60, 270},
      {"the slot before ends right before it", 352, 14, 200, 100, 300, 60, 300},
      {"in the first block: never from sector 0", 96, 8, 0, 0, 40, 80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({{kDisk, 128, 128}});
    rig.disk(0) = PbmRig::pattern(0, kDisk, 1);
    if (c.beforeCount) {
      rig.read(0, c.beforeFirst, c.beforeCount);
      rig.runEngine();
    }
    fourBlocks(rig, c.slot, c.hits);
    rig.clearLog();
    OsRequest& r = rig.read(0, c.lba, c.count);
    EXPECT_EQ(own(rig), std::vector<std::string>{piece("R", c.readFirst, c.slot - c.readFirst)});
    rig.runEngine();
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(c.lba, c.count, 1));
    // What was read stays; the sectors before it, up to the block's start
    // or the slot before, are read when asked for.
    EXPECT_TRUE(hit(rig, c.readFirst, c.slot + 128 - c.readFirst));
    ULONG from = c.beforeCount ? c.beforeFirst + c.beforeCount : c.readFirst / 128 * 128;
    if (c.beforeCount) {
      EXPECT_TRUE(hit(rig, c.beforeFirst, c.beforeCount)) << "the slot before keeps its data";
    }
    if (from < c.readFirst) {
      EXPECT_FALSE(hit(rig, from, c.readFirst - from)) << "not read before";
    }
    EXPECT_EQ(faultOf(rig), "");
  }
}

// ---- Extending a read forwards ----

// A read that continues a slot of five blocks or more reads on to the next
// flush-unit boundary when the slot was used more than 32 times, or five
// times or more while no other task waits in the queue; what it read ahead
// is served as hits afterwards.
TEST(BufferManagerReadSizes, AReadContinuingAMuchUsedSlotReadsOnToTheFlushUnitsEnd) {
  struct Case {
    const char* name;
    unsigned hits;     // on the slot over 0-127, before it grows to 0-159
    bool taskWaiting;  // another task waits in the queue
    bool extended;     // the read of 160-167 reads on to 255
  };
  const Case cases[] = {
      {"used more than 32 times, a task waiting", 32, true, true},
      {"used fewer times, a task waiting", 10, true, false},
      {"used fewer times, no task waiting", 10, false, true},
      {"used fewer than five times", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    rig.start({{kDisk, 128, 128}});
    rig.disk(0) = PbmRig::pattern(0, kDisk, 1);
    fourBlocks(rig, 0, c.hits);
    rig.read(0, 128, 32);  // four blocks: not extended; the slot has five now
    rig.runEngine();
    OsRequest* waiting = nullptr;
    if (c.taskWaiting) {
      rig.read(0, 20000, 8);             // held in the engine
      waiting = &rig.read(0, 20004, 8);  // waits behind its busy slot
      ASSERT_EQ(rig.m().inspection().bufTaskQueue.count, 1u);
    }
    rig.clearLog();
    OsRequest& r = rig.read(0, 160, 8);
    EXPECT_EQ(own(rig), std::vector<std::string>{piece("R", 160, c.extended ? 96 : 8)});
    rig.runEngine();
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(160, 8, 1));
    if (waiting) {
      ASSERT_TRUE(done(*waiting));
    }
    EXPECT_EQ(hit(rig, 168, 88), c.extended) << "what the extension read is cached";
    EXPECT_EQ(faultOf(rig), "");
  }
}

// ---- A read short of blocks ----

// A read extended over more blocks than are free, while the flush strategy
// sees enough free (an eighth of them or more) and runs no write-back: the
// read lets the least recently used clean slots go until its blocks are
// there and goes to the engine at once. When the slots it would take hold
// dirty data, it starts the oldest one's write-back and waits; each
// write-back that ends lets that slot go and starts the next, until the
// read has its blocks. (Once it has them, fewer than an eighth of the
// blocks are free and the flush strategy lets the other clean slots go.)
TEST(BufferManagerReadSizes, AReadShortOfBlocksTakesTheOldestSlotsBlocks) {
  for (bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty slots" : "clean slots");
    PbmRig rig(0x100000);            // 59 blocks
    rig.start({{kDisk, 128, 896}});  // a flush unit of 896 sectors
    BufferManager& m = rig.m();
    BufferManagerTestAccess(m).setSlotHiThreshold(1000);
    rig.disk(0) = PbmRig::pattern(0, kDisk, 1);
    fourBlocks(rig, 0, 45);  // the device's slots average four uses or more
    rig.read(0, 128, 32);    // five blocks over 0-159
    rig.runEngine();
    // Eleven slots of four blocks each, the oldest first.
    const ULONG slots = 11;
    auto at = [](ULONG i) { return 10240 + i * 1024; };
    for (ULONG i = 0; i < slots; ++i) {
      if (dirty) {
        ASSERT_TRUE(done(rig.write(0, at(i), 127, UCHAR(i + 2))));
      } else {
        rig.read(0, at(i), 127);
        rig.runEngine();
      }
    }
    ASSERT_EQ(m.inspection().pbm_blkNodePool.freeCount, 10u);
    rig.clearLog();
    OsRequest& r = rig.read(0, 160, 16);  // read on to 895: 23 blocks
    if (dirty) {
      EXPECT_EQ(own(rig), std::vector<std::string>{piece("W", at(0), 127)}) << "the oldest written back; the read waits";
      for (unsigned i = 0; i < 10 && !r.r.completed; ++i) rig.completeOne();
      EXPECT_EQ(ownReads(rig), std::vector<std::string>{piece("R", 160, 736)});
    } else {
      EXPECT_EQ(own(rig), std::vector<std::string>{piece("R", 160, 736)}) << "at once";
    }
    rig.runEngine();
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(160, 16, 1));
    // The slots let go for it were written back first.
    for (ULONG i = 0; dirty && i < 4; ++i) EXPECT_EQ(rig.diskBytes(0, at(i), 127), PbmRig::pattern(at(i), 127, UCHAR(i + 2))) << i;
    EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, m.inspection().pbm_bufTaskPool.total);
    EXPECT_EQ(faultOf(rig), "");
  }
}

// ---- A read-ahead asked for again ----

// A read that waits behind a busy, much used slot asks for a read-ahead
// each time it is taken up again (here by the timer's passes while the
// slot's read is in the engine). Only one is issued: copies would take the
// buffer tasks until none were left for a write-back, and with every other
// block holding dirty data the waiting read, once its slot is back, would
// wait forever for blocks only a write-back can free.
TEST(BufferManagerReadAhead, AReadWaitingBehindABusySlotAsksForOneReadAheadOnly) {
  PbmRig rig(0x100000);  // 47 tasks, 59 blocks
  rig.start({{kDisk, 128, 896}});  // a flush unit of 896 sectors
  BufferManager& m = rig.m();
  BufferManagerTestAccess(m).setSlotHiThreshold(1000);
  rig.disk(0) = PbmRig::pattern(0, kDisk, 1);
  fourBlocks(rig, 0, 34);  // used more than 32 times: its next read is extended
  // Dirty slots of 14 and 5 blocks, each across a flush-unit boundary (two
  // pieces each to write back), leave 8 blocks free.
  for (ULONG unit : {3u, 5u, 7u})
    for (ULONG lba = 896 * unit - 224; lba < 896 * unit + 224; lba += 64) ASSERT_TRUE(done(rig.write(0, lba, 64, UCHAR(unit))));
  for (ULONG lba = 8000; lba < 8160; lba += 32) ASSERT_TRUE(done(rig.write(0, lba, 32, UCHAR(9))));
  ASSERT_EQ(m.inspection().pbm_blkNodePool.freeCount, 8u);
  const ULONG tasks = m.inspection().pbm_bufTaskPool.total;
  OsRequest& grow = rig.read(0, 128, 32);  // held in the engine: the slot is busy
  OsRequest& r = rig.read(0, 160, 8);      // waits behind it
  ASSERT_FALSE(r.r.completed);
  rig.timer(60);
  EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, tasks - 3) << "the two reads and one read-ahead";
  rig.completeOne();
  ASSERT_TRUE(done(grow));
  // The read now wants 160-895 (23 blocks): the dirty slots are written
  // back and let go for it.
  for (unsigned i = 0; i < 10 && !r.r.completed; ++i) {
    rig.runEngine();
    rig.timer();
  }
  ASSERT_TRUE(done(r));
  EXPECT_EQ(r.buffer, PbmRig::pattern(160, 8, 1));
  for (ULONG unit : {3u, 5u, 7u})
    for (ULONG lba = 896 * unit - 224; lba < 896 * unit + 224; lba += 64)
      EXPECT_EQ(rig.diskBytes(0, lba, 64), PbmRig::pattern(lba, 64, UCHAR(unit)));
  rig.runEngine();
  EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, tasks);
  EXPECT_EQ(faultOf(rig), "");
}

// A read that follows a busy slot used more than six times asks for a
// read-ahead from the slot's end, with no slot after it or with one more
// than 128 sectors on, only while more buffer tasks are free than credits
// are taken. Here write-backs in the engine hold 15 of the 47 tasks, and the
// credits taken away stand for requests of the operating system waiting
// elsewhere in the manager.
TEST(BufferManagerReadAhead, AReadBehindABusySlotAsksForNoReadAheadWithNoTaskToSpare) {
  struct Case {
    const char* name;
    bool slotAfter;  // a slot 240 sectors after the busy one's end
    bool toSpare;
  };
  const Case cases[] = {
      {"no slot after it, tasks to spare", false, true},
      {"no slot after it, no task to spare", false, false},
      {"a slot further on, tasks to spare", true, true},
      {"a slot further on, no task to spare", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig(0x100000);  // 47 tasks
    rig.start({{kDisk, 128, 128}});
    BufferManager& m = rig.m();
    BufferManagerTestAccess access(m);
    access.setSlotHiThreshold(1000);
    rig.disk(0) = PbmRig::pattern(0, kDisk, 1);
    const ULONG y = 8192;  // the slot's first sector; the dirty ones lie before it
    fourBlocks(rig, y, 8);  // used more than six times
    if (c.slotAfter) {
      rig.read(0, y + 400, 8);
      rig.runEngine();
    }
    // Three dirty slots of 14 blocks, written back in five pieces each.
    for (ULONG first : {2016u, 4064u, 6112u})
      for (ULONG lba = first; lba < first + 448; lba += 64) ASSERT_TRUE(done(rig.write(0, lba, 64, UCHAR(first / 64))));
    rig.timer(2);
    ASSERT_EQ(m.inspection().pbm_bufTaskPool.freeCount, 47u - 15);
    OsRequest& grow = rig.read(0, y + 128, 32);  // waits for the engine: the slot is busy
    const ULONG left = m.inspection().pbm_revBufTaskCntOs;
    if (!c.toSpare) access.setCreditsLeft(1);
    OsRequest& r = rig.read(0, y + 160, 8);
    EXPECT_EQ(m.inspection().bufTaskQueue.count, c.toSpare ? 2u : 1u) << "the read, and its read-ahead";
    EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, 47u - 17 - (c.toSpare ? 1 : 0));
    access.setCreditsLeft(left - 1);
    rig.runEngine();
    ASSERT_TRUE(done(grow));
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.buffer, PbmRig::pattern(y + 160, 8, 1));
    EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, 47u);
    EXPECT_EQ(faultOf(rig), "");
  }
}

}  // namespace

namespace {

// ---- The benchmark's read-ahead ----

constexpr ULONG kBenchmarkDisk = 0x50000;
// A start that may read ahead: off the runs' stride, so that the reads made
// before it (of another size) leave the benchmark seen.
constexpr ULONG kStart = 0x44000;

// A device whose disk holds pattern 4 from 0x40000 on, and the
// sequential-read benchmark seen twice on it: runs of 33 reads of 64
// sectors from 0 and from 0x20000. Every later read of 64 at a multiple of
// 4096 is a start that may read 17 pieces of 128 ahead.
void benchmarkSeen(PbmRig& rig) {
  rig.start({{kBenchmarkDisk, 128, 128}});
  auto tail = PbmRig::pattern(0x40000, kBenchmarkDisk - 0x40000, 4);
  std::copy(tail.begin(), tail.end(), rig.disk(0).begin() + std::size_t(0x40000) * kPbmSectorBytes);
  for (ULONG start : {0x0u, 0x20000u})
    for (ULONG i = 0; i <= 32; ++i) {
      rig.read(0, start + i * 64, 64);
      rig.runEngine();
    }
  ASSERT_EQ(rig.m().inspection().detectHDTACH, 1);
}

std::vector<std::string> benchmarkReadAhead(ULONG start) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < 17; ++i) out.push_back(piece("R", start + i * 128, 128));
  return out;
}

// The start reads ahead unless a slot overlaps the 0x801 sectors from it:
// the slot found for it, or the one after that (the slot found is the one
// before the start when that one touches it).
TEST(BufferManagerReadAhead, TheBenchmarksReadAheadIsLeftOutOverSlotsAlreadyThere) {
  struct Case {
    const char* name;
    std::vector<ULONG> slots;  // reads of 8 sectors made before the start
    bool readsAhead;
  };
  const Case cases[] = {
      {"no slot on the device", {}, true},
      {"a slot inside the sectors it would read", {kStart + 0x400}, false},
      {"a slot at the last sector it looks at", {kStart + 0x7F8}, false},
      {"a slot ending right before the start, and one at the last sector it looks at", {kStart - 8, kStart + 0x800}, false},
      {"a slot ending right before the start alone", {kStart - 8}, true},
      {"a slot just past the sectors it looks at", {kStart + 0x801}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRig rig;
    benchmarkSeen(rig);
    // Every slot the runs left goes: a shutdown lets clean slots go.
    OsRequest& down = rig.shutdown();
    rig.runEngine();
    ASSERT_TRUE(done(down));
    ASSERT_EQ(rig.m().slotsInUse(), 0u);
    for (ULONG lba : c.slots) {
      rig.read(0, lba, 8);
      rig.runEngine();
    }
    rig.clearLog();
    OsRequest& start = rig.read(0, kStart, 64);
    rig.runEngine();
    ASSERT_TRUE(done(start));
    EXPECT_EQ(start.buffer, PbmRig::pattern(kStart, 64, 4));
    EXPECT_EQ(ownReads(rig), c.readsAhead ? benchmarkReadAhead(kStart)
                                           : std::vector<std::string>{piece("R", kStart, 64)});
    EXPECT_EQ(hit(rig, kStart + 64, 64), c.readsAhead) << "the next read of the run";
    EXPECT_EQ(faultOf(rig), "");
  }
}

// Starts that come while the engine holds every read: each issues its
// pieces, the highest first, only while more buffer tasks are free than
// credits are taken, so that the requests already taken never wait for a
// task (a new one may still find none and be refused busy: the last test
// below). With a 1 MB pool (47 tasks) the third start reads its seven
// highest pieces ahead, the fourth none; every start is taken and served.
TEST(BufferManagerReadAhead, TheBenchmarksReadAheadStopsWhenNoTaskIsToSpare) {
  PbmRig rig(0x100000);
  benchmarkSeen(rig);
  BufferManager& m = rig.m();
  rig.clearLog();
  const ULONG pieces[] = {17, 17, 7, 0};  // issued by each start, the highest ones
  std::vector<OsRequest*> starts;
  for (ULONG i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ULONG free = m.inspection().pbm_bufTaskPool.freeCount;
    starts.push_back(&rig.read(0, kStart + i * 0x1000, 64));
    ASSERT_EQ(starts.back()->submitted, 1);
    EXPECT_EQ(free - m.inspection().pbm_bufTaskPool.freeCount, pieces[i] + 1) << "its own task and its pieces";
  }
  rig.runEngine();
  for (ULONG i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ULONG start = kStart + i * 0x1000;
    ASSERT_TRUE(done(*starts[i]));
    EXPECT_EQ(starts[i]->buffer, PbmRig::pattern(start, 64, 4));
    // The pieces read ahead (the start's own read may go to the engine
    // too: the pool holds fewer slots than the pieces).
    std::vector<std::string> ahead;
    for (const FakePbmRequest& r : rig.log())
      if (r.own && r.count == 128 && r.lba >= start && r.lba < start + 0x1000) ahead.push_back(piece("R", r.lba, 128));
    std::sort(ahead.begin(), ahead.end());
    auto expected = benchmarkReadAhead(start);
    expected.erase(expected.begin(), expected.end() - pieces[i]);
    EXPECT_EQ(ahead, expected);
  }
  EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, m.inspection().pbm_bufTaskPool.total);
  EXPECT_EQ(faultOf(rig), "");
}

}  // namespace

namespace {

// The manager's own work keeps free only as many buffer tasks as credits
// are taken, not as many as are left: the benchmark's read-ahead of the
// first three starts holds 41 of the 47 tasks of a 1 MB pool, the next
// three starts take the last six, and the seventh, with 26 credits left,
// finds no task. It is refused (the engine answers it BUSY) without a
// trace in the manager; sent again, it is refused while the engine holds
// every request, and taken once a request coming back has given a task
// back. Every start returns the disk's bytes, and no task or credit stays
// taken.
TEST(BufferManagerReadAhead, AStartFindingNoFreeTaskIsRefusedWithCreditsLeftAndTakenWhenSentAgain) {
  PbmRig rig(0x100000);
  benchmarkSeen(rig);
  BufferManager& m = rig.m();
  const ULONG tasks = m.inspection().pbm_bufTaskPool.total;
  ASSERT_EQ(tasks, 47u);
  std::vector<OsRequest*> starts;
  for (ULONG i = 0; i < 6; ++i) {
    starts.push_back(&rig.read(0, kStart + i * 0x1000, 64));
    ASSERT_EQ(starts.back()->submitted, 1) << i;
  }
  ASSERT_EQ(m.inspection().pbm_bufTaskPool.freeCount, 0u) << "the sixth start took the last free task";
  rig.clearLog();
  const ULONG queued = m.inspection().bufTaskQueue.count;
  OsRequest& late = rig.read(0, kStart + 6 * 0x1000, 64);
  EXPECT_EQ(late.submitted, 5) << "refused";
  EXPECT_EQ(m.inspection().pbm_revBufTaskCntOs, kPbmOsCredits - 6) << "with credits left";
  EXPECT_FALSE(late.r.completed);
  EXPECT_EQ(late.r.link, nullptr);
  EXPECT_TRUE(rig.log().empty());
  EXPECT_EQ(m.inspection().bufTaskQueue.count, queued);
  EXPECT_EQ(faultOf(rig), "");

  // The port sends it again each time it comes back busy; between tries
  // the engine finishes one request.
  auto sendAgain = [&] { return late.submitted = m.PBM_SubmitPbm(0, &late.r); };
  EXPECT_EQ(sendAgain(), 5) << "nothing has come back yet";
  while (late.submitted == 5) {
    ASSERT_FALSE(rig.engine().empty()) << "refused with nothing left in the engine to give a task back";
    rig.completeOne();
    sendAgain();
  }
  ASSERT_EQ(late.submitted, 1);
  rig.runEngine();
  starts.push_back(&late);
  for (ULONG i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(done(*starts[i]));
    EXPECT_EQ(starts[i]->buffer, PbmRig::pattern(kStart + i * 0x1000, 64, 4));
  }
  EXPECT_EQ(m.inspection().bufTaskQueue.count, 0u);
  EXPECT_EQ(m.inspection().pbm_bufTaskPool.freeCount, tasks);
  EXPECT_EQ(m.inspection().pbm_revBufTaskCntOs, kPbmOsCredits);
  EXPECT_EQ(faultOf(rig), "");
}

}  // namespace
