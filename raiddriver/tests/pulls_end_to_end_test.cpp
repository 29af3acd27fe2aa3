// Disks pulled and put back end to end: SCSI requests through the port
// driver, the engine, the driver's controller layer and the simulated chip
// onto image-file disks. A pull never stops the driver, whichever device of
// a parallel channel goes and whatever its cable partner is doing; the first
// requests after it are served from the other members; a pull or a plug with
// no request to tell of it is seen all the same, on SATA ports and parallel
// channels alike; a disk put back is a free disk a rebuild takes. The images
// are read with the layouts' own formulas (the parity oracle, the mirror
// halves) and compared with what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using sim::raid::ChipKind;

namespace {

constexpr ULONG kDisk = 1008 * 8;  // 8 cylinders of 16 heads, 63 sectors
constexpr UCHAR kSystemLooked = 0x02;  // SystemFlag: a request of the system has completed

std::string layoutName(UCHAR mode) {
  return mode == kModeMirror ? "mirror" : mode == kModeParity ? "parity" : "rotating parity";
}

// A parallel chip of eight disks: disk i on channel i mod 4, device i / 4,
// so disks i and i + 4 share a cable.
ArrayRig onParallel(UCHAR mode, std::vector<unsigned> disks, USHORT block = 16) {
  return ArrayRig(ChipKind::Parallel, 8, kDisk, mode, std::move(disks), block);
}

// Reads and writes spread over the array, submitted together.
std::vector<Io> spreadRequests(const ArrayRig& rig, std::mt19937& rng, unsigned n) {
  std::vector<Io> ios;
  for (unsigned i = 0; i < n; ++i) {
    // Whole rows apart, so that no two overlap and the model's order holds.
    const ULONG row = ULONG(rig.disks.size()) * rig.a.blockSize;
    Io io{ULONG(i * (rig.capacity / n) / row * row), USHORT(1 + rng() % 96), i % 3 != 2, {}, nullptr};
    if (io.write) io.data = randomBytes(rng, io.count * 512u);
    ios.push_back(std::move(io));
  }
  return ios;
}

void eachSucceeded(std::vector<Io>& ios, Model& model) {
  for (Io& io : ios) {
    ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS)
        << (io.write ? "write " : "read ") << io.lba << "+" << io.count << ", sense " << int(io.request->sense[2])
        << "/" << int(io.request->sense[12]);
    if (io.write) model.put(io.lba, io.data);
    else EXPECT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba;
  }
}

// The array goes on degraded without the member, and every acknowledged
// sector reads back and is on the images.
void goesOnWithout(ArrayRig& rig, Model& model, std::mt19937& rng, unsigned member) {
  rig.m.h().passes(2);
  ASSERT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
  EXPECT_FALSE(rig.array().members[member].state & kStateInService);
  randomWrites(rig.m, model, rng, 12, rig.capacity);
  readsBackEqual(rig.m, model, rig.capacity, 96);
  rig.m.stop();
  rig.imagesHold(model, int(member));
}

