// The chores' passes on small arrays under the engine, on the virtual
// clock: what each pass reads and writes, the checkpoints, the finish and
// its logs, pausing, resuming and stopping, a host request holding a
// pass's range, and the rebuild search's choice of a spare. (The pacing
// step itself is the step interpreter's, tested with it.)
#include <gtest/gtest.h>

#include <algorithm>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/chores/maintenance.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"
#include "raiddriver/engine/base/driver_entry_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 16;

bool isWrite(UCHAR command) { return command == kAtaWriteDma || command == kAtaWriteDmaExt || command == kAtaWrite; }

std::vector<UCHAR> pattern(std::size_t n, unsigned seed) {
  std::vector<UCHAR> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = UCHAR(i * 7 + seed * 13 + (i >> 9));
  return v;
}

// A mirror of the disks at channels 0 and 1 (entries 0 and 1) of `capacity`
// sectors, whose member 1 has been lost (recoverable), and a free disk at
// channel 2 (entry 2). Member 0 holds a pattern; the free disk other bytes.
// No rebuild starts by itself unless `hotSpare`.
std::unique_ptr<EngineRig> degradedMirror(const std::string& backend, ULONG capacity, bool hotSpare = false) {
  HarnessOptions o;
  o.switches.DisableHotSpare = hotSpare ? 0 : 1;
  auto r = std::make_unique<EngineRig>(backend, std::vector<RigDisk>{{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}}, o);
  for (UCHAR d = 0; d < 3; ++d) r->defineDisk(d, d, 0, kSectors);
  r->defineArray(0, kModeMirror, {0, 1}, capacity);
  auto data = pattern(std::size_t(capacity) * 512, 1);
  r->disks().write(0, 0, 0, capacity, data.data());
  auto other = pattern(std::size_t(capacity) * 512, 2);
  r->disks().write(2, 0, 0, capacity, other.data());
  InsertSegment(r->e(), kNoArray, 8, 1, kSegmentLost);
  return r;
}

std::vector<UCHAR> onDisk(EngineRig& r, UCHAR channel, ULONG lba, ULONG count) {
  std::vector<UCHAR> v(std::size_t(count) * 512);
  r.disks().read(channel, 0, lba, count, v.data());
  return v;
}

// The LBAs of the writes of data (below the reserved sectors) the disk
// carried out from command `from` on.
std::vector<ULONG> writesOn(EngineRig& r, UCHAR channel, std::size_t from = 0) {
  std::vector<ULONG> lbas;
  auto commands = r.disks().commands(channel, 0);
  for (std::size_t i = from; i < commands.size(); ++i) {
    if (isWrite(commands[i].first) && commands[i].second < kSectors - 1024) lbas.push_back(commands[i].second);
  }
  return lbas;
}

