// The array and disk tables: translated geometry, the placement of stored
// definitions into slots, the start-read preparation, the lookups, and the
// member and disk state transitions.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

TEST(Arrays, TranslatedGeometry) {
  struct Case {
    UCHAR width;
    ULONG sectors;
    UCHAR diskHeads, diskSectors;
    ULONG heads, perTrack;
    bool firstMemberMissing = false;  // its first member has no disk (a mirror started without it)
  };
  const Case cases[] = {
      {1, 0xFC001, 0, 0, 32, 63},     {1, 0x1F8000, 0, 0, 32, 63},    {1, 0x1F8001, 0, 0, 64, 63},
      {1, 0x3F0000, 0, 0, 64, 63},    {1, 0x3F0001, 0, 0, 128, 63},   {1, 0x7E0000, 0, 0, 128, 63},
      {1, 0x7E0001, 0, 0, 255, 63},   {2, 0x200000, 0, 0, 64, 32},    {2, 0x200001, 0, 0, 128, 32},
      {3, 0x400000, 0, 0, 128, 32},   {3, 0x400001, 0, 0, 192, 48},   {4, 0x900000, 0, 0, 192, 48},
      {2, 0x900001, 0, 0, 255, 63},
      // Small single-member arrays start from the disk's geometry, doubling
      // the heads while there would be more than 1024 cylinders.
      {1, 0xFC000, 16, 63, 16, 63},   {1, 0xFC000, 4, 63, 16, 63},    {1, 0x10000, 4, 32, 4, 32},
      {1, 0xFC000, 0, 0, 16, 63},     {1, 0xFC000, 200, 63, 200, 63}, {1, 100, 16, 63, 16, 63},
      // No disk to ask: 16 heads of 63 sectors, as a disk that reports none.
      {1, 0x10000, 4, 32, 16, 63, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.sectors));
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    editAdapterLayer(e).DeviceInfo[0].Heads = c.diskHeads;
    editAdapterLayer(e).DeviceInfo[0].SectorsPerTrack = c.diskSectors;
    editTables(e).blkDisk[0].channel = 0;
    ARY_DEF& d = editTables(e).aryDef[0];
    d.flags = kAryDefined;
    d.width = c.width;
    d.capacity = c.sectors;
    d.members[0].disk = c.firstMemberMissing ? kNoDisk : 0;
    editTables(e).aryDef[1].flags = kAryDefined | kAryGeometry;  // has its geometry: left alone
    editTables(e).aryDef[1].lastHead = 9;
    SetMappingMode(e);
    EXPECT_TRUE(d.flags & kAryGeometry);
    EXPECT_EQ(d.lastHead + 1u, c.heads);
    EXPECT_EQ(d.sectorsPerTrack, c.perTrack);
    ULONG cylinders = std::max<ULONG>(1, c.sectors / USHORT(c.heads * c.perTrack));
    EXPECT_EQ(d.lastCylinder, USHORT(cylinders - 1));
    EXPECT_EQ(e.tables.aryDef[1].lastHead, 9);
  }
}

// A stored definition for the LUN table.
struct Stored {
  UCHAR index, mode, members, width;
  std::vector<UCHAR> states;
  ULONG serial;
};

void put(Engine& e, UCHAR adapter, unsigned entry, const Stored& s) {
  PUCHAR lun = lunEntry(e, adapter, entry);
  std::memset(lun, 0, kLunDefBytes);
  lun[kLunFlags] = kLunRegistered | kAryDefined;
  lun[kLunMode] = s.mode;
  lun[kLunMemberCount] = s.members;
  lun[kLunLog2Block] = 7;
  lun[kLunWidth] = s.width;
  lun[kLunArrayIndex] = s.index;
  lun[kLunCapacity] = 0x10;
  std::memcpy(lun + kLunSerial, &s.serial, 4);
  for (unsigned m = 0; m < s.states.size(); ++m) lun[kLunMembers + m * kLunMemberBytes] = s.states[m];
}

