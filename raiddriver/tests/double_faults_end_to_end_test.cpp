// Double faults end to end: SCSI requests through the port driver, the
// engine, the driver's controller layer and the simulated chip onto
// image-file disks. A degraded parity array whose surviving member has
// sectors that no longer read loses those sectors and the missing member's
// sectors that only they could rebuild, and nothing else: a request that
// needs them ends with a medium error, every other one is served, the array
// stays up, and the images (read by the parity oracle, the missing member
// rebuilt) hold every sector a request left known. An array that lost two
// members answers every command alike on both chip kinds.
#include <gtest/gtest.h>

#include <random>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"

using namespace kalvport;
using namespace kalvport::testing;
using sim::raid::ChipKind;

namespace {

constexpr ULONG kDisk = 1008 * 4;  // 4 cylinders of 16 heads, 63 sectors
constexpr USHORT kBlock = 16;
constexpr ULONG kBadRow = 5;               // the stripe row of the unreadable sectors
constexpr ULONG kBadFrom = 3, kBadTo = 7;  // their offsets in the member's block

ArrayRig parityRig(UCHAR mode, unsigned members) {
  std::vector<unsigned> disks;
  for (unsigned k = 0; k < members; ++k) disks.push_back(k);
  return ArrayRig(members > 4 ? ChipKind::Parallel : ChipKind::Sata, members, kDisk, mode, disks, kBlock);
}

TEST(DoubleFaultsEndToEnd, AnUnreadableSectorOfADegradedArrayLosesOnlyWhatItHolds) {
  struct Case {
    UCHAR mode;
    unsigned members, missing, bad;
  };
  const Case cases[] = {
      {kModeRotatingParity, 4, 1, 3},
      {kModeParity, 4, 3, 0},  // the parity member missing
      {kModeParity, 3, 0, 2},  // the unreadable sectors on the parity member
      {kModeRotatingParity, 5, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode == kModeParity ? "parity" : "rotating parity") + " of " +
                 std::to_string(c.members) + ", member " + std::to_string(c.missing) + " missing, member " +
                 std::to_string(c.bad) + "'s sectors unreadable");
    ArrayRig rig = parityRig(c.mode, c.members);
    const ULONG row = (c.members - 1) * ULONG(kBlock);
    Model model(rig.capacity);
    std::mt19937 rng(c.members * 16 + c.missing * 4 + c.bad);
    for (ULONG lba = 0; lba < 10 * row; lba += row) writeAndModel(rig.m, model, lba, randomBytes(rng, row * 512));
    rig.unplug(c.missing);
    rig.m.h().passes(2);
    ASSERT_TRUE(rig.array().flags & kAryDegraded);
    rig.m.disk(c.bad)->faults.mediumErrors.push_back({kBadRow * kBlock + kBadFrom, kBadTo - kBadFrom});
    // The array sectors lost: those of the unreadable member's sectors and
    // the missing member's at the same offsets of the row.
    const LayoutShape shape = rig.shape();
    auto lost = [&](ULONG x) {
      if (x / row != kBadRow) return false;
      MemberSector at = locate(shape, x);
      ULONG offset = at.sector % kBlock;
      return (at.member == c.bad || at.member == c.missing) && offset >= kBadFrom && offset < kBadTo;
    };
    // Reads, then writes, then reads again, of every size from every
    // seventh sector of rows 3 to 7.
    for (int round : {0, 1, 2})
    for (ULONG count : {1u, 5u, 20u, 48u, 100u}) {
      for (ULONG lba = 3 * row; lba < 8 * row && lba + count <= rig.capacity; lba += 7) {
        bool write = round == 1;
        std::vector<UCHAR> data = write ? randomBytes(rng, count * 512) : std::vector<UCHAR>{};
        auto r = rig.m.run(0, write ? write10(lba, USHORT(count)) : read10(lba, USHORT(count)), count * 512, write, data);
        bool needsLost = false;
        for (ULONG x = lba; x < lba + count; ++x) needsLost = needsLost || lost(x);
        std::string what = std::string(write ? "write " : "read ") + std::to_string(lba) + "+" + std::to_string(count);
        if (r->srb.SrbStatus != SRB_STATUS_SUCCESS) {
          EXPECT_EQ(r->sense[2], 3) << what << ": a medium error";
          EXPECT_EQ(r->sense[12], 0x10) << what;
          if (!write) {
            EXPECT_TRUE(needsLost) << what << " fails, yet the array holds all of it";
            continue;
          }
          // A write fails only where the lost row's parity needs what is lost;
          // what it leaves in its own sectors is not known.
          EXPECT_TRUE(lba < (kBadRow + 1) * row && lba + count > kBadRow * row) << what;
          std::fill(model.written.begin() + lba, model.written.begin() + lba + count, false);
          continue;
        }
        if (write) {
          model.put(lba, data);
          continue;
        }
        EXPECT_FALSE(needsLost) << what << " of lost sectors succeeded";
        for (ULONG x = lba; x < lba + count; ++x) {
          if (!model.written[x]) continue;
          ASSERT_TRUE(std::equal(r->data.begin() + (x - lba) * 512, r->data.begin() + (x - lba + 1) * 512,
                                 model.bytes.begin() + std::size_t(x) * 512))
              << what << ", sector " << x;
        }
      }
    }
    EXPECT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded) << "the array stays";
    rig.m.stop();
    for (ULONG x = kBadRow * row; x < (kBadRow + 1) * row; ++x) {
      if (lost(x)) model.written[x] = false;
    }
    rig.imagesHold(model, int(c.missing));
  }
}