// Runs the machine until the array's chore has ended (or a limit of
// machine time has passed).
void untilChoreEnds(EngineRig& r, UCHAR array = 0) {
  for (unsigned i = 0; i < 2000 && r.e().chores.p_evMaintenanceEvent[array]; ++i) r.h().port().advance(10'000);
}

class Chores : public ::testing::TestWithParam<std::string> {};

// A request of array 0 over [lba, lba + sectors), as a host request is
// while it holds that range's lock (taken with blRebuildConflict).
REQ holding(ULONG lba, USHORT sectors) {
  REQ holder{};
  holder.arrayIndex = 0;
  holder.adapter = 0;
  holder.passLba = lba;
  holder.passSectors = sectors;
  return holder;
}

// A write of `sectors` sectors of 0x5A to the array at `lba`, run to its end.
std::unique_ptr<RequestBlock> hostWrite(EngineRig& r, ULONG lba, USHORT sectors) {
  auto w = mediaRequest(0, write10(lba, sectors), sectors * 512u, true);
  w->data.assign(sectors * 512u, 0x5A);
  r.run(*w);
  return w;
}

// A rebuild of a two-disk mirror: 64 sectors a pass, each read from the
// good half and written to the new disk in order; a checkpoint on the first
// pass, at every hundredth of the array rounded down to whole streams, and
// on the pass that reaches the end, while no other chore bit is set; then
// the member back in service, 0x215, the watermark cleared, the event freed.
TEST(ChorePasses, ARebuildsPassesAndCheckpoints) {
  const ULONG capacity = 25'600;  // a hundredth: 256 sectors, four streams
  auto r = degradedMirror("fake", capacity);
  Engine& e = r->e();
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  editAdapterChores(e, 0).blChoresToDo = 0;  // the chore bits clear (the rebuild search's would stay set)
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
  ASSERT_NE(ev, nullptr);
  for (unsigned i = 0; i < 100'000 && !ev->request; ++i) r->h().port().advance(50);
  ASSERT_NE(ev->request, nullptr) << "the first pass came with the event's period";
  std::vector<ULONG> checkpoints;
  // Each checkpoint is taken as a configuration write would take it: the
  // chore bit cleared, so that the next one can be asked for.
  for (unsigned i = 0; i < 400'000 && e.chores.p_evMaintenanceEvent[0]; ++i) {
    UCHAR& chores = editAdapterChores(e, 0).blChoresToDo;
    if (chores & kChoreWrite) {
      checkpoints.push_back(e.tables.blkDisk[2].watermark);
      chores = 0;
    }
    r->h().port().advance(20);
  }
  ASSERT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
  std::vector<ULONG> wanted;
  for (ULONG p = 0; p < capacity; p += 256) wanted.push_back(p);
  wanted.push_back(capacity - 64);
  EXPECT_EQ(checkpoints, wanted);
  std::vector<ULONG> lbas;
  for (ULONG p = 0; p < capacity; p += 64) lbas.push_back(p);
  EXPECT_EQ(writesOn(*r, 2), lbas) << "one write of 64 sectors a pass, in order";
  EXPECT_EQ(onDisk(*r, 2, 0, capacity), onDisk(*r, 0, 0, capacity));
  EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberGood);
  EXPECT_EQ(e.tables.aryDef[0].members[1].disk, 2);
  EXPECT_EQ(e.tables.blkDisk[2].watermark, kNoWatermark);
  EXPECT_TRUE(logged(e, kEvRebuildCompleted));
  EXPECT_EQ(loggedParameters(e, 0, kEvRebuildCompleted.code).at(1), 2u);
}

// The checkpoint's hundredth of a small array is less than a stream: only
// the first pass and the end checkpoint (a division by zero otherwise).
TEST(ChorePasses, ASmallArrayCheckpointsOnlyAtItsEnds) {
  const ULONG capacity = 3'000;
  auto r = degradedMirror("fake", capacity);
  Engine& e = r->e();
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  unsigned checkpoints = 0;
  for (unsigned i = 0; i < 400'000 && e.chores.p_evMaintenanceEvent[0]; ++i) {
    UCHAR& chores = editAdapterChores(e, 0).blChoresToDo;
    if (e.chores.p_evMaintenanceEvent[0]->request && (chores & kChoreWrite)) {
      ++checkpoints;
      chores = 0;
    } else if (!e.chores.p_evMaintenanceEvent[0]->request) {
      chores = 0;
    }
    r->h().port().advance(20);
  }
  EXPECT_EQ(checkpoints, 2u);
  EXPECT_EQ(onDisk(*r, 2, 0, capacity), onDisk(*r, 0, 0, capacity));
}

// Paused, the rebuild ends at its next pass with 0x213 and keeps its
// watermark; resumed, it writes on from there; stopped, it logs 0x212. The
// check likewise: paused at a position (0x222), resumed there, completed
// (0x224) with its percent on the way, and nothing written to a consistent
// mirror.
TEST(ChorePasses, PauseResumeAndStop) {
  const ULONG capacity = 12'800;
  auto r = degradedMirror("fake", capacity);
  Engine& e = r->e();
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  ULONG& watermark = editTables(e).blkDisk[2].watermark;
  for (unsigned i = 0; i < 100'000 && watermark < 2'000; ++i) r->h().port().advance(50);
  ASSERT_GE(watermark, 2'000u);
  Stoppauserebuild_sync_conv(e, 0, 0);
  untilChoreEnds(*r);
  ASSERT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
  EXPECT_TRUE(logged(e, kEvRebuildPaused));
  EXPECT_FALSE(logged(e, kEvRebuildCompleted));
  const ULONG paused = watermark;
  EXPECT_LT(paused, capacity);
  EXPECT_EQ(paused % 64, 0u);
  auto params = loggedParameters(e, 0, kEvRebuildPaused.code);
  EXPECT_EQ(params.at(0), 0u);
  EXPECT_EQ(params.at(1), 2u);
  r->h().passes(3);
  EXPECT_EQ(watermark, paused) << "nothing moves while paused";
  std::size_t seen = r->disks().commands(2, 0).size();
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  for (unsigned i = 0; i < 100'000 && watermark < paused + 1'000; ++i) r->h().port().advance(50);
  auto after = writesOn(*r, 2, seen);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), paused) << "resumed from the watermark";
  Stoppauserebuild_sync_conv(e, 0, 1);
  untilChoreEnds(*r);
  EXPECT_TRUE(logged(e, kEvRebuildStopped));
  EXPECT_FALSE(logged(e, kEvRebuildCompleted));

  // A check of a healthy mirror.
  r.reset();
  auto healthy = std::make_unique<EngineRig>("fake", std::vector<RigDisk>{{0, 0, kSectors}, {1, 0, kSectors}});
  Engine& h = healthy->e();
  healthy->defineDisk(0, 0, 0, kSectors);
  healthy->defineDisk(1, 1, 0, kSectors);
  healthy->defineArray(0, kModeMirror, {0, 1}, capacity);
  auto data = pattern(std::size_t(capacity) * 512, 3);
  for (UCHAR ch : {0, 1}) healthy->disks().write(ch, 0, 0, capacity, data.data());
  ASSERT_TRUE(StartCheckIntegrity(h, 0));
  for (unsigned i = 0; i < 100'000 && (!h.chores.p_evMaintenanceEvent[0] || h.chores.p_evMaintenanceEvent[0]->position < 3'000); ++i)
    healthy->h().port().advance(50);
  ULONG percent = GetPercentageForSync(h, 0);
  EXPECT_GT(percent, 0u);
  EXPECT_LT(percent, 100u);
  Stoppauserebuild_sync_conv(h, 0, 0);
  ULONG at = h.chores.g_Sync_Start_Lba[0];
  untilChoreEnds(*healthy);
  EXPECT_TRUE(logged(h, kEvCheckPaused));
  std::size_t reads = healthy->disks().commands(0, 0).size();
  ASSERT_TRUE(StartCheckIntegrity(h, 0));
  EXPECT_EQ(h.chores.p_evMaintenanceEvent[0]->position, at) << "resumed where it was paused";
  untilChoreEnds(*healthy);
  EXPECT_TRUE(logged(h, kEvCheckCompleted));
  EXPECT_EQ(healthy->disks().commands(0, 0)[reads].second, at);
  EXPECT_TRUE(writesOn(*healthy, 0).empty() && writesOn(*healthy, 1).empty()) << "a consistent mirror: no write";
  // The next check starts from the beginning, not where the pause was.
  ASSERT_TRUE(StartCheckIntegrity(h, 0));
  EXPECT_EQ(h.chores.p_evMaintenanceEvent[0]->position, 0u);
}

