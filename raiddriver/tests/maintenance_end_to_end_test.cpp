// Background maintenance end to end: SCSI requests through the port driver,
// the engine, the driver's controller layer and the simulated chip onto
// image-file disks, with host reads and writes running while the chore runs
// and every byte checked at the end against what was written. The parity
// rows are read from the member images by testing/parity_oracle.py (the
// layouts' formulas and nothing of the driver's); a mirror's halves are
// compared image against image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/tests/array_io.h"
#include "sim/machine/temp_machine.h"
#include "sim/raid/controller.h"

using namespace kalvport;
using namespace kalvport::testing;
namespace fs = std::filesystem;

namespace {

constexpr ULONG kDisk = 1008 * 8;  // 8 cylinders of 16 heads, 63 sectors
constexpr USHORT kDiskLatencyUs = 150;

struct Shape {
  const char* name;
  UCHAR mode;
  unsigned members;
  USHORT block;
};

// An array of the shape on image disks, its blocks written on every member
// but `blank` (which comes up as a free disk), the driver started with no
// rebuild starting by itself.
struct Rig {
  // With `define` false the disks carry no array (the test makes it) and
  // hold something else already. `free` blank disks more follow the members.
  Rig(const Shape& s, int blank = -1, bool define = true, unsigned free = 0)
      : shape(s),
        m(std::vector<ULONG>(s.members + free, kDisk), noSpare(),
          s.members + free > 4 ? sim::raid::ChipKind::Parallel : sim::raid::ChipKind::Sata) {
    a.mode = s.mode;
    a.blockSize = s.block;
    for (unsigned k = 0; k < s.members; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    capacity = fullCapacity(a);
    share = capacity / dataMembers();
    std::mt19937 rng(s.members * 31 + s.mode);
    for (unsigned k = 0; k < s.members; ++k) {
      if (!define) m.write(k, 0, randomBytes(rng, share * 512));
      else if (int(k) != blank) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    }
    // What a blank disk held before: never taken for data.
    if (define && blank >= 0) m.write(unsigned(blank), 0, randomBytes(rng, share * 512));
    m.start();
    slow();
  }
  static EngineSwitches noSpare() {
    EngineSwitches s;
    s.DisableHotSpare = 1;
    return s;
  }
  // Disk commands take a while, so that host requests run between passes.
  void slow() {
    for (unsigned k = 0; k < shape.members; ++k) {
      if (sim::raid::AtaDevice* d = m.disk(k)) d->timing.commandUs = kDiskLatencyUs;
    }
  }
  ULONG dataMembers() const {
    return isParityMode(shape.mode) ? shape.members - 1 : (shape.mode == kModeMirror ? shape.members / 2 : shape.members);
  }
  ARY_DEF& array() { return editTables(m.e()).aryDef[0]; }
  bool choreRuns() { return m.e().chores.p_evMaintenanceEvent[0] != nullptr; }

  Shape shape;
  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0, share = 0;
};

// Host writes and reads at random while the array's chore runs, each read
// checked against the model; then the machine runs until the chore has
// ended. At least `least` host requests run while it does.
void hostIoWhileChoreRuns(Rig& rig, Model& model, std::mt19937& rng, unsigned least = 8) {
  unsigned served = 0;
  for (unsigned i = 0; i < 4000 && rig.choreRuns(); ++i) {
    USHORT count = USHORT(1 + rng() % 48);
    ULONG lba = ULONG(rng() % (rig.capacity - count));
    if (i % 3 == 2) {
      auto r = rig.m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
      ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count << " while the chore runs";
    } else {
      writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512u));
    }
    ++served;
  }
  EXPECT_GE(served, least) << "host requests served while the chore ran";
  for (unsigned i = 0; i < 600 && rig.choreRuns(); ++i) rig.m.h().port().advance(20'000);
  ASSERT_FALSE(rig.choreRuns()) << "the chore ends";
}

// Every sector of the array written with random bytes, in the model.
void fillWhole(Rig& rig, Model& model, std::mt19937& rng) {
  for (ULONG lba = 0; lba < rig.capacity; lba += 128)
    writeAndModel(rig.m, model, lba, randomBytes(rng, std::min<ULONG>(128, rig.capacity - lba) * 512));
}

OracleRun oracle(Rig& rig, std::vector<std::string> options = {}) {
  std::vector<fs::path> images;
  for (unsigned k = 0; k < rig.shape.members; ++k) images.push_back(rig.m.image(k));
  return parityOracle(rig.shape.mode, rig.shape.block, rig.capacity / ((rig.shape.members - 1) * ULONG(rig.shape.block)),
                      images, options);
}

// The images, the machine stopped: a mirror's halves equal over every
// member's share; a parity array's rows all consistent, and its data, as
// the oracle reads it, the model's.
void imagesConsistent(Rig& rig, const Model& model, bool onlyWritten = false) {
  rig.m.stop();
  if (rig.shape.mode == kModeMirror) {
    unsigned width = rig.shape.members / 2;
    for (unsigned k = 0; k < width; ++k) {
      std::vector<UCHAR> first = rig.m.read(k, 0, rig.share), second = rig.m.read(k + width, 0, rig.share);
      for (ULONG x = 0; x < rig.share; ++x) {
        ASSERT_TRUE(std::equal(first.begin() + x * 512, first.begin() + (x + 1) * 512, second.begin() + x * 512))
            << "member " << k << " and its copy differ at sector " << x;
      }
    }
    return;
  }
  fs::path out = rig.m.image(0).parent_path() / "array.bin";
  OracleRun run = oracle(rig, {"--array", out.string()});
  ASSERT_EQ(run.code, 0) << run.output;
  std::vector<UCHAR> data = fileBytes(out);
  ASSERT_EQ(data.size(), std::size_t(rig.capacity) * 512);
  for (ULONG x = 0; x < rig.capacity; ++x) {
    if (onlyWritten && !model.written[x]) continue;
    ASSERT_TRUE(std::equal(data.begin() + x * 512, data.begin() + (x + 1) * 512, model.bytes.begin() + x * 512))
        << "array sector " << x << " as the images hold it";
  }
}

const Shape kRedundant[] = {
    {"a mirror of two", kModeMirror, 2, 128},
    {"a mirrored stripe of four", kModeMirror, 4, 16},
    {"parity on the last of four", kModeParity, 4, 16},
    {"rotating parity of four", kModeRotatingParity, 4, 8},
};

// A degraded array (one member's disk came up blank, a free disk now) is
// rebuilt onto that disk while the host reads and writes it: the member is
// back in service, the images are consistent and hold every byte written.
TEST(MaintenanceEndToEnd, ARebuildOntoAFreshDiskWhileTheHostWorks) {
  for (const Shape& s : kRedundant) {
    for (unsigned missing : {0u, s.members - 1}) {
      SCOPED_TRACE(std::string(s.name) + ", member " + std::to_string(missing) + " rebuilt");
      Rig rig(s, int(missing));
      ASSERT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
      Model model(rig.capacity);
      std::mt19937 rng(s.members * 7 + missing);
      randomWrites(rig.m, model, rng, 24, rig.capacity);
      auto slot = rig.m.slot(missing);
      ASSERT_TRUE(StartRebuild(rig.m.e(), 0, slot.channel, slot.device));
      hostIoWhileChoreRuns(rig, model, rng);
      Engine& e = rig.m.e();
      EXPECT_TRUE(logged(e, kEvRebuildCompleted));
      EXPECT_FALSE(logged(e, kEvRebuildAborted));
      EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional);
      EXPECT_EQ(rig.array().members[missing].state, kMemberGood);
      readsBackEqual(rig.m, model, rig.capacity, 100);
      imagesConsistent(rig, model);
      // The blocks record it: a restart finds the array whole.
      rig.m.start();
      EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional);
      readsBackEqual(rig.m, model, rig.capacity, 128);
    }
  }
}

