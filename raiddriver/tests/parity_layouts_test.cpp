// The parity layouts' choices: read-modify-write or reconstruct-write as a
// table, what each write reads before it writes (a read-modify-write reads
// the old data it replaces and the old parity, a reconstruct-write the data
// it does not write and never the parity), degraded reads that read what the
// rebuilt member's rows need and no more, a VERIFY that covers the data and
// one whole parity block a row, and the busy end when the parity resources
// are taken.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/layouts/parity_layouts.h"
#include "raiddriver/engine/layouts/parity_work.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 20;

TEST(ParityLayouts, CheckingIfRMWChoosesTheMethod) {
  struct Case {
    const char* name;
    UCHAR members;
    ULONG o, count;
    UCHAR first, parity;
    bool rmw;
  };
  // Blocks of 16: a row holds (members - 1) x 16 data sectors.
  const Case cases[] = {
      {"five members, eight sectors inside one block", 5, 4, 8, 0, 4, true},
      {"four members, the rest of one block", 4, 8, 8, 1, 3, true},
      {"five members, two blocks from an offset", 5, 4, 20, 0, 4, true},
      {"five members, three of the four data blocks", 5, 0, 48, 0, 4, false},
      {"five members, more than half the row's data", 5, 8, 30, 0, 4, false},
      {"five members, into the next row", 5, 0, 40, 2, 4, false},
      {"past the parity member, within the row", 5, 0, 32, 3, 1, true},
      {"past the parity member, into the next row", 5, 0, 40, 3, 1, false},
      // Two blocks that end where the row's data ends.
      {"five members, two blocks up to the row's data end", 5, 0, 32, 2, 4, true},
      {"eight members, three blocks", 8, 0, 48, 0, 7, true},
      {"eight members, three blocks and a sector", 8, 0, 49, 0, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARY_DEF d{};
    d.width = d.memberCount = c.members;
    d.blockSize = 16;
    d.stripeSize = USHORT(c.members * 16);
    EXPECT_EQ(bool(CheckingIfRMW(&d, c.o, c.count, 16 - c.o, c.first, c.parity)), c.rmw);
  }
}

struct Rig {
  Rig(UCHAR mode, UCHAR members, USHORT block) {
    std::vector<RigDisk> disks;
    for (UCHAR k = 0; k < members; ++k) disks.push_back({UCHAR(k % 4), UCHAR(k / 4), kSectors});
    rig = std::make_unique<EngineRig>("fake", disks);
    std::vector<UCHAR> entries;
    for (UCHAR k = 0; k < members; ++k) {
      rig->defineDisk(k, UCHAR(k % 4), UCHAR(k / 4), kSectors);
      entries.push_back(k);
    }
    ARY_DEF& d = rig->defineArray(0, mode, entries, (kSectors / block) * block * (members - 1u), block);
    d.flags |= kAryGeometry;
  }
  ARY_DEF& array() { return editTables(rig->e()).aryDef[0]; }
  // The reads each member got while `run` ran: member -> the LBAs read.
  std::map<unsigned, std::set<ULONG>> readsOf(const std::function<void()>& run) {
    std::vector<std::size_t> before;
    for (UCHAR k = 0; k < array().memberCount; ++k) before.push_back(rig->disks().commands(k % 4, k / 4).size());
    run();
    std::map<unsigned, std::set<ULONG>> reads;
    for (UCHAR k = 0; k < array().memberCount; ++k) {
      auto all = rig->disks().commands(k % 4, k / 4);
      for (std::size_t i = before[k]; i < all.size(); ++i)
        if (all[i].first == kAtaRead) reads[k].insert(all[i].second);
    }
    return reads;
  }
  UCHAR io(bool write, ULONG lba, USHORT count, std::vector<UCHAR>* data = nullptr) {
    auto r = mediaRequest(0, write ? write10(lba, count) : read10(lba, count), count * 512u, write);
    if (write && data) r->data = *data;
    rig->run(*r);
    if (!write && data) *data = r->data;
    return r->srb.SrbStatus;
  }
  std::unique_ptr<EngineRig> rig;
};

// What a write reads first. Blocks of 16 sectors.
TEST(ParityLayouts, AWriteReadsWhatItsMethodNeeds) {
  using Reads = std::map<unsigned, std::set<ULONG>>;
  struct Case {
    const char* name;
    UCHAR mode, members;
    ULONG lba;
    USHORT count;
    Reads reads;
    std::function<void(Rig&)> setUp = nullptr;
  };
  const Case cases[] = {
      // Rotating parity over 5, row 0 parity on member 4: sectors 4-11 of
      // column 0 are read and so is their parity.
      {"a read-modify-write inside one block", kModeRotatingParity, 5, 4, 8, {{0, {4}}, {4, {4}}}},
      // Parity on the last of 5: a write over two blocks from an offset reads
      // both blocks' old data over the whole block and the whole parity block.
      {"a read-modify-write of two blocks, parity on the last member", kModeParity, 5, 4, 20, {{0, {0}}, {1, {0}}, {4, {0}}}},
      {"a reconstruct-write of three of four blocks", kModeRotatingParity, 5, 0, 48, {{3, {0}}}},
      {"four members: a reconstruct-write inside one block", kModeRotatingParity, 4, 4, 8, {{1, {4}}, {2, {4}}}},
      {"a whole row needs no read", kModeParity, 4, 48, 48, {}},
      // A write from inside a row ends with the row: its rest comes in a pass
      // of its own. Row 1 of rotating parity over 5 keeps its parity on
      // member 3: each pass is a read-modify-write of one block.
      {"a write across a row's end: a pass for each row", kModeRotatingParity, 5, 60, 8, {{0, {16}}, {3, {12, 16}}, {4, {12}}}},
      // From a row start, over row 1 and into row 2 (parity on member 2):
      // row 2's unwritten columns 1-3 (members 1, 3 and 4) are read.
      {"a write of more than a row: a reconstruct-write", kModeRotatingParity, 5, 64, 72, {{1, {32}}, {3, {32}}, {4, {32}}}},
      {"a conversion of rotating parity: reconstruct-write", kModeRotatingParity, 5, 4, 8, {{1, {4}}, {2, {4}}, {3, {4}}},
       [](Rig& r) { r.array().flags |= kAryConverting; }},
      {"a conversion of parity on the last member: read-modify-write", kModeParity, 5, 4, 8, {{0, {4}}, {4, {4}}},
       [](Rig& r) { r.array().flags |= kAryConverting; }},
      // Member 1 is missing: its old data over the row's offsets is rebuilt
      // from the others (sectors 4-11 of members 0, 2 and 4), and the write
      // is a reconstruct-write.
      {"a degraded write rebuilds the missing member's old data", kModeRotatingParity, 5, 36, 8,
       {{0, {4}}, {2, {4}}, {3, {4}}, {4, {4}}}, [](Rig& r) {
         r.array().members[1].state = kMemberRecoverable;
         r.array().flags |= kAryDegraded;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.mode, c.members, 16);
    if (c.setUp) c.setUp(rig);
    std::vector<UCHAR> data(c.count * 512u, 0x3C);
    Reads reads = rig.readsOf([&] { EXPECT_EQ(rig.io(true, c.lba, c.count, &data), SRB_STATUS_SUCCESS); });
    EXPECT_EQ(reads, c.reads);
  }
}

// A degraded read reads the others' sectors of the rebuilt member's rows
// only: a read that ends before the missing block, or that only the
// parity member would be missing for, reads just what it returns.
TEST(ParityLayouts, ADegradedReadReadsWhatTheRebuiltRowsNeed) {
  using Reads = std::map<unsigned, std::set<ULONG>>;
  struct Case {
    const char* name;
    UCHAR mode;
    UCHAR missing;
    ULONG lba;
    USHORT count;
    Reads reads;
  };
  // Four members in blocks of 16: a row holds 48 data sectors.
  const Case cases[] = {
      {"inside one block of the missing member: its sectors of every other", kModeParity, 1, 20, 8,
       {{0, {4}}, {2, {4}}, {3, {4}}}},
      {"ending before the missing block: a normal read", kModeParity, 2, 0, 30, {{0, {0}}, {1, {0}}}},
      {"parity on the last member missing: a normal read", kModeParity, 3, 0, 96, {{0, {0}}, {1, {0}}, {2, {0}}}},
      // Column 0 from sector 8 (member 0), column 1 whole (member 1, the
      // missing one): its row is rebuilt over its whole block.
      {"a partial row from an offset", kModeParity, 1, 8, 30, {{0, {0}}, {2, {0}}, {3, {0}}}},
      // Rotating parity over 4: row 0's column 2 is member 2, which is row
      // 1's parity member. The pass that ends with row 0 rebuilds it; row 1 is
      // read as it stands.
      {"rotating parity, missing in one row, the parity of the next", kModeRotatingParity, 2, 40, 20,
       {{0, {8, 16}}, {1, {8}}, {3, {8}}}},
      // The missing member's last two sectors of column 1 and the first
      // three of column 2 (member 2): member 2 reads those three and, apart,
      // the two the rebuild needs, never the sectors between them.
      {"the pass's part and the rebuild's sectors apart", kModeParity, 1, 30, 5, {{0, {14}}, {2, {0, 14}}, {3, {14}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.mode, 4, 16);
    rig.array().members[c.missing].state = kMemberRecoverable;
    rig.array().flags |= kAryDegraded;
    std::vector<UCHAR> data;
    Reads reads = rig.readsOf([&] { EXPECT_EQ(rig.io(false, c.lba, c.count, &data), SRB_STATUS_SUCCESS); });
    EXPECT_EQ(reads, c.reads);
  }
}

// A member that fails a read is forced (rebuilt from the others) on the
// request's next mapping; when another member has gone out meanwhile (the
// decision was taken while it still stood in), neither can be rebuilt from
// the other: the read or write ends with a medium error and the array stays.
TEST(ParityLayouts, AMemberForcedWhileAnotherWentOutEndsWithAMediumError) {
  struct Case {
    const char* name;
    bool write;
    ULONG lba;
    USHORT count;
  };
  // Rotating parity over 4 in blocks of 16: row 0's columns 0-2 on members
  // 0-2. Member 2's sector 8 (array sector 40) no longer reads.
  const Case cases[] = {
      {"a read over the sector", false, 36, 8},
      // Member 1's sector 8: its new parity needs member 2's old sector 8.
      {"a write that needs the sector's old data", true, 24, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kModeRotatingParity, 4, 16);
    Engine& e = rig.rig->e();
    rig.rig->disks().makeUnreadable(2, 0, 8);
    // The failure is decided on as though member 0 still stood in; it is
    // out by the time the request is mapped again.
    held(e).blBecomeDeadIfDiskIsSetDown = [&](REQ*, DISK_TASK*) {
      rig.array().members[0].state = kMemberRecoverable;
      rig.array().flags |= kAryDegraded;
      return BOOLEAN(FALSE);
    };
    std::vector<UCHAR> data(c.count * 512u, 0x5A);
    auto r = mediaRequest(0, c.write ? write10(c.lba, c.count) : read10(c.lba, c.count), c.count * 512u, c.write);
    if (c.write) r->data = data;
    rig.rig->run(*r);
    EXPECT_EQ(r->srb.SrbStatus, 0x84);
    EXPECT_EQ(r->sense[2], 3) << "a medium error";
    EXPECT_EQ(r->sense[12], 0x10);
    EXPECT_EQ(rig.array().flags & kAryFunctional, kAryFunctional) << "the array stays";
  }
}

// A VERIFY verifies each data member's sectors and one whole parity block a
// row; the missing member's are left out.
TEST(ParityLayouts, AVerifyCoversTheDataAndOneParityBlockARow) {
  Rig rig(kModeRotatingParity, 4, 16);
  rig.array().members[0].state = kMemberRecoverable;
  rig.array().flags |= kAryDegraded;
  std::vector<std::size_t> before;
  for (UCHAR k = 0; k < 4; ++k) before.push_back(rig.rig->disks().commands(k, 0).size());
  // Sectors 40-99: row 0 (parity on 3) from column 2's sector 8, row 1
  // (parity on 2) whole, row 2 (parity on 1) up to column 0's sector 3.
  auto r = mediaRequest(0, {0x2F, 0, 0, 0, 0, 40, 0, 0, 60, 0}, 0, false);
  rig.rig->run(*r);
  EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  std::vector<std::vector<std::pair<UCHAR, ULONG>>> got;
  for (UCHAR k = 0; k < 4; ++k) {
    auto all = rig.rig->disks().commands(k, 0);
    got.emplace_back(all.begin() + std::ptrdiff_t(before[k]), all.end());
  }
  // Member 0 is missing; member 1 from row 1 on (row 2 holds its parity),
  // member 2 its column 2 part of row 0, then row 1's parity; member 3 row
  // 0's parity, then on.
  EXPECT_TRUE(got[0].empty());
  ASSERT_EQ(got[1].size(), 1u);
  EXPECT_EQ(got[1][0], (std::pair<UCHAR, ULONG>{0x40, 16}));
  ASSERT_EQ(got[2].size(), 1u);
  EXPECT_EQ(got[2][0], (std::pair<UCHAR, ULONG>{0x40, 8}));
  ASSERT_EQ(got[3].size(), 1u);
  EXPECT_EQ(got[3][0], (std::pair<UCHAR, ULONG>{0x40, 0}));

  // A pass of 1,536 sectors (32 whole rows): 512 sectors on each member, in
  // two commands of the 256 one carries.
  for (UCHAR k = 0; k < 4; ++k) before[k] = rig.rig->disks().commands(k, 0).size();
  auto whole = mediaRequest(0, {0x2F, 0, 0, 0, 0, 0, 0, 0x06, 0x00, 0}, 0, false);
  rig.rig->run(*whole);
  EXPECT_EQ(whole->srb.SrbStatus, SRB_STATUS_SUCCESS);
  for (UCHAR k = 1; k < 4; ++k) {
    auto all = rig.rig->disks().commands(k, 0);
    std::set<std::pair<UCHAR, ULONG>> since(all.begin() + std::ptrdiff_t(before[k]), all.end());
    EXPECT_EQ(since, (std::set<std::pair<UCHAR, ULONG>>{{0x40, 0}, {0x40, 256}})) << "member " << int(k);
  }
}

// With every parity buffer taken, a write waits as busy and is served once
// one is free again; one whose first pass was cut (it starts inside a row,
// rows of 48 data sectors) runs that pass again, not only the rest.
TEST(ParityLayouts, AWriteWithoutItsBuffersWaitsAsBusy) {
  struct Case {
    const char* name;
    ULONG lba;
    USHORT count;
  };
  const Case cases[] = {{"one pass", 4, 8}, {"a pass to the row's end, then the rest", 40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kModeRotatingParity, 4, 16);
    Engine& e = rig.rig->e();
    std::vector<POOL_HDR*> taken;
    while (POOL_HDR* h = p_GetFromQ_Top(e, kQueueParityBuffers, 0)) taken.push_back(h);
    ASSERT_FALSE(taken.empty());
    std::vector<UCHAR> data(c.count * 512u);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 5 + 1);
    auto w = mediaRequest(0, write10(c.lba, c.count), c.count * 512u, true);
    w->data = data;
    rig.rig->h().port().submit(0, *w);
    rig.rig->h().port().pump();
    rig.rig->h().passes(1);
    EXPECT_FALSE(w->completed()) << "parked, not failed";
    for (POOL_HDR* h : taken) PutToQ_Top(e, h, kQueueParityBuffers, 0);
    rig.rig->h().passes(2);
    ASSERT_TRUE(w->completed());
    EXPECT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
    std::vector<UCHAR> back;
    EXPECT_EQ(rig.io(false, c.lba, c.count, &back), SRB_STATUS_SUCCESS);
    EXPECT_EQ(back, data);
    auto counts = rig.rig->poolCounts(0);
    EXPECT_EQ(counts[kQueueParityBuffers], taken.size()) << "the buffers are back";
  }
}

// A parity definition no parity layout can map (two members, or a width
// other than its members) ends every command with a hardware error.
TEST(ParityLayouts, ADefinitionNoParityLayoutMapsIsAnError) {
  for (UCHAR members : {UCHAR(2), UCHAR(4)}) {
    SCOPED_TRACE(int(members));
    Rig rig(kModeRotatingParity, members < 3 ? 3 : members, 16);
    ARY_DEF& d = rig.array();
    if (members == 2) {
      d.memberCount = d.width = 2;
      d.stripeSize = 32;
    } else {
      d.width = 3;  // a member count of 4
      d.stripeSize = 48;
    }
    for (bool write : {false, true}) {
      std::vector<UCHAR> data(8 * 512, 1);
      auto r = mediaRequest(0, write ? write10(0, 8) : read10(0, 8), 8 * 512, write);
      if (write) r->data = data;
      rig.rig->run(*r);
      EXPECT_EQ(r->srb.SrbStatus, 0x84);
      EXPECT_EQ(r->sense[2], 4);
      EXPECT_EQ(r->sense[12], 0x44);
    }
  }
}

// The room of a parity pass's PRD lists is checked: a list that would
// outgrow it stops the driver rather than write past it.
TEST(ParityLayouts, ThePrdRoomIsChecked) {
  auto work = std::make_unique<ParityWork>();
  work->commit(kParityArenaEntries - 2);
  EXPECT_EQ(work->room(), 2u);
  EXPECT_THROW(work->commit(3), std::logic_error);
  PrdWriter list(work->next(), work->room(), 0);
  list.add(0x100000, 2 * 0x10000);  // two entries of 64 KiB: the room
  EXPECT_THROW(list.add(0x200000, 512), std::logic_error);
}

}  // namespace

