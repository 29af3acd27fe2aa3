// The resynchronisation after an unclean stop, end to end on image disks:
// writes cut off by a power loss (the machine stopped without its orderly
// stop) at random moments, the start that finds the array marked and makes
// it whole by itself, and the array read back afterwards with every member
// pulled in turn. Each sector must hold what was last acknowledged there or
// what a write in flight at the cut was writing, never anything else; a
// parity array's rows are read from the images by testing/parity_oracle.py.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "raiddriver/controller/controller_access.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/miniport/adapter_layer.h"
#include "raiddriver/testing/control_request.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
namespace fs = std::filesystem;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kDisk = 1008 * 8;  // 8 cylinders of 16 heads, 63 sectors

struct Shape {
  const char* name;
  UCHAR mode;
  unsigned members;
  USHORT block;
};

const Shape kRedundant[] = {
    {"a mirror of two", kModeMirror, 2, 128},
    {"a mirrored stripe of four", kModeMirror, 4, 16},
    {"parity on the last of four", kModeParity, 4, 16},
    {"rotating parity of four", kModeRotatingParity, 4, 8},
};

// The array on image disks 0 to members-1, the driver started.
std::vector<unsigned> firstDisks(unsigned n) {
  std::vector<unsigned> disks(n);
  for (unsigned k = 0; k < n; ++k) disks[k] = k;
  return disks;
}

struct Rig : ArrayRig {
  explicit Rig(const Shape& s)
      : ArrayRig(sim::raid::ChipKind::Sata, s.members, kDisk, s.mode, firstDisks(s.members), s.block), shape(s) {
    share = capacity / dataMembers();
  }
  ULONG dataMembers() const {
    return isParityMode(shape.mode) ? shape.members - 1 : (shape.mode == kModeMirror ? shape.members / 2 : shape.members);
  }
  Engine& e() { return m.e(); }
  bool resyncing() { return e().writeMarks.resyncPending[0] || e().chores.p_evMaintenanceEvent[0]; }
  // Writes outstanding at a power loss, then a start whose disks answer
  // slowly, so that the resynchronisation is caught under way.
  void loseWithWritesAndStartSlowly(Model& model, std::mt19937& rng) {
    randomWrites(m, model, rng, 12, capacity);
    m.stop();
    m.commandTimeFromStart(400);
    m.start();
  }
  // The running resynchronisation moved on to `goal`, or ended.
  void runResyncTo(ULONG goal) {
    for (unsigned i = 0; i < 20000 && e().chores.p_evMaintenanceEvent[0] && e().chores.p_evMaintenanceEvent[0]->position < goal; ++i)
      m.h().port().advance(500);
  }
  void runUntilWhole() {
    for (unsigned i = 0; i < 5000 && resyncing(); ++i) m.h().port().advance(20'000);
    ASSERT_FALSE(resyncing()) << "the resynchronisation ends";
  }
  // Every sector written, sequentially, in the model.
  void fill(Model& model, std::mt19937& rng) {
    for (ULONG lba = 0; lba < capacity; lba += 128)
      writeAndModel(m, model, lba, randomBytes(rng, std::min<ULONG>(128, capacity - lba) * 512));
  }

  Shape shape;
  ULONG share = 0;
};

// Byte 129 of the array's record in the management interface's array table
// (code 4): 1 while its resynchronisation is to run or runs.
UCHAR resyncInTable(Rig& rig) {
  auto r = controlRequest(4, 4 * 136);
  rig.m.h().run(*r);
  return controlData(*r)[129];
}

// What each sector may hold: the model's bytes (the last acknowledged
// write), or those of a write that was in flight when the machine stopped.
struct Outcomes {
  explicit Outcomes(ULONG capacity) : model(capacity) {}
  bool allows(ULONG x, const UCHAR* bytes) const {
    if (std::equal(bytes, bytes + 512, model.bytes.begin() + std::size_t(x) * 512)) return true;
    auto it = inFlight.find(x);
    return it != inFlight.end() && std::equal(bytes, bytes + 512, it->second.begin());
  }
  Model model;
  std::map<ULONG, std::vector<UCHAR>> inFlight;
};

// Writes in flight on disks of different speeds, in zones of their own, and
// the machine stopped as at a power loss `cutUs` after they were sent.
void cutDuringWrites(Rig& rig, Outcomes& o, std::mt19937& rng, ULONG zoneStart, ULONG zoneEnd) {
  for (unsigned k = 0; k < rig.shape.members; ++k) rig.m.disk(k)->timing.commandUs = 120 + 90 * k;
  const unsigned n = 6;
  const ULONG zone = (zoneEnd - zoneStart) / n;
  std::vector<Io> ios;
  for (unsigned i = 0; i < n; ++i) {
    USHORT count = USHORT(1 + rng() % 64);
    ULONG lba = zoneStart + i * zone + ULONG(rng() % (zone - count));
    ios.push_back({lba, count, true, randomBytes(rng, count * 512u), nullptr});
  }
  for (Io& io : ios) io.request = submit(rig.m, io);
  rig.m.h().port().pump();
  rig.m.h().port().advance(rng() % 2500);
  for (Io& io : ios) {
    if (io.request->completed()) {
      ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS);
      o.model.put(io.lba, io.data);
      continue;
    }
    for (ULONG x = 0; x < io.count; ++x)
      o.inFlight[io.lba + x] = std::vector<UCHAR>(io.data.begin() + x * 512, io.data.begin() + (x + 1) * 512);
  }
  rig.m.stop();
}

