// Conversions and expansions end to end: SCSI requests through the port
// driver, the engine, the driver's controller layer and the simulated chip
// onto image-file disks, with the host writing and reading while the chore
// moves the array. Afterwards every sector reads back as written, the
// member images hold the new layout as the layouts' formulas place it (the
// parity oracle's reading for parity targets, the layout oracle's for the
// others), and a restart finds the new array on the disks. A restart in
// the middle resumes from the controller's non-volatile store; without it
// the array stays offline; a span is refused.
#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/tests/array_io.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/machine/temp_machine.h"
#include "sim/raid/controller.h"

using namespace kalvport;
using namespace kalvport::testing;
namespace fs = std::filesystem;

namespace {

constexpr ULONG kDisk = 1008 * 4;  // 4 cylinders of 16 heads, 63 sectors

struct Case {
  const char* name;
  UCHAR from;
  unsigned members;
  UCHAR to;
  unsigned count;
  USHORT block;
};

unsigned dataOf(UCHAR mode, unsigned members) {
  return mode == kModeMirror ? members / 2 : isParityMode(mode) ? members - 1 : members;
}

// The source array on the first `members` of `disks` blank images, the
// driver started.
struct ConversionRig {
  ConversionRig(const Case& c, unsigned disks)
      : c(c), m(std::vector<ULONG>(disks, kDisk), {}, disks > 4 ? sim::raid::ChipKind::Parallel : sim::raid::ChipKind::Sata) {
    a.mode = c.from;
    a.blockSize = c.from == kModeMirror ? 128 : c.block;
    for (unsigned k = 0; k < c.members; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    for (unsigned k = 0; k < c.members; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    capacity = fullCapacity(a);
    m.start();
  }
  UCHAR disk(unsigned k) { return bFindAssociatedBlock(m.e(), 0, m.slot(k).channel, m.slot(k).device); }
  ULONG start() {
    std::vector<UCHAR> added;
    for (unsigned k = c.members; k < c.count; ++k) added.push_back(disk(k));
    return StartConversion_Expansion(m.e(), 0, c.to, UCHAR(c.count), added.data(), 0);
  }
  bool converting() { return m.e().tables.aryDef[0].flags & kAryConverting; }
  // Disks slow enough that passes are caught under way.
  void slowDisks() {
    for (unsigned p = 0; p < c.count; ++p) m.disk(p)->timing.commandUs = 300;
  }
  ULONG watermark() { return m.e().tables.aryDef1[0].watermark; }

  Case c;
  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0;
};

// A round of host work during the chore: writes and reads submitted
// together, the reads checked against the model as it stood.
void hostRound(ConversionRig& rig, Model& model, std::mt19937& rng) {
  std::vector<Io> ios;
  for (unsigned i = 0; i < 6; ++i) {
    USHORT count = USHORT(1 + rng() % 40);
    ULONG lba = ULONG(rng() % (rig.capacity - count));
    // Near the watermark, where the two layouts meet.
    if (i % 3 == 0 && rig.converting()) {
      ULONG w = std::min<ULONG>(rig.watermark(), rig.capacity - count);
      lba = w > 20 ? w - 20 + rng() % 40 : rng() % 40;
      lba = std::min<ULONG>(lba, rig.capacity - count);
    }
    bool overlaps = false;
    for (const Io& o : ios) overlaps = overlaps || (lba < o.lba + o.count && o.lba < lba + count);
    if (overlaps) continue;  // requests of one round never overlap: their order is not the model's
    Io io{lba, count, i % 2 == 0, {}, nullptr};
    if (io.write) io.data = randomBytes(rng, count * 512u);
    ios.push_back(std::move(io));
  }
  for (Io& io : ios) io.request = submit(rig.m, io);
  ASSERT_TRUE(rig.m.h().port().runUntilComplete(60'000'000));
  for (Io& io : ios) {
    ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS) << (io.write ? "write " : "read ") << io.lba;
    if (io.write) model.put(io.lba, io.data);
    else ASSERT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba << "+" << io.count << " during the chore";
  }
}

// Host work until the conversion has ended (or `until` says stop): rounds
// close together, then one every timer pass (a pass that met a busy
// resource waits for its event's turn).
void runWithHostWork(ConversionRig& rig, Model& model, std::mt19937& rng, std::function<bool()> until = {}) {
  for (unsigned round = 0; rig.converting() && round < 1200; ++round) {
    if (until && until()) return;
    hostRound(rig, model, rng);
    if (::testing::Test::HasFatalFailure()) return;
    if (round < 400) rig.m.h().port().advance(2000);
    else rig.m.h().passes(1);
  }
  ASSERT_FALSE(rig.converting()) << "the conversion never ended: at " << rig.watermark();
}

void fill(ConversionRig& rig, Model& model, std::mt19937& rng) {
  for (ULONG lba = 0; lba < rig.capacity; lba += 128)
    writeAndModel(rig.m, model, lba, randomBytes(rng, std::min<ULONG>(128, rig.capacity - lba) * 512));
}

// The images, read by the independent oracles in the target's layout, hold
// the model below the old capacity; a parity target's every row is
// consistent and its new sectors are zeros.
void imagesHoldTheModel(ConversionRig& rig, const Model& model, ULONG newCapacity) {
  const Case& c = rig.c;
  USHORT block = rig.m.e().tables.aryDef[0].blockSize;
  if (isParityMode(c.to)) {
    fs::path out = rig.m.image(0).parent_path() / "array.bin";
    // Whole rows: a last row the members' share cuts short is not the oracle's.
    ULONG rows = newCapacity / ((c.count - 1) * ULONG(block));
    newCapacity = rows * (c.count - 1) * ULONG(block);
    std::vector<fs::path> images;
    for (unsigned k = 0; k < c.count; ++k) images.push_back(rig.m.image(k));
    OracleRun run = parityOracle(c.to, block, rows, images, {"--array", out.string()});
    ASSERT_EQ(run.code, 0) << run.output;
    std::vector<UCHAR> data = fileBytes(out);
    ASSERT_EQ(data.size(), std::size_t(newCapacity) * 512);
    for (ULONG x = 0; x < newCapacity; ++x) {
      const UCHAR* got = data.data() + std::size_t(x) * 512;
      if (x < rig.capacity)
        ASSERT_TRUE(std::equal(got, got + 512, model.bytes.begin() + std::size_t(x) * 512)) << "array sector " << x;
      else
        ASSERT_TRUE(std::all_of(got, got + 512, [](UCHAR b) { return b == 0; })) << "new sector " << x;
    }
    return;
  }
  LayoutShape shape{c.to, dataOf(c.to, c.count), block, {}};
  for (ULONG x = 0; x < rig.capacity; x += 7) {
    MemberSector at = locate(shape, x);
    std::vector<UCHAR> got = rig.m.read(at.member, at.sector, 1);
    ASSERT_TRUE(model.holds(x, got)) << "array sector " << x << " on member " << at.member;
    if (c.to == kModeMirror) {
      std::vector<UCHAR> copy = rig.m.read(at.member + shape.width, at.sector, 1);
      ASSERT_EQ(copy, got) << "the copy of array sector " << x;
    }
  }
}

void readsBackEqualBelow(ImageMachine& m, const Model& model, ULONG capacity) {
  for (ULONG lba = 0; lba < capacity; lba += 128) {
    USHORT count = USHORT(std::min<ULONG>(128, capacity - lba));
    auto r = m.run(0, read10(lba, count), count * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
    ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count;
  }
}

ULONG readCapacity(ImageMachine& m) {
  auto r = m.run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false);
  if (r->srb.SrbStatus != SRB_STATUS_SUCCESS) return 0;
  return (ULONG(r->data[0]) << 24 | ULONG(r->data[1]) << 16 | ULONG(r->data[2]) << 8 | r->data[3]) + 1;
}

// The conversion, let go on with the host at work, ends; the array reads
// back as written and the images hold the new layout.
void convertsToItsEnd(ConversionRig& rig, Model& model, std::mt19937& rng) {
  runWithHostWork(rig, model, rng);
  if (::testing::Test::HasFatalFailure()) return;
  Engine& e = rig.m.e();
  EXPECT_EQ(e.tables.aryDef[0].mode, rig.c.to);
  ULONG target = e.tables.aryDef[0].capacity;
  rig.m.h().passes(2);
  readsBackEqualBelow(rig.m, model, rig.capacity);
  imagesHoldTheModel(rig, model, target);
}

const Case kCases[] = {
    {"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16},
    {"a stripe of two to rotating parity of three", kModeStripe, 2, kModeRotatingParity, 3, 8},
    {"rotating parity of three to four", kModeRotatingParity, 3, kModeRotatingParity, 4, 16},
    {"parity of three to a stripe of four", kModeParity, 3, kModeStripe, 4, 8},
    {"a mirror to rotating parity of three", kModeMirror, 2, kModeRotatingParity, 3, 128},
    {"a mirror to a mirrored stripe of four", kModeMirror, 2, kModeMirror, 4, 128},
    {"parity of three to a stripe of the same three", kModeParity, 3, kModeStripe, 3, 16},
    // Wide enough that a host write of a block would read-modify-write;
    // during the conversion it writes by reconstruction instead.
    {"rotating parity of five to six", kModeRotatingParity, 5, kModeRotatingParity, 6, 16},
};

TEST(ConversionEndToEnd, EveryByteSurvivesWithTheHostAtWork) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionRig rig(c, c.count);
    ASSERT_EQ(rig.m.e().tables.aryDef[0].flags & kAryFunctional, kAryFunctional);
    Model model(rig.capacity);
    std::mt19937 rng(c.count * 100 + c.to + c.block);
    fill(rig, model, rng);
    std::strcpy(editTables(rig.m.e()).aryDef[0].name, "Projects");
    rig.slowDisks();
    ASSERT_EQ(rig.start(), kConversionStarted);
    ULONG target = rig.m.e().tables.aryDef1[0].capacity;
    runWithHostWork(rig, model, rng);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0], nullptr) << "the chore's event is given back";
    EXPECT_EQ(rig.m.e().tables.aryDef[0].mode, c.to);
    EXPECT_EQ(rig.m.e().tables.aryDef[0].capacity, target);
    EXPECT_EQ(readCapacity(rig.m), target);
    rig.m.h().passes(2);  // the configuration write records the new layout
    readsBackEqualBelow(rig.m, model, rig.capacity);
    imagesHoldTheModel(rig, model, target);
    rig.m.restart();
    EXPECT_EQ(rig.m.e().tables.aryDef[0].mode, c.to) << "flags " << int(rig.m.e().tables.aryDef[0].flags) << " cap " << rig.m.e().tables.aryDef[0].capacity;
    EXPECT_STREQ(rig.m.e().tables.aryDef[0].name, "Projects") << "the array keeps its name through the change-over and a restart";
    EXPECT_EQ(readCapacity(rig.m), target);
    readsBackEqualBelow(rig.m, model, rig.capacity);
  }
}

