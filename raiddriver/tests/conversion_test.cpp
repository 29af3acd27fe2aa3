// The conversion chore's passes on a small array over both disk backends,
// on the machine's virtual clock: each pass moves the watermark by its
// window, the store's record always names a state the disks are in, the
// chore gives back everything it took; the window arithmetic; the store's
// records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/engine_rig.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kSectors = 4096;

class ConversionPasses : public ::testing::TestWithParam<std::string> {};

// The record of array 0 in the adapter's store, as the backend holds it.
ConversionRecord storedRecord(EngineRig& rig, const std::string& backend) {
  if (backend == "fake" && rig.h().fake().nonVolatile[0].empty()) return {};  // never written
  const UCHAR* store = backend == "fake" ? rig.h().fake().nonVolatile[0].data()
                                         : rig.h().hw().controllers().at(0)->nonVolatileStore().contents().data();
  return decodeRecord(store + kStoreRecordOffset);
}

TEST_P(ConversionPasses, EachPassMovesOneWindowAndItsRecordFollows) {
  EngineRig rig(GetParam(), {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}});
  for (UCHAR d = 0; d < 3; ++d) rig.defineDisk(d, d, 0, kSectors);
  const ULONG capacity = 2 * 1024;
  rig.defineArray(0, kModeStripe, {0, 1}, capacity, 16);
  Engine& e = rig.e();
  // Data to move.
  std::mt19937 rng(5);
  std::vector<UCHAR> data(std::size_t(capacity) * 512);
  for (UCHAR& b : data) b = UCHAR(rng());
  for (ULONG lba = 0; lba < capacity; lba += 128) {
    auto w = mediaRequest(0, write10(lba, 128), 128 * 512, true);
    w->data.assign(data.begin() + std::size_t(lba) * 512, data.begin() + std::size_t(lba + 128) * 512);
    rig.run(*w);
    ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  }
  std::vector<unsigned> pools = rig.poolCounts(0);
  UCHAR added = 2;
  ASSERT_EQ(StartConversion_Expansion(e, 0, kModeRotatingParity, 3, &added, 0), kConversionStarted);
  const ARY_DEF source = e.tables.aryDef[0];
  const ARY_DEF target = e.tables.aryDef1[0];
  std::vector<ULONG> marks{0};
  for (unsigned step = 0; step < 200000 && (e.tables.aryDef[0].flags & kAryConverting); ++step) {
    rig.h().port().advance(100);
    if (!(e.tables.aryDef[0].flags & kAryConverting)) break;
    ULONG w = e.tables.aryDef1[0].watermark;
    ConversionRecord rec = storedRecord(rig, GetParam());
    if (w > 0) {
      // The record names the watermark, or the window under way from it.
      ASSERT_EQ(rec.state, StoredConversion::Converting);
      bool at = rec.target.watermark == w && !rec.windowHeld;
      bool underWay = rec.windowHeld && rec.windowStart == w && rec.target.watermark == w &&
                      rec.windowSectors == conversionWindow(source, target, w);
      ASSERT_TRUE(at || underWay) << "memory " << w << ", record " << rec.target.watermark;
    }
    if (w != marks.back()) marks.push_back(w);
  }
  ASSERT_FALSE(e.tables.aryDef[0].flags & kAryConverting) << "the conversion never ended";
  // Every pass moved by its window; the source's sectors first, then the
  // new ones, up to the target's capacity.
  for (std::size_t k = 1; k < marks.size(); ++k)
    EXPECT_EQ(marks[k] - marks[k - 1], conversionWindow(source, target, marks[k - 1])) << "at " << marks[k - 1];
  EXPECT_EQ(e.tables.aryDef[0].mode, kModeRotatingParity);
  EXPECT_EQ(e.tables.aryDef[0].capacity, target.capacity);
  EXPECT_EQ(storedRecord(rig, GetParam()).state, StoredConversion::Finished);
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
  rig.h().passes(2);
  EXPECT_EQ(rig.poolCounts(0), pools) << "the chore gave back what it took";
  for (ULONG lba = 0; lba < capacity; lba += 128) {
    auto r = mediaRequest(0, read10(lba, 128), 128 * 512, false);
    rig.run(*r);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_TRUE(std::equal(r->data.begin(), r->data.end(), data.begin() + std::size_t(lba) * 512)) << "read " << lba;
  }
}