// A rebuild pass that finds too few disk tasks free (the pool is shared with
// every request of the adapter) builds nothing and is tried again at the
// chore's next turn, whether it runs short before its reads or before its
// write; so is one that finds no work element for its request (the
// smallest pools hold 4 for the adapter's 16 request slots): the rebuild
// makes no progress meanwhile, and ends whole once the pool is back.
TEST(MaintenanceEndToEnd, ARebuildPassShortOfDiskTasksIsTriedAgainLater) {
  const Shape& s = kRedundant[3];
  struct Short {
    const char* name;
    unsigned pool, left;
  };
  const Short cases[] = {
      {"no disk task", kQueueTasks, 0},
      {"tasks for the reads only", kQueueTasks, s.members - 1},
      {"no work element", kQueueWork, 0},
  };
  for (const Short& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned left = c.left;
    const unsigned target = 1;
    Rig rig(s, int(target));
    Model model(rig.capacity);
    std::mt19937 rng(left + 5);
    randomWrites(rig.m, model, rng, 16, rig.capacity);
    Engine& e = rig.m.e();
    PoolTaken taken(e, c.pool, left);
    auto slot = rig.m.slot(target);
    ASSERT_TRUE(StartRebuild(e, 0, slot.channel, slot.device));
    UCHAR disk = rig.array().members[target].disk;
    rig.m.h().passes(3);
    EXPECT_TRUE(rig.choreRuns()) << "the rebuild waits";
    EXPECT_EQ(queueLength(e, c.pool, 0), left) << "a pass that is not built keeps none";
    ULONG waiting = e.tables.blkDisk[disk].watermark;
    EXPECT_TRUE(waiting == 0 || waiting == kNoWatermark) << "no progress: " << waiting;
    for (const auto& cmd : rig.m.disk(target)->commands())
      EXPECT_TRUE(cmd.lba >= reservedLba(kDisk) || (cmd.code != 0xCA && cmd.code != 0x35)) << "no data written to the target";
    taken.give();
    hostIoWhileChoreRuns(rig, model, rng);
    EXPECT_TRUE(logged(e, kEvRebuildCompleted));
    EXPECT_EQ(rig.array().members[target].state, kMemberGood);
    readsBackEqual(rig.m, model, rig.capacity, 128);
    imagesConsistent(rig, model);
  }
}

// How the machine stops while a chore runs: cut off (a power loss, a
// process killed), or after an orderly shutdown (SRB_FUNCTION_SHUTDOWN, as
// the system sends before it powers off, which pauses the chore).
struct Stop {
  const char* name;
  ULONG part;  // stopped once the chore has done part/3 of its sectors
  bool orderly;
};
const Stop kStops[] = {
    {"cut off at a third", 1, false},
    {"cut off at two thirds", 2, false},
    {"shut down in the middle", 1, true},
};

// The system's shutdown, when the stop is an orderly one: once the console
// has seen the chore (the adapter knows which array's chore to stop then),
// with disks slow enough that the chore is still under way.
void shutDown(Rig& rig, const Stop& at) {
  if (!at.orderly) return;
  for (unsigned k = 0; k < rig.shape.members; ++k) rig.m.disk(k)->timing.commandUs = 100'000;
  rig.m.h().passes(1);
  ASSERT_EQ(rig.m.e().adapters[0].console.RebulidFlag, 0) << "the console saw the chore";
  auto shutdown = platform::scsiport::RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
  rig.m.h().run(*shutdown);
  EXPECT_EQ(shutdown->srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// The chore runs with host writes now and then (unless `writes` is false)
// until `done` says it has come far enough.
void runUntil(Rig& rig, Model& model, std::mt19937& rng, const std::function<bool()>& done, bool writes = true) {
  for (unsigned i = 0; i < 40000 && !done(); ++i) {
    if (writes && i % 8 == 0) writeAndModel(rig.m, model, ULONG(rng() % (rig.capacity - 8)), randomBytes(rng, 8 * 512));
    else rig.m.h().port().advance(300);
  }
  ASSERT_TRUE(done());
}

// What disk k was sent since this start: the commands of `codes` below
// member sector `below`.
unsigned commandsBelow(sim::raid::AtaDevice& disk, std::initializer_list<UCHAR> codes, ULONG below) {
  unsigned n = 0;
  for (const sim::raid::DiskCommand& c : disk.commands()) {
    n += std::find(codes.begin(), codes.end(), c.code) != codes.end() && c.lba < below;
  }
  return n;
}
unsigned commandsBelow(Rig& rig, unsigned k, std::initializer_list<UCHAR> codes, ULONG below) {
  return commandsBelow(*rig.m.disk(k), codes, below);
}

// A rebuild stopped in the middle: the rebuilt disk's block says it is
// under rebuild, with the watermark of a checkpoint the rebuild reached
// (the checkpoints reach the disks whatever other chore bit the degraded
// array keeps raising), and the next start resumes it from that watermark
// by itself (0x211 with its percent), rebuilds nothing below it again and
// loses nothing.
TEST(MaintenanceEndToEnd, ARebuildStoppedInTheMiddleResumesFromItsCheckpoint) {
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    for (const Stop& at : kStops) {
      SCOPED_TRACE(std::string(s.name) + ", " + at.name);
      const unsigned target = 1;
      Rig rig(s, int(target));
      Model model(rig.capacity);
      std::mt19937 rng(s.members + at.part);
      randomWrites(rig.m, model, rng, 16, rig.capacity);
      auto slot = rig.m.slot(target);
      ASSERT_TRUE(StartRebuild(rig.m.e(), 0, slot.channel, slot.device));
      UCHAR disk = rig.array().members[target].disk;
      ULONG& watermark = editTables(rig.m.e()).blkDisk[disk].watermark;
      const ULONG goal = rig.share * at.part / 3;
      runUntil(rig, model, rng, [&] { return watermark >= goal; });
      ASSERT_FALSE(HasFatalFailure());
      shutDown(rig, at);
      ASSERT_LT(watermark, rig.share) << "still under way";
      const ULONG reached = watermark;
      rig.m.stop();
      sim::raid::BlockReading stored = blockOn(rig.m, target);
      EXPECT_EQ(stored.diskState & 0x27, 0x27) << "under rebuild on its disk";
      EXPECT_LE(stored.watermark, reached) << "never ahead of what was rebuilt";
      EXPECT_GE(stored.watermark, goal - rig.share / 10) << "a checkpoint near where it was stopped";
      rig.m.start();
      Engine& e = rig.m.e();
      auto resumed = loggedParameters(e, 0, kEvRebuildStartedItself.code);
      ASSERT_GE(resumed.size(), 3u) << "resumed by itself";
      EXPECT_EQ(resumed[2], std::min<ULONG>(100, stored.watermark / (stored.usable / 100))) << "from the stored watermark";
      EXPECT_EQ(commandsBelow(rig, target, {0xCA, 0x35}, stored.watermark), 0u) << "nothing below it rebuilt again";
      rig.slow();
      hostIoWhileChoreRuns(rig, model, rng, 0);
      EXPECT_TRUE(logged(e, kEvRebuildCompleted));
      EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional);
      randomWrites(rig.m, model, rng, 16, rig.capacity);
      readsBackEqual(rig.m, model, rig.capacity, 128);
      imagesConsistent(rig, model);
    }
  }
}

// A rebuild that a start takes up and that ends while the system only
// reads: its end reaches the disks with no host write and no chore scan of
// a later timer pass, so that the start after finds the member whole (and
// rebuilds nothing again).
TEST(MaintenanceEndToEnd, ARebuildFinishedDuringAStartIsRecordedAtOnce) {
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    SCOPED_TRACE(s.name);
    const unsigned target = 1;
    Rig rig(s, int(target));
    Model model(rig.capacity);
    std::mt19937 rng(s.members + 70);
    randomWrites(rig.m, model, rng, 16, rig.capacity);
    auto slot = rig.m.slot(target);
    ASSERT_TRUE(StartRebuild(rig.m.e(), 0, slot.channel, slot.device));
    UCHAR disk = rig.array().members[target].disk;
    runUntil(rig, model, rng, [&] { return rig.m.e().tables.blkDisk[disk].watermark >= rig.share / 4; });
    ASSERT_FALSE(HasFatalFailure());
    rig.m.stop();
    // Slow disks: the rebuild the start resumes is still under way when the
    // start's own passes are over.
    rig.m.commandTimeFromStart(8000);
    rig.m.start();
    ASSERT_TRUE(rig.choreRuns()) << "resumed, under way";
    for (unsigned i = 0; i < 20000 && rig.choreRuns(); ++i) {
      auto r = rig.m.run(0, read10(ULONG(rng() % (rig.capacity - 8)), 8), 8 * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      rig.m.h().port().advance(5000);
    }
    ASSERT_TRUE(logged(rig.m.e(), kEvRebuildCompleted));
    // The configuration write's reads and writes, and no more: well within
    // a timer pass.
    rig.m.h().port().advance(200'000);
    rig.m.stop();
    sim::raid::BlockReading stored = blockOn(rig.m, target);

    EXPECT_EQ(stored.diskState & 0x27, 0x07) << "in service, its contents valid";
    EXPECT_EQ(stored.watermark, kNoWatermark);
    rig.m.commandTimeFromStart(0);
    rig.m.start();
    EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional);
    EXPECT_FALSE(logged(rig.m.e(), kEvRebuildStartedItself)) << "nothing rebuilt again";
    readsBackEqual(rig.m, model, rig.capacity, 128);
  }
}