// A host request that holds a pass's range delays the pass: the rebuild
// waits its period and then goes on; the host request is served.
TEST_P(Chores, AHostRequestHoldingTheRangeDelaysThePass) {
  const ULONG capacity = 12'800;
  auto r = degradedMirror(GetParam(), capacity);
  Engine& e = r->e();
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
  // A lock over the first stream, as a host request holds it while it runs.
  REQ holder = holding(0, 64);
  ASSERT_FALSE(blRebuildConflict(e, &holder, 0, 64));
  r->h().passes(3);
  EXPECT_EQ(e.tables.blkDisk[2].watermark, 0u) << "the pass waits";
  EXPECT_TRUE(writesOn(*r, 2).empty());
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], ev);
  ReleaseAllResources(e, &holder);
  untilChoreEnds(*r);
  EXPECT_TRUE(logged(e, kEvRebuildCompleted));
  EXPECT_EQ(onDisk(*r, 2, 0, capacity), onDisk(*r, 0, 0, capacity));
}

// The same for the initial clear of a parity array: a host request that
// holds the rows of the clear's next pass delays it, nothing is written
// meanwhile and the clear is not given up; released, the clear runs to its
// end and every row's parity is the XOR of its data. A member lost while
// the clear waits (a host request's failure takes it down, and the chore
// scan marks it) leaves the data alone to make parity from: the clear's
// next turn ends it unfinished, writing nothing.
TEST_P(Chores, AHostRequestHoldingTheRangeDelaysAClearsPass) {
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "a member lost while it waits" : "released");
    const ULONG share = 6'400;
    HarnessOptions o;
    o.switches.DisableHotSpare = 1;
    EngineRig r(GetParam(), {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}}, o);
    Engine& e = r.e();
    for (UCHAR d = 0; d < 3; ++d) r.defineDisk(d, d, 0, kSectors);
    r.defineArray(0, kModeParity, {0, 1, 2}, 2 * share);
    for (UCHAR ch = 0; ch < 3; ++ch) {
      auto bytes = pattern(std::size_t(share) * 512, 4 + ch);
      r.disks().write(ch, 0, 0, share, bytes.data());
    }
    // A lock over the first rows, as a host request holds it while it runs.
    REQ holder = holding(0, 128);
    ASSERT_FALSE(blRebuildConflict(e, &holder, 0, 128));
    InitRAID5Disk(e, 0);
    ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(ev->type, kEventClear);
    r.h().passes(3);
    EXPECT_EQ(e.tables.blkDisk[0].clearProgress, 0u) << "the pass waits";
    for (UCHAR ch = 0; ch < 3; ++ch) EXPECT_TRUE(writesOn(r, ch).empty());
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], ev);
    if (lost) InsertSegment(e, kNoArray, 8, 1, kSegmentLost);
    ReleaseAllResources(e, &holder);
    untilChoreEnds(r);
    ASSERT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr) << "the clear has ended";
    EXPECT_EQ(logged(e, kEvCheckCompleted), !lost);
    EXPECT_EQ(e.tables.aryDef[0].clearState, lost ? 1 : 0);
    if (lost) {
      for (UCHAR ch = 0; ch < 3; ++ch) EXPECT_TRUE(writesOn(r, ch).empty()) << "nothing written";
      EXPECT_EQ(e.tables.blkDisk[0].clearProgress, 0u);
      continue;
    }
    auto d0 = onDisk(r, 0, 0, share), d1 = onDisk(r, 1, 0, share), d2 = onDisk(r, 2, 0, share);
    for (std::size_t i = 0; i < d2.size(); ++i) ASSERT_EQ(d2[i], UCHAR(d0[i] ^ d1[i])) << "byte " << i;
  }
}