struct StartRead {
  explicit StartRead(UCHAR adapter = 0) : h(two()), e(h.engine()), adapter(adapter) {
    h.start();
    r = p_rqGenerateREQ(e, 0, adapter);
    InitConfigStruct(e, r, adapter);
  }
  static HarnessOptions two() {
    HarnessOptions o;
    o.controllers = 2;
    return o;
  }
  ~StartRead() { ReleaseInternalREQ(e, r); }
  void place() {
    InitSequence(r, r->steps, kStepCallWithStep);
    blInitLUN_Data(e, r->steps);
  }
  // The serial's first byte of each slot's definition (0: undefined).
  std::vector<ULONG> slots() {
    std::vector<ULONG> v;
    for (const ARY_DEF& d : e.tables.aryDef) v.push_back((d.flags & kAryDefined) ? d.serial[0] : 0);
    return v;
  }
  DriverHarness h;
  Engine& e;
  UCHAR adapter;
  REQ* r;
};

TEST(Arrays, StoredDefinitionsGoIntoTheirAdaptersSlots) {
  const std::vector<UCHAR> good2 = {7, 7};
  struct Case {
    const char* name;
    UCHAR adapter;
    std::vector<Stored> table;
    std::vector<ULONG> slots;  // the serials placed, by slot
  };
  const Case cases[] = {
      {"its own slot", 0, {{2, 0, 2, 2, good2, 0xA1}}, {0, 0, 0xA1, 0, 0, 0, 0, 0}},
      {"a collision goes to the first free slot", 0, {{1, 0, 2, 2, good2, 0xA1}, {1, 0, 2, 2, good2, 0xA2}},
       {0xA2, 0xA1, 0, 0, 0, 0, 0, 0}},
      {"an unusable definition keeps its slot", 0, {{3, 0, 2, 2, {7, 0x60}, 0xA1}}, {0, 0, 0, 0xA1, 0, 0, 0, 0}},
      // Disks of two machines whose arrays had one index.
      {"an unusable definition whose slot is taken goes to the first free one", 0,
       {{1, 0, 2, 2, {7, 0x60}, 0xA1}, {1, 0, 2, 2, good2, 0xA2}}, {0xA1, 0xA2, 0, 0, 0, 0, 0, 0}},
      {"a fifth is dropped", 0,
       {{0, 0, 2, 2, good2, 0xA1}, {1, 0, 2, 2, good2, 0xA2}, {2, 0, 2, 2, good2, 0xA3}, {3, 0, 2, 2, good2, 0xA4},
        {3, 0, 2, 2, good2, 0xA5}},
       {0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}},
      {"the second adapter's slots only", 1, {{5, 0, 2, 2, good2, 0xB1}, {5, 0, 2, 2, good2, 0xB2}},
       {0, 0, 0, 0, 0xB2, 0xB1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRead s(c.adapter);
    for (unsigned i = 0; i < c.table.size(); ++i)
      put(s.e, c.adapter, c.adapter * 4 + i < 8 ? c.adapter * 4 + i : i, c.table[i]);
    s.place();
    EXPECT_EQ(s.slots(), c.slots);
    for (unsigned i = 0; i < 8; ++i) {
      if (s.e.tables.aryDef[i].flags & kAryDefined) {
        EXPECT_EQ(s.e.tables.aryDef[i].index, i);
        EXPECT_EQ(s.e.tables.aryDef[i].blockSize, 128);
        EXPECT_EQ(s.e.tables.aryDef[i].stripeSize, 128 * s.e.tables.aryDef[i].width);
      }
    }
  }
}

TEST(Arrays, WhetherAStoredDefinitionIsUsable) {
  struct Case {
    const char* name;
    UCHAR mode, members, width;
    std::vector<UCHAR> states;
    UCHAR flags;  // usable and degraded bits after loading
  };
  const Case cases[] = {
      {"all good", kModeStripe, 2, 2, {7, 7}, kAryAccessible},
      {"a stripe without a member", kModeStripe, 2, 2, {7, 0x60}, 0},
      {"a mirror without a member", kModeMirror, 2, 1, {7, 0x60}, kAryAccessible | kAryDegraded},
      {"a mirror without its first member", kModeMirror, 2, 1, {0x60, 7}, kAryAccessible | kAryDegraded},
      {"a mirror without its first member, the other not yet valid", kModeMirror, 2, 1, {0x60, 0x27}, 0},
      {"parity on the last member, one missing", kModeParity, 3, 3, {7, 0, 7}, kAryAccessible | kAryDegraded},
      // Rotating parity is re-marked usable by the first state evaluation.
      {"rotating parity, one missing", kModeRotatingParity, 3, 3, {7, 0, 7}, 0},
      {"a mirror missing one of each pair", kModeMirror, 4, 2, {7, 0x60, 0x60, 7}, kAryAccessible | kAryDegraded},
      {"a mirror missing a whole pair", kModeMirror, 4, 2, {0x60, 7, 0x60, 7}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRead s;
    put(s.e, 0, 0, {0, c.mode, c.members, c.width, c.states, 0xC1});
    s.place();
    const ARY_DEF& d = s.e.tables.aryDef[0];
    ASSERT_TRUE(d.flags & kAryDefined);
    EXPECT_EQ(d.flags & (kAryAccessible | kAryDegraded | kAryReady), c.flags);
    EXPECT_FALSE(lunEntry(s.e, 0, 0)[kLunFlags] & kLunRegistered);  // consumed
  }
}

// A span is held to its capacity only with every member found: one whose
// member's disk is absent keeps its definition, unusable, and its other
// disks stay its members (none of them offered as free), whatever the
// capacity says; with every member there, a capacity the members cannot
// hold drops the definition and frees the disks.
TEST(Arrays, ASpanMissingAMemberIsKeptWithItsDisks) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "a member missing" : "every member found");
    StartRead s;
    for (UCHAR disk : {3, 4}) {
      editTables(s.e).blkDisk[disk] = BLK_DISK{};
      editTables(s.e).blkDisk[disk].state = kStateFound | kStateInService | kStateMember;
      editTables(s.e).blkDisk[disk].usable = 1000;
    }
    put(s.e, 0, 0, {0, kModeSpan, 2, 2, {7, UCHAR(missing ? 0x60 : 7)}, 0xC5});
    PUCHAR lun = lunEntry(s.e, 0, 0);
    lun[kLunMembers + 1] = 3;
    lun[kLunMembers + kLunMemberBytes + 1] = 4;
    writeLe32(lun + kLunCapacity, 5000);  // more than the two disks' 2000
    s.place();
    const ARY_DEF& d = s.e.tables.aryDef[0];
    EXPECT_EQ(bool(d.flags & kAryDefined), missing);
    EXPECT_FALSE(d.flags & kAryAccessible);
    EXPECT_EQ(bool(s.e.tables.blkDisk[3].state & kStateMember), missing) << "the found member's disk";
  }
}