// A check stopped in the middle, with a mismatch behind the point it
// reached and one ahead of it: the next start takes the check up again
// from its check point in the controller's store (logged as resumed, with
// its percent), compares nothing below it again, and runs it to its end;
// both mismatches are synchronised and every byte written reads back.
TEST(MaintenanceEndToEnd, ACheckStoppedInTheMiddleResumesFromItsCheckPoint) {
  for (const Shape& s : {kRedundant[0], kRedundant[2]}) {
    for (const Stop& at : kStops) {
      SCOPED_TRACE(std::string(s.name) + ", " + at.name);
      Rig rig(s);
      Model model(rig.capacity);
      std::mt19937 rng(s.members * 5 + at.part);
      fillWhole(rig, model, rng);
      rig.m.shutdown();
      // A flipped byte in a mirror's copy, or in a parity block, early and
      // late in the array.
      bool mirror = s.mode == kModeMirror;
      unsigned member = mirror ? 1 : s.members - 1;
      const ULONG whole = rig.share;  // a mirror of two walks its one pair; parity its members
      for (ULONG sector : {whole / 10, whole - whole / 10}) {
        std::vector<UCHAR> bytes = rig.m.read(member, sector, 1);
        bytes[11] ^= 0x08;
        rig.m.write(member, sector, bytes);
      }
      rig.m.start();
      rig.slow();
      Engine& e = rig.m.e();
      ASSERT_TRUE(StartCheckIntegrity(e, 0));
      const ULONG goal = whole * at.part / 3;
      // No host write is in flight at a cut: one would have the start
      // resynchronise the whole array instead.
      runUntil(rig, model, rng, [&] { return rig.choreRuns() && e.chores.p_evMaintenanceEvent[0]->position >= goal; }, false);
      ASSERT_FALSE(HasFatalFailure());
      shutDown(rig, at);
      // Where it stood: under way, or paused by the shutdown.
      const ULONG stoppedAt = rig.choreRuns() ? e.chores.p_evMaintenanceEvent[0]->position : e.chores.g_Sync_Start_Lba[0];
      const ULONG percentAt = stoppedAt / (whole / 100);
      rig.m.stop();
      // Taken up at the start (on disks that answer at once while the
      // machine starts, it may have run to its end already).
      rig.m.start();
      Engine& again = rig.m.e();
      auto resumed = loggedParameters(again, 0, kEvCheckResumed.code);
      ASSERT_GE(resumed.size(), 2u) << "logged as resumed";
      EXPECT_GE(resumed[1] + 10, percentAt) << "with its percent";
      EXPECT_LE(resumed[1], percentAt);
      EXPECT_EQ(commandsBelow(rig, 0, {0xC8, 0x25}, stoppedAt - whole / 10), 0u) << "nothing below its point compared again";
      rig.slow();
      hostIoWhileChoreRuns(rig, model, rng, 0);
      EXPECT_TRUE(logged(again, kEvCheckCompleted));
      readsBackEqual(rig.m, model, rig.capacity, 128);
      imagesConsistent(rig, model);
      // Ended, it is not taken up by a later start.
      rig.m.start();
      EXPECT_FALSE(rig.choreRuns()) << "nothing left to check";
    }
  }
}

// A pause that comes while the check's last pass is out: the pass ends the
// check, which is logged paused and completed, and keeps no check point
// (a start would take a finished check up again).
TEST(MaintenanceEndToEnd, ACheckPausedDuringItsLastPassEndsCompleted) {
  Rig rig(kRedundant[0]);
  Engine& e = rig.m.e();
  ASSERT_TRUE(StartCheckIntegrity(e, 0));
  auto lastPassOut = [&] {
    for (const sim::raid::DiskCommand& c : rig.m.disk(0)->commands()) {
      if ((c.code == 0xC8 || c.code == 0x25) && c.lba + 32 >= rig.share && c.lba < rig.share) return true;
    }
    return false;
  };
  for (unsigned i = 0; i < 200000 && rig.choreRuns() && !lastPassOut(); ++i) rig.m.h().port().advance(50);
  ASSERT_TRUE(rig.choreRuns()) << "caught with its last pass out";
  Stoppauserebuild_sync_conv(e, 0, 0);
  for (unsigned i = 0; i < 20000 && rig.choreRuns(); ++i) rig.m.h().port().advance(500);
  ASSERT_FALSE(rig.choreRuns());
  EXPECT_TRUE(logged(e, kEvCheckPaused));
  EXPECT_TRUE(logged(e, kEvCheckCompleted));
  EXPECT_FALSE(readCheckPoint(e, 0).running) << "no check point kept";
  EXPECT_EQ(e.chores.g_Sync_Start_Lba[0], 0u);
}

// A check paused by the console keeps its check point in the controller's
// store. A start takes it up on the same array; on another array found on
// those disks (another serial: the old one deleted and a new one made
// there) it starts nothing.
TEST(MaintenanceEndToEnd, ACheckPointIsTakenUpOnlyByItsOwnArray) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same array" : "another array on the disks");
    Rig rig(kRedundant[0]);
    Engine& e = rig.m.e();
    ASSERT_TRUE(StartCheckIntegrity(e, 0));
    for (unsigned i = 0; i < 20000 && rig.choreRuns() && e.chores.p_evMaintenanceEvent[0]->position < rig.share / 3; ++i)
      rig.m.h().port().advance(500);
    ASSERT_TRUE(rig.choreRuns());
    Stoppauserebuild_sync_conv(e, 0, 0);
    for (unsigned i = 0; i < 20000 && rig.choreRuns(); ++i) rig.m.h().port().advance(500);
    ASSERT_FALSE(rig.choreRuns());
    ASSERT_TRUE(logged(e, kEvCheckPaused));
    rig.m.stop();
    if (!same) {
      rig.a.serialTag = 0x52;
      for (unsigned k = 0; k < rig.shape.members; ++k) rig.m.write(k, reservedLba(kDisk), memberBlock(rig.a, k));
    }
    rig.m.start();
    Engine& again = rig.m.e();
    ASSERT_EQ(again.tables.aryDef[0].flags & kAryFunctional, kAryFunctional);
    EXPECT_EQ(logged(again, kEvCheckResumed), same);
    if (!same) {
      EXPECT_FALSE(rig.choreRuns()) << "no check started";
    }
  }
}

// The disk being rebuilt is pulled while the rebuild runs: the rebuild
// ends cleanly (its event freed, the end logged, not its completion), and
// the array goes on serving from its other members.
TEST(MaintenanceEndToEnd, ADiskPulledDuringARebuildStopsIt) {
  for (const Shape& s : {kRedundant[0], kRedundant[2]}) {
    SCOPED_TRACE(s.name);
    const unsigned target = s.members - 1;
    Rig rig(s, int(target));
    Model model(rig.capacity);
    std::mt19937 rng(s.members + 40);
    randomWrites(rig.m, model, rng, 16, rig.capacity);
    auto slot = rig.m.slot(target);
    ASSERT_TRUE(StartRebuild(rig.m.e(), 0, slot.channel, slot.device));
    Engine& e = rig.m.e();
    for (unsigned i = 0; i < 20000 && !rig.m.e().tables.blkDisk[rig.array().members[target].disk].watermark; ++i)
      rig.m.h().port().advance(300);
    ASSERT_TRUE(rig.choreRuns());
    ASSERT_GT(e.tables.blkDisk[rig.array().members[target].disk].watermark, 0u) << "under way";
    rig.m.chip().unplug(slot.channel, slot.device);
    rig.m.h().passes(3);
    EXPECT_FALSE(rig.choreRuns()) << "the rebuild's event is freed";
    EXPECT_TRUE(logged(e, kEvDiskLost));
    EXPECT_TRUE(logged(e, kEvRebuildAborted));
    EXPECT_FALSE(logged(e, kEvRebuildCompleted));
    EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
    EXPECT_FALSE(rig.array().members[target].state & kStateInService);
    randomWrites(rig.m, model, rng, 12, rig.capacity);
    readsBackEqual(rig.m, model, rig.capacity, 128);
  }
}