OracleRun oracle(Rig& rig, std::vector<std::string> options = {}) {
  std::vector<fs::path> images;
  for (unsigned k = 0; k < rig.shape.members; ++k) images.push_back(rig.m.image(k));
  return parityOracle(rig.shape.mode, rig.shape.block, rig.capacity / ((rig.shape.members - 1) * ULONG(rig.shape.block)),
                      images, options);
}

// The machine stopped: a mirror's halves equal, a parity array's rows all
// consistent.
bool imagesWhole(Rig& rig) {
  if (rig.shape.mode == kModeMirror) {
    unsigned width = rig.shape.members / 2;
    for (unsigned k = 0; k < width; ++k) {
      if (rig.m.read(k, 0, rig.share) != rig.m.read(k + width, 0, rig.share)) return false;
    }
    return true;
  }
  return oracle(rig).code == 0;
}

// Every sector read back is one the outcomes allow, and becomes the model's.
void resolve(Rig& rig, Outcomes& o) {
  for (ULONG lba = 0; lba < rig.capacity; lba += 128) {
    USHORT count = USHORT(std::min<ULONG>(128, rig.capacity - lba));
    auto r = rig.m.run(0, read10(lba, count), count * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
    for (ULONG x = 0; x < count; ++x) {
      ASSERT_TRUE(o.allows(lba + x, r->data.data() + x * 512)) << "array sector " << lba + x << " is neither old nor new";
    }
    o.model.put(lba, r->data);
  }
  o.inFlight.clear();
}

// The files of the machine (images and store) kept, and put back.
struct Saved {
  explicit Saved(Rig& rig) : rig_(rig) {
    for (unsigned k = 0; k < rig.shape.members; ++k) files_.push_back(rig.m.image(k));
    files_.push_back(rig.m.nvram());
    for (const fs::path& f : files_) fs::copy_file(f, fs::path(f.string() + ".kept"), fs::copy_options::overwrite_existing);
  }
  void putBack() {
    rig_.m.stop();
    for (const fs::path& f : files_) fs::copy_file(fs::path(f.string() + ".kept"), f, fs::copy_options::overwrite_existing);
  }
  Rig& rig_;
  std::vector<fs::path> files_;
};

// The machine stopped: each member pulled in turn while the driver runs,
// and every sector read back as the model has it; the disks as they were
// afterwards.
void pullEachInTurn(Rig& rig, const Model& model) {
  Saved saved(rig);
  for (unsigned k = 0; k < rig.shape.members; ++k) {
    SCOPED_TRACE("member " + std::to_string(k) + " pulled");
    rig.m.start();
    auto tur = rig.m.run(0, {0x00, 0, 0, 0, 0, 0}, 0, false);
    rig.m.chip().unplug(rig.m.slot(k).channel, rig.m.slot(k).device);
    rig.m.h().passes(2);
    ASSERT_TRUE(rig.e().tables.aryDef[0].flags & kAryDegraded);
    readsBackEqual(rig.m, model, rig.capacity);
    saved.putBack();
  }
}

// A power loss at a random moment of writes in flight, many times over:
// each start makes the array whole by itself (0x226), each sector holds its
// old or its new bytes, and at the end every member can go: the array reads
// back the same without it.
TEST(ResyncEndToEnd, WritesCutOffAtRandomMomentsComeBackWhole) {
  for (const Shape& s : kRedundant) {
    SCOPED_TRACE(s.name);
    Rig rig(s);
    Outcomes o(rig.capacity);
    std::mt19937 rng(s.members * 17 + s.mode);
    rig.fill(o.model, rng);
    rig.m.shutdown();
    rig.m.start();
    unsigned torn = 0;
    for (unsigned round = 0; round < 8; ++round) {
      SCOPED_TRACE("cut " + std::to_string(round));
      cutDuringWrites(rig, o, rng, 0, rig.capacity);
      ASSERT_FALSE(HasFatalFailure());
      torn += imagesWhole(rig) ? 0 : 1;
      rig.m.start();
      EXPECT_TRUE(logged(rig.e(), kEvResyncStarted)) << "the start resynchronises the array";
      rig.runUntilWhole();
      EXPECT_TRUE(logged(rig.e(), kEvCheckCompleted));
      rig.m.stop();
      ASSERT_TRUE(imagesWhole(rig)) << (isParityMode(s.mode) ? oracle(rig).output : "the halves differ");
      rig.m.start();
      resolve(rig, o);
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_GT(torn, 0u) << "some cut left the array torn";
    rig.m.stop();
    pullEachInTurn(rig, o.model);
  }
}

// Whether a start resynchronises after each way of stopping: an orderly
// stop leaves no mark (the system's shutdown, STOP UNIT, the port's
// adapter-state call on its way out, writes quiet for longer than the
// quiet spell), a power loss soon after a write does.
TEST(ResyncEndToEnd, OnlyAStopWithWritesOutstandingResynchronises) {
  struct Case {
    const char* name;
    void (*stop)(Rig&);
    bool resync;
  };
  const Case cases[] = {
      {"the system's shutdown", [](Rig& r) { r.m.shutdown(); }, false},
      {"STOP UNIT", [](Rig& r) {
         auto stop = r.m.run(0, {0x1B, 0, 0, 0, 0, 0}, 0, false);
         ASSERT_EQ(stop->srb.SrbStatus, SRB_STATUS_SUCCESS);
         r.m.stop();
       }, false},
      {"the port's adapter-state call", [](Rig& r) {
         RaidAdapterState(r.e(), r.m.h().ext(0), nullptr, TRUE);
         r.m.stop();
       }, false},
      {"a power loss after 12 s without writes", [](Rig& r) {
         r.m.h().port().advance(12'000'000);
         r.m.stop();
       }, false},
      {"a power loss 4 s after a write", [](Rig& r) {
         r.m.h().port().advance(4'000'000);
         r.m.stop();
       }, true},
  };
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      Rig rig(s);
      Model model(rig.capacity);
      std::mt19937 rng(7);
      randomWrites(rig.m, model, rng, 12, rig.capacity);
      EXPECT_TRUE(readWriteMark(rig.e(), 0).set) << "marked by its writes";
      c.stop(rig);
      ASSERT_FALSE(HasFatalFailure());
      rig.m.start();
      EXPECT_EQ(logged(rig.e(), kEvResyncStarted), c.resync);
      if (!c.resync) {
        EXPECT_FALSE(rig.resyncing());
      }
      rig.runUntilWhole();
      readsBackEqual(rig.m, model, rig.capacity);
    }
  }
}