// Without a stored target layout, an array found converting comes up in its
// own layout.
// Its sectors lie partly in a layout the disks do not record: it is served
// in neither.
TEST(Arrays, AConversionWithoutItsStoredTargetStaysOffline) {
  StartRead s;
  put(s.e, 0, 0, {0, kModeStripe, 1, 1, {7}, 0xD1});
  lunEntry(s.e, 0, 0)[kLunFlags] |= kAryConverting | kAryGeometry;
  s.place();
  EXPECT_TRUE(s.e.tables.aryDef[0].flags & kAryConverting);
  EXPECT_EQ(s.e.tables.aryDef[0].flags & (kAryAccessible | kAryReady), 0);
  EXPECT_EQ(s.e.chores.p_evMaintenanceEvent[0], nullptr);
}

TEST(Arrays, TheStartReadPreparesItsAdaptersTables) {
  StartRead s(1);
  Engine& e = s.e;
  // Disk entries: 0-2 of adapter 0, then free ones.
  for (UCHAR i = 0; i < 3; ++i) editTables(e).blkDisk[i] = BLK_DISK{3, 0, i, 0, {}, 0, 1000, kNoWatermark};
  editTables(e).blkDisk[3] = BLK_DISK{3, 0, 5, 0, {}, 0, 1000, kNoWatermark};
  editTables(e).blkDisk[4] = BLK_DISK{3, 0, 1, 1, {}, 0, 1000, kNoWatermark};  // adapter 0 again: the clearing stops here
  editTables(e).aryDef[2].flags = kAryDefined;
  editTables(e).aryDef[5].flags = kAryDefined;
  editTables(e).aryDef1[6].flags = kAryDefined;
  InitConfigStruct(e, s.r, 1);
  EXPECT_EQ(e.tables.bBlk, 3);
  EXPECT_EQ(e.adapters[1].configuration.bLUN, 4);
  EXPECT_EQ(e.tables.blkDisk[3].state, 0);
  EXPECT_EQ(e.tables.blkDisk[4].state, 3);
  EXPECT_EQ(e.tables.blkDisk[0].state, 3);
  EXPECT_TRUE(e.tables.aryDef[2].flags & kAryDefined);
  EXPECT_FALSE(e.tables.aryDef[5].flags & kAryDefined);
  EXPECT_FALSE(e.tables.aryDef1[6].flags & kAryDefined);
  EXPECT_EQ(e.adapters[1].configuration.p_lunDef, payload(s.r->resources[kQueueData]));
  EXPECT_EQ(e.adapters[0].configuration.p_lunDef, nullptr) << "the other adapter's table is its own";
}