// An integrity check finds what was changed behind the driver's back and
// synchronises it: a flipped byte in a mirror's copy (the first copy wins)
// and in a parity block (the parity is made again from the data), while the
// host works. A check of a consistent array writes nothing.
TEST(MaintenanceEndToEnd, AnIntegrityCheckSynchronisesAnInjectedMismatch) {
  struct Case {
    Shape shape;
    bool inject;
  };
  const Case cases[] = {
      {kRedundant[0], true},  {kRedundant[1], true}, {kRedundant[2], true},
      {kRedundant[3], true},  {kRedundant[3], false},
  };
  for (const Case& c : cases) {
    const Shape& s = c.shape;
    SCOPED_TRACE(std::string(s.name) + (c.inject ? ", a byte flipped" : ", consistent"));
    Rig rig(s);
    Model model(rig.capacity);
    std::mt19937 rng(s.members * 3 + s.mode);
    fillWhole(rig, model, rng);
    rig.m.shutdown();
    // The member and sector that get a flipped byte: a mirror's copy, or the
    // parity block of row 5.
    unsigned member = s.mode == kModeMirror ? s.members / 2 : (s.mode == kModeParity ? s.members - 1 : s.members - 1 - 5 % s.members);
    ULONG sector = s.mode == kModeMirror ? rig.share / 3 : 5 * ULONG(s.block) + 2;
    if (c.inject) {
      std::vector<UCHAR> bytes = rig.m.read(member, sector, 1);
      bytes[77] ^= 0x40;
      rig.m.write(member, sector, bytes);
      if (s.mode != kModeMirror) {
        OracleRun broken = oracle(rig);
        ASSERT_EQ(broken.code, 1) << "the oracle sees the broken row";
      }
    }
    rig.m.start();
    rig.slow();
    Engine& e = rig.m.e();
    auto writesBefore = [&] {
      unsigned n = 0;
      for (unsigned k = 0; k < s.members; ++k) {
        for (const auto& cmd : rig.m.disk(k)->commands()) n += cmd.code == 0xCA || cmd.code == 0x35;
      }
      return n;
    };
    // The check alone first, with no host request: a consistent array gets no write.
    ASSERT_TRUE(StartCheckIntegrity(e, 0));
    unsigned before = writesBefore();
    for (unsigned i = 0; i < 30; ++i) rig.m.h().port().advance(300);
    unsigned repairs = writesBefore() - before;
    hostIoWhileChoreRuns(rig, model, rng);
    EXPECT_TRUE(logged(e, kEvCheckCompleted));
    if (!c.inject) {
      EXPECT_EQ(repairs, 0u) << "a consistent array: nothing written by the check";
    }
    readsBackEqual(rig.m, model, rig.capacity, 128);
    imagesConsistent(rig, model);
  }
}

void createOverOldData(Rig& rig, Model& model, UCHAR (&disks)[5]);