// A power loss in the middle of the resynchronisation itself: with no
// write since the start, the next start takes it up from its check point
// (0x226 with its percent) and compares nothing below it again; with a
// write since, from the beginning.
TEST(ResyncEndToEnd, ACutResynchronisationIsTakenUpAgain) {
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    for (bool written : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (written ? ", a write since" : ", no write since"));
      Rig rig(s);
      Model model(rig.capacity);
      std::mt19937 rng(s.members + (written ? 1 : 0));
      rig.loseWithWritesAndStartSlowly(model, rng);
      Engine& e = rig.e();
      ASSERT_TRUE(e.chores.p_evMaintenanceEvent[0]) << "the resynchronisation runs";
      EXPECT_EQ(resyncInTable(rig), 1) << "the management program sees it";
      const ULONG goal = rig.share / 2;
      rig.runResyncTo(goal);
      ASSERT_TRUE(e.chores.p_evMaintenanceEvent[0]);
      if (written) writeAndModel(rig.m, model, 5, randomBytes(rng, 8 * 512));
      const ULONG stoppedAt = e.chores.p_evMaintenanceEvent[0]->position;
      rig.m.stop();
      rig.m.commandTimeFromStart(0);
      rig.m.start();
      auto started = loggedParameters(rig.e(), 0, kEvResyncStarted.code);
      ASSERT_GE(started.size(), 2u);
      const ULONG percentAt = stoppedAt / (rig.share / 100);
      if (written) {
        EXPECT_EQ(started[1], 0u) << "from the beginning";
      } else {
        EXPECT_LE(started[1], percentAt);
        EXPECT_GE(started[1] + 10, percentAt) << "from its check point";
        unsigned below = 0;
        for (const sim::raid::DiskCommand& c : rig.m.disk(0)->commands()) {
          if ((c.code == 0xC8 || c.code == 0x25) && c.lba + c.count <= stoppedAt - rig.share / 10) ++below;
        }
        EXPECT_EQ(below, 0u) << "nothing below its point compared again";
      }
      rig.runUntilWhole();
      EXPECT_EQ(resyncInTable(rig), 0);
      rig.m.stop();
      EXPECT_TRUE(imagesWhole(rig));
      rig.m.start();
      readsBackEqual(rig.m, model, rig.capacity);
    }
  }
}

