// Background chores through a bus reset and through failures of their own
// tasks, end to end on image-file disks: a mirror's and a rotating parity
// array's rebuild, a check and an expansion, each upset while it runs with
// host I/O. Whatever the upset, the chore either finishes or ends with its
// event freed, its internal request is never handed back to the pool while
// its event still holds it, a later start of the chore runs to its end,
// every pool is back to its idle count and every byte the host wrote reads
// back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/requests/requests_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 4;

enum class Chore { Rebuild, Check, Conversion };
enum class Upset { BusReset, SourceReadTimesOut, SourceReadAborted, ParkedRequestReset };

struct Case {
  const char* name;
  Chore chore;
  UCHAR mode;
  unsigned members;  // of the array as it starts
  unsigned disks;    // on the machine
  USHORT block;
};

const Case kChores[] = {
    {"a mirror's rebuild", Chore::Rebuild, kModeMirror, 2, 2, 128},
    {"a rotating parity array's rebuild", Chore::Rebuild, kModeRotatingParity, 4, 4, 8},
    {"a rotating parity array's check", Chore::Check, kModeRotatingParity, 4, 4, 8},
    {"an expansion of rotating parity", Chore::Conversion, kModeRotatingParity, 3, 4, 8},
    {"a conversion of a mirror to rotating parity", Chore::Conversion, kModeMirror, 2, 3, 128},
};

const char* nameOf(Upset u) {
  switch (u) {
    case Upset::BusReset: return "a bus reset";
    case Upset::SourceReadTimesOut: return "a source read timing out";
    case Upset::ParkedRequestReset: return "a bus reset while its request waits parked";
    default: return "a source read aborted";
  }
}

struct Rig {
  explicit Rig(const Case& c)
      : c(c), m(std::vector<ULONG>(c.disks, kDisk), noSpare()) {
    a.mode = c.mode;
    a.blockSize = c.block;
    for (unsigned k = 0; k < c.members; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    capacity = fullCapacity(a);
    // The rebuilt member (the last) comes up blank: a free disk.
    for (unsigned k = 0; k < c.members; ++k) {
      if (c.chore != Chore::Rebuild || k != target()) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    }
    m.start();
  }
  static EngineSwitches noSpare() {
    EngineSwitches s;
    s.DisableHotSpare = 1;
    return s;
  }
  unsigned target() const { return c.members - 1; }
  Engine& e() { return m.e(); }
  ENGINE_EVENT* event() {
    return liveMaintenanceEvent(e(), 0);
  }
  bool runs() {
    if (c.chore == Chore::Conversion) return (e().tables.aryDef[0].flags & kAryConverting) && event();
    return event() != nullptr;
  }
  bool start() {
    if (c.chore == Chore::Rebuild) return StartRebuild(e(), 0, m.slot(target()).channel, m.slot(target()).device);
    if (c.chore == Chore::Check) return StartCheckIntegrity(e(), 0);
    if (e().tables.aryDef[0].flags & kAryConverting) return ReStartConvsionExpansion(e(), 0);
    UCHAR added = bFindAssociatedBlock(e(), 0, m.slot(c.members).channel, m.slot(c.members).device);
    UCHAR to = c.mode == kModeMirror ? kModeRotatingParity : c.mode;
    return StartConversion_Expansion(e(), 0, to, UCHAR(c.members + 1), &added, 0) == kConversionStarted;
  }
  // How far the chore has got.
  ULONG progress() {
    if (c.chore == Chore::Conversion) return e().tables.aryDef1[0].watermark;
    ENGINE_EVENT* ev = event();
    if (c.chore == Chore::Check) return ev ? ev->position : 0;
    UCHAR disk = e().tables.aryDef[0].members[target()].disk;
    return disk < kNoDisk ? e().tables.blkDisk[disk].watermark : 0;
  }
  bool finished() {
    auto log = loggedCodes(e(), 0);
    auto has = [&](const EventCode& code) { return std::find(log.begin(), log.end(), code.code) != log.end(); };
    if (c.chore == Chore::Rebuild) return has(kEvRebuildCompleted);
    if (c.chore == Chore::Check) return has(kEvCheckCompleted);
    return !(e().tables.aryDef[0].flags & kAryConverting);
  }
  void slow(std::uint64_t us) {
    for (unsigned k = 0; k < c.disks; ++k) m.disk(k)->timing.commandUs = us;
  }

  Case c;
  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0;
};

// The codes logged, for a failure's message.
std::string logOf(Engine& e) {
  std::string text = "log:";
  char code[16];
  for (ULONG c : loggedCodes(e, 0)) {
    std::snprintf(code, sizeof code, " %X", unsigned(c));
    text += code;
  }
  return text;
}

// The chore's request is its event's alone: not free in its pool, not
// parked behind the event's back.
void requestHeldByItsEventOnly(Rig& rig) {
  ENGINE_EVENT* ev = rig.event();
  if (!ev || !ev->request) return;
  for (POOL_HDR* h = queueHead(rig.e(), kQueueRequests, 0); h; h = h->link)
    ASSERT_NE(h, &ev->request->hdr) << "the chore's request is free in its pool while its event holds it";
}

// Host writes submitted together and run to their end; one that a reset
// ended is written again, as the host would.
void hostWrites(Rig& rig, Model& model, std::mt19937& rng, unsigned n, const std::function<void()>& meanwhile = {}) {
  std::vector<Io> ios;
  for (unsigned i = 0; i < n; ++i) {
    USHORT count = USHORT(1 + rng() % 32);
    ULONG lba = ULONG(rng() % (rig.capacity - count));
    bool overlaps = false;
    for (const Io& o : ios) overlaps = overlaps || (lba < o.lba + o.count && o.lba < lba + count);
    if (overlaps) continue;
    ios.push_back({lba, count, true, randomBytes(rng, count * 512u), nullptr});
  }
  for (Io& io : ios) io.request = submit(rig.m, io);
  rig.m.h().port().pump();
  if (meanwhile) meanwhile();
  ASSERT_TRUE(rig.m.h().port().runUntilComplete(120'000'000));
  for (Io& io : ios) {
    // Once the reset is over a write goes through; before, the tasks that
    // the reset cut off may still make the next ones end with its status.
    for (unsigned again = 0; io.request->srb.SrbStatus == SRB_STATUS_BUS_RESET && again < 4; ++again) {
      io.request = submit(rig.m, io);
      ASSERT_TRUE(rig.m.h().port().runUntilComplete(120'000'000));
    }
    ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS) << "write " << io.lba << "; " << logOf(rig.e());
    model.put(io.lba, io.data);
  }
}