// A host request that holds rows of the window keeps the pass off them
// until it lets go; then the chore goes on.
TEST_P(ConversionPasses, AHeldRangeDelaysThePass) {
  EngineRig rig(GetParam(), {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}});
  for (UCHAR d = 0; d < 3; ++d) rig.defineDisk(d, d, 0, kSectors);
  rig.defineArray(0, kModeStripe, {0, 1}, 2 * 1024, 16);
  Engine& e = rig.e();
  REQ holder{};
  holder.arrayIndex = 0;
  holder.adapter = 0;
  RANGE_LOCK* lock = GetFromNVM_QTop(e, 0, 0);
  ASSERT_NE(lock, nullptr);
  *lock = RANGE_LOCK{};
  lock->start = 0;
  lock->end = 8;  // the first row's member sectors, as a host write of the stripe holds them
  lock->array = 0;
  lock->owner = &holder;
  PutToNVM_QTop(e, lock, 0);
  UCHAR added = 2;
  ASSERT_EQ(StartConversion_Expansion(e, 0, kModeRotatingParity, 3, &added, 0), kConversionStarted);
  // Once the configuration write has recorded the conversion, only the rows hold it.
  for (unsigned i = 0; i < 10 && ((e.tables.aryDef[0].flags & kAryChanged) || (e.adapters[0].chores.blChoresToDo & (kChoreWrite | kChoreWriting))); ++i)
    rig.h().passes(1);
  ASSERT_FALSE(e.tables.aryDef[0].flags & kAryChanged);
  rig.h().passes(4);
  ASSERT_TRUE(e.tables.aryDef[0].flags & kAryConverting);
  EXPECT_EQ(e.tables.aryDef1[0].watermark, 0u) << "the pass waits for the rows";
  ASSERT_NE(liveMaintenanceEvent(e, 0), nullptr) << "and its chore is still there";
  RemoveFromNVMQ(e, lock, 0);
  lock->hdr.resourceLink = nullptr;
  ReleaseLinkToQ(e, &lock->hdr, 3, 0);  // back to the free list
  for (unsigned i = 0; i < 30 && (e.tables.aryDef[0].flags & kAryConverting); ++i) rig.h().passes(1);
  EXPECT_FALSE(e.tables.aryDef[0].flags & kAryConverting) << "it went on once the rows were free";
}

INSTANTIATE_TEST_SUITE_P(Backends, ConversionPasses, ::testing::ValuesIn(diskBackendNames()),
                         [](const auto& info) { return info.param; });

ARY_DEF shape(UCHAR mode, UCHAR members, USHORT block, ULONG capacity) {
  ARY_DEF d{};
  d.flags = kAryFunctional;
  d.mode = mode;
  d.memberCount = members;
  d.width = UCHAR(mode == kModeMirror ? members / 2 : members);
  d.blockSize = block;
  d.stripeSize = USHORT(d.width * block);
  d.capacity = capacity;
  return d;
}

TEST(ConversionWindow, OneTargetRowAtMostAndNoTaskTooLong) {
  struct Case {
    const char* what;
    ARY_DEF source, target;
    ULONG position, window;
  };
  const Case cases[] = {
      {"a target row", shape(kModeStripe, 2, 16, 2048), shape(kModeStripe, 3, 16, 3072), 0, 48},
      {"to the end of the row it starts in", shape(kModeStripe, 2, 16, 2048), shape(kModeStripe, 3, 16, 3072), 40, 8},
      {"to the source's capacity", shape(kModeStripe, 2, 16, 2050), shape(kModeStripe, 3, 16, 3072), 2040, 10},
      {"past it, to the end of the row", shape(kModeStripe, 2, 16, 2050), shape(kModeRotatingParity, 3, 16, 2080), 2050, 30},
      {"to the target's capacity", shape(kModeStripe, 2, 16, 2050), shape(kModeStripe, 3, 16, 2060), 2055, 5},
      {"nothing past the target", shape(kModeStripe, 2, 16, 2048), shape(kModeStripe, 3, 16, 3072), 3072, 0},
      // A mirror's one member: at most 256 sectors a task.
      {"a mirror's member task", shape(kModeMirror, 2, 128, 100000), shape(kModeRotatingParity, 8, 128, 700000), 0, 256},
      // A parity source of blocks of 4 reads at most its passes' rows.
      {"a parity source's rows", shape(kModeParity, 3, 4, 8000), shape(kModeStripe, 8, 128, 32000), 0, 56},
      // A row of eight members of 128: one block of each member's.
      {"a wide target row", shape(kModeStripe, 4, 128, 400000), shape(kModeRotatingParity, 8, 128, 700000), 0, 896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(conversionWindow(c.source, c.target, c.position), c.window);
  }
}

TEST(ConversionStore, RecordsReadBackAndDamagedOnesAreNone) {
  ConversionRecord rec;
  rec.state = StoredConversion::Converting;
  rec.target = shape(kModeRotatingParity, 4, 16, 9000);
  rec.target.watermark = 4800;
  rec.target.members[3] = {7, 5, 2, 9};
  std::memcpy(rec.serial, "SERIAL01", 8);
  rec.windowHeld = true;
  rec.windowStart = 4800;
  rec.windowSectors = 48;
  rec.devices[3] = 1;
  UCHAR bytes[kStoreRecordBytes]{};
  encodeRecord(rec, bytes);
  ConversionRecord back = decodeRecord(bytes);
  EXPECT_EQ(back.state, rec.state);
  EXPECT_EQ(back.target.watermark, 4800u);
  EXPECT_EQ(back.target.members[3].disk, 5);
  EXPECT_EQ(back.target.members[3].partner, 9);
  EXPECT_EQ(std::memcmp(back.serial, "SERIAL01", 8), 0);
  EXPECT_TRUE(back.windowHeld);
  EXPECT_EQ(back.windowSectors, 48u);
  EXPECT_EQ(back.devices[3], 1);
  // Any byte changed, and a slot never written: no record.
  for (unsigned at : {0u, 24u, 100u, 144u, 150u, 160u, 165u}) {
    UCHAR damaged[kStoreRecordBytes];
    std::memcpy(damaged, bytes, sizeof damaged);
    damaged[at] ^= 0x10;
    EXPECT_EQ(decodeRecord(damaged).state, StoredConversion::None) << "byte " << at;
  }
  UCHAR zeros[kStoreRecordBytes]{};
  EXPECT_EQ(decodeRecord(zeros).state, StoredConversion::None);
}

}  // namespace