// The console pauses or stops a resynchronisation under way. Paused, it is
// still to run (it goes on from its check point); stopped, it is over, its
// end logged as the console's stop and not as cut short.
TEST(ResyncEndToEnd, TheConsolePausesOrStopsAResynchronisation) {
  for (UCHAR stop : {0, 1}) {
    SCOPED_TRACE(stop ? "stopped" : "paused");
    Rig rig(kRedundant[0]);
    Model model(rig.capacity);
    std::mt19937 rng(21 + stop);
    rig.loseWithWritesAndStartSlowly(model, rng);
    Engine& e = rig.e();
    ASSERT_TRUE(e.chores.p_evMaintenanceEvent[0]) << "the resynchronisation runs";
    rig.runResyncTo(rig.share / 4);
    ASSERT_TRUE(e.chores.p_evMaintenanceEvent[0]);
    Stoppauserebuild_sync_conv(e, 0, stop);
    for (unsigned i = 0; i < 20000 && e.chores.p_evMaintenanceEvent[0]; ++i) rig.m.h().port().advance(500);
    ASSERT_FALSE(e.chores.p_evMaintenanceEvent[0]) << "the check has ended";
    EXPECT_TRUE(logged(e, stop ? kEvCheckStopped : kEvCheckPaused));
    EXPECT_FALSE(logged(e, kEvCheckAborted));
    EXPECT_FALSE(logged(e, kEvCheckCompleted));
    EXPECT_EQ(e.writeMarks.resyncPending[0], stop ? 0 : 1);
    EXPECT_EQ(resyncInTable(rig), stop ? 0 : 1);
  }
}

// Power losses until the array is torn, writes only in the array's first
// third; the start resynchronises with slow disks.
void tornAndRestarted(Rig& rig, Outcomes& o, std::mt19937& rng) {
  for (unsigned i = 0; i < 20 && imagesWhole(rig); ++i) {
    rig.m.start();
    resolve(rig, o);
    cutDuringWrites(rig, o, rng, 0, rig.capacity / 3);
  }
  ASSERT_FALSE(imagesWhole(rig)) << "a cut left the array torn";
  rig.m.commandTimeFromStart(400);
  rig.m.start();
  ASSERT_TRUE(rig.e().chores.p_evMaintenanceEvent[0]) << "the resynchronisation runs";
}