// The adapter's requests all taken when the rebuild's first pass comes (as
// many host and internal requests as the pool holds at once): the pass waits,
// nothing is written, the event stays; once a request is free the rebuild
// runs to its end.
TEST_P(Chores, APassWithNoRequestFreeWaitsAndGoesOn) {
  const ULONG capacity = 12'800;
  auto r = degradedMirror(GetParam(), capacity);
  Engine& e = r->e();
  PoolTaken taken(e, kQueueRequests, 0);
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
  ASSERT_NE(ev, nullptr);
  // Long enough for the first pass to come, and for its tries after it.
  for (unsigned i = 0; i < 500; ++i) r->h().port().advance(10'000);
  EXPECT_EQ(ev->request, nullptr);
  EXPECT_EQ(e.tables.blkDisk[2].watermark, 0u) << "the pass waits";
  EXPECT_TRUE(writesOn(*r, 2).empty());
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], ev);
  taken.give();
  untilChoreEnds(*r);
  EXPECT_TRUE(logged(e, kEvRebuildCompleted));
  EXPECT_FALSE(logged(e, kEvRebuildAborted)) << "never given up";
  EXPECT_FALSE(logged(e, kEvRebuildStartedItself)) << "nor taken up again by the rebuild search";
  EXPECT_EQ(onDisk(*r, 2, 0, capacity), onDisk(*r, 0, 0, capacity));
}