void runUpset(const Case& c, Upset upset) {
  Rig rig(c);
  Model model(rig.capacity);
  std::mt19937 rng(c.members * 13 + unsigned(upset));
  randomWrites(rig.m, model, rng, 24, rig.capacity);
  rig.m.h().passes(2);
  const std::vector<unsigned> idle = freeResources(rig.e(), 1);
  rig.slow(300);
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.runs());
  for (unsigned i = 0; i < 40000 && rig.runs() && rig.progress() < 64; ++i) rig.m.h().port().advance(300);
  // A pass that met the configuration write waits for its event's turn.
  for (unsigned i = 0; i < 30000 && rig.runs() && rig.progress() < 64; ++i) rig.m.h().port().advance(2000);
  ASSERT_TRUE(rig.runs()) << "progress " << rig.progress() << " flags " << int(rig.e().tables.aryDef[0].flags) << " " << logOf(rig.e());
  ASSERT_GE(rig.progress(), 64u) << "under way; " << logOf(rig.e());
  ASSERT_NO_FATAL_FAILURE(hostWrites(rig, model, rng, 6));
  sim::raid::AtaDevice* source = rig.m.disk(0);
  if (upset == Upset::BusReset) {
    // Host writes in flight and the chore's pass too, when the reset comes.
    ASSERT_NO_FATAL_FAILURE(hostWrites(rig, model, rng, 6, [&] {
      auto reset = platform::scsiport::RequestBlock::function(SRB_FUNCTION_RESET_BUS);
      rig.m.h().run(*reset);
      EXPECT_EQ(reset->srb.SrbStatus, SRB_STATUS_SUCCESS);
      requestHeldByItsEventOnly(rig);
    }));
  } else if (upset == Upset::ParkedRequestReset) {
    // A pass the failure handling restarts goes back through the request
    // core, and waits parked while the engine is at work: here between two
    // passes, when the request holds nothing (host writes make a pass wait
    // for its event's next turn).
    auto between = [&] { return rig.event()->request && !rig.event()->request->resources[kQueueWork]; };
    for (unsigned i = 0; i < 20000 && rig.runs() && !between(); ++i) {
      if (i % 50 == 0) {
        ASSERT_NO_FATAL_FAILURE(hostWrites(rig, model, rng, 4));
      } else {
        rig.m.h().port().advance(20);
      }
    }
    ASSERT_TRUE(rig.runs());
    ASSERT_NE(rig.event()->request, nullptr);
    Engine& e = rig.e();
    editRequests(e, 0).bEngineTask = 1;
    SubmitRAID(e, rig.event()->request);
    editRequests(e, 0).bEngineTask = 0;
    ASSERT_NE(queueHead(e, kQueueParked, 0), nullptr) << "parked";
    auto reset = platform::scsiport::RequestBlock::function(SRB_FUNCTION_RESET_BUS);
    rig.m.h().run(*reset);
    EXPECT_EQ(reset->srb.SrbStatus, SRB_STATUS_SUCCESS);
  } else {
    // The source's reads of the array's sectors fail until the chore has
    // dealt with them (its configuration block still reads: a checkpoint's
    // configuration write that fails it three times takes the disk down).
    const std::vector<sim::raid::SectorRange> data = {{0, reservedLba(kDisk)}};
    if (upset == Upset::SourceReadTimesOut) source->faults.hangs = data;
    else source->faults.aborts = data;
    for (unsigned i = 0; i < 120 && rig.runs(); ++i) {
      rig.m.h().passes(1);
      ASSERT_NO_FATAL_FAILURE(requestHeldByItsEventOnly(rig));
    }
    EXPECT_FALSE(rig.runs()) << "the chore whose source cannot be read ends";
    source->faults.hangs.clear();
    source->faults.aborts.clear();
  }
  ASSERT_NO_FATAL_FAILURE(requestHeldByItsEventOnly(rig));
  // On with host I/O while it runs, then until it ends.
  for (unsigned i = 0; i < 200 && rig.runs(); ++i) {
    ASSERT_NO_FATAL_FAILURE(hostWrites(rig, model, rng, 3));
    ASSERT_NO_FATAL_FAILURE(requestHeldByItsEventOnly(rig));
    rig.m.h().port().advance(2000);
  }
  for (unsigned i = 0; i < 200 && rig.runs(); ++i) {
    rig.m.h().passes(1);
    ASSERT_NO_FATAL_FAILURE(requestHeldByItsEventOnly(rig));
  }
  ASSERT_FALSE(rig.runs()) << "the chore ends, its event freed";
  if (!rig.finished()) {
    auto log = loggedCodes(rig.e(), 0);
    if (c.chore == Chore::Rebuild) {
      EXPECT_NE(std::find(log.begin(), log.end(), kEvRebuildAborted.code), log.end()) << "its end logged";
    }
    if (c.chore == Chore::Check) {
      EXPECT_NE(std::find(log.begin(), log.end(), kEvCheckAborted.code), log.end()) << "its end logged";
    }
    // A later start runs to the end. A rebuild under way in a degraded
    // array resumes by itself at the chore scan; the others are started.
    rig.m.h().passes(2);
    if (!rig.runs() && !rig.finished()) {
      ASSERT_TRUE(rig.start()) << "started again; " << logOf(rig.e());
    }
    for (unsigned i = 0; i < 400 && rig.runs(); ++i) {
      if (i % 4 == 0) {
        ASSERT_NO_FATAL_FAILURE(hostWrites(rig, model, rng, 2));
      }
      rig.m.h().passes(1);
    }
    ASSERT_FALSE(rig.runs());
  }
  EXPECT_TRUE(rig.finished()) << "the chore, or its later start, ran to its end";
  // Settled: every pool as it stood idle before the chore.
  std::vector<unsigned> now;
  for (unsigned i = 0; i < 30; ++i) {
    rig.m.h().passes(1);
    now = freeResources(rig.e(), 1);
    if (now == idle && rig.e().adapters[0].configuration.blConfigDoneFlag) break;
  }
  EXPECT_EQ(now, idle) << "every pool back to its idle count";
  readsBackEqual(rig.m, model, rig.capacity, 128);
}

TEST(ChoreUpsetsEndToEnd, AChoreEndsCleanlyOrFinishesThroughAResetOrAFailureOfItsOwnTask) {
  for (const Case& c : kChores) {
    for (Upset u : {Upset::BusReset, Upset::SourceReadTimesOut, Upset::SourceReadAborted, Upset::ParkedRequestReset}) {
      // Only a conversion's pass is restarted by the failure handling.
      if (u == Upset::ParkedRequestReset && c.chore != Chore::Conversion) continue;
      SCOPED_TRACE(std::string(c.name) + " through " + nameOf(u));
      runUpset(c, u);
    }
  }
}

}  // namespace