// A member lost while the resynchronisation runs. A mirror answers each
// sector alike before and after (its not yet synchronised sectors come
// from the first member, which the synchronisation copies), also once the
// partner is gone. A parity array whose torn rows the resynchronisation has
// made whole reads every sector right without the member.
TEST(ResyncEndToEnd, AMemberLostDuringTheResynchronisation) {
  {
    SCOPED_TRACE("a mirror of two, its partner pulled");
    Rig rig(kRedundant[0]);
    Outcomes o(rig.capacity);
    std::mt19937 rng(3);
    rig.fill(o.model, rng);
    rig.m.stop();
    tornAndRestarted(rig, o, rng);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<UCHAR> first;
    for (ULONG lba = 0; lba < rig.capacity; lba += 128) {
      USHORT count = USHORT(std::min<ULONG>(128, rig.capacity - lba));
      auto r = rig.m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      for (ULONG x = 0; x < count; ++x) ASSERT_TRUE(o.allows(lba + x, r->data.data() + x * 512)) << lba + x;
      first.insert(first.end(), r->data.begin(), r->data.end());
    }
    ASSERT_TRUE(rig.e().chores.p_evMaintenanceEvent[0]) << "read while the resynchronisation ran";
    for (unsigned i = 0; i < 40 && rig.e().chores.p_evMaintenanceEvent[0]->position < rig.share / 2; ++i)
      rig.m.h().port().advance(50'000);
    rig.m.chip().unplug(rig.m.slot(1).channel, rig.m.slot(1).device);
    rig.m.h().passes(2);
    EXPECT_FALSE(rig.resyncing()) << "the resynchronisation ends with the partner";
    EXPECT_TRUE(logged(rig.e(), kEvCheckAborted));
    for (ULONG lba = 0; lba < rig.capacity; lba += 128) {
      USHORT count = USHORT(std::min<ULONG>(128, rig.capacity - lba));
      auto r = rig.m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      ASSERT_TRUE(std::equal(r->data.begin(), r->data.end(), first.begin() + lba * 512)) << "read " << lba << " again";
    }
  }
  for (const Shape& s : {kRedundant[2], kRedundant[3]}) {
    for (unsigned pulled : {0u, 2u}) {
      SCOPED_TRACE(std::string(s.name) + ", member " + std::to_string(pulled) + " pulled");
      Rig rig(s);
      Outcomes o(rig.capacity);
      std::mt19937 rng(s.mode * 10 + pulled);
      rig.fill(o.model, rng);
      rig.m.stop();
      tornAndRestarted(rig, o, rng);
      ASSERT_FALSE(HasFatalFailure());
      // Past the torn rows, then the member goes.
      const ULONG past = rig.share / 3 + 2 * s.block;
      for (unsigned i = 0; i < 20000 && rig.e().chores.p_evMaintenanceEvent[0] &&
                           rig.e().chores.p_evMaintenanceEvent[0]->position < past;
           ++i)
        rig.m.h().port().advance(500);
      ASSERT_TRUE(rig.e().chores.p_evMaintenanceEvent[0]) << "pulled while the resynchronisation runs";
      resolve(rig, o);
      rig.m.chip().unplug(rig.m.slot(pulled).channel, rig.m.slot(pulled).device);
      rig.m.h().passes(2);
      ASSERT_TRUE(rig.e().tables.aryDef[0].flags & kAryDegraded);
      readsBackEqual(rig.m, o.model, rig.capacity);
    }
  }
}

// Marks that say nothing of the array in their slot: on a stripe or a span
// (nothing to make whole), naming another array's serial, or in a slot
// with no array. The start ignores them and drops them.
TEST(ResyncEndToEnd, AMarkOnNoRedundantArrayIsIgnored) {
  struct Case {
    const char* name;
    Shape shape;
    UCHAR slot;
    bool foreign;
  };
  const Case cases[] = {
      {"a stripe's", {"a stripe of two", kModeStripe, 2, 16}, 0, false},
      {"a span's", {"a span of two", kModeSpan, 2, 128}, 0, false},
      {"another array's serial", kRedundant[0], 0, true},
      {"a slot with no array", kRedundant[0], 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.shape);
    Model model(rig.capacity);
    std::mt19937 rng(11);
    randomWrites(rig.m, model, rng, 6, rig.capacity);
    rig.m.shutdown();
    rig.m.start();
    WriteMark mark;
    mark.set = true;
    std::memcpy(mark.serial, rig.e().tables.aryDef[0].serial, sizeof mark.serial);
    if (c.foreign) mark.serial[0] ^= 0x55;
    ASSERT_TRUE(writeWriteMark(rig.e(), c.slot, mark));
    rig.m.stop();
    rig.m.start();
    EXPECT_FALSE(logged(rig.e(), kEvResyncStarted));
    EXPECT_FALSE(rig.resyncing());
    EXPECT_FALSE(readWriteMark(rig.e(), c.slot).set) << "dropped";
    readsBackEqual(rig.m, model, rig.capacity);
  }
}

}  // namespace