// An unreadable source sector: the rebuild, check or initial clear logs it,
// skips that sector alone (the rebuild marks it unreadable on its target)
// and goes on to its end; it is never aborted (and resumed onto the same
// sector).
TEST(MaintenanceEndToEnd, AnUnreadableSourceSectorIsLoggedAndSkipped) {
  struct Case {
    const char* name;
    Shape shape;
    bool check;
    bool clear = false;  // the initial clear of a new array (logged as a check)
  };
  const Case cases[] = {
      {"a mirror's rebuild", kRedundant[0], false},
      {"a rotating parity array's rebuild", kRedundant[3], false},
      {"a parity array's check", kRedundant[2], true},
      {"a new parity array's clear", {"parity on the last of five", kModeParity, 5, 16}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned target = 1, source = 0;
    Rig rig(c.shape, c.check ? -1 : int(target), !c.clear);
    Model model(rig.capacity);
    std::mt19937 rng(9);
    const ULONG bad = 1000 + 37;  // inside a stream, not at its start
    if (c.clear) {
      // The clear starts with the create, far below the sector.
      UCHAR disks[5];
      createOverOldData(rig, model, disks);
      rig.m.disk(source)->faults.mediumErrors.push_back({bad, 1});
    } else {
      fillWhole(rig, model, rng);
      rig.m.disk(source)->faults.mediumErrors.push_back({bad, 1});
    }
    std::vector<UCHAR> before = rig.m.read(target, bad, 1);
    Engine& e = rig.m.e();
    if (c.clear) {
      ASSERT_EQ(e.chores.p_evMaintenanceEvent[0]->type, kEventClear);
      ASSERT_LT(e.chores.p_evMaintenanceEvent[0]->position, bad);
    } else if (c.check) {
      ASSERT_TRUE(StartCheckIntegrity(e, 0));
    } else {
      auto slot = rig.m.slot(target);
      ASSERT_TRUE(StartRebuild(e, 0, slot.channel, slot.device));
    }
    for (unsigned i = 0; i < 600 && rig.choreRuns(); ++i) rig.m.h().port().advance(20'000);
    ASSERT_FALSE(rig.choreRuns());
    EXPECT_TRUE(logged(e, kEvUnrecoverable));
    EXPECT_TRUE(logged(e, c.check ? kEvCheckCompleted : kEvRebuildCompleted)) << "the chore went on to its end";
    EXPECT_FALSE(logged(e, c.check ? kEvCheckAborted : kEvRebuildAborted));
    auto log = loggedCodes(e, 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), kEvUnrecoverable.code), 1) << "one sector, logged once";
    auto where = loggedParameters(e, 0, kEvUnrecoverable.code);
    ASSERT_GE(where.size(), 3u);
    EXPECT_EQ(where[2], bad) << "under its own LBA";
    EXPECT_EQ(std::count(log.begin(), log.end(), kEvRebuildStartedItself.code), 0) << "never resumed onto it";
    rig.m.disk(source)->faults.mediumErrors.clear();
    rig.m.stop();
    // Every sector but the unreadable one's is as it should be on the target.
    std::vector<UCHAR> rebuilt = rig.m.read(target, 0, rig.share);
    std::vector<UCHAR> expected = c.shape.mode == kModeMirror ? rig.m.read(source, 0, rig.share) : rebuilt;
    if (c.shape.mode == kModeMirror) {
      for (ULONG x = 0; x < rig.share; ++x) {
        bool same = std::equal(rebuilt.begin() + x * 512, rebuilt.begin() + (x + 1) * 512, expected.begin() + x * 512);
        EXPECT_EQ(same, x != bad) << "sector " << x;
      }
      EXPECT_TRUE(std::equal(before.begin(), before.end(), rebuilt.begin() + bad * 512)) << "its old bytes are left";
      std::vector<UCHAR> marks = fileBytes(fs::path(rig.m.image(target)) += ".unc");
      EXPECT_EQ(std::string(marks.begin(), marks.end()), std::to_string(bad) + "\n") << "and marked unreadable";
    } else {
      // The rows are consistent everywhere but in the skipped sector's row
      // (a check leaves it as consistent as it was; a clear leaves its
      // parity unmade).
      OracleRun run = oracle(rig);
      ULONG row = bad / c.shape.block;
      const bool made = c.check && !c.clear;
      EXPECT_EQ(run.code, made ? 0 : 1) << run.output;
      if (!made) {
        EXPECT_NE(run.output.find("row " + std::to_string(row) + ":"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("row " + std::to_string(row + 1) + ":"), std::string::npos) << run.output;
      }
    }
  }
}

// Every sector but `lost` reads back as the model has it.
void readsBackEqualBut(ImageMachine& m, const Model& model, ULONG capacity, const std::vector<ULONG>& lost) {
  ULONG from = 0;
  std::vector<ULONG> ends = lost;
  ends.push_back(capacity);
  for (ULONG end : ends) {
    for (ULONG lba = from; lba < end; lba += 128) {
      USHORT count = USHORT(std::min<ULONG>(128, end - lba));
      auto r = m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
      ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count;
    }
    from = end + 1;
  }
}

// A host read of `lba` (alone, and inside a longer read) ends with a medium
// error, every time it is asked.
void readsAsAMediumError(ImageMachine& m, ULONG lba, ULONG capacity) {
  for (unsigned i = 0; i < 4; ++i) {
    ULONG first = i % 2 ? lba : (lba >= 5 ? lba - 5 : 0);
    USHORT count = USHORT(i % 2 ? 1 : std::min<ULONG>(12, capacity - first));
    auto r = m.run(0, read10(first, count), count * 512u, false);
    ASSERT_NE(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << first << "+" << count << ", time " << i;
    EXPECT_EQ(r->sense[2], 3) << "a medium error, read " << first << "+" << count;
  }
}

// A sector that no source gives is lost to the rebuild: it is marked
// unreadable on the target, so that the host's read of it ends with a
// medium error whichever half or reconstruction serves it, never with the
// bytes the target held there, also after a restart; every other sector
// reads back as written, and a lost sector the host writes reads again.
TEST(MaintenanceEndToEnd, ASectorTheRebuildCouldNotMakeFailsReadsUntilWritten) {
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    SCOPED_TRACE(s.name);
    const unsigned target = 1, source = 0;
    Rig rig(s, int(target));
    Model model(rig.capacity);
    std::mt19937 rng(23);
    fillWhole(rig, model, rng);
    const ULONG bad = 1000 + 37;
    // A source sector whose bytes are gone until it is written (a write
    // clears it, as on a disk that reassigns a sector it could not read).
    rig.m.disk(source)->image().markUnreadable(bad, 1);
    Engine& e = rig.m.e();
    auto slot = rig.m.slot(target);
    ASSERT_TRUE(StartRebuild(e, 0, slot.channel, slot.device));
    for (unsigned i = 0; i < 600 && rig.choreRuns(); ++i) rig.m.h().port().advance(20'000);
    ASSERT_FALSE(rig.choreRuns());
    EXPECT_TRUE(logged(e, kEvRebuildCompleted));
    EXPECT_EQ(rig.array().members[target].state, kMemberGood);
    // The host sectors at that member sector of the source and the target
    // (a parity block holds none).
    bool mirror = s.mode == kModeMirror;
    LayoutShape shape{s.mode, mirror ? 1u : s.members, s.block, {}};
    std::vector<ULONG> lost;
    for (ULONG x = 0; x < rig.capacity; ++x) {
      MemberSector at = locate(shape, x);
      if (at.sector == bad && (mirror || at.member == source || at.member == target)) lost.push_back(x);
    }
    ASSERT_FALSE(lost.empty());
    for (unsigned round = 0; round < 2; ++round) {
      SCOPED_TRACE(round ? "after a restart" : "after the rebuild");
      bool whole = !(rig.array().flags & kAryDegraded);
      auto readsOfBad = [&] {
        const auto& asked = rig.m.disk(target)->commands();
        return std::count_if(asked.begin(), asked.end(), [&](const sim::raid::DiskCommand& c) {
          return (c.code == 0xC8 || c.code == 0x25) && c.lba <= bad && bad < c.lba + c.count;
        });
      };
      auto before = readsOfBad();
      for (ULONG x : lost) readsAsAMediumError(rig.m, x, rig.capacity);
      if (whole) {
        EXPECT_GT(readsOfBad(), before) << "the rebuilt member served some of them";
      }
      readsBackEqualBut(rig.m, model, rig.capacity, lost);
      rig.m.stop();
      rig.m.start();
    }
    // The host writes them again: a mirror's sector alone; a parity array's
    // whole row at that sector's rows (a row with two sectors lost has
    // nothing to make a part of its parity from).
    for (ULONG x : lost) {
      ULONG row = mirror ? 1 : (s.members - 1) * ULONG(s.block);
      writeAndModel(rig.m, model, x - x % row, randomBytes(rng, row * 512));
    }
    for (unsigned i = 0; i < 4; ++i) {
      for (ULONG x : lost) {
        auto r = rig.m.run(0, read10(x, 1), 512u, false);
        ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << x << " once written";
        EXPECT_TRUE(model.holds(x, r->data)) << "read " << x << " once written";
      }
    }
    readsBackEqual(rig.m, model, rig.capacity, 128);
    // A mirror's half that fails a read its partner fails too may have been
    // taken out of service by the failure handling; the halves are compared
    // while both serve.
    if (!(rig.array().flags & kAryDegraded)) imagesConsistent(rig, model);
    else EXPECT_TRUE(mirror) << "a parity array stays whole";
  }
}

// The rig's array of five created on disks that hold data already: the
// model holds what the array reads before any write (the members' old data,
// as the layout reads it); `disks` gets the members' disk entries.
void createOverOldData(Rig& rig, Model& model, UCHAR (&disks)[5]) {
  rig.m.stop();
  fs::path out = rig.m.image(0).parent_path() / "before.bin";
  oracle(rig, {"--array", out.string()});
  model.bytes = fileBytes(out);
  ASSERT_EQ(model.bytes.size(), std::size_t(rig.capacity) * 512);
  rig.m.start();
  rig.slow();
  Engine& e = rig.m.e();
  for (unsigned k = 0; k < 5; ++k) disks[k] = bFindAssociatedBlock(e, 0, rig.m.slot(k).channel, rig.m.slot(k).device);
  UCHAR index = 0xFF;
  ASSERT_TRUE(CreateArray(e, nullptr, disks, rig.shape.mode, 5, rig.shape.block, 0, &index));
  ASSERT_EQ(index, 0);
}

// The array LBA of member sector `x` of data member `k` of a parity array
// with its parity on the last member (no rotation).
ULONG arrayLbaOf(const Rig& rig, unsigned k, ULONG x) {
  ULONG block = rig.shape.block, data = rig.shape.members - 1;
  return (x / block) * data * block + k * block + x % block;
}

// A host write that fails on member `k`'s disk (its writes there fault
// from now on): the disk is set down by the write's failure handling, the
// write itself completes on the members left.
void hostWriteTakesDown(Rig& rig, Model& model, std::mt19937& rng, unsigned k, ULONG lba, ULONG memberSector) {
  rig.m.disk(k)->faults.writeFaults.push_back({memberSector, 64});
  writeAndModel(rig.m, model, lba, randomBytes(rng, 8 * 512));
  ASSERT_TRUE(logged(rig.m.e(), kEvDiskLost)) << "the disk is set down";
}

// The initial clear ends, without counting as done: the array stays
// marked clearing, with the progress it reached (at least `reached`), and
// nothing says the clear completed.
void endsUnfinished(Rig& rig, const ULONG& progress, ULONG reached) {
  for (unsigned i = 0; i < 3000 && rig.choreRuns(); ++i) rig.m.h().port().advance(20'000);
  ASSERT_FALSE(rig.choreRuns()) << "the clear ends";
  EXPECT_EQ(rig.array().clearState, 1) << "still clearing";
  EXPECT_GE(progress, reached);
  EXPECT_LT(progress, rig.share) << "where it ended";
  EXPECT_FALSE(logged(rig.m.e(), kEvCheckCompleted));
}

// As above, a parity array of five, its initial clear left running.
struct Clearing {
  Clearing() {
    UCHAR disks[5];
    createOverOldData(rig, model, disks);
    if (!::testing::Test::HasFatalFailure() && rig.choreRuns()) progress = &editTables(rig.m.e()).blkDisk[disks[0]].clearProgress;
  }
  Rig rig{{"parity on the last of five", kModeParity, 5, 16}, -1, false};
  Model model{rig.capacity};
  ULONG* progress = nullptr;  // member 0's disk's; null when the clear does not run
};

// The initial clear of a new parity array of five members: it makes every
// row's parity from the data the members hold while the host writes, and
// never writes over data: what the host wrote during the clear reads back,
// what the disks held before is still the array's data, and every row is
// consistent at the end.
TEST(MaintenanceEndToEnd, TheInitialClearMakesTheParityAndKeepsTheData) {
  for (UCHAR mode : {kModeParity, kModeRotatingParity}) {
    SCOPED_TRACE(int(mode));
    Rig rig({"a parity array of five", mode, 5, 16}, -1, false);
    Model model(rig.capacity);
    UCHAR disks[5];
    createOverOldData(rig, model, disks);
    Engine& e = rig.m.e();
    ASSERT_TRUE(rig.choreRuns()) << "the clear runs";
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0]->type, kEventClear);
    EXPECT_EQ(rig.array().capacity, rig.capacity);
    EXPECT_TRUE(logged(e, kEvCheckStarted));
    std::mt19937 rng(mode + 100);
    hostIoWhileChoreRuns(rig, model, rng);
    EXPECT_EQ(rig.array().clearState, 0);
    EXPECT_EQ(e.tables.blkDisk[disks[0]].clearProgress, 0xFFFFFFFFu);
    readsBackEqual(rig.m, model, rig.capacity, 128);
    imagesConsistent(rig, model);
  }
}

// A restart in the middle of the initial clear: the array's blocks still
// say it is clearing, and the start takes the clear up again by itself and
// runs it to its end; every row is consistent then, and what the host wrote
// before and during both runs reads back. A further start finds nothing
// left to clear.
TEST(MaintenanceEndToEnd, AClearCutShortByARestartIsResumed) {
  Rig rig({"rotating parity of five", kModeRotatingParity, 5, 16}, -1, false);
  Model model(rig.capacity);
  UCHAR disks[5];
  createOverOldData(rig, model, disks);
  Engine& e = rig.m.e();
  ASSERT_TRUE(rig.choreRuns());
  std::mt19937 rng(77);
  randomWrites(rig.m, model, rng, 8, rig.capacity);
  ULONG& progress = editTables(e).blkDisk[disks[0]].clearProgress;
  for (unsigned i = 0; i < 20000 && progress < rig.share / 3; ++i) {
    if (i % 8 == 0) writeAndModel(rig.m, model, ULONG(rng() % (rig.capacity - 8)), randomBytes(rng, 8 * 512));
    else rig.m.h().port().advance(300);
  }
  ASSERT_TRUE(rig.choreRuns()) << "still clearing";
  ASSERT_GE(progress, rig.share / 3);
  rig.m.stop();
  EXPECT_EQ(oracle(rig).code, 1) << "rows past the progress are not consistent yet";
  rig.m.start();
  Engine& again = rig.m.e();
  // The start takes it up (it may have run to its end already, on disks
  // that answer at once while the machine starts).
  EXPECT_TRUE(logged(again, kEvCheckStarted)) << "the clear is taken up again";
  rig.slow();
  hostIoWhileChoreRuns(rig, model, rng, 0);
  EXPECT_EQ(rig.array().clearState, 0);
  readsBackEqual(rig.m, model, rig.capacity, 128);
  imagesConsistent(rig, model);
  rig.m.start();
  EXPECT_FALSE(rig.choreRuns()) << "nothing left to clear";
  EXPECT_EQ(rig.array().clearState, 0);
}

// A member pulled in the middle of the initial clear, the console's stop
// of it, or a member's disk set down by a host write's failure (the clear
// is not stopped there: its pass fails on the disk, or its next one finds
// the array degraded): the clear ends (its event freed) without counting
// as done. The array stays marked clearing, with the progress it reached,
// so that no start takes the rows past it as having their parity; nothing
// says the clear completed. Degraded, it serves from the members left
// every sector of the rows the clear made, and every sector the host
// wrote, in rows the clear had not reached too (those writes made their
// rows' parity). What a row past its progress held on the lost member
// before the array was made is gone: its parity was never made.
TEST(MaintenanceEndToEnd, AClearCutShortByAMembersLossStaysUnfinished) {
  enum class Cut { Pulled, Console, SetDown, SetDownWithWritesAhead };
  const std::pair<Cut, const char*> cuts[] = {
      {Cut::Pulled, "a member pulled"},
      {Cut::Console, "stopped by the console"},
      {Cut::SetDown, "a member set down by a host write"},
      {Cut::SetDownWithWritesAhead, "a member set down by a host write, with host writes ahead of the clear"},
  };
  for (const auto& [cut, name] : cuts) {
    SCOPED_TRACE(name);
    Clearing clearing;
    ASSERT_TRUE(clearing.progress);
    Rig& rig = clearing.rig;
    Model& model = clearing.model;
    ULONG& progress = *clearing.progress;
    Engine& e = rig.m.e();
    const bool setDown = cut == Cut::SetDown || cut == Cut::SetDownWithWritesAhead;
    std::mt19937 rng(17);
    for (unsigned i = 0; i < 20000 && progress < rig.share / 3; ++i) {
      // Whole and partial blocks, some on the member that goes.
      if (cut == Cut::SetDownWithWritesAhead && i % 8 == 0) {
        ULONG x = rig.share / 2 + ULONG(rng() % (rig.share / 2 - 64));
        writeAndModel(rig.m, model, arrayLbaOf(rig, rng() % 4, x), randomBytes(rng, (1 + rng() % 24) * 512));
      } else {
        rig.m.h().port().advance(300);
      }
    }
    ASSERT_TRUE(rig.choreRuns()) << "still clearing";
    const ULONG reached = progress;
    if (cut == Cut::Pulled) {
      auto slot = rig.m.slot(2);
      rig.m.chip().unplug(slot.channel, slot.device);
    } else if (cut == Cut::Console) {
      Stoppauserebuild_sync_conv(e, 0, 1);
    } else {
      // Member 2, in a row the clear has made.
      hostWriteTakesDown(rig, model, rng, 2, arrayLbaOf(rig, 2, reached / 4), reached / 4);
      ASSERT_FALSE(HasFatalFailure());
    }
    rig.m.h().passes(3);
    endsUnfinished(rig, progress, reached);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded),
              cut == Cut::Console ? kAryFunctional : kAryFunctional | kAryDegraded);
    if (setDown) {
      const ULONG made = progress / rig.shape.block * rig.shape.block * (rig.shape.members - 1);
      readsBackEqual(rig.m, model, made, 128);
      readsBackEqual(rig.m, model, rig.capacity, 64, true);
    }
    if (cut != Cut::Pulled) continue;
    // A start without the member finds the clear pending on a degraded
    // array, whose parity cannot be made from the data alone: it is not
    // taken up.
    rig.m.stop();
    rig.m.leaveOut(2);
    rig.m.start();
    EXPECT_TRUE(rig.array().flags & kAryDegraded);
    EXPECT_FALSE(rig.choreRuns());
    EXPECT_FALSE(logged(rig.m.e(), kEvCheckStarted)) << "no clear started";
    EXPECT_EQ(rig.array().clearState, 1);
  }
}

}  // namespace

