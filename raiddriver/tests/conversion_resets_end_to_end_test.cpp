// A conversion whose passes bus resets meet, end to end on image-file disks.
// A pass's tasks in flight at a reset fail and are asked again (a task that
// fails a fourth time ends the chore). A reset that ends the chore's request
// itself (waiting parked) sends the pass back to the chore, which counts it
// as a failed stage: three in a row leave the conversion going, a fourth
// stops it. Stopped, the array is in its two layouts with every byte where
// the layouts put it; its later start runs to the end.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/requests/requests_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 4;
const LayoutShape kSource{kModeStripe, 2, 16, {}}, kTarget{kModeStripe, 3, 16, {}};

// A stripe of two on the first two of three disks, filled, the driver
// started; the conversion to a stripe of three not yet started.
struct Rig {
  Rig() : m(std::vector<ULONG>(3, kDisk)), model(0) {
    a.mode = kModeStripe;
    a.blockSize = 16;
    for (unsigned k = 0; k < 2; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    for (unsigned k = 0; k < 2; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    capacity = fullCapacity(a);
    model = Model(capacity);
    m.start();
    std::mt19937 rng(17);
    for (ULONG lba = 0; lba < capacity; lba += 128)
      writeAndModel(m, model, lba, randomBytes(rng, std::min<ULONG>(128, capacity - lba) * 512));
    m.h().passes(2);
    idle = freeResources(e(), 1);
    // Slow enough that a pass is caught under way.
    for (unsigned p = 0; p < 3; ++p) m.disk(p)->timing.commandUs = 300;
  }
  Engine& e() { return m.e(); }
  ENGINE_EVENT* event() { return liveMaintenanceEvent(e(), 0); }
  bool converting() { return e().tables.aryDef[0].flags & kAryConverting; }
  ULONG watermark() { return e().tables.aryDef1[0].watermark; }
  ULONG start() {
    UCHAR added = bFindAssociatedBlock(e(), 0, m.slot(2).channel, m.slot(2).device);
    return StartConversion_Expansion(e(), 0, kModeStripe, 3, &added, 0);
  }
  // Runs the machine until a pass of the chore has its tasks on the disks
  // (with no host work, a disk at work is the chore's); false when the
  // chore ends first.
  bool passOnTheDisks() {
    auto on = [&] {
      ENGINE_EVENT* ev = event();
      if (!ev) return true;
      if (!ev->request || !ev->request->resources[kQueueWork]) return false;
      for (unsigned p = 0; p < 3; ++p) {
        if (m.disk(p)->busy()) return true;
      }
      return false;
    };
    m.h().port().advance(120'000'000, on);
    return event() && on();
  }
  void resetBus() {
    auto reset = platform::scsiport::RequestBlock::function(SRB_FUNCTION_RESET_BUS);
    m.h().run(*reset);
    EXPECT_EQ(reset->srb.SrbStatus, SRB_STATUS_SUCCESS);
  }
  // Every sector reads back through the array as the model has it, and the
  // images hold it where the layouts put it: the target's below the
  // watermark, the source's from it on.
  void heldThroughTheLayouts() {
    ASSERT_NO_FATAL_FAILURE(readsBackEqual(m, model, capacity));
    const ULONG w = converting() ? watermark() : capacity;
    for (ULONG x = 0; x < capacity; x += 5) {
      MemberSector at = locate(x < w ? kTarget : kSource, x);
      ASSERT_TRUE(model.holds(x, m.read(at.member, at.sector, 1))) << "array sector " << x << ", watermark " << w;
    }
  }
  // The conversion runs to its end: three members, every pool back to its
  // idle count, every byte in place.
  void convertsToTheEnd() {
    for (unsigned i = 0; i < 200 && converting(); ++i) m.h().passes(1);
    ASSERT_FALSE(converting()) << "the conversion ends";
    EXPECT_EQ(e().tables.aryDef[0].memberCount, 3);
    std::vector<unsigned> now;
    for (unsigned i = 0; i < 30 && now != idle; ++i) {
      m.h().passes(1);
      now = freeResources(e(), 1);
    }
    EXPECT_EQ(now, idle) << "every pool back to its idle count";
    heldThroughTheLayouts();
  }

  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0;
  Model model;
  std::vector<unsigned> idle;
};

// Bus resets in a row under a conversion at work, each once a pass has its
// tasks on the disks: a task in flight at a reset comes back failed (at the
// command time-out: the channel's reset does not end it) and is asked again,
// three times each. Resets under one stage (its tasks asked again each time): three
// leave the conversion going, a fourth ends the chore where it stands, the
// array in its two layouts with every byte in place. Resets under a new pass
// each time, however many, leave it going. Started again, or let go on, the
// conversion runs to its end with every pool back to its idle count.
TEST(ConversionResetsEndToEnd, ResetsUnderAPassAtWorkAreAskedAgainThreeTimesThenStopTheConversion) {
  struct Case {
    unsigned resets;
    bool newPassEachTime;
    bool stops;
  };
  for (const Case& c : {Case{3, false, false}, Case{4, false, true}, Case{6, true, false}}) {
    SCOPED_TRACE(std::to_string(c.resets) + (c.newPassEachTime ? " resets, a new pass each" : " under one stage"));
    Rig rig;
    ASSERT_EQ(rig.start(), kConversionStarted);
    for (unsigned n = 1; n <= c.resets; ++n) {
      ASSERT_TRUE(rig.passOnTheDisks()) << "reset " << n << ": a pass at work";
      const ULONG at = rig.watermark();
      rig.resetBus();
      if (c.newPassEachTime) {
        rig.m.h().port().advance(120'000'000, [&] { return !rig.event() || rig.watermark() != at; });
        ASSERT_NE(rig.watermark(), at) << "reset " << n << ": the pass cut off moved its window";
      }
    }
    for (unsigned i = 0; i < 200 && rig.event(); ++i) rig.m.h().passes(1);
    ASSERT_EQ(rig.event(), nullptr) << "the conversion ends or stops";
    ASSERT_EQ(rig.converting(), c.stops) << (c.stops ? "stopped" : "gone on to its end");
    if (c.stops) {
      ASSERT_NO_FATAL_FAILURE(rig.heldThroughTheLayouts());
      ASSERT_TRUE(ReStartConvsionExpansion(rig.e(), 0));
    }
    rig.convertsToTheEnd();
  }
}

// The chore's request, waiting between passes, is ended by bus resets: four
// times in a row, each time while it waits parked, as a pass the failure
// handling restarts waits while the engine is at work. Each end counts as a
// failed stage at the event's next turn; the passes meanwhile find no disk
// task free, so no stage runs between the resets. Three in a row leave the
// conversion waiting; the fourth stops it where it stands, its event freed,
// the array in its two layouts with every byte in place. Its later start
// runs to the end, every pool comes back to its idle count, and every byte
// reads back.
TEST(ConversionResetsEndToEnd, FourEndsOfItsRequestInARowStopTheConversionAndLoseNothing) {
  Rig rig;
  Engine& e = rig.e();
  ASSERT_EQ(rig.start(), kConversionStarted);
  for (unsigned i = 0; i < 20000 && rig.watermark() == 0; ++i) rig.m.h().port().advance(1000);
  ASSERT_GT(rig.watermark(), 0u) << "under way";
  // The disk tasks as they come free, until the passes have none.
  std::vector<std::unique_ptr<PoolTaken>> taken;
  for (unsigned i = 0; i < 40; ++i) {
    taken.push_back(std::make_unique<PoolTaken>(e, kQueueTasks, 0));
    rig.m.h().port().advance(5000);
  }
  rig.m.h().passes(2);
  const ULONG waiting = rig.watermark();
  ASSERT_LT(waiting, rig.capacity);
  for (unsigned n = 1; n <= 4; ++n) {
    SCOPED_TRACE("end " + std::to_string(n));
    ENGINE_EVENT* ev = rig.event();
    ASSERT_NE(ev, nullptr);
    ASSERT_NE(ev->request, nullptr);
    ASSERT_EQ(ev->request->resources[kQueueWork], nullptr) << "waiting between passes";
    editRequests(e, 0).bEngineTask = 1;
    SubmitRAID(e, ev->request);
    editRequests(e, 0).bEngineTask = 0;
    ASSERT_NE(queueHead(e, kQueueParked, 0), nullptr) << "parked";
    rig.resetBus();
    rig.m.h().passes(2);
    EXPECT_EQ(rig.event() != nullptr, n < 4) << (n < 4 ? "still waiting" : "stopped");
    EXPECT_TRUE(rig.converting());
    EXPECT_EQ(rig.watermark(), waiting) << "nothing moved";
  }
  for (auto& t : taken) t->give();
  rig.m.h().passes(4);
  ASSERT_EQ(rig.event(), nullptr) << "it stays stopped";
  ASSERT_NO_FATAL_FAILURE(rig.heldThroughTheLayouts());
  ASSERT_TRUE(ReStartConvsionExpansion(e, 0));
  rig.convertsToTheEnd();
}

}  // namespace