namespace {

// A write to an unmarked redundant array when the mark cannot go to the
// store now: with no internal data buffer free to carry it (the pool is
// shared with the adapter's internal requests) the write waits, having
// written no member, and goes out marked once a request ends; with the
// store refusing it, the write fails with a hardware error and no member
// is written. Never does a member hold a write the store's mark does not
// cover.
TEST(ResyncEndToEnd, NoWriteReachesAMemberBeforeItsMarkIsInTheStore) {
  for (const Shape& s : {kRedundant[0], kRedundant[3]}) {
    SCOPED_TRACE(s.name);
    Rig rig(s);
    Engine& e = rig.e();
    auto memberWrites = [&] {
      unsigned n = 0;
      for (unsigned k = 0; k < s.members; ++k) {
        for (const auto& cmd : rig.m.disk(k)->commands()) n += (cmd.code == 0xCA || cmd.code == 0x35) && cmd.lba < reservedLba(kDisk);
      }
      return n;
    };
    ASSERT_FALSE(readWriteMark(e, 0).set);
    std::vector<UCHAR> data(8 * 512, 0x5A);
    {
      PoolTaken taken(e, kQueueData, 0);
      const unsigned before = memberWrites();
      auto waiting = mediaRequest(0, write10(40, 8), 8 * 512u, true);
      waiting->data = data;
      rig.m.h().port().submit(0, *waiting);
      rig.m.h().port().advance(100'000);
      EXPECT_EQ(waiting->srb.SrbStatus, SRB_STATUS_PENDING) << "it waits";
      EXPECT_EQ(memberWrites(), before) << "no member written";
      EXPECT_FALSE(readWriteMark(e, 0).set);
      taken.give();
      auto read = rig.m.run(0, read10(400, 8), 8 * 512u, false);
      ASSERT_EQ(read->srb.SrbStatus, SRB_STATUS_SUCCESS);
      ASSERT_TRUE(rig.m.h().port().runUntilComplete());
      ASSERT_EQ(waiting->srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_GT(memberWrites(), before);
      EXPECT_TRUE(readWriteMark(e, 0).set) << "marked before it went out";
    }
    // Quiet long enough: the mark is cleared, and the next write marks again.
    rig.m.h().port().advance(12'000'000);
    ASSERT_FALSE(readWriteMark(e, 0).set);
    rig.m.chip().nonVolatileStore().refuseWrites(true);
    const unsigned before = memberWrites();
    auto refused = rig.m.run(0, write10(80, 8), 8 * 512u, true, data);
    EXPECT_EQ(refused->srb.ScsiStatus, 2);
    ASSERT_GT(refused->sense.size(), 2u);
    EXPECT_EQ(refused->sense[2] & 0x0F, 4) << "a hardware error";
    EXPECT_EQ(memberWrites(), before) << "no member written";
    rig.m.chip().nonVolatileStore().refuseWrites(false);
    auto later = rig.m.run(0, write10(80, 8), 8 * 512u, true, data);
    EXPECT_EQ(later->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(readWriteMark(e, 0).set);
  }
}

// The system's shutdown comes to each array's target and flushes that
// array's members only: it clears that array's mark and leaves the others'
// set, so a power loss before the other targets' shutdowns resynchronises
// those arrays and not this one. The shutdown of every target leaves none.
TEST(ResyncEndToEnd, AShutdownClearsTheMarkOfItsTargetsArrayOnly) {
  ImageMachine m({kDisk, kDisk, kDisk, kDisk}, ArrayRig::noSpare());
  std::vector<BlockArray> arrays(2);
  for (UCHAR i = 0; i < 2; ++i) {
    arrays[i].index = i;
    arrays[i].mode = kModeMirror;
    arrays[i].serialTag = UCHAR(0x51 + i);
    for (unsigned k = 0; k < 2; ++k) arrays[i].members.push_back({m.slot(2 * i + k).channel, m.slot(2 * i + k).device, kDisk});
    for (unsigned k = 0; k < 2; ++k) m.write(2 * i + k, reservedLba(kDisk), memberBlock(arrays[i], k));
  }
  std::vector<UCHAR> data(8 * 512, 0x6B);
  auto writeBoth = [&] {
    for (UCHAR t = 0; t < 2; ++t) ASSERT_EQ(m.run(t, write10(16, 8), 8 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_TRUE(readWriteMark(m.e(), 0).set && readWriteMark(m.e(), 1).set);
  };
  // The resynchronisations the next start makes (0x226 for each array).
  auto resyncsAtStart = [&] {
    m.start();
    for (unsigned i = 0; i < 5000 && (m.e().writeMarks.resyncPending[0] || m.e().writeMarks.resyncPending[1]); ++i)
      m.h().port().advance(20'000);
    auto codes = loggedCodes(m.e(), 0);
    return std::count(codes.begin(), codes.end(), kEvResyncStarted.code);
  };
  m.start();
  writeBoth();
  auto shutdown = RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
  shutdown->srb.TargetId = 1;
  m.h().run(*shutdown, 0);
  ASSERT_EQ(shutdown->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(readWriteMark(m.e(), 0).set) << "array 0's members were not flushed";
  EXPECT_FALSE(readWriteMark(m.e(), 1).set);
  m.stop();
  EXPECT_EQ(resyncsAtStart(), 1) << "array 0's";
  writeBoth();
  m.shutdown();
  EXPECT_EQ(resyncsAtStart(), 0);
}

// The mark of a quiet array is cleared only once its members have flushed
// their caches (FLUSH CACHE, or its 48-bit form, after their last write) and the flushes ended
// well: a member that refuses the flush keeps the mark, as does a write
// that comes while the flushes are out; the next quiet spell clears it.
TEST(ResyncEndToEnd, AQuietArrayIsFlushedBeforeItsMarkIsCleared) {
  Rig rig(kRedundant[0]);
  Engine& e = rig.e();
  std::vector<UCHAR> data(8 * 512, 0x3C);
  auto write = [&](ULONG lba) { ASSERT_EQ(rig.m.run(0, write10(lba, 8), 8 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS); };
  auto flushedAfterLastWrite = [&](unsigned k) {
    const auto& c = rig.m.disk(k)->commands();
    auto lastWrite = std::find_if(c.rbegin(), c.rend(), [](const sim::raid::DiskCommand& d) { return d.code == 0xCA || d.code == 0x35; });
    return std::find_if(c.rbegin(), lastWrite, [](const sim::raid::DiskCommand& d) { return d.code == 0xE7 || d.code == 0xEA; }) != lastWrite;
  };
  write(0);
  ASSERT_TRUE(readWriteMark(e, 0).set);
  rig.m.h().port().advance(12'000'000);
  EXPECT_FALSE(readWriteMark(e, 0).set);
  for (unsigned k = 0; k < 2; ++k) EXPECT_TRUE(flushedAfterLastWrite(k)) << "member " << k;

  // A member that refuses the flush.
  write(16);
  rig.m.disk(1)->faults.abortCommands = {0xE7, 0xEA};
  rig.m.h().port().advance(12'000'000);
  EXPECT_TRUE(readWriteMark(e, 0).set) << "a flush that failed";
  rig.m.disk(1)->faults.abortCommands.clear();
  rig.m.h().port().advance(12'000'000);
  EXPECT_FALSE(readWriteMark(e, 0).set);

  // A write while the flushes are out (slow disks hold them out).
  write(32);
  for (unsigned k = 0; k < 2; ++k) rig.m.disk(k)->timing.commandUs = 400'000;
  for (unsigned i = 0; i < 400 && !e.writeMarks.quietFlush[0]; ++i) rig.m.h().port().advance(50'000);
  ASSERT_TRUE(e.writeMarks.quietFlush[0]) << "the flushes went out";
  write(48);
  for (unsigned i = 0; i < 200 && e.writeMarks.quietFlush[0]; ++i) rig.m.h().port().advance(50'000);
  EXPECT_TRUE(readWriteMark(e, 0).set) << "the write since keeps the mark";
  for (unsigned k = 0; k < 2; ++k) rig.m.disk(k)->timing.commandUs = 0;
  rig.m.h().port().advance(12'000'000);
  EXPECT_FALSE(readWriteMark(e, 0).set);

  // A member older than the flush command is not sent to standby by a
  // quiet spell (only a stop of the system's empties its cache so).
  const auto old = rig.m.slot(1);
  editAdapterLayer(e).DeviceInfo[old.channel * 2 + old.device].Flags &= UCHAR(~DEV_ATA5);
  write(64);
  rig.m.h().port().advance(12'000'000);
  EXPECT_FALSE(readWriteMark(e, 0).set);
  EXPECT_TRUE(flushedAfterLastWrite(0));
  for (const auto& c : rig.m.disk(1)->commands()) EXPECT_NE(c.code, 0xE0) << "member 1 sent to standby";
}

// The flush of a quiet array meets pools run short (shared with every
// request of the adapter): without an internal request it is not sent, and
// the next look tries again; without a disk task it ends busy and waits,
// parked; sent again when a request ends, with no internal data buffer free
// for it then, it ends unserved. Neither clears the mark nor keeps the
// array from being flushed again: the next quiet spell, the pools whole,
// flushes it and clears the mark.
TEST(ResyncEndToEnd, AQuietFlushShortOfTasksOrABufferLeavesTheMarkForTheNextSpell) {
  Rig rig(kRedundant[0]);
  Engine& e = rig.e();
  std::vector<UCHAR> data(8 * 512, 0x3C);
  ASSERT_EQ(rig.m.run(0, write10(0, 8), 8 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(readWriteMark(e, 0).set);
  const unsigned requests = queueLength(e, kQueueRequests, 0);
  {
    PoolTaken none(e, kQueueRequests, 0);
    rig.m.h().port().advance(12'000'000);
    EXPECT_FALSE(e.writeMarks.quietFlush[0]) << "no flush without a request";
    EXPECT_TRUE(readWriteMark(e, 0).set);
    none.give();
  }
  PoolTaken tasks(e, kQueueTasks, 0);
  for (unsigned i = 0; i < 400 && !e.writeMarks.quietFlush[0]; ++i) rig.m.h().port().advance(50'000);
  ASSERT_TRUE(e.writeMarks.quietFlush[0]) << "the flush was sent";
  rig.m.h().port().advance(1'000'000);
  EXPECT_TRUE(e.writeMarks.quietFlush[0]) << "it waits";
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 1u) << "parked";
  EXPECT_TRUE(readWriteMark(e, 0).set);
  // A read ends and sends it again: now the data buffers are out.
  PoolTaken buffers(e, kQueueData, 0);
  tasks.give();
  ASSERT_EQ(rig.m.run(0, read10(400, 8), 8 * 512u, false)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  rig.m.h().port().advance(100'000);
  EXPECT_FALSE(e.writeMarks.quietFlush[0]) << "it ended";
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 0u);
  buffers.give();
  EXPECT_TRUE(readWriteMark(e, 0).set) << "not flushed: the mark stays";
  EXPECT_EQ(queueLength(e, kQueueRequests, 0), requests) << "its request given back";
  rig.m.h().port().advance(12'000'000);
  EXPECT_FALSE(readWriteMark(e, 0).set) << "the next quiet spell clears it";
}

// A start that finds a marked mirror short of a member, with the hot spare
// on and a free disk: the rebuild goes first, the resynchronisation follows
// it by itself once the mirror is whole again, and the halves end equal.
TEST(ResyncEndToEnd, ARebuildGoesFirstAndTheResynchronisationFollows) {
  ImageMachine m({kDisk, kDisk, kDisk});
  BlockArray a;
  a.mode = kModeMirror;
  for (unsigned k = 0; k < 2; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
  for (unsigned k = 0; k < 2; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
  const ULONG capacity = fullCapacity(a);
  m.start();
  Model model(capacity);
  std::mt19937 rng(23);
  randomWrites(m, model, rng, 12, capacity);
  m.stop();
  m.leaveOut(1);
  m.start();
  Engine& e = m.e();
  for (unsigned i = 0; i < 5000 && (e.writeMarks.resyncPending[0] || e.chores.p_evMaintenanceEvent[0]); ++i)
    m.h().port().advance(20'000);
  auto codes = loggedCodes(e, 0);
  auto at = [&](const EventCode& c) { return std::find(codes.begin(), codes.end(), c.code) - codes.begin(); };
  ASSERT_LT(at(kEvRebuildCompleted), long(codes.size())) << "rebuilt onto the free disk";
  ASSERT_LT(at(kEvResyncStarted), long(codes.size())) << "then resynchronised";
  EXPECT_LT(at(kEvRebuildCompleted), at(kEvResyncStarted));
  EXPECT_FALSE(e.writeMarks.resyncPending[0]);
  readsBackEqual(m, model, capacity);
  m.stop();
  EXPECT_EQ(m.read(0, 0, capacity), m.read(2, 0, capacity));
}

}  // namespace