namespace {

// The chore scan's first look over the arrays after the start read, which
// takes up the chores the disks and the store say were cut short, waits
// for the configuration writes asked for before it (a new array's, for
// one). The machine started with `meanwhile` run once the start read is
// done, while the look is still to come (it asserts so): what the console
// asks in that time; `atTheLook`, if given, run as soon as the look has
// been taken; then on until the look has been taken.
void startWithTheConsoleBeforeTheFirstLook(ImageMachine& m, const std::function<void(Engine&)>& meanwhile,
                                           const std::function<void(Engine&)>& atTheLook = {}) {
  m.onLoad = [&m, meanwhile, atTheLook] {
    Engine& e = m.e();
    for (unsigned i = 0; i < 20 && !e.adapters[0].configuration.blConfigDoneFlag; ++i) m.h().port().advance(10'000);
    ASSERT_TRUE(e.adapters[0].configuration.blConfigDoneFlag) << "the start read is done";
    meanwhile(e);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreEvaluate) << "the look over the arrays is still to come";
    if (!atTheLook) return;
    for (unsigned i = 0; i < 4000 && (e.adapters[0].chores.blChoresToDo & kChoreEvaluate); ++i) m.h().port().advance(1000);
    ASSERT_FALSE(e.adapters[0].chores.blChoresToDo & kChoreEvaluate) << "the arrays have been looked over";
    atTheLook(e);
  };
  m.start();
  m.onLoad = nullptr;
  if (::testing::Test::HasFatalFailure()) return;
  m.h().passes(2);
  ASSERT_FALSE(m.e().adapters[0].chores.blChoresToDo & kChoreEvaluate) << "the arrays have been looked over";
}

// The array's sectors as the rig's member disks hold them before an array
// is made over them (the machine stopped, read by the oracle).
void takeTheDisksData(Rig& rig, Model& model) {
  rig.m.stop();
  fs::path out = rig.m.image(0).parent_path() / "before.bin";
  oracle(rig, {"--array", out.string()});
  model.bytes = fileBytes(out);
}

// Before the first look: a parity array of five made over the machine's
// first five of its `count` disks (all their indices into `disks`), its
// initial clear stopped by the console a quarter of the way; where it
// stopped, in `stoppedAt`.
void makeTheArrayAndStopItsClear(Rig& rig, Engine& e, UCHAR* disks, unsigned count, ULONG& stoppedAt) {
  for (unsigned k = 0; k < count; ++k) disks[k] = bFindAssociatedBlock(e, 0, rig.m.slot(k).channel, rig.m.slot(k).device);
  UCHAR index = 0xFF;
  ASSERT_TRUE(CreateArray(e, nullptr, disks, kModeParity, 5, 16, 0, &index));
  ASSERT_EQ(index, 0);
  ASSERT_TRUE(rig.choreRuns()) << "the clear runs";
  // Its passes begin at the first timer pass.
  rig.slow();
  ULONG& progress = editTables(e).blkDisk[disks[0]].clearProgress;
  for (unsigned i = 0; i < 40000 && progress < rig.share / 4; ++i) rig.m.h().port().advance(100);
  ASSERT_GE(progress, rig.share / 4);
  ASSERT_LT(progress, rig.share / 2);
  Stoppauserebuild_sync_conv(e, 0, 1);
  for (unsigned i = 0; i < 2000 && rig.choreRuns(); ++i) rig.m.h().port().advance(100);
  ASSERT_FALSE(rig.choreRuns()) << "the clear ends at the console's stop";
  stoppedAt = progress;
}

// A parity array of five made over old data before that first look, its
// initial clear stopped by the console a quarter of the way: the look
// finds the clear pending on an array whose chore the console stopped, and
// leaves it (it does not start it again over the stop). The next start
// takes it up from its progress; every row is consistent at its end, and
// the data the disks held is the array's.
TEST(MaintenanceEndToEnd, AClearStoppedBeforeTheFirstLookIsLeftForTheNextStart) {
  Rig rig({"parity on the last of five", kModeParity, 5, 16}, -1, false);
  Model model(rig.capacity);
  takeTheDisksData(rig, model);
  UCHAR disks[5];
  ULONG stoppedAt = 0;
  startWithTheConsoleBeforeTheFirstLook(rig.m, [&](Engine& e) { makeTheArrayAndStopItsClear(rig, e, disks, 5, stoppedAt); });
  ASSERT_FALSE(HasFatalFailure());
  Engine& e = rig.m.e();
  EXPECT_FALSE(rig.choreRuns()) << "not started again over the console's stop";
  EXPECT_EQ(rig.array().clearState, 1) << "still clearing";
  EXPECT_EQ(e.tables.blkDisk[disks[0]].clearProgress, stoppedAt) << "where it stopped";
  EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional);
  readsBackEqual(rig.m, model, rig.capacity, 128);
  // The next start takes it up from where it stopped: the parity member is
  // written nothing below that.
  rig.m.restart();
  Engine& again = rig.m.e();
  EXPECT_TRUE(logged(again, kEvCheckStarted)) << "taken up";
  EXPECT_EQ(commandsBelow(rig, 4, {0xCA, 0x35, 0x30}, stoppedAt), 0u) << "no parity made again below its progress";
  rig.slow();
  std::mt19937 rng(91);
  hostIoWhileChoreRuns(rig, model, rng, 0);
  EXPECT_EQ(rig.array().clearState, 0);
  readsBackEqual(rig.m, model, rig.capacity, 128);
  imagesConsistent(rig, model);
}

