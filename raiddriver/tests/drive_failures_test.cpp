// A mirror's member failing under the engine, over the fake controller's
// disks and over the simulated chip's alike: pulled out and plugged back
// while the driver runs, failing its writes, and a write that no half could
// take.
#include <gtest/gtest.h>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/raid/array_block.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 16;
constexpr UCHAR kHealthy = kAryFunctional;

class DriveFailures : public ::testing::TestWithParam<std::string> {
 protected:
  // A mirror of the disks at channels 0 and 1, array 0. No rebuild starts
  // by itself (the hot spare is off): a disk that comes back stays free.
  std::unique_ptr<EngineRig> mirror() {
    HarnessOptions o;
    o.switches.DisableHotSpare = 1;
    auto r = std::make_unique<EngineRig>(GetParam(), std::vector<RigDisk>{{0, 0, kSectors}, {1, 0, kSectors}}, o);
    r->defineDisk(0, 0, 0, kSectors);
    r->defineDisk(1, 1, 0, kSectors);
    r->defineArray(0, kModeMirror, {0, 1}, kSectors - 1000);
    editAdapterLayer(r->e()).SystemFlag |= 0x02;  // drive changes reach the engine
    return r;
  }
  static std::vector<UCHAR> pattern(std::size_t n, unsigned seed) {
    std::vector<UCHAR> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = UCHAR(i * 7 + seed * 13 + (i >> 9));
    return v;
  }
  static std::unique_ptr<RequestBlock> write(EngineRig& r, ULONG lba, const std::vector<UCHAR>& data) {
    auto w = mediaRequest(0, write10(lba, USHORT(data.size() / 512)), ULONG(data.size()), true);
    w->data = data;
    r.run(*w);
    return w;
  }
  static std::vector<UCHAR> onDisk(EngineRig& r, UCHAR channel, ULONG lba, ULONG n) {
    std::vector<UCHAR> v(n * 512);
    r.disks().read(channel, 0, lba, n, v.data());
    return v;
  }
  static bool logged(Engine& e, ULONG code) {
    auto c = loggedCodes(e, 0);
    return std::find(c.begin(), c.end(), code) != c.end();
  }
};

// Pulled out while the driver runs, the member is taken out of service and
// the mirror goes on with its other half; plugged back, the disk is a free
// disk (the member it was stays out until a rebuild).
TEST_P(DriveFailures, APulledMemberIsTakenDownAndComesBackAsAFreeDisk) {
  auto r = mirror();
  Engine& e = r->e();
  auto before = pattern(16 * 512, 1);
  ASSERT_EQ(write(*r, 500, before)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  r->disks().unplug(1, 0);
  r->h().passes(1);
  EXPECT_TRUE(logged(e, kEvDiskLost.code));
  EXPECT_TRUE(logged(e, kEvArrayDegraded.code));
  EXPECT_EQ(e.tables.aryDef[0].flags & (kAryFunctional | kAryDegraded), kHealthy | kAryDegraded);
  EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberRecoverable);
  auto after = pattern(16 * 512, 2);
  ASSERT_EQ(write(*r, 600, after)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(onDisk(*r, 0, 600, 16), after);
  auto rd = mediaRequest(0, read10(500, 16), 16 * 512, false);
  r->run(*rd);
  ASSERT_EQ(rd->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(rd->data, before);

  r->disks().plug(1, 0);
  r->h().passes(2);
  EXPECT_TRUE(logged(e, kEvDiskAttached.code));
  UCHAR disk = bFindAssociatedBlock(e, 0, 1, 0);
  ASSERT_LT(disk, kNoDisk);
  EXPECT_EQ(e.tables.blkDisk[disk].state, kStateFound | kStateInService) << "a free disk";
  EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberRecoverable);
  // The stale half is never read.
  auto again = mediaRequest(0, read10(600, 16), 16 * 512, false);
  r->run(*again);
  ASSERT_EQ(again->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(again->data, after);
}

// A member that fails a write is taken down before the write is
// acknowledged, and the write lands on the other half.
TEST_P(DriveFailures, AMemberThatFailsAWriteIsTakenDownFirst) {
  auto r = mirror();
  Engine& e = r->e();
  // The blocks are written fresh (the tables were not read from the disks).
  for (UCHAR c = 0; c < 2; ++c) editTables(e).blDiskFlag[deviceCode(c, 0)] |= kDiskBlockInvalid;
  r->disks().failWrites(1, 0, 100, 8);
  auto data = pattern(16 * 512, 3);
  ASSERT_EQ(write(*r, 96, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(onDisk(*r, 0, 96, 16), data);
  // By the time the write is acknowledged, the surviving half's block
  // records the member that missed it as out of service.
  sim::raid::ArrayBlock block;
  r->disks().read(0, 0, reservedLba(kSectors), 4, block.data());
  sim::raid::BlockReading read = sim::raid::readBlock(block);
  ASSERT_TRUE(read.member());
  ASSERT_EQ(read.members.size(), 2u);
  EXPECT_EQ(read.members[0].state, 0x07);
  EXPECT_FALSE(read.members[1].state & kStateInService);
  EXPECT_FALSE(e.tables.aryDef[0].members[1].state & kStateInService);
  EXPECT_TRUE(e.tables.aryDef[0].flags & kAryDegraded);
  EXPECT_TRUE(logged(e, kEvWriteFailure.code));
  EXPECT_TRUE(logged(e, kEvDiskLost.code));
  EXPECT_EQ(loggedParameters(e, 0, kEvWriteFailure.code)[0], 1u);
}

// Sectors that neither half may take (both hold valid data only below
// their rebuild watermark) are refused, never acknowledged unwritten.
TEST_P(DriveFailures, AWriteThatNoHalfTakesIsNeverGood) {
  auto r = mirror();
  Engine& e = r->e();
  editTables(e).blkDisk[0].watermark = 6;
  editTables(e).blkDisk[1].watermark = 6;
  auto pools = r->poolCounts(0);
  auto w = write(*r, 100, pattern(4 * 512, 4));
  EXPECT_EQ(w->srb.SrbStatus, 0x84);
  EXPECT_EQ(w->sense[2], 4) << "a hardware error";
  std::vector<UCHAR> zeros(4 * 512);
  EXPECT_EQ(onDisk(*r, 0, 100, 4), zeros);
  EXPECT_EQ(onDisk(*r, 1, 100, 4), zeros);
  EXPECT_EQ(r->poolCounts(0), pools);
  // Below the watermarks both halves take it.
  auto data = pattern(4 * 512, 5);
  ASSERT_EQ(write(*r, 2, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(onDisk(*r, 0, 2, 4), data);
  EXPECT_EQ(onDisk(*r, 1, 2, 4), data);
}

INSTANTIATE_TEST_SUITE_P(Backends, DriveFailures, ::testing::ValuesIn(diskBackendNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
