// The admission of media commands before their layout: the range check,
// the lock ranges by layout, conflicts and their first-come waiters, the
// progress points of rebuilds and conversions, the pass cut, the background
// workers' locks and the waiters of a holder that ends however it ends.
#include <gtest/gtest.h>

#include <functional>

#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr UCHAR kRead = kOpRead10, kWrite = kOpWrite10, kVerify = kOpVerify;
constexpr UCHAR kRebuilding = 0x27;

struct Fixture {
  Fixture() {
    h.start();
    // Submissions are watched, not run: the tests follow who goes on.
    held(e()).SubmitRAID = [this](REQ* r) { submitted.push_back(r); };
    initialLocks = freeLocks();
  }
  Engine& e() { return h.engine(); }
  ARY_DEF& define(UCHAR index, const LayoutShape& shape, ULONG capacity = 1u << 20) {
    ARY_DEF& d = editTables(e()).aryDef[index];
    d = definitionOf(shape);
    d.index = index;
    d.capacity = capacity;
    for (unsigned m = 0; m < shape.spanSizes.size(); ++m) editTables(e()).blkDisk[m].usable = shape.spanSizes[m];
    return d;
  }
  // An internal request with the command in the engine's byte order and a
  // buffer described in one entry of `bytes` (0: none).
  REQ* request(UCHAR op, ULONG lba, USHORT count, UCHAR array = 0, ULONG bytes = 1u << 20) {
    REQ* r = p_rqGenerateREQ(e(), 0, 0);
    if (!r) throw std::runtime_error("no internal request");
    r->cdb[0] = op;
    r->cdb[1] = 0;
    writeLe32(r->cdb + 2, lba);
    writeLe16(r->cdb + 7, count);
    r->arrayIndex = array;
    r->srbStatus = SRB_STATUS_SUCCESS;
    if (bytes) {
      sg.push_back(std::vector<UCHAR>(kSgEntryBytes));
      writeSg(sg.back().data(), {0x200000, bytes});
      r->sgList = sg.back().data();
      r->sgCount = 1;
    }
    return r;
  }
  unsigned freeLocks() {
    unsigned n = 0;
    for (POOL_HDR* l = e().pools.p_QueueFreeLock[0]; l; l = l->link) ++n;
    return n;
  }
  std::vector<REQ*> parked() {
    std::vector<REQ*> v;
    for (POOL_HDR* h = queueHead(e(), kQueueParked, 0); h; h = h->link) v.push_back(recordOf<REQ>(h));
    return v;
  }
  DriverHarness h;
  unsigned initialLocks = 0;
  std::vector<REQ*> submitted;
  std::vector<std::vector<UCHAR>> sg;
  ENGINE_EVENT chore{};  // an array's maintenance event
};

struct Outcome {
  bool proceeds;
  UCHAR scsiStatus;
  UCHAR srbStatus;
};
Outcome evaluate(Fixture& f, ARY_DEF& d, REQ* r) {
  bool ok = blEvalSegment(f.e(), &d, r);
  return {ok, r->scsiStatus, r->srbStatus};
}

const SenseCode& sense(unsigned entry) { return bSenseCodes[entry]; }