// The disk being rebuilt leaves service while the rebuild waits for a range
// a host request holds, so no pass of its own is out to fail and say so:
// pulled, or taken out by a host write it fails below the watermark. The
// rebuild's next turn ends it, its end logged once, not as completed, and
// the member is not put back in service.
TEST_P(Chores, ATargetThatLeavesServiceBetweenPassesEndsTheRebuild) {
  const ULONG capacity = 12'800, held = 4'096;
  for (bool pulled : {true, false}) {
    SCOPED_TRACE(pulled ? "pulled" : "a host write fails on it");
    auto r = degradedMirror(GetParam(), capacity);
    Engine& e = r->e();
    editAdapterLayer(e).SystemFlag |= 0x02;  // drive changes reach the engine
    ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
    // A lock ahead of the rebuild, as a host request holds it while it runs:
    // the rebuild runs up to it and waits there.
    REQ holder = holding(held, 64);
    ASSERT_FALSE(blRebuildConflict(e, &holder, held, held + 64));
    ULONG& watermark = editTables(e).blkDisk[2].watermark;
    for (unsigned i = 0; i < 100'000 && watermark < held; ++i) r->h().port().advance(50);
    r->h().passes(3);
    ASSERT_EQ(watermark, held) << "the rebuild waits at the held range";
    ASSERT_NE(e.chores.p_evMaintenanceEvent[0], nullptr);
    if (pulled) {
      r->disks().unplug(2, 0);
    } else {
      r->disks().failWrites(2, 0, 100, 8);
      EXPECT_EQ(hostWrite(*r, 100, 8)->srb.SrbStatus, SRB_STATUS_SUCCESS) << "served by the other half";
      EXPECT_TRUE(logged(e, kEvWriteFailure));
    }
    r->h().passes(3);
    ReleaseAllResources(e, &holder);
    untilChoreEnds(*r);
    auto log = loggedCodes(e, 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), kEvRebuildAborted.code), 1) << "its end logged once";
    EXPECT_FALSE(logged(e, kEvRebuildCompleted));
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr) << "the event is freed";
    EXPECT_FALSE(e.tables.blkDisk[2].state & kStateInService);
    EXPECT_NE(e.tables.aryDef[0].members[1].state, kMemberGood);
    EXPECT_EQ(e.tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
  }
}

// The disk being rebuilt fails a write: it is taken out of service and the
// rebuild ends, once; the rebuild search never resumes it onto that disk.
TEST_P(Chores, ATargetThatFailsWritesIsTakenOut) {
  const ULONG capacity = 12'800;
  auto r = degradedMirror(GetParam(), capacity);
  Engine& e = r->e();
  editAdapterLayer(r->e()).SystemFlag |= 0x02;  // drive changes reach the engine
  r->disks().failWrites(2, 0, 3'000, 8);
  ASSERT_TRUE(StartRebuild(e, 0, 2, 0));
  r->h().passes(20);
  auto log = loggedCodes(e, 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), kEvRebuildAborted.code), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), kEvRebuildStartedItself.code), 0) << "never resumed onto it";
  EXPECT_TRUE(logged(e, kEvWriteFailure));
  EXPECT_FALSE(logged(e, kEvRebuildCompleted));
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
  EXPECT_FALSE(e.tables.blkDisk[2].state & kStateInService);
  EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberRecoverable);
  EXPECT_EQ(e.tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
}

// The rebuild search takes the first disk in service that is no member, on
// the array's controller and large enough for a member's share; none with
// the hot spare off, nor for an array whose conversion is paused (its event
// given back, the array still converting): the rebuild waits for it.
TEST(ChorePasses, TheRebuildSearchChoosesASpare) {
  struct Case {
    const char* name;
    std::vector<ULONG> usable;  // of the disks at channels 2 and 3 (entries 2 and 3); 0: a member of array 1
    bool hotSpareOff;
    UCHAR chosen;               // kNoDisk: none
    bool converting = false;
  };
  const ULONG share = 10'000;
  const Case cases[] = {
      {"the first large enough", {share, share}, false, 2},
      {"the first too small", {share - 1, share}, false, 3},
      {"both too small", {share - 1, 100}, false, kNoDisk},
      {"the first another array's member", {0, share}, false, 3},
      {"the hot spare off", {share, share}, true, kNoDisk},
      {"a paused conversion", {share, share}, false, kNoDisk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o;
    o.controllers = 2;
    EngineRig r("fake", {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}, {3, 0, kSectors}, {4, 0, kSectors}}, o);
    Engine& e = r.e();
    for (UCHAR d = 0; d < 4; ++d) r.defineDisk(d, d, 0, kSectors);
    r.defineDisk(4, 4, 0, kSectors);  // on the other controller: never chosen
    r.defineArray(0, kModeMirror, {0, 1}, share);
    for (UCHAR k = 0; k < 2; ++k) {
      if (c.usable[k]) editTables(e).blkDisk[2 + k].usable = c.usable[k];
      else r.defineArray(1, kModeStripe, {UCHAR(2 + k)}, 1000);
    }
    InsertSegment(e, kNoArray, 8, 1, kSegmentLost);
    editEntry(e).DisableHotSpare = c.hotSpareOff;
    if (c.converting) editTables(e).aryDef[0].flags |= kAryConverting;
    editAdapterChores(e, 0).blChoresToDo = 0;
    BOOLEAN started = Need_Rebuild(e);
    EXPECT_EQ(started, c.chosen != kNoDisk);
    ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
    if (c.chosen == kNoDisk) {
      EXPECT_EQ(ev, nullptr);
      EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberRecoverable);
      continue;
    }
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->type, kEventRebuild);
    EXPECT_EQ(ev->disk, c.chosen);
    EXPECT_EQ(ev->member, 1);
    EXPECT_EQ(e.tables.aryDef[0].members[1].disk, c.chosen);
    EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberRebuilding);
    EXPECT_EQ(e.tables.blkDisk[c.chosen].watermark, 0u);
    auto params = loggedParameters(e, 0, kEvRebuildStartedItself.code);
    ASSERT_GE(params.size(), 3u);
    EXPECT_EQ(params[1], c.chosen);
    EXPECT_EQ(params[2], 0u);
    EXPECT_FALSE(Need_Rebuild(e)) << "one chore per controller";
  }
}