TEST(Arrays, Lookups) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  editTables(e).blkDisk[5] = BLK_DISK{3, 0, 2, 1, {}, 0, 1000, kNoWatermark};
  EXPECT_EQ(bFindAssociatedBlock(e, 0, 2, 1), 5);
  EXPECT_EQ(bFindAssociatedBlock(e, 6, 2, 1), kNoDisk);
  EXPECT_EQ(bFindAssociatedBlock(e, 0, 2, 0), kNoDisk);
  EXPECT_TRUE(NoArray(e));
  // A disk that is only in a conversion target is found while some array converts.
  editTables(e).aryDef1[3].flags = kAryDefined;
  editTables(e).aryDef1[3].members[1] = {kStateFound, 5, 2, 1};
  EXPECT_EQ(bFindAssociatedArray(e, 5), kNoArray);
  editTables(e).aryDef[3].flags = kAryDefined | kAryConverting;
  EXPECT_EQ(bFindAssociatedArray(e, 5), 3);
  EXPECT_FALSE(NoArray(e));
  // A member of a defined array that serves nothing.
  editTables(e).aryDef[3].members[0] = {kStateFound, 5, 2, 1};
  EXPECT_TRUE(blInvalidArray(e, 5));
  EXPECT_FALSE(blRebuild_SourceError(e, 5));
  ENGINE_EVENT chore{};
  editChores(e).p_evMaintenanceEvent[0] = &chore;
  EXPECT_TRUE(blRebuild_SourceError(e, 5));
  editTables(e).aryDef[3].flags |= kAryAccessible;
  EXPECT_FALSE(blInvalidArray(e, 5));
  editChores(e).p_evMaintenanceEvent[0] = nullptr;
}