// A parity array of five made over old data before the first look, its
// initial clear stopped by the console; an expansion onto a sixth disk
// accepted then, and stopped by the console too. The conversion's first
// turn is the timer's (its passes wait for the look), and the timer's
// second tick comes before it: that tick's chore scan takes the look with
// the conversion's chore still registered, so the look never meets a
// clear pending on a converting array without its conversion's chore.
// The conversion ends at its next turn, the array left converting with
// the clear pending: no clear starts, and every byte reads back as the
// disks held it. The next start resumes the conversion, not the clear:
// its target carries no clear, and once it has moved every sector each
// row of the six is consistent and the old sectors hold what the disks
// held.
TEST(MaintenanceEndToEnd, AClearPendingOnAnArrayConvertingBeforeTheFirstLookWaitsForTheConversion) {
  Rig rig({"parity on the last of five", kModeParity, 5, 16}, -1, false, 1);
  Model model(rig.capacity);
  takeTheDisksData(rig, model);
  UCHAR disks[6];
  ULONG stoppedAt = 0;
  auto converting = [&rig] { return (rig.array().flags & kAryConverting) != 0; };
  auto clearsStarted = [&rig] {
    std::vector<ULONG> codes = loggedCodes(rig.m.e(), 0);
    return std::count(codes.begin(), codes.end(), kEvCheckStarted.code);
  };
  startWithTheConsoleBeforeTheFirstLook(
      rig.m,
      [&](Engine& e) {
        makeTheArrayAndStopItsClear(rig, e, disks, 6, stoppedAt);
        if (HasFatalFailure()) return;
        ASSERT_EQ(StartConversion_Expansion(e, 0, kModeParity, 6, &disks[5], 0), kConversionStarted);
        Stoppauserebuild_sync_conv(e, 0, 1);
      },
      [&](Engine&) { EXPECT_TRUE(rig.choreRuns()) << "the conversion's chore is registered at the look"; });
  ASSERT_FALSE(HasFatalFailure());
  for (unsigned i = 0; i < 20 && rig.choreRuns(); ++i) rig.m.h().passes(1);
  ASSERT_FALSE(rig.choreRuns()) << "the conversion ends at the console's stop";
  Engine& e = rig.m.e();
  EXPECT_TRUE(converting());
  EXPECT_FALSE(rig.choreRuns()) << "no clear started over the converting array";
  EXPECT_EQ(clearsStarted(), 1) << "only the create's clear started";
  EXPECT_EQ(rig.array().clearState, 1) << "still clearing";
  EXPECT_EQ(e.tables.blkDisk[disks[0]].clearProgress, stoppedAt) << "where it stopped";
  unsigned pastProgress = 0;
  for (const sim::raid::DiskCommand& c : rig.m.disk(4)->commands())
    pastProgress += (c.code == 0xCA || c.code == 0x35 || c.code == 0x30) && c.lba >= stoppedAt && c.lba < rig.share;
  EXPECT_EQ(pastProgress, 0u) << "no parity made past the clear's progress";
  readsBackEqual(rig.m, model, rig.capacity, 128);
  rig.m.restart();
  ASSERT_TRUE(rig.choreRuns()) << "the conversion is resumed";
  EXPECT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0]->type, kEventConversion);
  EXPECT_EQ(clearsStarted(), 0) << "no clear taken up";
  for (unsigned i = 0; i < 2000 && converting(); ++i) rig.m.h().passes(1);
  ASSERT_FALSE(converting()) << "the conversion ends";
  EXPECT_EQ(rig.array().memberCount, 6);
  EXPECT_EQ(rig.array().clearState, 0);
  EXPECT_EQ(clearsStarted(), 0) << "no clear over the moved sectors";
  readsBackEqual(rig.m, model, rig.capacity, 128);
  const ULONG grown = rig.array().capacity;
  rig.m.stop();
  std::vector<fs::path> images;
  for (unsigned k = 0; k < 6; ++k) images.push_back(rig.m.image(k));
  fs::path after = rig.m.image(0).parent_path() / "after.bin";
  OracleRun run = parityOracle(kModeParity, 16, grown / (5 * 16), images, {"--array", after.string()});
  ASSERT_EQ(run.code, 0) << run.output;
  std::vector<UCHAR> data = fileBytes(after);
  ASSERT_GE(data.size(), std::size_t(rig.capacity) * 512);
  EXPECT_TRUE(std::equal(model.bytes.begin(), model.bytes.end(), data.begin())) << "the old sectors as the disks held them";
}

}  // namespace