// A member pulled from a parallel channel whose other device is a member of
// the same array: the removal resets the channel its partner works on. The
// member page of INQUIRY asks the pulled disk for its IDENTIFY data (a
// command of its own that times out); requests in flight on both devices
// are cut off by the reset. The driver goes on, the partner's requests are
// served, the array goes on degraded.
TEST(PullsEndToEnd, APullBesideItsCablePartnerNeverStopsTheDriver) {
  enum class While { MemberPage, RequestsInFlight };
  struct Case {
    const char* name;
    UCHAR mode;
    std::vector<unsigned> disks;
    unsigned pulled;
    While during;
  };
  const Case cases[] = {
      {"a mirror's copy, the member page", kModeMirror, {0, 4}, 4, While::MemberPage},
      {"a mirror's data member, the member page", kModeMirror, {0, 4}, 0, While::MemberPage},
      {"a mirror's copy, requests in flight", kModeMirror, {0, 4}, 4, While::RequestsInFlight},
      {"a mirrored stripe's copy beside its data member", kModeMirror, {0, 1, 4, 5}, 5, While::RequestsInFlight},
      {"rotating parity, the member page", kModeRotatingParity, {0, 4, 1}, 4, While::MemberPage},
      {"parity, requests in flight", kModeParity, {0, 4, 1, 5}, 1, While::RequestsInFlight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayRig rig = onParallel(c.mode, c.disks);
    Model model(rig.capacity);
    std::mt19937 rng(c.pulled * 31 + c.mode);
    randomWrites(rig.m, model, rng, 16, rig.capacity);
    if (c.during == While::MemberPage) {
      rig.unplug(c.pulled);
      auto page = rig.m.run(0, {0x12, 1, 0xC0, 0, 240, 0}, 240, false);
      EXPECT_EQ(page->srb.SrbStatus, SRB_STATUS_SUCCESS);
      auto r = rig.m.run(0, read10(0, 100), 100 * 512, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_TRUE(model.holds(0, r->data));
    } else {
      std::vector<Io> ios = spreadRequests(rig, rng, 12);
      pullWhileRunning(rig.m, ios, c.pulled, 8);
      eachSucceeded(ios, model);
    }
    goesOnWithout(rig, model, rng, rig.memberOn(c.pulled));
  }
}

// The pull goes unseen at first (no request of the system has completed
// yet in this start, so the driver holds it back): the reads that come
// after it, many together and each of 128 sectors, fail on the pulled disk
// and are served from the others, however the failures of one disk meet
// the requests of the others.
TEST(PullsEndToEnd, TheFirstReadsAfterAPullAreServedByTheOthers) {
  struct Case {
    UCHAR mode;
    unsigned members;
    USHORT block;
    unsigned pulled;
  };
  const Case cases[] = {
      {kModeRotatingParity, 3, 64, 1}, {kModeRotatingParity, 3, 64, 2}, {kModeParity, 4, 16, 2},
      {kModeRotatingParity, 4, 64, 3}, {kModeMirror, 2, 128, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(layoutName(c.mode) + " of " + std::to_string(c.members) + ", blocks of " + std::to_string(c.block) +
                 ", member " + std::to_string(c.pulled) + " pulled");
    std::vector<unsigned> disks(c.members);
    for (unsigned k = 0; k < c.members; ++k) disks[k] = k;
    ArrayRig rig(ChipKind::Sata, 4, kDisk, c.mode, disks, c.block);
    Model model(rig.capacity);
    std::mt19937 rng(c.mode * 10 + c.pulled);
    const ULONG filled = 2048;
    for (ULONG lba = 0; lba < filled; lba += 128) writeAndModel(rig.m, model, lba, randomBytes(rng, 128 * 512));
    rig.m.restart();
    editAdapterLayer(rig.m.e()).SystemFlag &= UCHAR(~kSystemLooked);  // a start the system has not looked at yet
    rig.unplug(c.pulled);
    rig.m.h().passes(1);
    ASSERT_FALSE(rig.array().flags & kAryDegraded) << "the pull is held back";
    // Sixteen reads of 128 sectors at once, as a copy sends them.
    std::vector<Io> ios;
    for (ULONG at = 0; at < filled; at += 128) ios.push_back(Io{at, 128, false, {}, nullptr});
    for (Io& io : ios) io.request = submit(rig.m, io);
    ASSERT_TRUE(rig.m.h().port().runUntilComplete(60'000'000));
    eachSucceeded(ios, model);
    goesOnWithout(rig, model, rng, c.pulled);
  }
}

// A pull with no request to tell of it: a SATA port reports it with its
// unplug event, a parallel channel is asked by the timer. Before the
// system's first request has completed the driver holds the change, and
// takes it up once one has.
TEST(PullsEndToEnd, APullWithNoRequestIsSeen) {
  struct Case {
    const char* name;
    ChipKind kind;
    std::vector<unsigned> disks;
    unsigned pulled;
    bool looked;
  };
  const Case cases[] = {
      {"a SATA port", ChipKind::Sata, {0, 1}, 1, true},
      {"a SATA port, before the system's first request", ChipKind::Sata, {0, 1}, 1, false},
      {"a parallel channel's second device", ChipKind::Parallel, {0, 4}, 4, true},
      {"a parallel channel's first device, its partner in no array", ChipKind::Parallel, {0, 1}, 0, true},
      {"a parallel channel, before the system's first request", ChipKind::Parallel, {0, 1}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayRig rig(c.kind, c.kind == ChipKind::Sata ? 4 : 8, kDisk, kModeMirror, c.disks, 128);
    Model model(rig.capacity);
    std::mt19937 rng(c.pulled + 5);
    randomWrites(rig.m, model, rng, 8, rig.capacity);
    if (!c.looked) {
      rig.m.restart();
      editAdapterLayer(rig.m.e()).SystemFlag &= UCHAR(~kSystemLooked);
    }
    rig.unplug(c.pulled);
    rig.m.h().passes(3);
    Engine& e = rig.m.e();
    if (!c.looked) {
      EXPECT_FALSE(rig.array().flags & kAryDegraded) << "held back";
      auto tur = rig.m.run(0, {0x00, 0, 0, 0, 0, 0}, 0, false);
      ASSERT_EQ(tur->srb.SrbStatus, SRB_STATUS_SUCCESS);
      rig.m.h().passes(3);
    }
    EXPECT_TRUE(logged(e, kEvDiskLost.code));
    EXPECT_TRUE(logged(e, kEvArrayDegraded.code));
    goesOnWithout(rig, model, rng, rig.memberOn(c.pulled));
  }
}

// A disk pulled and put back in the same start is seen again, on a SATA
// port by its plug event and on a parallel channel by the timer: a free
// disk with its usable sectors, which a rebuild takes; the rebuilt member
// holds the data again.
TEST(PullsEndToEnd, ADiskPutBackIsAFreeDiskARebuildTakes) {
  struct Case {
    const char* name;
    ChipKind kind;
    std::vector<unsigned> disks;
    unsigned pulled;
  };
  const Case cases[] = {
      {"a SATA port", ChipKind::Sata, {0, 1}, 1},
      {"a parallel channel's first device", ChipKind::Parallel, {0, 1}, 1},
      {"a parallel channel's second device, beside its array's member", ChipKind::Parallel, {0, 4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayRig rig(c.kind, c.kind == ChipKind::Sata ? 4 : 8, kDisk, kModeMirror, c.disks, 128);
    Model model(rig.capacity);
    std::mt19937 rng(c.pulled + 9);
    randomWrites(rig.m, model, rng, 16, rig.capacity);
    rig.unplug(c.pulled);
    rig.m.h().passes(3);
    ASSERT_TRUE(rig.array().flags & kAryDegraded);
    randomWrites(rig.m, model, rng, 8, rig.capacity);  // what the disk put back lacks
    rig.plug(c.pulled);
    rig.m.h().passes(3);
    Engine& e = rig.m.e();
    ImageMachine::Slot at = rig.m.slot(c.pulled);
    UCHAR disk = bFindAssociatedBlock(e, 0, at.channel, at.device);
    ASSERT_LT(disk, kNoDisk) << "the disk put back is in the table";
    EXPECT_EQ(e.tables.blkDisk[disk].state & (kStateFound | kStateInService), kStateFound | kStateInService);
    EXPECT_EQ(e.tables.blkDisk[disk].usable, reservedLba(kDisk));
    EXPECT_TRUE(logged(e, kEvDiskAttached.code));
    ASSERT_TRUE(StartRebuild(e, 0, at.channel, at.device));
    for (unsigned i = 0; i < 400 && (rig.array().flags & kAryDegraded); ++i) rig.m.h().passes(1);
    ASSERT_FALSE(rig.array().flags & kAryDegraded) << "rebuilt";
    readsBackEqual(rig.m, model, rig.capacity, 128);
    rig.m.stop();
    rig.imagesHold(model);
  }
}

// A device put back on a parallel channel that answers but cannot be
// brought into service (it refuses IDENTIFY) is tried once, not again at
// every pass of the timer; once pulled and put back again it is tried anew.
TEST(PullsEndToEnd, ADiskPutBackThatCannotServeIsTriedOnce) {
  ArrayRig rig(ChipKind::Parallel, 8, kDisk, kModeMirror, {0, 1}, 128);
  sim::raid::AtaDevice* disk = rig.m.disk(1);
  auto identifies = [disk] {
    unsigned n = 0;
    for (const sim::raid::DiskCommand& k : disk->commands()) n += k.code == 0xEC;
    return n;
  };
  disk->faults.abortCommands.insert(0xEC);
  for (unsigned round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    rig.unplug(1);
    rig.m.h().passes(3);
    const unsigned before = identifies();
    rig.plug(1);
    rig.m.h().passes(3);
    const unsigned once = identifies() - before;
    EXPECT_GT(once, 0u) << "tried";
    rig.m.h().passes(5);
    EXPECT_EQ(identifies() - before, once) << "not tried again while it stays";
    EXPECT_FALSE(rig.m.e().tables.blDiskFlag[deviceCode(rig.m.slot(1).channel, rig.m.slot(1).device)] & kDiskPresent)
        << "not served";
  }
}

}  // namespace