// The state transitions: one row per event, layout and neighbour state.
TEST(Arrays, MemberAndDiskStateTransitions) {
  struct Case {
    const char* name;
    UCHAR mode, members, width;
    std::vector<UCHAR> before;  // member states; member 0 is on disk 0, member m on disk m
    UCHAR array, member, disk, event;
    bool writing;               // a configuration write runs
    std::vector<UCHAR> after;
    UCHAR diskState;
    ULONG watermark;
    UCHAR chores;               // chore bits 2 and 3
    bool changed, update;
    unsigned evaluations;
  };
  const Case cases[] = {
      {"mirror: lost, partner good", kModeMirror, 2, 1, {7, 7}, 0, 8, 0, 0, false, {0x60, 7}, 1, 0, 0x0C, true, false, 1},
      {"mirror: lost, partner rebuilding", kModeMirror, 2, 1, {7, 0x27}, 0, 8, 0, 0, false, {0, 0x27}, 1, 0, 0x04, true, false, 1},
      // The partner was lost before and waits for a spare: with this half
      // gone too nothing is left to rebuild it from, and no rebuild starts.
      {"mirror: lost, partner waiting for a spare", kModeMirror, 2, 1, {7, 0x60}, 0, 8, 0, 0, false, {0, 0}, 1, 0, 0x04, true, false, 1},
      {"parity: lost, the others good", kModeParity, 3, 3, {7, 7, 7}, 0, 8, 1, 0, false, {7, 0x60, 7}, 1, 0, 0x0C, true, false, 1},
      {"parity: lost, another rebuilding", kModeRotatingParity, 3, 3, {7, 7, 0x27}, 0, 8, 1, 0, false, {7, 0, 0x27}, 1, 0, 0x04, true, false, 1},
      {"parity: a second loss", kModeParity, 3, 3, {0x60, 7, 7}, 0, 8, 1, 0, false, {0, 0, 7}, 1, 0, 0x04, true, false, 1},
      {"stripe: lost", kModeStripe, 2, 2, {7, 7}, 0, 8, 1, 0, false, {7, 0}, 1, 0, 0x04, true, false, 1},
      {"span: lost", kModeSpan, 2, 2, {7, 7}, 0, 8, 1, 0, false, {7, 0}, 1, 0, 0x04, true, false, 1},
      {"lost while a write runs", kModeMirror, 2, 1, {7, 7}, 0, 8, 0, 0, true, {0x60, 7}, 1, 0, 0x0C, true, true, 1},
      {"lost without a disk", kModeMirror, 2, 1, {7, 7}, 0, 1, 16, 0, false, {7, 0x60}, 7, kNoWatermark, 0x0C, true, false, 0},
      {"back in service", kModeMirror, 2, 1, {7, 0x27}, 0, 8, 1, 1, false, {7, 0x07}, 7, kNoWatermark, 0x04, true, false, 1},
      {"rebuild starts", kModeMirror, 2, 1, {7, 0x60}, 0, 1, 3, 2, false, {7, 0x27}, 0x27, 0, 0x04, true, false, 1},
      {"rebuild starts again", kModeMirror, 2, 1, {7, 0x27}, 0, 1, 1, 2, false, {7, 0x27}, 0x27, 0, 0x00, false, false, 1},
      {"a member added", kModeStripe, 3, 3, {7, 7, 0}, 0, 2, 3, 6, false, {7, 7, 7}, 7, kNoWatermark, 0x00, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    unsigned evaluations = 0;
    held(e).SetARY_Status = [&](UCHAR selector) {
      EXPECT_EQ(selector, 0);
      ++evaluations;
    };
    ARY_DEF& d = editTables(e).aryDef[0];
    d.flags = kAryDefined | kAryAccessible | kAryReady;
    d.mode = c.mode;
    d.memberCount = c.members;
    d.width = c.width;
    for (UCHAR m = 0; m < c.members; ++m) {
      d.members[m] = {c.before[m], m, m, 0};
      UCHAR state = c.before[m] == 0x27 ? 0x27 : (c.before[m] & kStateInService) ? 7 : 1;
      editTables(e).blkDisk[m] = BLK_DISK{state, m, m, 0, {}, 0, 5000, c.before[m] == 0x27 ? 100u : kNoWatermark};
    }
    if (c.name == std::string("rebuild starts")) editTables(e).blkDisk[3] = BLK_DISK{3, 0, 3, 0, {}, 0, 5000, kNoWatermark};
    if (c.name == std::string("a member added")) editTables(e).blkDisk[3] = BLK_DISK{3, 0, 3, 0, {}, 0, 5000, 123};
    if (c.name == std::string("back in service")) editTables(e).blkDisk[1].state = 0x27;
    editTables(e).blDiskFlag[0] = editTables(e).blDiskFlag[2] = 0x81;
    if (c.writing) editAdapterChores(e, 0).blChoresToDo |= 0x10;
    InsertSegment(e, c.array, c.member, c.disk, c.event);
    for (UCHAR m = 0; m < c.members; ++m) EXPECT_EQ(d.members[m].state, c.after[m]) << "member " << int(m);
    UCHAR disk = c.disk == 16 ? 1 : c.disk;
    EXPECT_EQ(e.tables.blkDisk[disk].state, c.diskState);
    EXPECT_EQ(e.tables.blkDisk[disk].watermark, c.watermark);
    EXPECT_EQ(e.adapters[0].chores.blChoresToDo & 0x0C, c.chores);
    EXPECT_EQ(bool(d.flags & kAryChanged), c.changed);
    EXPECT_EQ(bool(e.adapters[0].chores.g_UpdateResverd), c.update);
    EXPECT_EQ(evaluations, c.evaluations);
    if (c.event == kSegmentLost && c.disk < 16) {
      EXPECT_EQ(e.tables.blkDisk[c.disk].usable, 0u);
      EXPECT_FALSE(e.tables.blDiskFlag[(c.disk) * 2] & 0x80);
    }
    if (c.event == kSegmentRebuildStart) {
      EXPECT_EQ(d.members[c.member].disk, c.disk);
      EXPECT_EQ(e.tables.blkDisk[c.disk].position, c.member);
    }
  }
}

// A converting array's target is evaluated and changed too. A mirror
// target's member is marked missing though its partner is good: the
// target is still being written, and no rebuild is started into it.
TEST(Arrays, ALossInAConvertingArrayReachesItsTarget) {
  struct Case {
    const char* name;
    UCHAR sourceMode, sourceWidth, targetMode, targetWidth;
    UCHAR sourceAfter, targetAfter;  // member 1's states
  };
  const Case cases[] = {
      {"parity of 3 to parity of 4", kModeParity, 3, kModeParity, 4, 0x60, 0x60},
      {"stripe of 2 to a mirrored stripe of 4", kModeStripe, 2, kModeMirror, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    std::vector<UCHAR> selectors;
    held(e).SetARY_Status = [&](UCHAR s) { selectors.push_back(s); };
    ARY_DEF& source = editTables(e).aryDef[0];
    ARY_DEF& target = editTables(e).aryDef1[0];
    source.flags = target.flags = kAryDefined | kAryAccessible | kAryReady | kAryConverting;
    source.mode = c.sourceMode;
    source.memberCount = source.width = c.sourceWidth;
    target.mode = c.targetMode;
    target.width = c.targetWidth;
    target.memberCount = c.targetMode == kModeMirror ? UCHAR(2 * c.targetWidth) : c.targetWidth;
    for (UCHAR m = 0; m < source.memberCount; ++m) source.members[m] = {7, m, m, 0};
    for (UCHAR m = 0; m < target.memberCount; ++m) target.members[m] = {7, m, m, 0};
    for (UCHAR m = 0; m < 4; ++m) editTables(e).blkDisk[m] = BLK_DISK{7, m, m, 0, {}, 0, 5000, kNoWatermark};
    editAdapterChores(e, 0).blChoresToDo = 0;
    InsertSegment(e, 0, 8, 1, kSegmentLost);
    EXPECT_EQ(source.members[1].state, c.sourceAfter);
    EXPECT_EQ(target.members[1].state, c.targetAfter);
    EXPECT_EQ(target.members[3].state, 7) << "the partner stays as it was";
    EXPECT_TRUE(target.flags & kAryChanged);
    EXPECT_EQ(selectors, (std::vector<UCHAR>{0, 1}));
    if (c.targetMode == kModeMirror) {
      EXPECT_FALSE(e.adapters[0].chores.blChoresToDo & kChoreRebuildSearch);
    }
  }
}

}  // namespace