// A parity array that lost two members is offline: every command gets the
// same answer whether its disks sat on SATA ports or parallel channels.
TEST(DoubleFaultsEndToEnd, AnArrayThatLostTwoMembersAnswersAlikeOnBothChipKinds) {
  struct Answer {
    UCHAR srb, scsi, key, asc, ascq;
    bool operator==(const Answer&) const = default;
  };
  struct Command {
    const char* name;
    std::vector<UCHAR> cdb;
    ULONG bytes;
    bool write;
  };
  const Command commands[] = {
      {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, 36, false},
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, 0, false},
      {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false},
      {"READ(10)", read10(100, 8), 8 * 512, false},
      {"WRITE(10)", write10(100, 8), 8 * 512, true},
      {"VERIFY", {0x2F, 0, 0, 0, 0, 100, 0, 0, 8, 0}, 0, false},
  };
  std::vector<std::vector<Answer>> byKind;
  for (ChipKind kind : {ChipKind::Sata, ChipKind::Parallel}) {
    SCOPED_TRACE(kind == ChipKind::Sata ? "SATA" : "parallel");
    // On the parallel chip the members share no cable (disks 0, 1, 2 are on
    // channels 0, 1 and 2).
    ArrayRig rig(kind, kind == ChipKind::Sata ? 3 : 8, kDisk, kModeRotatingParity, {0, 1, 2}, kBlock);
    Model model(rig.capacity);
    std::mt19937 rng(3);
    randomWrites(rig.m, model, rng, 6, rig.capacity);
    for (unsigned gone : {0u, 2u}) {
      rig.unplug(gone);
      rig.m.h().passes(3);
    }
    ASSERT_FALSE(rig.array().flags & (kAryAccessible | kAryReady)) << "offline";
    std::vector<Answer> answers;
    for (const Command& k : commands) {
      auto r = rig.m.run(0, k.cdb, k.bytes, k.write, k.write ? std::vector<UCHAR>(k.bytes, 0x11) : std::vector<UCHAR>{});
      answers.push_back({r->srb.SrbStatus, r->srb.ScsiStatus, r->sense[2], r->sense[12], r->sense[13]});
      if (std::string(k.name) == "INQUIRY") continue;
      EXPECT_EQ(answers.back(), (Answer{0x84, 0x02, 2, 0x04, 0x03})) << k.name << ": defined but not ready";
    }
    byKind.push_back(answers);
  }
  for (std::size_t i = 0; i < std::size(commands); ++i)
    EXPECT_EQ(byKind[0][i], byKind[1][i]) << commands[i].name << " answers alike on both chip kinds";
}

}  // namespace
