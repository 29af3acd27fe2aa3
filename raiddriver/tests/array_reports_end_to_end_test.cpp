// What the management program is told of an array, end to end: its control
// requests through the port driver to the driver on the simulated chip over
// image-file disks. A member whose disk is missing is named by the disk it
// was while the driver knows that disk, and by no disk (index 16) once it
// does not, never by another disk. The initial clear of a new parity array
// is reported as a running check with its percent until it ends, logged at
// its end as the check it started as, its rows then consistent as the parity
// oracle reads them.
#include <gtest/gtest.h>

#include <random>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/testing/control_request.h"
#include "raiddriver/tests/array_io.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 8;  // 8 cylinders of 16 heads, 63 sectors
constexpr std::size_t kDefinitionBytes = 136;
constexpr std::size_t kDiskEntryBytes = 24;

// A control request of `code` with `bytes` of data, run to its end.
std::unique_ptr<platform::scsiport::RequestBlock> ask(ImageMachine& m, ULONG code, std::size_t bytes,
                                                      ULONG array = 0) {
  auto r = controlRequest(code, bytes);
  writeLe32(controlData(*r), array);
  m.h().run(*r);
  EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "control code " << code;
  return r;
}

struct Member {
  UCHAR state, disk, channel, partner;
};

// Member j of array i as the array table (code 4, the first four entries)
// has it.
Member memberOf(ImageMachine& m, unsigned array, unsigned j) {
  auto r = ask(m, 4, 4 * kDefinitionBytes);
  const UCHAR* p = controlData(*r) + array * kDefinitionBytes + 32 + j * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Entry `disk` of the disk table (code 6): its state, channel and device.
Member diskEntry(ImageMachine& m, unsigned disk) {
  auto r = ask(m, 6, 17 * kDiskEntryBytes);
  const UCHAR* p = controlData(*r) + disk * kDiskEntryBytes;
  return {p[0], UCHAR(disk), p[2], p[3]};
}

// Array i's status entry (code 10): its state and percent.
std::pair<UCHAR, UCHAR> statusOf(ImageMachine& m, unsigned array) {
  auto r = ask(m, 10, 16);
  return {controlData(*r)[array * 4], controlData(*r)[array * 4 + 1]};
}

ULONG progressOf(ImageMachine& m, unsigned array) { return returnCode(*ask(m, 61, 4, array)); }

constexpr UCHAR kNamesNoDisk = 16;

// A mirror of ports 0 and 1 (array 0) and a stripe of ports 2 and 3
// (array 1); a member of one of them pulled while the driver runs, and the
// driver starting again without it and then with it back (a disk that
// missed its array's writes is no member any more). Nothing rebuilds by
// itself.
TEST(ArrayReportsEndToEnd, AMissingMemberIsNamedByTheDiskItWasOrByNone) {
  struct Case {
    const char* name;
    unsigned array;
    unsigned port;    // the disk pulled
    unsigned member;  // its place in the array
  };
  const Case cases[] = {
      {"the stripe's second member", 1, 3, 1},
      {"the mirror's second member", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSwitches noSpare;
    noSpare.DisableHotSpare = 1;
    ImageMachine m({kDisk, kDisk, kDisk, kDisk}, noSpare);
    BlockArray mirror, stripe;
    mirror.mode = kModeMirror;
    stripe.index = 1;
    stripe.mode = kModeStripe;
    stripe.blockSize = 16;
    stripe.serialTag = 0x77;
    for (unsigned p = 0; p < 4; ++p) (p < 2 ? mirror : stripe).members.push_back({UCHAR(p), 0, kDisk});
    for (unsigned k = 0; k < 2; ++k) {
      m.write(k, reservedLba(kDisk), memberBlock(mirror, k));
      m.write(2 + k, reservedLba(kDisk), memberBlock(stripe, k));
    }
    m.start();
    const UCHAR pulled = bFindAssociatedBlock(m.e(), 0, UCHAR(c.port), 0);
    ASSERT_EQ(memberOf(m, c.array, c.member).disk, pulled);

    // Pulled: the member is missing, and still named by its disk, whose
    // entry says where it was.
    m.chip().unplug(UCHAR(c.port), 0);
    m.run(UCHAR(c.array), read10(0, 64), 64 * 512u, false);  // the driver sees the pull when I/O reaches the disk
    m.h().passes(2);
    Member lost = memberOf(m, c.array, c.member);
    EXPECT_NE(lost.state & 3, 3) << "missing";
    EXPECT_EQ(lost.disk, pulled) << "the disk it was";
    Member where = diskEntry(m, lost.disk);
    EXPECT_EQ(where.channel, c.port);
    EXPECT_EQ(where.partner, 0) << "its device";

    // A start without it, and one with it back as a disk of an older
    // generation: no disk the driver has is the member's.
    for (bool back : {false, true}) {
      SCOPED_TRACE(back ? "the disk back" : "the disk out");
      m.stop();
      m.leaveOut(c.port, !back);
      m.start();
      Member now = memberOf(m, c.array, c.member);
      EXPECT_NE(now.state & 3, 3) << "missing";
      EXPECT_EQ(now.disk, kNamesNoDisk) << "no disk named, not disk " << int(now.disk);
      if (c.array == 0) {
        EXPECT_EQ(memberOf(m, 0, 0).partner, kNamesNoDisk) << "the good half's partner is no disk either";
      }
    }
  }
}

// A parity array of five made on disks whose data it keeps: its initial
// clear runs and is reported as a running check (code 10 state 3) whose
// percent (code 10, and code 61 alike) grows to its end; then the array is
// healthy, the end is logged as the check's (0x224) and the console stops
// following it; every row is consistent.
TEST(ArrayReportsEndToEnd, TheInitialClearIsReportedAsACheckUntilItEnds) {
  for (UCHAR mode : {kModeParity, kModeRotatingParity}) {
    SCOPED_TRACE(int(mode));
    ImageMachine m(std::vector<ULONG>(5, kDisk), {}, sim::raid::ChipKind::Parallel);
    std::mt19937 rng(mode);
    for (unsigned k = 0; k < 5; ++k) m.write(k, 0, randomBytes(rng, 2000 * 512));
    m.start();
    Engine& e = m.e();
    UCHAR disks[5];
    for (unsigned k = 0; k < 5; ++k) {
      disks[k] = bFindAssociatedBlock(e, 0, m.slot(k).channel, m.slot(k).device);
      m.disk(k)->timing.commandUs = 400;  // the clear is caught under way
    }
    UCHAR index = 0xFF;
    ASSERT_TRUE(CreateArray(e, nullptr, disks, mode, 5, 16, 0, &index));
    ASSERT_EQ(index, 0);
    ASSERT_NE(liveMaintenanceEvent(e, 0), nullptr);
    ASSERT_EQ(liveMaintenanceEvent(e, 0)->type, kEventClear);
    unsigned looks = 0;
    UCHAR first = 0xFF, last = 0;
    while (liveMaintenanceEvent(e, 0)) {
      auto [state, percent] = statusOf(m, 0);
      if (!liveMaintenanceEvent(e, 0)) break;
      ++looks;
      EXPECT_EQ(state, 3) << "a check running, at look " << looks;
      EXPECT_GE(percent, last) << "the percent grows";
      EXPECT_LE(percent, 100);
      EXPECT_EQ(progressOf(m, 0), percent);
      if (looks == 1) first = percent;
      last = percent;
      ASSERT_LT(looks, 4000u) << "the clear never ended";
      m.h().port().advance(100'000);
    }
    EXPECT_GT(looks, 3u) << "followed while it ran";
    EXPECT_LT(first, 50) << "its percent from the start";
    EXPECT_GT(last, first) << "its percent moved";
    m.h().passes(2);  // the console ring takes the end
    EXPECT_EQ(statusOf(m, 0).first, 0) << "healthy";
    EXPECT_EQ(progressOf(m, 0), 100u);
    auto log = loggedCodes(e, 0);
    EXPECT_NE(std::find(log.begin(), log.end(), kEvCheckStarted.code), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), kEvCheckCompleted.code), log.end()) << "its end logged";
    EXPECT_EQ(e.adapters[0].console.Device_Sync, 0) << "the console follows it no more";
    const ULONG capacity = e.tables.aryDef[0].capacity;
    m.stop();
    std::vector<std::filesystem::path> images;
    for (unsigned k = 0; k < 5; ++k) images.push_back(m.image(k));
    OracleRun run = parityOracle(mode, 16, capacity / (4 * 16), images);
    EXPECT_EQ(run.code, 0) << run.output;
  }
}

}  // namespace