// A conversion pass that finds too few disk tasks free for its read stage
// or its write stage, or no data buffer for its list (the pools are shared
// with every request of the adapter), waits for its event's next turn with nothing moved; once tasks are
// free again the conversion goes on to its end and loses nothing.
TEST(ConversionEndToEnd, APassShortOfTasksOrBuffersWaitsAndMovesNothing) {
  const Case c{"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16};
  struct Short {
    const char* name;
    unsigned pool;
    unsigned left;
    bool fromARead;  // taken while a read stage runs
  };
  const Short cases[] = {
      {"no disk task", kQueueTasks, 0, false},
      {"two disk tasks: the reads but not the writes", kQueueTasks, 2, false},
      {"no data buffer for the store's record after a write stage", kQueueData, 0, false},
      {"no data buffer for the store's record after a read stage", kQueueData, 0, true},
  };
  for (const Short& s : cases) {
    SCOPED_TRACE(s.name);
    const unsigned left = s.left;
    ConversionRig rig(c, c.count);
    Model model(rig.capacity);
    std::mt19937 rng(41 + left);
    fill(rig, model, rng);
    Engine& e = rig.m.e();
    rig.slowDisks();
    ASSERT_EQ(rig.start(), kConversionStarted);
    for (unsigned i = 0; i < 20000 && rig.watermark() == 0; ++i) rig.m.h().port().advance(1000);
    ASSERT_GT(rig.watermark(), 0u) << "under way";
    // The pool's elements as they come free, until the passes have none.
    std::vector<std::unique_ptr<PoolTaken>> taken;
    if (s.fromARead) {
      ENGINE_EVENT* ev = liveMaintenanceEvent(e, 0);
      for (unsigned i = 0; i < 20000 && ev && ev->working[5]; ++i) rig.m.h().port().advance(50);  // no write pending
      ASSERT_TRUE(ev && !ev->working[5]);
    }
    for (unsigned i = 0; i < 40; ++i) {
      taken.push_back(std::make_unique<PoolTaken>(e, s.pool, left));
      rig.m.h().port().advance(5000);
    }
    const ULONG waiting = rig.watermark();
    rig.m.h().passes(4);
    EXPECT_TRUE(rig.converting());
    EXPECT_NE(liveMaintenanceEvent(e, 0), nullptr) << "the chore waits: it has not stopped";
    EXPECT_EQ(rig.watermark(), waiting) << "nothing moved";
    EXPECT_EQ(queueLength(e, s.pool, 0), left) << "a pass that waits holds none";
    for (auto& t : taken) t->give();
    convertsToItsEnd(rig, model, rng);
  }
}

// A conversion whose first pass finds no work element free for its request,
// or no disk task for its read stage (the pools are shared with every
// request of the adapter, and the smallest pools hold 4 work elements for
// 16 request slots), waits at the event's turns without stopping, holds no
// list, and moves nothing; once the pool has elements again it goes on to
// its end and loses nothing. The pool is taken once the start's
// configuration write is done and before the first pass has run.
TEST(ConversionEndToEnd, AFirstPassShortOfAWorkElementOrOfTasksForItsReadWaits) {
  const Case c{"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16};
  struct Short {
    const char* name;
    unsigned pool;
  };
  const Short cases[] = {
      {"no work element", kQueueWork},
      {"no disk task for the read stage", kQueueTasks},
  };
  for (const Short& s : cases) {
    SCOPED_TRACE(s.name);
    ConversionRig rig(c, c.count);
    Model model(rig.capacity);
    std::mt19937 rng(53 + s.pool);
    fill(rig, model, rng);
    Engine& e = rig.m.e();
    ASSERT_EQ(rig.start(), kConversionStarted);
    ENGINE_EVENT* ev = liveMaintenanceEvent(e, 0);
    ASSERT_NE(ev, nullptr);
    auto configWritePending = [&] {
      return (e.tables.aryDef[0].flags & kAryChanged) || (e.adapters[0].chores.blChoresToDo & (kChoreWrite | kChoreWriting));
    };
    for (unsigned i = 0; i < 400000 && configWritePending() && !ev->request; ++i) rig.m.h().port().advance(50);
    ASSERT_FALSE(configWritePending());
    ASSERT_EQ(ev->request, nullptr) << "the first pass has not run yet";
    PoolTaken taken(e, s.pool, 0);
    const unsigned lists = queueLength(e, kQueueData, 0);
    rig.m.h().passes(12);
    EXPECT_TRUE(rig.converting());
    EXPECT_EQ(liveMaintenanceEvent(e, 0), ev) << "the chore waits: it has not stopped";
    EXPECT_EQ(rig.watermark(), 0u) << "nothing moved";
    EXPECT_EQ(queueLength(e, s.pool, 0), 0u);
    EXPECT_EQ(queueLength(e, kQueueData, 0), lists) << "a pass that waits holds no list";
    taken.give();
    convertsToItsEnd(rig, model, rng);
  }
}

// A source sector that cannot be read (a medium error on a member of a
// stripe, which has no other copy): the pass over it fails, and the
// conversion stops where it stands rather than move a window it could not
// read. The array stays in its two layouts, and every other sector reads
// back as written, those the conversion moved and those it had still to
// move.
TEST(ConversionEndToEnd, AWindowThatCannotBeReadStopsTheConversionAndLosesNothingElse) {
  const Case c{"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16};
  ConversionRig rig(c, c.count);
  Model model(rig.capacity);
  std::mt19937 rng(61);
  fill(rig, model, rng);
  const ULONG bad = rig.capacity / 2 + 5;
  MemberSector at = locate(LayoutShape{c.from, c.members, c.block, {}}, bad);
  rig.m.disk(at.member)->faults.mediumErrors.push_back({at.sector, 1});
  Engine& e = rig.m.e();
  ASSERT_EQ(rig.start(), kConversionStarted);
  for (unsigned i = 0; i < 2000 && liveMaintenanceEvent(e, 0); ++i) rig.m.h().passes(1);
  EXPECT_EQ(liveMaintenanceEvent(e, 0), nullptr) << "the conversion has stopped";
  EXPECT_TRUE(rig.converting()) << "in its two layouts";
  EXPECT_EQ(e.tables.aryDef[0].mode, c.from);
  EXPECT_GT(rig.watermark(), 0u) << "the windows before the bad one moved";
  EXPECT_LE(rig.watermark(), bad) << "no window past the sector it could not read";
  for (auto [from, to] : {std::pair<ULONG, ULONG>{0, bad}, {bad + 1, rig.capacity}}) {
    for (ULONG lba = from; lba < to; lba += 128) {
      USHORT count = USHORT(std::min<ULONG>(128, to - lba));
      auto r = rig.m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
      ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count;
    }
  }
}

// The store's record of array 0 as the chip holds it: its state byte.
UCHAR storedState(ImageMachine& m) { return m.chip().nonVolatileStore().contents()[16 + 144]; }

TEST(ConversionEndToEnd, ARestartInTheMiddleResumesFromTheStore) {
  const Case cases[] = {
      {"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16},
      {"a stripe of two to rotating parity of three", kModeStripe, 2, kModeRotatingParity, 3, 8},
      {"rotating parity of three to four", kModeRotatingParity, 3, kModeRotatingParity, 4, 16},
      {"a mirror to a mirrored stripe of four", kModeMirror, 2, kModeMirror, 4, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionRig rig(c, c.count);
    Model model(rig.capacity);
    std::mt19937 rng(7 + c.to);
    fill(rig, model, rng);
    std::strcpy(editTables(rig.m.e()).aryDef[0].name, "Projects");
    rig.slowDisks();
    ASSERT_EQ(rig.start(), kConversionStarted);
    ULONG target = rig.m.e().tables.aryDef1[0].capacity;
    // Two restarts at different depths, with passes in flight.
    for (ULONG fraction : {4u, 2u}) {
      runWithHostWork(rig, model, rng, [&] { return rig.watermark() > rig.capacity / fraction; });
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(rig.converting());
      EXPECT_EQ(storedState(rig.m), 1) << "a converting record";
      rig.slowDisks();
      rig.m.h().port().pump();
      rig.m.restart();
      ASSERT_TRUE(rig.converting()) << "the start read finds it converting";
      ASSERT_NE(liveMaintenanceEvent(rig.m.e(), 0), nullptr) << "and its chore runs again";
      rig.slowDisks();
    }
    runWithHostWork(rig, model, rng);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(readCapacity(rig.m), target);
    EXPECT_STREQ(rig.m.e().tables.aryDef[0].name, "Projects") << "the target resumed from the store keeps the name";
    rig.m.h().passes(2);
    readsBackEqualBelow(rig.m, model, rig.capacity);
    imagesHoldTheModel(rig, model, target);
  }
}

// The source filled, its conversion started and run with host work past
// 1/`part` of the array.
void convertPast(ConversionRig& rig, Model& model, std::mt19937& rng, ULONG part) {
  fill(rig, model, rng);
  rig.slowDisks();
  ASSERT_EQ(rig.start(), kConversionStarted);
  runWithHostWork(rig, model, rng, [&] { return rig.watermark() > rig.capacity / part; });
}

// Every read of the array, in pieces of 64 sectors, either ends with the
// sectors as written or fails: never other bytes reported good. Returns
// how many failed.
unsigned readsRightOrFail(ImageMachine& m, const Model& model, ULONG capacity) {
  unsigned failed = 0;
  for (ULONG lba = 0; lba < capacity; lba += 64) {
    USHORT count = USHORT(std::min<ULONG>(64, capacity - lba));
    auto r = m.run(0, read10(lba, count), count * 512u, false);
    if (r->srb.SrbStatus != SRB_STATUS_SUCCESS) {
      ++failed;
      continue;
    }
    EXPECT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count << " good with other bytes";
  }
  return failed;
}

// A disk of the conversion lost in the middle, pulled or taken out of
// service for a write that failed on it (a host write to the sectors
// already moved), while a pass runs or while the conversion is paused (it
// is then asked to go on): the conversion stops where it stands, and the array in
// its two layouts is served from the members left. A redundant source and
// target lose nothing; a target without redundancy (a stripe) fails its
// reads rather than answer with other bytes. Then the machine starts again
// with the disk gone: the conversion is not resumed (its target cannot be
// placed whole, or its source is not taken without the member), and the
// array is served right or not at all.
TEST(ConversionEndToEnd, AMemberLostInTheMiddleStopsTheConversionAndLosesNothing) {
  enum class Loss { Pulled, WriteFails, WriteFailsWhilePaused };
  struct Lost {
    const char* name;
    Case c;
    unsigned disk;
    Loss how;
    bool redundant;  // both layouts can spare the disk
  };
  const Lost losses[] = {
      {"rotating parity of three to four, a source member pulled", {"", kModeRotatingParity, 3, kModeRotatingParity, 4, 16}, 1, Loss::Pulled, true},
      {"rotating parity of three to four, the added disk pulled", {"", kModeRotatingParity, 3, kModeRotatingParity, 4, 16}, 3, Loss::Pulled, true},
      {"a mirror to rotating parity of three, the copy pulled", {"", kModeMirror, 2, kModeRotatingParity, 3, 128}, 1, Loss::Pulled, true},
      {"a stripe of two to three, a source member pulled", {"", kModeStripe, 2, kModeStripe, 3, 16}, 0, Loss::Pulled, false},
      {"rotating parity of three to four, a source member's write fails", {"", kModeRotatingParity, 3, kModeRotatingParity, 4, 16}, 1, Loss::WriteFails, true},
      {"a mirror to rotating parity of three, the added disk's write fails", {"", kModeMirror, 2, kModeRotatingParity, 3, 128}, 2, Loss::WriteFails, true},
      {"rotating parity of three to four, the added disk's write fails while paused", {"", kModeRotatingParity, 3, kModeRotatingParity, 4, 16}, 3, Loss::WriteFailsWhilePaused, true},
  };
  for (const Lost& l : losses) {
    SCOPED_TRACE(l.name);
    ConversionRig rig(l.c, l.c.count);
    Model model(rig.capacity);
    std::mt19937 rng(97 + l.disk + l.c.to);
    convertPast(rig, model, rng, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(rig.converting());
    Engine& e = rig.m.e();
    if (l.how == Loss::WriteFailsWhilePaused) {
      Stoppauserebuild_sync_conv(e, 0, 0);
      rig.m.h().passes(2);
      ASSERT_EQ(liveMaintenanceEvent(e, 0), nullptr) << "paused";
    }
    const ULONG at = rig.watermark();
    if (l.how == Loss::Pulled) {
      rig.m.chip().unplug(rig.m.slot(l.disk).channel, rig.m.slot(l.disk).device);
    } else {
      // The first rows of the target, every member's share of them.
      rig.m.disk(l.disk)->faults.writeFaults.push_back({0, 200});
      writeAndModel(rig.m, model, 0, randomBytes(rng, 128 * 512));
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_FALSE(diskInService(e, rig.disk(l.disk))) << "the disk is taken out";
      if (l.how == Loss::WriteFailsWhilePaused) {
        ASSERT_TRUE(ReStartConvsionExpansion(e, 0));
      }
    }
    for (unsigned i = 0; i < 2000 && liveMaintenanceEvent(e, 0); ++i) rig.m.h().passes(1);
    EXPECT_EQ(liveMaintenanceEvent(e, 0), nullptr) << "the conversion has stopped";
    EXPECT_TRUE(rig.converting()) << "in its two layouts";
    EXPECT_LE(rig.watermark(), at + ULONG(rig.capacity) / 4) << "it stopped near where it stood";
    if (l.how == Loss::WriteFailsWhilePaused) {
      EXPECT_EQ(rig.watermark(), at) << "at its first pass";
    }
    unsigned failed = readsRightOrFail(rig.m, model, rig.capacity);
    ASSERT_FALSE(HasFailure());
    if (l.redundant) {
      EXPECT_EQ(failed, 0u) << "both layouts spare the disk";
      randomWrites(rig.m, model, rng, 12, rig.capacity);
      readsBackEqualBelow(rig.m, model, rig.capacity);
    } else {
      EXPECT_GT(failed, 0u) << "a stripe cannot spare a member";
    }
    ASSERT_FALSE(HasFailure());
    rig.m.leaveOut(l.disk);
    rig.m.restart();
    for (unsigned i = 0; i < 2000 && liveMaintenanceEvent(rig.m.e(), 0); ++i) rig.m.h().passes(1);
    readsRightOrFail(rig.m, model, rig.capacity);
  }
}

// A conversion stopped by a member pulled in the middle leaves the array in
// its two layouts, degraded: the disk put back (with the hot spare on) is
// given a fresh identity but no rebuild, which would write one layout's
// member over sectors the other still reads. Every read stays right.
TEST(ConversionEndToEnd, ADiskPutBackIntoAStoppedConversionStartsNoRebuild) {
  const Case c{"a mirror to rotating parity of three", kModeMirror, 2, kModeRotatingParity, 3, 128};
  ConversionRig rig(c, c.count);
  Model model(rig.capacity);
  std::mt19937 rng(29);
  convertPast(rig, model, rng, 2);
  ASSERT_FALSE(HasFatalFailure());
  Engine& e = rig.m.e();
  rig.m.chip().unplug(1);
  for (unsigned i = 0; i < 2000 && liveMaintenanceEvent(e, 0); ++i) rig.m.h().passes(1);
  ASSERT_EQ(liveMaintenanceEvent(e, 0), nullptr) << "the conversion has stopped";
  ASSERT_TRUE(rig.converting());
  rig.m.chip().plug(1);
  for (unsigned i = 0; i < 20; ++i) {
    rig.m.h().passes(1);
    EXPECT_EQ(liveMaintenanceEvent(e, 0), nullptr) << "no chore on the converting array";
  }
  EXPECT_TRUE(rig.converting());
  EXPECT_EQ(readsRightOrFail(rig.m, model, rig.capacity), 0u);
}

// The conversion ended and the machine cut off before the disks recorded
// the new layout (the store holds it finished), then started with one of
// the array's disks gone. With a source that can spare it, the new
// definition is taken on the members found, the missing one kept without
// its disk: a target that can spare it too serves every sector as written,
// degraded; a stripe cannot, and fails its reads rather than answer with
// other bytes. A source the start read does not take with a member missing
// (a stripe; rotating parity, which only the first evaluation takes
// degraded) keeps the array offline, whatever the target could do: its
// conversion is not resumed.
TEST(ConversionEndToEnd, AFinishedConversionFoundWithAMemberGoneIsServedRightOrNotAtAll) {
  enum class Then { ServedDegraded, NewLayoutFails, Offline };
  struct Gone {
    const char* name;
    Case c;
    unsigned disk;
    Then then;
  };
  const Gone gones[] = {
      {"a mirror to rotating parity of three, the copy", {"", kModeMirror, 2, kModeRotatingParity, 3, 128}, 1, Then::ServedDegraded},
      {"a stripe of two to rotating parity of three, the added disk", {"", kModeStripe, 2, kModeRotatingParity, 3, 8}, 2, Then::ServedDegraded},
      {"parity of three to a stripe of four, a source member", {"", kModeParity, 3, kModeStripe, 4, 8}, 1, Then::NewLayoutFails},
      {"a mirror to a stripe of four, an added disk", {"", kModeMirror, 2, kModeStripe, 4, 128}, 3, Then::NewLayoutFails},
      {"a stripe of two to rotating parity of three, a source member", {"", kModeStripe, 2, kModeRotatingParity, 3, 8}, 0, Then::Offline},
      {"rotating parity of three to four, a source member", {"", kModeRotatingParity, 3, kModeRotatingParity, 4, 16}, 1, Then::Offline},
  };
  for (const Gone& g : gones) {
    SCOPED_TRACE(g.name);
    ConversionRig rig(g.c, g.c.count);
    Model model(rig.capacity);
    std::mt19937 rng(131 + g.disk + g.c.to);
    fill(rig, model, rng);
    ASSERT_EQ(rig.start(), kConversionStarted);
    for (unsigned i = 0; i < 200000 && rig.converting(); ++i) rig.m.h().port().advance(500);
    ASSERT_FALSE(rig.converting());
    rig.m.stop();
    ASSERT_TRUE(blockOn(rig.m, 0).flags & kAryConverting) << "cut off before the disks record the new layout";
    rig.m.leaveOut(g.disk);
    rig.m.start();
    rig.m.h().passes(2);
    const ARY_DEF& d = rig.m.e().tables.aryDef[0];
    unsigned failed = readsRightOrFail(rig.m, model, rig.capacity);
    if (g.then == Then::Offline) {
      EXPECT_EQ(d.flags & (kAryAccessible | kAryReady), 0) << "offline";
      EXPECT_GT(failed, 0u);
      continue;
    }
    EXPECT_EQ(d.mode, g.c.to);
    EXPECT_EQ(d.memberCount, g.c.count);
    EXPECT_EQ(d.flags & kAryConverting, 0);
    EXPECT_EQ(d.members[g.disk].disk, kNoDisk) << "the missing member has no disk";
    if (g.then == Then::ServedDegraded) {
      EXPECT_EQ(d.flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
      EXPECT_EQ(failed, 0u);
    } else {
      EXPECT_GT(failed, 0u) << "a stripe cannot spare a member";
    }
  }
}

// Every member of the array is a disk of it, none of them free.
void membersHeld(ConversionRig& rig, unsigned members) {
  Engine& e = rig.m.e();
  for (unsigned k = 0; k < members; ++k) {
    UCHAR disk = rig.disk(k);
    ASSERT_LT(disk, kNoDisk) << "disk " << k;
    EXPECT_EQ(bFindAssociatedArray(e, disk), 0) << "disk " << k << " is the array's";
    EXPECT_FALSE(GetDiskStatus(e, disk, nullptr, nullptr) & kDiskFree) << "disk " << k << " is offered as free";
  }
}

// The machine stopped while a conversion runs: cut off (a power loss, a
// process killed) or after an orderly shutdown (SRB_FUNCTION_SHUTDOWN, as
// the system sends before it powers off), before the disks were told, before
// the first pass, in the middle, or at the change-over before the disks
// record the new layout. Cut off before the disks knew, the array is as it
// was; otherwise the next start resumes or completes the conversion. Every
// byte reads back as written, the images hold the new layout, and every
// later start finds the array whole on all its disks, none of them free.
TEST(ConversionEndToEnd, AStopAtAnyMomentLosesNothing) {
  enum class When { AtOnce, DisksTold, Middle, ChangedOver };
  struct Moment {
    const char* name;
    When when;
    bool orderly;
    bool diskOut = false;  // a disk that is no member, scanned before them, out at the next start
  };
  const Moment moments[] = {
      {"cut off at once", When::AtOnce, false},
      {"cut off once the disks say it converts", When::DisksTold, false},
      {"cut off in the middle", When::Middle, false},
      {"shut down in the middle", When::Middle, true},
      {"cut off at the change-over", When::ChangedOver, false},
      {"shut down at the change-over", When::ChangedOver, true},
      {"cut off at the change-over, another disk out at the next start", When::ChangedOver, false, true},
  };
  const Case cases[] = {
      {"a mirror to a stripe of four", kModeMirror, 2, kModeStripe, 4, 128},
      {"a stripe of two to rotating parity of three", kModeStripe, 2, kModeRotatingParity, 3, 8},
  };
  for (const Case& c : cases) {
    for (const Moment& at : moments) {
      SCOPED_TRACE(std::string(c.name) + ", " + at.name);
      // Five disks sit on a parallel chip, the fifth on channel 0's second
      // device: its disk entry comes before those of the other members.
      ConversionRig rig(c, at.diskOut ? 5 : c.count);
      Model model(rig.capacity);
      std::mt19937 rng(41 + c.count + unsigned(at.when));
      fill(rig, model, rng);
      std::strcpy(editTables(rig.m.e()).aryDef[0].name, "Projects");
      rig.slowDisks();
      ASSERT_EQ(rig.start(), kConversionStarted);
      const ULONG target = rig.m.e().tables.aryDef1[0].capacity;
      Engine& e = rig.m.e();
      switch (at.when) {
        case When::AtOnce:
          break;
        case When::DisksTold:
          for (unsigned i = 0; i < 20000 && (e.adapters[0].chores.blChoresToDo & (kChoreWrite | kChoreWriting)); ++i)
            rig.m.h().port().advance(500);
          ASSERT_FALSE(e.adapters[0].chores.blChoresToDo & (kChoreWrite | kChoreWriting)) << "the disks were told";
          ASSERT_EQ(rig.watermark(), 0u) << "before the first pass";
          break;
        case When::Middle:
          runWithHostWork(rig, model, rng, [&] { return rig.watermark() > rig.capacity / 2; });
          ASSERT_TRUE(rig.converting());
          break;
        case When::ChangedOver:
          for (unsigned i = 0; i < 200000 && rig.converting(); ++i) rig.m.h().port().advance(500);
          ASSERT_FALSE(rig.converting());
          EXPECT_EQ(rig.m.e().tables.aryDef[0].mode, c.to);
          break;
      }
      ASSERT_FALSE(HasFatalFailure());
      if (at.orderly) {
        auto shutdown = platform::scsiport::RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
        rig.m.h().run(*shutdown);
        EXPECT_EQ(shutdown->srb.SrbStatus, SRB_STATUS_SUCCESS);
      } else if (at.when == When::ChangedOver) {
        rig.m.stop();
        EXPECT_TRUE(blockOn(rig.m, 0).flags & kAryConverting) << "cut off before the disks record the new layout";
      }
      if (at.diskOut) rig.m.leaveOut(4);
      rig.m.restart();
      rig.slowDisks();
      runWithHostWork(rig, model, rng);
      ASSERT_FALSE(HasFatalFailure());
      rig.m.h().passes(2);  // the configuration write records the new layout
      const bool converted = at.when != When::AtOnce;
      EXPECT_EQ(readCapacity(rig.m), converted ? target : rig.capacity);
      readsBackEqualBelow(rig.m, model, rig.capacity);
      if (converted) imagesHoldTheModel(rig, model, target);
      for (unsigned round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "the second start after" : "the first start after");
        rig.m.restart();
        const ARY_DEF& d = rig.m.e().tables.aryDef[0];
        EXPECT_EQ(d.mode, converted ? c.to : c.from);
        EXPECT_EQ(d.memberCount, converted ? c.count : c.members);
        EXPECT_EQ(d.flags & (kAryFunctional | kAryDegraded | kAryConverting), kAryFunctional);
        if (converted) {
          EXPECT_STREQ(d.name, "Projects") << "the name the conversion's write took along";
        }
        membersHeld(rig, d.memberCount);
        readsBackEqualBelow(rig.m, model, rig.capacity);
      }
    }
  }
}

// A stripe of two converting to three, stopped a third of the way with
// its blocks saying it converts (no pass runs before they do), and the
// store's record gone.
constexpr Case kStripeOfTwoToThree{"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16};
void convertAThirdAndLoseTheRecord(ConversionRig& rig, Model& model, unsigned seed) {
  std::mt19937 rng(seed);
  convertPast(rig, model, rng, 3);
  if (::testing::Test::HasFatalFailure()) return;
  rig.m.stop();
  fs::remove(rig.m.nvram());
}

TEST(ConversionEndToEnd, AnArrayFoundConvertingWithoutARecordStaysOffline) {
  ConversionRig rig(kStripeOfTwoToThree, 3);
  Model model(rig.capacity);
  convertAThirdAndLoseTheRecord(rig, model, 11);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::vector<UCHAR>> before;
  for (unsigned p = 0; p < 3; ++p) before.push_back(rig.m.read(p, 0, kDisk));
  rig.m.start();
  EXPECT_TRUE(rig.converting());
  EXPECT_EQ(rig.m.e().tables.aryDef[0].flags & (kAryAccessible | kAryReady), 0) << "offline";
  EXPECT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0], nullptr) << "no chore";
  membersHeld(rig, 3);  // the added disk holds the array's sectors too
  UCHAR added[1] = {rig.disk(2)};
  UCHAR index = 0xFF;
  EXPECT_FALSE(CreateArray(rig.m.e(), nullptr, added, kModeStripe, 1, 16, 0, &index)) << "no array is made of it";
  auto r = rig.m.run(0, read10(0, 8), 8 * 512u, false);
  EXPECT_NE(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "not served in either layout";
  rig.m.h().passes(3);
  EXPECT_EQ(rig.m.e().tables.aryDef[0].flags & kAryReady, 0) << "the evaluation keeps it offline";
  rig.m.stop();
  for (unsigned p = 0; p < 3; ++p) EXPECT_EQ(rig.m.read(p, 0, reservedLba(kDisk)), std::vector<UCHAR>(before[p].begin(), before[p].begin() + std::size_t(reservedLba(kDisk)) * 512)) << "disk " << p;
}

// An array whose conversion cannot be resumed (found converting without a
// record) is deleted: every disk it held, the one its conversion added
// too, is free, now and at the next start, and no array is found.
TEST(ConversionEndToEnd, AnArrayWhoseConversionCannotResumeIsDeletedWithAllItsDisks) {
  ConversionRig rig(kStripeOfTwoToThree, 3);
  Model model(rig.capacity);
  convertAThirdAndLoseTheRecord(rig, model, 17);
  ASSERT_FALSE(HasFatalFailure());
  rig.m.start();
  ASSERT_TRUE(rig.converting());
  ASSERT_FALSE(rig.m.e().tables.aryDef1[0].flags & kAryDefined) << "no target";
  ASSERT_TRUE(DeleteArray(rig.m.e(), 0));
  for (unsigned round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after a restart" : "at once");
    Engine& e = rig.m.e();
    EXPECT_FALSE(e.tables.aryDef[0].flags & kAryDefined);
    for (unsigned k = 0; k < 3; ++k) {
      UCHAR disk = rig.disk(k);
      ASSERT_LT(disk, kNoDisk);
      EXPECT_EQ(bFindAssociatedArray(e, disk), kNoArray) << "disk " << k;
      EXPECT_TRUE(GetDiskStatus(e, disk, nullptr, nullptr) & kDiskFree) << "disk " << k << " is free";
    }
    rig.m.h().passes(2);
    rig.m.restart();
  }
}

// A disk of an array that is not served (found converting without its
// record) pulled and put back keeps its block: a fresh identity would take
// the array's sectors on it away from the array for good.
TEST(ConversionEndToEnd, ADiskOfAnArrayNotServedPutBackKeepsItsBlock) {
  ConversionRig rig(kStripeOfTwoToThree, 3);
  Model model(rig.capacity);
  convertAThirdAndLoseTheRecord(rig, model, 37);
  ASSERT_FALSE(HasFatalFailure());
  const ULONG R = reservedLba(kDisk);
  const std::vector<UCHAR> before = rig.m.read(2, R, 4);
  rig.m.start();
  ASSERT_EQ(rig.m.e().tables.aryDef[0].flags & (kAryAccessible | kAryReady), 0) << "offline";
  rig.m.chip().unplug(2);
  rig.m.h().passes(2);
  rig.m.chip().plug(2);
  rig.m.h().passes(4);
  rig.m.stop();
  EXPECT_EQ(rig.m.read(2, R, 4), before);
}

// A second array whose blocks say it converts, on the controller of a
// conversion that resumes (disks brought from another machine): one
// controller converts one array at a time and its store keeps one window,
// so the second cannot go on, even with a record of its own. It stays
// offline, its disk untouched, while the first conversion resumes and ends
// whole.
TEST(ConversionEndToEnd, ASecondArrayFoundConvertingOnOneControllerStaysOffline) {
  const Case c{"a stripe of two to three", kModeStripe, 2, kModeStripe, 3, 16};
  ConversionRig rig(c, 4);
  Model model(rig.capacity);
  std::mt19937 rng(53);
  convertPast(rig, model, rng, 3);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(rig.converting());
  rig.m.h().port().pump();
  rig.m.stop();
  BlockArray other;
  other.mode = kModeStripe;
  other.index = 1;
  other.serialTag = 0x62;
  other.name = "Other";
  other.members.push_back({rig.m.slot(3).channel, rig.m.slot(3).device, kDisk});
  std::vector<UCHAR> block = memberBlock(other, 0);
  block[512 + 28 + 2] |= kAryConverting;  // the stored definition's flags
  sealBlock(block.data());
  rig.m.write(3, reservedLba(kDisk), block);
  rig.m.write(3, 0, std::vector<UCHAR>(64 * 512, 0xC3));
  const std::vector<UCHAR> data = rig.m.read(3, 0, reservedLba(kDisk));
  rig.m.start();
  // The second array gets a sound record of its own in the store too: it
  // stays offline all the same (the controller's one window is the first's).
  ConversionRecord record;
  record.state = StoredConversion::Converting;
  record.target = rig.m.e().tables.aryDef[1];
  record.target.watermark = 0;
  std::memcpy(record.serial, rig.m.e().tables.aryDef[1].serial, 8);
  ASSERT_TRUE(writeConversionRecord(rig.m.e(), 1, record));
  rig.m.h().port().pump();
  rig.m.restart();
  Engine& e = rig.m.e();
  ASSERT_TRUE(rig.converting());
  ASSERT_NE(liveMaintenanceEvent(e, 0), nullptr) << "the first conversion resumes";
  ASSERT_STREQ(e.tables.aryDef[1].name, "Other");
  EXPECT_TRUE(e.tables.aryDef[1].flags & kAryConverting);
  EXPECT_EQ(e.tables.aryDef[1].flags & (kAryAccessible | kAryReady), 0) << "offline";
  EXPECT_EQ(liveMaintenanceEvent(e, 1), nullptr) << "no chore";
  rig.slowDisks();
  runWithHostWork(rig, model, rng);
  ASSERT_FALSE(HasFatalFailure());
  rig.m.h().passes(2);
  EXPECT_EQ(e.tables.aryDef[1].flags & (kAryAccessible | kAryReady), 0) << "still offline";
  readsBackEqualBelow(rig.m, model, rig.capacity);
  rig.m.stop();
  EXPECT_EQ(rig.m.read(3, 0, reservedLba(kDisk)), data) << "the second array's disk untouched";
}

TEST(ConversionEndToEnd, ASpanIsRefused) {
  const Case c{"a span of two to a stripe of three", kModeSpan, 2, kModeStripe, 3, 128};
  ConversionRig rig(c, 3);
  ASSERT_EQ(rig.m.e().tables.aryDef[0].flags & kAryFunctional, kAryFunctional);
  for (UCHAR to : {kModeStripe, kModeRotatingParity, kModeSpan}) {
    EXPECT_EQ(StartConversion_Expansion(rig.m.e(), 0, to, 3, std::vector<UCHAR>{rig.disk(2)}.data(), 0),
              kConversionDoesNotFit);
  }
  EXPECT_FALSE(rig.converting());
  EXPECT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0], nullptr) << "the controller's chore slot stays free";
  // A span that a stored definition says converts never holds the slot either.
  editTables(rig.m.e()).aryDef[0].flags |= kAryConverting;
  editTables(rig.m.e()).aryDef1[0] = editTables(rig.m.e()).aryDef[0];
  ASSERT_TRUE(ReStartConvsionExpansion(rig.m.e(), 0));
  rig.m.h().passes(2);
  EXPECT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0], nullptr) << "its chore ended at its first pass";
  EXPECT_EQ(rig.m.e().tables.aryDef1[0].watermark, kNoWatermark) << "and moved nothing";
}


// Paused, the conversion's chore ends and the array serves the host over
// both layouts (a request across the watermark too); resumed, it goes on
// from its watermark; stopped, it ends the same way.
TEST(ConversionEndToEnd, PauseResumeAndStop) {
  const Case c{"a stripe of two to rotating parity of three", kModeStripe, 2, kModeRotatingParity, 3, 8};
  ConversionRig rig(c, 3);
  Model model(rig.capacity);
  std::mt19937 rng(23);
  fill(rig, model, rng);
  rig.slowDisks();
  ASSERT_EQ(rig.start(), kConversionStarted);
  for (UCHAR stop : {UCHAR(0), UCHAR(1)}) {
    SCOPED_TRACE(stop ? "stopped" : "paused");
    runWithHostWork(rig, model, rng, [&] { return rig.watermark() > rig.capacity / (stop ? 2 : 4); });
    ASSERT_FALSE(HasFatalFailure());
    Stoppauserebuild_sync_conv(rig.m.e(), 0, stop);
    rig.m.h().passes(2);
    ASSERT_EQ(rig.m.e().chores.p_evMaintenanceEvent[0], nullptr) << "its chore ended at its next pass";
    ASSERT_TRUE(rig.converting());
    ULONG w = rig.watermark();
    for (unsigned i = 0; i < 20; ++i) hostRound(rig, model, rng);
    // Across the watermark: written and read in one request each.
    writeAndModel(rig.m, model, w - 5, randomBytes(rng, 10 * 512));
    auto r = rig.m.run(0, read10(w - 30, 60), 60 * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(model.holds(w - 30, r->data)) << "a read across the watermark";
    rig.m.h().passes(2);
    EXPECT_EQ(rig.watermark(), w) << "nothing moves while it is paused";
    ASSERT_TRUE(ReStartConvsionExpansion(rig.m.e(), 0));
  }
  runWithHostWork(rig, model, rng);
  ASSERT_FALSE(HasFatalFailure());
  rig.m.h().passes(2);
  readsBackEqualBelow(rig.m, model, rig.capacity);
  imagesHoldTheModel(rig, model, rig.m.e().tables.aryDef[0].capacity);
}


// A restart in the middle of a pass's write: the new layout is on some
// members of a row and not on others, and the old layout of that row (the
// window's own sectors, when both hold as much data a row) is gone. The
// window the store keeps is written again at the resume.
TEST(ConversionEndToEnd, ATornPassIsWrittenAgainFromTheStore) {
  const Case c{"a stripe of two to rotating parity of three", kModeStripe, 2, kModeRotatingParity, 3, 8};
  ConversionRig rig(c, 3);
  Model model(rig.capacity);
  std::mt19937 rng(31);
  fill(rig, model, rng);
  const ULONG row = 40, rowData = 2 * 8;
  // The added disk never finishes its part of row 40.
  rig.m.disk(2)->faults.hangs = {{row * 8, 8}};
  rig.slowDisks();
  ASSERT_EQ(rig.start(), kConversionStarted);
  for (unsigned i = 0; i < 20000 && rig.watermark() < row * rowData; ++i) rig.m.h().port().advance(1000);
  ASSERT_EQ(rig.watermark(), row * rowData);
  rig.m.h().port().advance(50'000);  // the other members' parts are written
  ASSERT_EQ(rig.watermark(), row * rowData) << "the pass is still under way";
  rig.m.restart();
  ASSERT_TRUE(rig.converting());
  ASSERT_NE(liveMaintenanceEvent(rig.m.e(), 0), nullptr);
  runWithHostWork(rig, model, rng);
  ASSERT_FALSE(HasFatalFailure());
  rig.m.h().passes(2);
  readsBackEqualBelow(rig.m, model, rig.capacity);
  imagesHoldTheModel(rig, model, rig.m.e().tables.aryDef[0].capacity);
}

}  // namespace