// The rebuild search resumes a rebuild found under way (after a restart)
// in a degraded array, from its disk's watermark, with its percent of the
// disk's usable sectors; not one the console paused, nor in a converting
// array.
TEST(ChorePasses, TheRebuildSearchResumesARebuildUnderWay) {
  struct Case {
    const char* name;
    ULONG usable, watermark;
    bool paused, converting;
    ULONG percent;  // kNoWatermark: not resumed
  };
  const Case cases[] = {
      {"a third of the way", 9'000, 3'000, false, false, 33},
      {"a disk of fewer than 100 sectors", 80, 60, false, false, 75},
      {"paused by the console", 9'000, 3'000, true, false, kNoWatermark},
      {"converting", 9'000, 3'000, false, true, kNoWatermark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig r("fake", {{0, 0, kSectors}, {1, 0, kSectors}});
    Engine& e = r.e();
    r.defineDisk(0, 0, 0, kSectors);
    r.defineDisk(1, 1, 0, kSectors);
    ARY_DEF& d = r.defineArray(0, kModeMirror, {0, 1}, 1000);
    d.flags |= kAryDegraded;
    d.members[1].state = kMemberRebuilding;
    editTables(e).blkDisk[1].state = kMemberRebuilding;
    editTables(e).blkDisk[1].usable = c.usable;
    editTables(e).blkDisk[1].watermark = c.watermark;
    editChores(e).g_Is_Stop[0] = c.paused;
    if (c.converting) d.flags |= kAryConverting;
    BOOLEAN started = Need_Rebuild(e);
    EXPECT_EQ(started, c.percent != kNoWatermark);
    if (c.percent == kNoWatermark) {
      EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
      continue;
    }
    ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->disk, 1);
    EXPECT_EQ(ev->member, 1);
    EXPECT_EQ(e.tables.blkDisk[1].watermark, c.watermark) << "resumed from it";
    auto params = loggedParameters(e, 0, kEvRebuildStartedItself.code);
    ASSERT_GE(params.size(), 3u);
    EXPECT_EQ(params[2], c.percent);
  }
}

// A check of an array with nothing to check against is refused, with no
// event and nothing logged; a mirror's is not.
TEST(ChorePasses, ACheckOfAStripeOrSpanIsRefused) {
  for (UCHAR mode : {kModeStripe, kModeSpan, kModeMirror}) {
    SCOPED_TRACE(int(mode));
    EngineRig r("fake", {{0, 0, kSectors}, {1, 0, kSectors}});
    Engine& e = r.e();
    r.defineDisk(0, 0, 0, kSectors);
    r.defineDisk(1, 1, 0, kSectors);
    r.defineArray(0, mode, {0, 1}, 2000);
    auto before = loggedCodes(e, 0);
    bool redundant = mode == kModeMirror;
    EXPECT_EQ(StartCheckIntegrity(e, 0), redundant);
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0] != nullptr, redundant);
    if (!redundant) {
      EXPECT_EQ(loggedCodes(e, 0), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Chores, ::testing::ValuesIn(diskBackendNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