namespace {

// A member's disk set down by a host write's failure while a chore of
// another member of the array runs: a check (its member is the first) of a
// parity array ends at its next pass, the array degraded, and does not
// count as completed; a rebuild of a mirrored stripe's second member goes
// on from the first member's copy's pair and completes. The array serves
// every byte either way.
TEST(MaintenanceEndToEnd, ADiskSetDownByAHostWriteUnderAChoreOfAnotherMember) {
  struct Case {
    const char* name;
    Shape shape;
    int blank;          // the member a rebuild makes, or -1 for a check
    unsigned lost;      // the member whose disk a host write takes down
    bool goesOn;
  };
  const Case cases[] = {
      {"a check of parity on the last of four", kRedundant[2], -1, 2, false},
      {"a rebuild of a mirrored stripe of four", kRedundant[1], 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.shape, c.blank);
    Model model(rig.capacity);
    std::mt19937 rng(c.lost + 29);
    if (c.blank < 0) fillWhole(rig, model, rng);
    else randomWrites(rig.m, model, rng, 16, rig.capacity);
    Engine& e = rig.m.e();
    if (c.blank < 0) {
      ASSERT_TRUE(StartCheckIntegrity(e, 0));
    } else {
      auto slot = rig.m.slot(unsigned(c.blank));
      ASSERT_TRUE(StartRebuild(e, 0, slot.channel, slot.device));
    }
    ASSERT_NE(rig.m.e().chores.p_evMaintenanceEvent[0]->member, c.lost) << "a chore of another member";
    // Where it stands: a check's position, a rebuild's watermark.
    auto at = [&] {
      const ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[0];
      return c.blank < 0 ? ev->position : e.tables.blkDisk[ev->disk].watermark;
    };
    runUntil(rig, model, rng, [&] { return rig.choreRuns() && at() >= rig.share / 3; }, false);
    ASSERT_FALSE(HasFatalFailure());
    // A block of the member, past where the chore stands.
    const ULONG x = rig.share * 3 / 4;
    const ULONG lba = c.shape.mode == kModeMirror ? (x / 16) * 32 + x % 16 : arrayLbaOf(rig, c.lost, x);
    hostWriteTakesDown(rig, model, rng, c.lost, lba, x);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(rig.array().flags & kAryDegraded);
    hostIoWhileChoreRuns(rig, model, rng, 0);
    EXPECT_EQ(logged(e, c.blank < 0 ? kEvCheckCompleted : kEvRebuildCompleted), c.goesOn);
    EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
    if (c.goesOn) {
      // Neither ended nor started again on the way.
      EXPECT_FALSE(logged(e, kEvRebuildAborted));
      EXPECT_FALSE(logged(e, kEvRebuildStartedItself));
      EXPECT_EQ(rig.array().members[c.blank].state & kStateInService, kStateInService) << "the rebuilt member serves";
    } else {
      EXPECT_TRUE(logged(e, kEvCheckAborted)) << "its end logged";
    }
    readsBackEqual(rig.m, model, rig.capacity, 128);
  }
}

}  // namespace

namespace {

// A mirror of two (array 0, disks 0 and 1) whose check the console paused
// a third of the way, its check point in the controller's store, and five
// free disks (2 to 6) on the same controller; the machine stopped.
struct PausedCheckBeside {
  PausedCheckBeside() : m(std::vector<ULONG>(7, kDisk), Rig::noSpare(), sim::raid::ChipKind::Parallel) {
    a.mode = kModeMirror;
    a.blockSize = 128;
    for (unsigned k = 0; k < 2; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    for (unsigned k = 0; k < 2; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    share = fullCapacity(a);
    m.start();
    Engine& e = m.e();
    for (unsigned k = 0; k < 2; ++k) m.disk(k)->timing.commandUs = kDiskLatencyUs;
    EXPECT_TRUE(StartCheckIntegrity(e, 0));
    for (unsigned i = 0; i < 20000 && checkRuns() && e.chores.p_evMaintenanceEvent[0]->position < share / 3; ++i)
      m.h().port().advance(500);
    EXPECT_TRUE(checkRuns());
    Stoppauserebuild_sync_conv(e, 0, 0);
    for (unsigned i = 0; i < 20000 && checkRuns(); ++i) m.h().port().advance(500);
    EXPECT_TRUE(logged(e, kEvCheckPaused));
    point = readCheckPoint(e, 0);
    EXPECT_TRUE(point.running);
    EXPECT_GE(point.position, share / 4);
    m.stop();
  }
  bool checkRuns() { return m.e().chores.p_evMaintenanceEvent[0] != nullptr; }
  ImageMachine m;
  BlockArray a;
  ULONG share = 0;
  CheckPoint point;
};

// The check the start takes up from its check point does not start when
// the controller's chore is another's: here the initial clear of a parity
// array the console made before the first look over the arrays. The check
// point stays for the next start, which takes the check up from it; a
// check the console starts meanwhile is a new one, from the beginning (not
// the one the start could not take up, resumed), and checks the whole
// array.
TEST(MaintenanceEndToEnd, ACheckTheControllerCannotTakeUpWaitsForTheNextStart) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "a check the console starts meanwhile" : "the next start");
    PausedCheckBeside rig;
    ASSERT_FALSE(HasFatalFailure());
    startWithTheConsoleBeforeTheFirstLook(rig.m, [&](Engine& e) {
      UCHAR disks[5];
      for (unsigned k = 0; k < 5; ++k)
        disks[k] = bFindAssociatedBlock(e, 0, rig.m.slot(k + 2).channel, rig.m.slot(k + 2).device);
      UCHAR index = 0xFF;
      ASSERT_TRUE(CreateArray(e, nullptr, disks, kModeParity, 5, 16, 0, &index));
      ASSERT_EQ(index, 1);
      // Slow enough to be still clearing when the arrays are looked over.
      for (unsigned k = 2; k < 7; ++k) rig.m.disk(k)->timing.commandUs = 20'000;
    });
    ASSERT_FALSE(HasFatalFailure());
    Engine& e = rig.m.e();
    ASSERT_NE(e.chores.p_evMaintenanceEvent[1], nullptr) << "the clear had the controller";
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr) << "no check";
    EXPECT_FALSE(logged(e, kEvCheckResumed));
    EXPECT_TRUE(readCheckPoint(e, 0).running) << "its check point kept";
    for (unsigned k = 2; k < 7; ++k) rig.m.disk(k)->timing.commandUs = 0;
    for (unsigned i = 0; i < 200 && e.chores.p_evMaintenanceEvent[1]; ++i) rig.m.h().passes(1);
    ASSERT_EQ(e.chores.p_evMaintenanceEvent[1], nullptr) << "the clear ends";
    ASSERT_EQ(e.tables.aryDef[1].clearState, 0);
    if (!console) {
      rig.m.restart();
      auto resumed = loggedParameters(rig.m.e(), 0, kEvCheckResumed.code);
      ASSERT_GE(resumed.size(), 2u) << "taken up by the next start";
      EXPECT_LE(resumed[1], rig.point.position * 100 / rig.share) << "from its check point";
      EXPECT_GE(resumed[1] + 1, rig.point.position * 100 / rig.share);
      EXPECT_EQ(commandsBelow(*rig.m.disk(0), {0xC8, 0x25}, rig.point.position), 0u) << "nothing below it compared again";
      continue;
    }
    ASSERT_TRUE(StartCheckIntegrity(e, 0));
    EXPECT_TRUE(logged(e, kEvCheckStarted));
    EXPECT_FALSE(logged(e, kEvCheckResumed)) << "a new check, not the old one resumed";
    ASSERT_TRUE(rig.checkRuns());
    EXPECT_EQ(e.chores.p_evMaintenanceEvent[0]->position, 0u) << "from the beginning";
    for (unsigned i = 0; i < 200 && rig.checkRuns(); ++i) rig.m.h().passes(1);
    ASSERT_FALSE(rig.checkRuns());
    EXPECT_TRUE(logged(e, kEvCheckCompleted));
    EXPECT_GT(commandsBelow(*rig.m.disk(0), {0xC8, 0x25}, rig.point.position), 0u) << "compared below the old point";
  }
}

}  // namespace