TEST(RangeLocks, TheRangeCheck) {
  struct Case {
    const char* name;
    ULONG lba;
    USHORT count;
    bool proceeds;
    unsigned entry;
  };
  const Case cases[] = {
      {"a count of 0", 0, 0, false, kSenseInvalidField},
      {"ending on the last block", 900, 100, true, kSenseSuccess},
      {"one block more", 901, 100, false, kSenseOutOfRange},
      {"starting past the end", 1000, 1, false, kSenseOutOfRange},
      {"a count above the capacity, from 0", 0, 65535, false, kSenseOutOfRange},
      {"the whole array", 0, 1000, true, kSenseSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ARY_DEF& d = f.define(0, {kModeStripe, 2, 16, {}}, 1000);
    REQ* r = f.request(kVerify, c.lba, c.count);
    Outcome o = evaluate(f, d, r);
    EXPECT_EQ(o.proceeds, c.proceeds);
    EXPECT_EQ(o.srbStatus, sense(c.entry).SrbStatus);
    EXPECT_EQ(o.scsiStatus, sense(c.entry).ScsiStatus);
    EXPECT_EQ(f.freeLocks(), f.initialLocks) << "a refused request takes no lock";
  }
}

TEST(RangeLocks, TheLockRangeOfEachLayout) {
  struct Case {
    const char* name;
    LayoutShape shape;
    UCHAR flags;
    ULONG lba, count;
    LockRange range;
  };
  const Case cases[] = {
      {"parity of 8, block 4: 32 sectors from a row start lock two rows", {kModeRotatingParity, 8, 4, {}}, 0, 28 * 5, 32, {20, 28}},
      {"parity: inside one row", {kModeParity, 4, 16, {}}, 0, 50, 10, {16, 32}},
      // 895 + 65,535 sectors reach 75 rows of 896; in 16 bits it would be one.
      {"parity of 8, block 128: the longest count from a row's last sector", {kModeRotatingParity, 8, 128, {}}, 0, 895, 65535,
       {0, 75 * 128}},
      {"stripe: inside one row", {kModeStripe, 4, 8, {}}, 0, 35, 20, {8, 16}},
      {"stripe: several rows", {kModeStripe, 4, 8, {}}, 0, 35, 60, {8, 24}},
      {"mirror: array sectors", {kModeMirror, 2, 8, {}}, 0, 35, 60, {35, 95}},
      {"converting mirror of 4: stripe rows", {kModeMirror, 2, 8, {}}, kAryConverting, 35, 60, {16, 48}},
      {"span: nothing", {kModeSpan, 0, 0, {1000, 1000}}, 0, 35, 60, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARY_DEF d = definitionOf(c.shape);
    d.flags |= c.flags;
    LockRange r = lockRangeOf(d, c.lba, c.count);
    EXPECT_EQ(r.start, c.range.start);
    EXPECT_EQ(r.end, c.range.end);
  }
}

// Three writes of one parity row: the second and third wait behind the
// first, in arrival order; a read of the row waits only while degraded.
TEST(RangeLocks, WaitersOfOneRowRunInArrivalOrder) {
  Fixture f;
  ARY_DEF& d = f.define(0, {kModeParity, 3, 8, {}});
  REQ* first = f.request(kWrite, 0, 8);
  REQ* second = f.request(kWrite, 4, 8);
  REQ* third = f.request(kWrite, 10, 2);
  ASSERT_TRUE(evaluate(f, d, first).proceeds);
  for (REQ* r : {second, third}) {
    Outcome o = evaluate(f, d, r);
    EXPECT_FALSE(o.proceeds);
    EXPECT_EQ(o.scsiStatus, kScsiWaitingForLock);
    EXPECT_EQ(r->lockWaitMark, 1);
  }
  EXPECT_EQ(first->waiter, second);
  EXPECT_EQ(second->waiter, third);
  REQ* read = f.request(kRead, 0, 8);
  EXPECT_TRUE(evaluate(f, d, read).proceeds) << "a read of a healthy parity array takes no lock";
  // A read that rebuilds a member the failure handling forced writes the
  // rebuilt sectors back: it waits as a write does.
  REQ* forcedRead = f.request(kRead, 0, 8);
  forcedRead->parityMark = 1;
  EXPECT_FALSE(evaluate(f, d, forcedRead).proceeds);
  EXPECT_EQ(third->waiter, forcedRead);
  d.flags |= kAryDegraded;
  REQ* degradedRead = f.request(kRead, 0, 8);
  EXPECT_FALSE(evaluate(f, d, degradedRead).proceeds);
  EXPECT_EQ(forcedRead->waiter, degradedRead);

  // The waiters end their own programs waiting; the holder completes.
  for (REQ* r : {second, third, forcedRead, degradedRead}) CompleteRequest(f.e(), r);
  CompleteRequest(f.e(), first);
  ASSERT_EQ(f.submitted, std::vector<REQ*>{second});
  EXPECT_EQ(second->waiter, third) << "the first waiter carries the others";
  f.submitted.clear();
  ASSERT_TRUE(evaluate(f, d, second).proceeds);
  CompleteRequest(f.e(), second);
  EXPECT_EQ(f.submitted, std::vector<REQ*>{third});
}

// A holder that ends any other way than its complete step still lets its
// waiters go on: they go to the head of the parked queue.
TEST(RangeLocks, AHolderThatEndsAnyWayReleasesItsWaiters) {
  struct Case {
    const char* name;
    void (*end)(Engine&, REQ*);
  };
  const Case cases[] = {
      {"failed through the recovery decision",
       [](Engine& e, REQ* r) {
         LoadStatus(r, kSenseMediumError);
         ReleaseAllResources(e, r);
         RAID_Return(e, r);
       }},
      {"parked busy",
       [](Engine& e, REQ* r) {
         r->scsiStatus = kScsiBusy;
         CompleteRequest(e, r);
       }},
      {"an internal request given back", [](Engine& e, REQ* r) { ReleaseInternalREQ(e, r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ARY_DEF& d = f.define(0, {kModeParity, 3, 8, {}});
    REQ* holder = f.request(kWrite, 0, 8);
    REQ* waiter = f.request(kWrite, 0, 8);
    REQ* follower = f.request(kWrite, 0, 8);
    ASSERT_TRUE(evaluate(f, d, holder).proceeds);
    ASSERT_FALSE(evaluate(f, d, waiter).proceeds);
    ASSERT_FALSE(evaluate(f, d, follower).proceeds);
    for (REQ* r : {waiter, follower}) CompleteRequest(f.e(), r);
    c.end(f.e(), holder);
    std::vector<REQ*> queue = f.parked();
    bool waits = !queue.empty() && queue.front() == waiter;
    bool wentOn = !f.submitted.empty() && f.submitted.front() == waiter;
    EXPECT_TRUE(waits || wentOn);
    EXPECT_EQ(waiter->waiter, follower);
    EXPECT_EQ(holder->waiter, nullptr);
    EXPECT_EQ(f.e().pools.p_QueueNVMHead[0], nullptr) << "the holder's lock is gone";
  }
}

TEST(RangeLocks, APassThatGoesOnKeepsItsWaiters) {
  Fixture f;
  ARY_DEF& d = f.define(0, {kModeParity, 3, 8, {}});
  REQ* holder = f.request(kWrite, 0, 2000);
  REQ* waiter = f.request(kWrite, 0, 8);
  ASSERT_TRUE(evaluate(f, d, holder).proceeds);
  ASSERT_TRUE(holder->flags & kReqPartial);
  ASSERT_FALSE(evaluate(f, d, waiter).proceeds);
  CompleteRequest(f.e(), waiter);
  ReleaseAllResources(f.e(), holder);
  EXPECT_EQ(holder->waiter, waiter);
  EXPECT_TRUE(f.parked().empty());
}

// The progress point of a rebuild (a member's disk watermark, member
// sectors) and of a conversion (the target's watermark).
TEST(RangeLocks, TheProgressPointOfARebuildOrConversion) {
  constexpr ULONG W = 1000;
  enum class Chore { Running, Stopped, Marker };
  struct Case {
    const char* name;
    LayoutShape shape;
    bool converting;
    Chore chore;
    UCHAR op;
    ULONG lba;
    USHORT count;
    bool proceeds;
    ULONG watermarkAfter;
  };
  const Case cases[] = {
      {"mirror: wholly below", {kModeMirror, 1, 128, {}}, false, Chore::Running, kWrite, 900, 100, true, W},
      {"mirror: wholly above, from the watermark", {kModeMirror, 1, 128, {}}, false, Chore::Running, kWrite, W, 100, true, W},
      {"mirror: straddling", {kModeMirror, 1, 128, {}}, false, Chore::Running, kWrite, 990, 20, false, W},
      {"mirror: straddling a stopped rebuild, read", {kModeMirror, 1, 128, {}}, false, Chore::Stopped, kRead, 990, 20, true, W},
      {"mirror: a write straddling a stopped rebuild lowers it", {kModeMirror, 1, 128, {}}, false, Chore::Stopped, kWrite, 990, 20, true, 990},
      // A write wholly on one side of a stopped rebuild's watermark leaves
      // it: raised to the write's start, rows not rebuilt yet would count as
      // rebuilt.
      {"mirror: a write wholly above a stopped rebuild leaves it", {kModeMirror, 1, 128, {}}, false, Chore::Stopped, kWrite, 1100, 20, true, W},
      {"parity: a write wholly below a stopped rebuild leaves it", {kModeParity, 3, 16, {}}, false, Chore::Stopped, kWrite, 0, 10, true, W},
      // Array sectors [1984, 2000) are member sectors 992-1007 of member 0:
      // the array range does not straddle 1000, the member range does.
      {"mirror of 4: straddling in member sectors", {kModeMirror, 2, 16, {}}, false, Chore::Running, kWrite, 1984, 16, false, W},
      {"mirror of 4: stopped, the write lowers it to the row", {kModeMirror, 2, 16, {}}, false, Chore::Stopped, kWrite, 1984, 16, true, 992},
      {"parity: straddling in member rows", {kModeParity, 3, 16, {}}, false, Chore::Running, kWrite, 1990, 10, false, W},
      {"parity: below", {kModeParity, 3, 16, {}}, false, Chore::Running, kWrite, 0, 10, true, W},
      // Array sectors [1990, 2000) lie in the member rows [992, 1008).
      {"parity: a write straddling a stopped rebuild lowers it to its rows", {kModeParity, 3, 16, {}}, false, Chore::Stopped, kWrite, 1990, 10, true, 992},
      {"rotating parity: the same", {kModeRotatingParity, 4, 16, {}}, false, Chore::Stopped, kWrite, 2980, 10, true, 992},
      {"parity: a read straddling a stopped rebuild leaves it", {kModeParity, 3, 16, {}}, false, Chore::Stopped, kRead, 1990, 10, true, W},
      {"mirror: WRITE AND VERIFY straddling a stopped rebuild lowers it", {kModeMirror, 1, 128, {}}, false, Chore::Stopped, 0x2E, 990, 20, true, 990},
      {"conversion: straddling", {kModeStripe, 2, 128, {}}, true, Chore::Running, kWrite, 0, 256, false, W},
      {"conversion to resume (marker): straddling", {kModeStripe, 2, 128, {}}, true, Chore::Marker, kWrite, 0, 256, false, W},
      {"conversion to resume (marker): beyond", {kModeStripe, 2, 128, {}}, true, Chore::Marker, kWrite, 2048, 256, true, W},
      {"the marker without a conversion", {kModeMirror, 1, 128, {}}, false, Chore::Marker, kWrite, 990, 20, false, W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Engine& e = f.e();
    ARY_DEF& d = f.define(0, c.shape);
    if (c.converting) {
      d.flags |= kAryConverting;
      editTables(e).aryDef1[0] = definitionOf(c.shape);
      editTables(e).aryDef1[0].watermark = 100;  // member rows [0, 128) of the stripe straddle it
    } else {
      // The copy of member 0 (or a parity member) is being rebuilt.
      unsigned target = c.shape.mode == kModeMirror ? c.shape.width : 1;
      d.members[target].state = kRebuilding;
      d.flags |= kAryDegraded;
      editTables(e).blkDisk[target].watermark = W;
      editTables(e).blkDisk[target].position = UCHAR(target);
      // The array's watermark: where the rebuild's request resumes.
      d.watermark = wReverseStripe(e, &d, UCHAR(target), W);
    }
    f.chore.flags = UCHAR(kEventInUse | (c.chore == Chore::Stopped ? 0x04 : 0));
    editChores(e).p_evMaintenanceEvent[0] = c.chore == Chore::Marker ? Engine::maintenanceMarker() : &f.chore;
    REQ* r = f.request(c.op, c.lba, c.count);
    Outcome o = evaluate(f, d, r);
    EXPECT_EQ(o.proceeds, c.proceeds);
    if (!c.proceeds) {
      EXPECT_EQ(o.scsiStatus, kScsiBusy);
      EXPECT_EQ(r->lockWaitMark, 1);
    }
    if (!c.converting) {
      UCHAR target = UCHAR(c.shape.mode == kModeMirror ? c.shape.width : 1);
      EXPECT_EQ(e.tables.blkDisk[target].watermark, c.watermarkAfter);
      EXPECT_EQ(d.watermark, wReverseStripe(e, &d, target, c.watermarkAfter)) << "the array's watermark goes with it";
    }
  }
}

TEST(RangeLocks, ThePassCut) {
  struct Case {
    const char* name;
    LayoutShape shape;
    UCHAR op;
    USHORT count;
    USHORT pass;
    ULONG lba = 100;
    std::function<void(ARY_DEF&, REQ*)> setUp = nullptr;
  };
  auto degrade = [](ARY_DEF& d, REQ*) {
    d.flags |= kAryDegraded;
    d.members[1].state = 0x60;
  };
  const Case cases[] = {
      {"VERIFY of 600 on a stripe of 2", {kModeStripe, 2, 128, {}}, kVerify, 600, 512},
      {"VERIFY of 500 on a stripe of 2: whole", {kModeStripe, 2, 128, {}}, kVerify, 500, 500},
      {"VERIFY on parity of 4", {kModeParity, 4, 128, {}}, kVerify, 2000, 1536},
      {"READ on parity of 4", {kModeRotatingParity, 4, 128, {}}, kRead, 2000, 768},
      {"READ on a span: what one member's task carries", {kModeSpan, 0, 0, {4000, 4000}}, kRead, 3000, 256},
      {"VERIFY on a span: what one member's task carries", {kModeSpan, 0, 0, {4000, 4000}}, kVerify, 3000, 256},
      // Rows of 384 data sectors: LBA 100 is 284 sectors before the first row's end.
      // A write from inside a row goes on over the whole rows after it (256
      // sectors of each member: the rest of row 0 and row 1), never into a
      // second row it covers in part.
      {"WRITE on parity of 4 from inside a row: over the whole rows after it", {kModeRotatingParity, 4, 128, {}}, kWrite,
       2000, 668},
      {"WRITE on parity of 4 from inside a row into the next: to the row's end", {kModeRotatingParity, 4, 128, {}},
       kWrite, 400, 284},
      {"WRITE on parity of 4 inside a row: whole", {kModeRotatingParity, 4, 128, {}}, kWrite, 200, 200},
      {"WRITE on degraded parity of 4 from inside a row: to the row's end", {kModeParity, 4, 128, {}}, kWrite, 2000, 284,
       100, degrade},
      {"WRITE of a member forced on parity of 4 from inside a row: to the row's end", {kModeParity, 4, 128, {}}, kWrite,
       2000, 284, 100, [](ARY_DEF&, REQ* r) { r->parityMark = 1; }},
      {"WRITE on parity of 4 from a row start", {kModeParity, 4, 128, {}}, kWrite, 2000, 768, 384},
      {"READ on degraded parity of 4 from inside a row", {kModeParity, 4, 128, {}}, kRead, 2000, 284, 100, degrade},
      {"READ of a member forced on parity of 4", {kModeParity, 4, 128, {}}, kRead, 2000, 284, 100,
       [](ARY_DEF&, REQ* r) { r->parityMark = 1; }},
      // Rows of 12 data sectors: at most eight of them.
      {"READ on parity of 4, blocks of 4: eight rows", {kModeRotatingParity, 4, 4, {}}, kRead, 2000, 92},
      {"WRITE on parity of 4, blocks of 4, from a row start", {kModeRotatingParity, 4, 4, {}}, kWrite, 2000, 96, 96},
      // From 4 sectors into row 8: its 8 sectors and the seven whole rows after it.
      {"WRITE on parity of 4, blocks of 4, from inside a row: eight rows", {kModeRotatingParity, 4, 4, {}}, kWrite, 2000,
       92, 100},
      {"READ of the longest count on parity of 8", {kModeRotatingParity, 8, 128, {}}, kRead, 65535, 1792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ARY_DEF& d = f.define(0, c.shape, std::max<ULONG>(8000, c.lba + c.count));
    REQ* r = f.request(c.op, c.lba, c.count);
    if (c.setUp) c.setUp(d, r);
    ASSERT_TRUE(evaluate(f, d, r).proceeds);
    EXPECT_EQ(r->passLba, c.lba);
    EXPECT_EQ(r->passSectors, c.pass);
    bool partial = c.pass < c.count;
    EXPECT_EQ(bool(r->flags & kReqPartial), partial);
    EXPECT_EQ(readLe32(r->cdb + 2), partial ? c.lba + c.pass : c.lba);
    EXPECT_EQ(readLe16(r->cdb + 7), partial ? c.count - c.pass : c.count);
  }
}

TEST(RangeLocks, TheLockCoversTheWholeRemainingLength) {
  Fixture f;
  ARY_DEF& d = f.define(0, {kModeParity, 4, 4, {}});
  REQ* r = f.request(kWrite, 0, 1000);
  ASSERT_TRUE(evaluate(f, d, r).proceeds);
  EXPECT_EQ(r->passSectors, 96) << "a parity pass of eight rows of 12 data sectors";
  // 1,000 sectors of 12 data sectors a row: 84 rows of 4 member sectors.
  EXPECT_EQ(r->workRecord->lockStart, 0u);
  EXPECT_EQ(r->workRecord->lockEnd, 336u);
  EXPECT_EQ(r->workRecord->lockLength, 336);
  REQ* late = f.request(kWrite, 900, 8);
  EXPECT_FALSE(evaluate(f, d, late).proceeds) << "the second pass's rows are held too";
}

TEST(RangeLocks, NoFreeLockRecordMeansBusy) {
  Fixture f;
  ARY_DEF& d = f.define(0, {kModeParity, 3, 8, {}});
  std::vector<RANGE_LOCK*> taken;
  while (RANGE_LOCK* l = GetFromNVM_QTop(f.e(), 0, 0)) taken.push_back(l);
  REQ* r = f.request(kWrite, 0, 8);
  Outcome o = evaluate(f, d, r);
  EXPECT_FALSE(o.proceeds);
  EXPECT_EQ(o.scsiStatus, kScsiBusy);
  EXPECT_EQ(r->lockWaitMark, 1);
  EXPECT_EQ(f.e().pools.p_QueueNVMHead[0], nullptr);
}

TEST(RangeLocks, StripesAndMirrorsWithoutMaintenanceNeverWait) {
  for (LayoutShape shape : {LayoutShape{kModeStripe, 2, 16, {}}, LayoutShape{kModeMirror, 1, 16, {}},
                            LayoutShape{kModeSpan, 0, 0, {5000}}}) {
    Fixture f;
    ARY_DEF& d = f.define(0, shape, 5000);
    ASSERT_TRUE(evaluate(f, d, f.request(kWrite, 0, 64)).proceeds);
    EXPECT_TRUE(evaluate(f, d, f.request(kWrite, 0, 64)).proceeds);
    EXPECT_EQ(f.e().pools.p_QueueNVMHead[0], nullptr);
    // A span takes its empty lock under maintenance and still never waits.
    if (shape.mode != kModeSpan) continue;
    editChores(f.e()).p_evMaintenanceEvent[0] = &f.chore;
    ASSERT_TRUE(evaluate(f, d, f.request(kWrite, 0, 64)).proceeds);
    EXPECT_TRUE(evaluate(f, d, f.request(kWrite, 0, 64)).proceeds);
  }
}

TEST(RangeLocks, TheBackgroundWorkersLocks) {
  Fixture f;
  Engine& e = f.e();
  ARY_DEF& mirror = f.define(0, {kModeMirror, 1, 128, {}});
  ARY_DEF& stripe = f.define(1, {kModeStripe, 2, 128, {}});
  REQ* host = f.request(kWrite, 500, 100);
  editChores(e).p_evMaintenanceEvent[0] = &f.chore;
  ASSERT_TRUE(evaluate(f, mirror, host).proceeds);
  // A rebuild pass over the host's range registers nothing.
  REQ* rebuild = f.request(0xE0, 0, 0, 0, 0);
  rebuild->passLba = 550;
  rebuild->passSectors = 128;
  EXPECT_TRUE(blRebuildConflict(e, rebuild, 0, 0));
  EXPECT_EQ(rebuild->resources[3], nullptr);
  EXPECT_EQ(host->waiter, nullptr) << "a worker is not queued as a waiter";
  rebuild->passLba = 600;
  EXPECT_FALSE(blRebuildConflict(e, rebuild, 0, 0));
  ASSERT_NE(rebuild->resources[3], nullptr);
  EXPECT_EQ(recordOf<RANGE_LOCK>(rebuild->resources[3])->start, 600u);
  // A conversion's two locks: the mirror's units decided by the definition
  // of each slot.
  REQ* conversion = f.request(0xE0, 0, 0, 0, 0);
  conversion->passLba = 2000;
  conversion->passSectors = 64;
  ASSERT_TRUE(PutSegmentToQ(e, &mirror, &stripe, conversion, 10, 20, 3));
  ASSERT_TRUE(PutSegmentToQ(e, &mirror, &stripe, conversion, 10, 20, 4));
  RANGE_LOCK* source = recordOf<RANGE_LOCK>(conversion->resources[3]);
  RANGE_LOCK* target = recordOf<RANGE_LOCK>(conversion->resources[4]);
  EXPECT_EQ(source->start, 2000u);
  EXPECT_EQ(source->end, 2064u);
  EXPECT_EQ(target->start, 10u);
  EXPECT_EQ(target->end, 20u);
  EXPECT_EQ(conversion->workRecord->lockStart, 10u);
  ReleaseAllResources(e, conversion);
  ReleaseAllResources(e, rebuild);
  ReleaseAllResources(e, host);
  EXPECT_EQ(e.pools.p_QueueNVMHead[0], nullptr);
  EXPECT_EQ(f.freeLocks(), f.initialLocks);
}

}  // namespace
