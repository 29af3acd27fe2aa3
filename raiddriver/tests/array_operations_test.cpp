// The array operations: creating, deleting and renaming arrays, the status
// words and percentages, starting, pausing, stopping and resuming the
// chores, conversions, and disks attached and removed while the driver
// runs. A refusal leaves the tables as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/configuration/drive_status.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"
#include "raiddriver/engine/chores/chore_rates.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

// The two states differ in kStateMember alone, so a member whose mark is cleared compares equal to
// a free disk. Several tests below rely on that, such as the disk status word of a member of no
// array.
constexpr UCHAR kGood = kStateFound | kStateInService | kStateMember;
constexpr UCHAR kFree = kStateFound | kStateInService;
// 1,048,576 sectors are 1,040 whole cylinders of 16 x 63 = 1,008 sectors and 256 sectors more. The
// part cylinder does not count, which is where the 1,040 of the formula below comes from.
constexpr ULONG kTotal = 1 << 20;
// A disk of kTotal sectors reported as 16,383 cylinders of 16 heads and 63
// sectors: its block lies at 63 x (16 x 1,040 - 1).
constexpr ULONG kUsable = 1048257;

// Where the disks of the tests are: disk entries 0-4 on adapter 0 (the
// devices 0 of its channels, and device 1 of channel 3), 5-8 on adapter 1.
struct Position {
  // Channels are numbered through both adapters: 0-3 belong to adapter 0 and 4-7 to adapter 1.
  UCHAR channel, device;
};
// The index is the disk entry. Entry 4 is a second device on channel 3, so from there on entry and
// channel differ: entry 5 is channel 4, device 0.
constexpr Position kPositions[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};

// The driver over disks whose requests the fake holds (a configuration
// write waits on them), each a free disk in the disk table; `sizes` gives
// the first entries' sector counts (else kTotal).
struct Disks {
  // The members are initialised in the order of their declaration, so h must stay declared before
  // e, which refers to the engine inside it. The tables are filled after the start, so these
  // entries replace what stood in their places.
  explicit Disks(std::vector<ULONG> sizes = {}) : h(options(sizes)), e(h.engine()) {
    h.start();
    for (UCHAR i = 0; i < std::size(kPositions); ++i) {
      Position p = kPositions[i];
      // CreateArray is expected to work out a disk's usable sectors itself. A test that wants
      // entry 2 accepted by StartRebuild or StartConversion_Expansion has to set its usable by
      // hand first.
      editTables(e).blkDisk[i] = BLK_DISK{kFree, 0, p.channel, p.device, {}, 0, 1000, kNoWatermark};
      // The flags are indexed by the code of the position, not by the disk entry. An entry without
      // kDiskPresent at its position is refused as absent, so both tables have to be set.
      editTables(e).blDiskFlag[deviceCode(p.channel, p.device)] = kDiskPresent;
    }
    // Recording the array in place of clearing it lets a test see whether CreateArray asked for
    // the initial clear. The lambda keeps a pointer to this object, so a Disks must stay where it
    // was built.
    held(e).InitRAID5Disk = [this](UCHAR array) { clears.push_back(array); };
  }
  // Static, because it runs in the constructor's initialiser list before h exists.
  static HarnessOptions options(std::vector<ULONG> sizes) {
    HarnessOptions o;
    o.controllers = 2;
    // The vector is captured by value: the function is called after options has returned, when its
    // parameter is gone.
    o.devices = [=](FakeController& f) {
      for (unsigned i = 0; i < std::size(kPositions); ++i) {
        // A short list changes the first disks alone: two sizes of 40,000,000 make entries 0 and 1
        // large and leave the others at kTotal.
        ULONG total = i < sizes.size() ? sizes[i] : kTotal;
        f.addDevice(kPositions[i].channel, kPositions[i].device, makeDisk("D", "S", "F", 16383, 16, 63, total));
      }
    };
    return o;
  }
  // A snapshot of everything an operation may change.
  std::vector<UCHAR> tables() const {
    std::vector<UCHAR> v;
    // Raw bytes are compared, so a change in any field shows without the field being named. A
    // snapshot is meant to be compared with a later one of the same Disks, taken after the case's
    // own preparations.
    auto add = [&v](const void* p, std::size_t n) {
      auto* b = static_cast<const UCHAR*>(p);
      v.insert(v.end(), b, b + n);
    };
    add(&e.tables.aryDef, sizeof e.tables.aryDef);
    add(&e.tables.aryDef1, sizeof e.tables.aryDef1);
    add(&e.tables.blkDisk, sizeof e.tables.blkDisk);
    add(&e.tables.blDiskFlag, sizeof e.tables.blDiskFlag);
    add(&e.chores.g_Is_Stop, sizeof e.chores.g_Is_Stop);
    add(&e.chores.g_SyncFromBegin, sizeof e.chores.g_SyncFromBegin);
    // These are pointers: a chore started, ended or replaced by another changes the snapshot,
    // though what happens inside an event does not.
    add(&e.chores.p_evMaintenanceEvent, sizeof e.chores.p_evMaintenanceEvent);
    // These two words show a configuration write that was started or asked for although the array
    // tables stayed the same. Adapter 0 is enough, since the refused calls compared this way
    // concern its disks and array slots.
    v.push_back(e.adapters[0].chores.blChoresToDo);
    v.push_back(e.adapters[0].chores.g_UpdateResverd);
    return v;
  }
  DriverHarness h;
  Engine& e;
  std::vector<UCHAR> clears;  // the arrays whose initial clear was started
};

// The whole field is returned, zeros included, so a callee that reads kArrayNameBytes bytes stays
// inside the array, which it would not with a short literal.
std::array<UCHAR, kArrayNameBytes> nameOf(const char* text) {
  std::array<UCHAR, kArrayNameBytes> n{};
  // strncpy writes no final zero when the text fills the field, so names given here have to be
  // shorter than kArrayNameBytes.
  std::strncpy(reinterpret_cast<char*>(n.data()), text, n.size());
  return n;
}

// An array made in the tables by CreateArray itself.
UCHAR create(Disks& d, ULONG mode, std::vector<UCHAR> disks, ULONG block = 128) {
  // 0xEE lies outside the array slots, which are 0-7, so an index that was not written is
  // recognisable.
  UCHAR index = 0xEE;
  // No name is given, so the array gets its default one, such as Mirror00. An ASSERT needs a
  // function that returns void. After a failed EXPECT the test goes on with whatever index holds.
  EXPECT_TRUE(CreateArray(d.e, nullptr, disks.data(), mode, ULONG(disks.size()), block, 0, &index));
  return index;
}

// Each case runs on a driver of its own, so every array made lands in slot 0. Made arrays are
// checked field by field; refused ones must leave the snapshot, the index and the log alone.
TEST(ArrayOperations, CreateArray) {
  struct Case {
    const char* name;
    // The low byte is the layout and higher bits qualify it. 0x101 is a mirrored stripe, stored as
    // kModeMirror and told from a plain mirror by its default name alone.
    ULONG mode;
    std::vector<UCHAR> disks;
    ULONG block;
    UCHAR rounded;
    bool made;
    // The members side by side in a row: half the disks of a mirror (2 of 4), otherwise every
    // disk. A parity share counts, so parity of 3 has width 3 but a capacity of two shares.
    UCHAR width = 0;
    const char* defaultName = nullptr;
    UCHAR log2Block = 7;
    ULONG capacity = 0;
    bool roundedFlag = false;
    bool clear = false;
    std::function<void(Disks&)> setUp = nullptr;
    std::vector<ULONG> sizes = {};
  };
  // A striped share is cut to whole blocks: 1,048,257 / 128 gives 8,189 blocks, or 1,048,192
  // sectors, and the last 65 stay unused. The mirror of 2 and the span expect kUsable uncut.
  const ULONG rows = kUsable / 128 * 128;
  // By the formula of kUsable such a disk has 39,682 whole cylinders and 63 x (16 x 39,682 - 1) =
  // 39,999,393 usable sectors. Rounded down to units of 1,953,125 that is 20 units, 39,062,500.
  const ULONG big = 40000000;
  // A refused case can leave out the fields after `made`, because the loop goes on to the next
  // case before it reads them. The initialisers are positional, so a new field belongs at the end
  // of Case.
  const Case cases[] = {
      {"a mirrored stripe of 4", 0x101, {0, 1, 2, 3}, 128, 0, true, 2, "Stripe/Mirror00", 7, rows * 2},
      {"a mirror of 4 is the same layout", kModeMirror, {0, 1, 2, 3}, 128, 0, true, 2, "Mirror00", 7, rows * 2},
      {"a mirror of 2", kModeMirror, {0, 1}, 128, 0, true, 1, "Mirror00", 7, kUsable},
      {"a mirrored stripe of 3", 0x101, {0, 1, 2}, 128, 0, false},
      {"a stripe of 3", kModeStripe, {0, 1, 2}, 64, 0, true, 3, "Stripe00", 6, kUsable / 64 * 64 * 3},
      {"a span of 2 takes blocks of 128", kModeSpan, {0, 1}, 16, 0, true, 2, "Span00", 7, kUsable * 2},
      {"parity of 2", kModeParity, {0, 1}, 128, 0, false},
      {"parity of 3: no initial clear", kModeParity, {0, 1, 2}, 128, 0, true, 3, "Distributed", 7, rows * 2},
      {"rotating parity of 4: no initial clear", kModeRotatingParity, {0, 1, 2, 3}, 128, 0, true, 4, "Parity00", 7,
       rows * 3},
      {"rotating parity of 5: an initial clear", kModeRotatingParity, {0, 1, 2, 3, 4}, 128, 0, true, 5, "Parity00", 7,
       rows * 4, false, true},
      {"rotating parity of 5 asked for none", kModeRotatingParity | kModeNoInitialClear, {0, 1, 2, 3, 4}, 128, 0, true, 5,
       "Parity00", 7, rows * 4},
      {"block 0 is 128", kModeStripe, {0, 1}, 0, 0, true, 2, "Stripe00", 7, rows * 2},
      {"block 2 is 4", kModeStripe, {0, 1}, 2, 0, true, 2, "Stripe00", 2, kUsable / 4 * 4 * 2},
      {"a mirror of 40,000,000-sector disks rounded", kModeMirror, {0, 1}, 128, 1, true, 1, "Mirror00", 7, 39062500, true,
       false, nullptr, {big, big}},
      {"a stripe ignores the rounding", kModeStripe, {0, 1}, 128, 1, true, 2, "Stripe00", 7,
       (39999393 / 128) * 128 * 2, false, false, nullptr, {big, big}},
      {"a disk already a member", kModeMirror, {0, 1}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) { editTables(d.e).blkDisk[1].state = kGood; }},
      // Mended refusals.
      {"nine disks", kModeSpan, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) {
         // All on adapter 0: the entries 5-8 at the devices 1 of its channels.
         for (UCHAR i = 5; i < 9; ++i) {
           // Left on adapter 1, these entries would be refused as disks of the other controller,
           // and the case would say nothing about the number of disks.
           editTables(d.e).blkDisk[i].channel = UCHAR(i - 5);
           editTables(d.e).blkDisk[i].device = 1;
           editTables(d.e).blDiskFlag[deviceCode(UCHAR(i - 5), 1)] = kDiskPresent;
           // The moved positions need a disk's geometry, or the refusal could come from a disk
           // with no room for its block. Position 3.1 holds a real disk of the fake to copy from.
           editAdapterLayer(d.e).DeviceInfo[deviceCode(UCHAR(i - 5), 1)] = d.e.adapterLayer.DeviceInfo[deviceCode(3, 1)];
         }
       }},
      {"no disk", kModeStripe, {}, 128, 0, false},
      {"a disk named twice", kModeMirror, {0, 0}, 128, 0, false},
      {"an absent disk", kModeMirror, {0, 1}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) { editTables(d.e).blDiskFlag[deviceCode(1, 0)] = 0; }},
      {"a removed disk's stale entry", kModeMirror, {0, 1}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) { editTables(d.e).blkDisk[1].state = kStateFound; }},
      {"the entry that names no disk", kModeMirror, {0, 16}, 128, 0, false},
      {"a disk of the other controller", kModeMirror, {0, 5}, 128, 0, false},
      {"a mirror of one disk", kModeMirror, {0}, 128, 0, false},
      {"a mirror of three disks", kModeMirror, {0, 1, 2}, 128, 0, false},
      {"an unknown mode", 3, {0, 1}, 128, 0, false},
      {"a block of 100 sectors", kModeStripe, {0, 1}, 100, 0, false},
      {"a block of 256 sectors", kModeStripe, {0, 1}, 256, 0, false},
      {"a block of 131,070 sectors", kModeStripe, {0, 1}, 131070, 0, false},
      {"a capacity beyond 32 bits", kModeStripe, {0, 1}, 128, 0, false, 0, nullptr, 7, 0, false, false, nullptr,
       {0xF0000000, 0xF0000000}},
      {"a disk with no room for its block", kModeMirror, {0, 1}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) { editAdapterLayer(d.e).DeviceInfo[deviceCode(1, 0)].Heads = 0; }},
      {"no free slot on the controller", kModeStripe, {0}, 128, 0, false, 0, nullptr, 7, 0, false, false,
       [](Disks& d) {
         // Slots 0-3 are those of adapter 0. Slots 4-7 stay free, so the case also shows that a
         // disk of adapter 0 is not given a slot of the other controller.
         for (UCHAR i = 0; i < 4; ++i) editTables(d.e).aryDef[i].flags = kAryDefined;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d(c.sizes);
    Engine& e = d.e;
    // This must run before the snapshot, or the case's own edits would count as changes made by
    // the refused call.
    if (c.setUp) c.setUp(d);
    auto before = d.tables();
    UCHAR index = 0xEE;
    BOOLEAN made = CreateArray(e, nullptr, c.disks.data(), c.mode, ULONG(c.disks.size()), c.block, c.rounded, &index);
    ASSERT_EQ(bool(made), c.made);
    if (!c.made) {
      EXPECT_EQ(d.tables(), before) << "a refusal changes no table";
      EXPECT_EQ(index, 0xEE);
      EXPECT_TRUE(loggedCodes(e, 0).empty());
      continue;
    }
    ASSERT_EQ(index, 0);
    const ARY_DEF& a = e.tables.aryDef[0];
    // The mask leaves out the top bit, the rounding mark, which is checked on its own. The other
    // flags must match exactly, so a new array is neither degraded nor converting.
    EXPECT_EQ(a.flags & 0x7F, kAryFunctional | kAryChanged);
    EXPECT_EQ(bool(a.flags & kAryRounded), c.roundedFlag);
    // The cast keeps the low byte. 0x101 leaves 0x01, which is expected to be stored as
    // kModeMirror.
    EXPECT_EQ(a.mode, (c.mode & 0xFF) == 0x01 ? kModeMirror : UCHAR(c.mode));
    EXPECT_EQ(a.memberCount, c.disks.size());
    EXPECT_EQ(a.width, c.width);
    EXPECT_STREQ(a.name, c.defaultName);
    EXPECT_EQ(a.log2Block, c.log2Block);
    EXPECT_EQ(a.blockSize, 1u << c.log2Block);
    // One row of blocks over the width, not over the members: a mirror of 4 in blocks of 128 has 2
    // << 7 = 256 sectors, not 512.
    EXPECT_EQ(a.stripeSize, c.width << c.log2Block);
    EXPECT_EQ(a.capacity, c.capacity);
    EXPECT_EQ(a.watermark, kNoWatermark);
    EXPECT_EQ(a.index, 0);
    for (UCHAR j = 0; j < c.disks.size(); ++j) {
      const BLK_DISK& b = e.tables.blkDisk[c.disks[j]];
      EXPECT_EQ(a.members[j].state, kGood);
      EXPECT_EQ(a.members[j].disk, c.disks[j]);
      EXPECT_EQ(b.state, kGood);
      EXPECT_EQ(b.position, j);
      // The cases with sizes that are made all use 40,000,000-sector disks, hence the one other
      // value. It is the unrounded figure: rounding cuts the array's capacity and not the disk's
      // usable sectors.
      EXPECT_EQ(b.usable, c.sizes.empty() ? kUsable : 39999393u);
      // A disk taken into an array has its block on the disk marked out of date, which goes with
      // the write checked at the end of the loop.
      EXPECT_TRUE(e.tables.blDiskFlag[deviceCode(b.channel, b.device)] & kDiskBlockInvalid);
      if (a.mode == kModeMirror) {
        // Partners lie one width apart, wrapping at the end. With 4 disks member 0 pairs with 2
        // and 1 with 3, and member 3 finds (3 + 2) % 4 = 1. With 2 disks they are each other's
        // partner.
        EXPECT_EQ(a.members[j].partner, a.members[(j + a.width) % (2 * a.width)].disk);
      }
    }
    // Of these cases one expects a clear: rotating parity of 5 without kModeNoInitialClear.
    EXPECT_EQ(d.clears, c.clear ? std::vector<UCHAR>{0} : std::vector<UCHAR>{});
    EXPECT_EQ(loggedCodes(e, 0), std::vector<ULONG>{kEvArrayCreated.code});
    EXPECT_EQ(loggedParameters(e, 0, kEvArrayCreated.code)[0], 0u);
    // A 0 here together with g_Is_Stop is how a paused check is told, so a new array has to begin
    // with 1.
    EXPECT_EQ(e.chores.g_SyncFromBegin[0], 1);
    // The fake holds the write's requests, so the write is still under way at this point and its
    // bit can be seen.
    EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWriting) << "its blocks are being written";
  }
}

// A name given is taken; the slot is the controller's first free one.
TEST(ArrayOperations, CreateArrayTakesItsNameAndTheControllersFirstFreeSlot) {
  Disks d;
  // Slot 4 is the first of adapter 1. With it taken, disks 5 and 6 must get slot 5, although slots
  // 0-3 are free.
  editTables(d.e).aryDef[4].flags = kAryDefined;
  auto name = nameOf("Holiday Photos");
  UCHAR disks[] = {5, 6};
  UCHAR index = 0;
  ASSERT_TRUE(CreateArray(d.e, name.data(), disks, kModeMirror, 2, 0, 0, &index));
  EXPECT_EQ(index, 5);
  EXPECT_STREQ(d.e.tables.aryDef[5].name, "Holiday Photos");
  // The event is logged on the adapter of the array's disks, here 1.
  EXPECT_EQ(loggedCodes(d.e, 1), std::vector<ULONG>{kEvArrayCreated.code});
}

// Arrays made or deleted while a configuration write runs are written by a
// second write after it, never by one beside it.
TEST(ArrayOperations, AChangeDuringAConfigurationWriteWaitsForIt) {
  Disks d;
  // A running write is imitated by hand: its chore bit is set and its done flag is clear, with no
  // request of its own in the queue.
  editAdapterChores(d.e, 0).blChoresToDo |= kChoreWriting;
  editConfiguration(d.e, 0).blConfigDoneFlag = 0;
  // The queue's length is the measure: a second write started beside the first would add requests
  // to it.
  unsigned requests = queueLength(d.e, kQueueRequests, 0);
  UCHAR index = create(d, kModeMirror, {0, 1});
  // This mark stands for the write still owed once the running one ends.
  EXPECT_EQ(d.e.adapters[0].chores.g_UpdateResverd, 1);
  EXPECT_EQ(queueLength(d.e, kQueueRequests, 0), requests) << "no second write started";
  // Cleared so that the deletion has to set the mark itself; otherwise the one from the creation
  // would satisfy the check.
  editAdapterChores(d.e, 0).g_UpdateResverd = 0;
  ASSERT_TRUE(DeleteArray(d.e, index));
  EXPECT_EQ(d.e.adapters[0].chores.g_UpdateResverd, 1);
  EXPECT_EQ(queueLength(d.e, kQueueRequests, 0), requests);
}

TEST(ArrayOperations, DeleteArray) {
  Disks d;
  Engine& e = d.e;
  // The slots end at 7, so 8 is out of range. Slot 1 is a valid index without an array; both are
  // refused.
  EXPECT_FALSE(DeleteArray(e, 8));
  EXPECT_FALSE(DeleteArray(e, 1)) << "undefined";
  UCHAR index = create(d, kModeMirror, {0, 1});
  // A chore: refused, but the members' paused rebuild marks are cleared.
  editChores(e).g_Is_RebuildStop[1] = 1;
  // An event of any chore on the array is enough to refuse the deletion. The check here does not
  // need to run.
  ENGINE_EVENT* ev = p_evGenerateEvent(e, index, 0, 0, kEventCheck, 18, 0);
  EXPECT_FALSE(DeleteArray(e, index));
  EXPECT_EQ(e.chores.g_Is_RebuildStop[1], 0);
  // Giving the event back ends the chore. Without this the deletion below would be refused as
  // well.
  blEventReturn(e, ev);
  // A member taken out of service no longer counts its disk: the deletion
  // passes that disk over, whatever marks it still carries.
  InsertSegment(e, kNoArray, 8, 1, kSegmentLost);
  // The loss took the member mark off, so it is put back to show that the deletion goes by the
  // array's member entry and not by the mark on the disk.
  editTables(e).blkDisk[1].state |= kStateMember;
  // The creation's write is still held. Its bit is cleared so that finding it set at the end
  // proves that the deletion started a write of its own.
  editAdapterChores(e, 0).blChoresToDo &= UCHAR(~kChoreWriting);
  const UCHAR lost = e.tables.blkDisk[1].state;
  ASSERT_TRUE(DeleteArray(e, index));
  EXPECT_EQ(e.tables.blkDisk[0].state, kFree);
  EXPECT_EQ(e.tables.blkDisk[0].watermark, kNoWatermark);
  EXPECT_EQ(e.tables.blkDisk[1].state, lost) << "a lost member is no member of the array any more: never made free";
  EXPECT_TRUE(e.tables.blDiskFlag[deviceCode(0, 0)] & kDiskLeftArray);
  EXPECT_FALSE(e.tables.aryDef[index].flags & kAryDefined);
  auto codes = loggedCodes(e, 0);
  // The log still holds earlier events, such as the creation's, so the last one alone is compared.
  EXPECT_EQ(codes.back(), kEvArrayDeleted.code);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWriting) << "the blocks are being written";
}

// Deleting a converting array frees its target's added members too.
TEST(ArrayOperations, DeletingAConvertingArrayFreesItsTarget) {
  Disks d;
  Engine& e = d.e;
  UCHAR index = create(d, kModeStripe, {0, 1});
  // The added disk must hold a member's share, or the expansion is refused as not fitting.
  editTables(e).blkDisk[2].usable = kUsable;
  UCHAR added[] = {2};
  ASSERT_EQ(StartConversion_Expansion(e, index, kModeStripe, 3, added, 0), kConversionStarted);
  // The array keeps its converting flag and its target, but has no chore any more. With the chore
  // in place the deletion would be refused.
  blEventReturn(e, e.chores.p_evMaintenanceEvent[index]);  // the conversion was stopped
  ASSERT_TRUE(DeleteArray(e, index));
  // Disks 0 and 1 belong to the array itself, while disk 2 is named by its target in aryDef1 alone
  // and would stay a member if the deletion read aryDef only.
  for (UCHAR disk = 0; disk < 3; ++disk) EXPECT_EQ(e.tables.blkDisk[disk].state, kFree) << int(disk);
  EXPECT_FALSE(e.tables.aryDef1[index].flags & kAryDefined);
  EXPECT_EQ(bFindAssociatedArray(e, 2), kNoArray);
}

TEST(ArrayOperations, Rename) {
  Disks d;
  Engine& e = d.e;
  auto name = nameOf("Renamed");
  auto empty = nameOf("");
  EXPECT_FALSE(blRenameArray(e, 8, name.data()));
  EXPECT_FALSE(blRenameArray(e, 0, name.data())) << "undefined";
  UCHAR index = create(d, kModeMirror, {0, 1});
  // The creation leaves the changed flag and chore bits set. They are cleared here so that the
  // checks after the rename see what the rename itself did.
  editTables(e).aryDef[index].flags &= UCHAR(~kAryChanged);
  editAdapterChores(e, 0).blChoresToDo = 0;
  EXPECT_FALSE(blRenameArray(e, index, empty.data()));
  EXPECT_STREQ(e.tables.aryDef[index].name, "Mirror00");
  ASSERT_TRUE(blRenameArray(e, index, name.data()));
  EXPECT_STREQ(e.tables.aryDef[index].name, "Renamed");
  EXPECT_TRUE(e.tables.aryDef[index].flags & kAryChanged);
  // kChoreWrite asks for a configuration write, while kChoreWriting marks one that runs. The
  // rename is checked for the request alone.
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWrite);
}

TEST(ArrayOperations, TheArrayStatusWord) {
  struct Case {
    const char* name;
    UCHAR flags;
    int event;  // -1 none, -2 the marker, else its type
    // In this order: kEventStop on the chore's event, g_Is_Stop, g_Is_RebuildStopArray and
    // g_SyncFromBegin. The last is true in a fresh array, so false is the telling value.
    bool stopBit, stop, rebuildStopped, syncFromBegin;
    ULONG status;
  };
  const UCHAR ok = kAryFunctional;
  // The word is a sum. 0x1 is busy, 0x2 not functional, 0x4 healthy. A running check adds 0x100, a
  // rebuild 0x200, a conversion 0x800. Paused, they add 0x2000, 0x400 and 0x1000. Rounding adds
  // 0x4000. Without an event, g_Is_Stop reads as a paused rebuild on a degraded array, as a
  // conversion on a converting one, and otherwise as a check if g_SyncFromBegin is 0.
  const Case cases[] = {
      {"undefined", 0, -1, false, false, false, true, kNoSuchArray},
      {"not functional", kAryDefined | kAryAccessible, -1, false, false, false, true, 0x2},
      {"not functional, rounded", kAryDefined | kAryRounded, -1, false, false, false, true, 0x4002},
      {"idle and healthy", ok, -1, false, false, false, true, 0x4},
      {"idle and healthy, rounded", ok | kAryRounded, -1, false, false, false, true, 0x4004},
      {"degraded, no rebuild yet", ok | kAryDegraded, -1, false, false, false, true, 0x1},
      {"converting, no chore", ok | kAryConverting, -1, false, false, false, true, 0x1},
      {"a rebuild paused", ok | kAryDegraded, -1, false, true, false, true, 0x401},
      {"a rebuild stopped", ok | kAryDegraded, -1, false, true, true, true, 0x1},
      {"a check paused", ok, -1, false, true, false, false, 0x2001},
      {"a conversion paused", ok | kAryConverting, -1, false, true, false, true, 0x1001},
      {"stopped by the console, idle: busy until the next chore", ok, -1, false, true, false, true, 0x1},
      {"a conversion to resume", ok | kAryConverting, -2, false, false, false, true, 0x1},
      {"a rebuild running", ok | kAryDegraded, kEventRebuild, false, false, false, true, 0x201},
      {"a check running", ok, kEventCheck, false, false, false, true, 0x101},
      {"a conversion running", ok | kAryConverting, kEventConversion, false, false, false, true, 0x801},
      {"a chore being stopped", ok | kAryDegraded, kEventRebuild, true, false, false, true, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d;
    Engine& e = d.e;
    editTables(e).aryDef[2].flags = c.flags;
    editChores(e).g_Is_Stop[2] = c.stop;
    editChores(e).g_Is_RebuildStopArray[2] = c.rebuildStopped;
    editChores(e).g_SyncFromBegin[2] = c.syncFromBegin;
    // The marker is a pointer that stands for a conversion waiting to be resumed. It is no real
    // event, so the word must show 0x1 and not the 0x801 of a running conversion.
    if (c.event == -2) editChores(e).p_evMaintenanceEvent[2] = Engine::maintenanceMarker();
    if (c.event >= 0) {
      ENGINE_EVENT* ev = p_evGenerateEvent(e, 2, 0, 0, UCHAR(c.event), 18, 0);
      // A chore that has been told to stop is neither running nor paused until its event ends, so
      // the word falls back to 0x1.
      if (c.stopBit) ev->flags |= kEventStop;
    }
    EXPECT_EQ(GetArrayStatus(e, 2), c.status);
  }
  Disks d;
  EXPECT_EQ(GetArrayStatus(d.e, 8), kNoSuchArray);
}

TEST(ArrayOperations, TheDiskStatusWord) {
  struct Case {
    const char* name;
    UCHAR state;
    bool inArray, rebuildTarget;
    ULONG status;
    // Reading the status can change the disk: a member mark that no array bears out is taken off,
    // so 0x27 becomes 0x23. The word returned by that same call still differs from a free disk's,
    // 0x106 against 0x500.
    UCHAR stateAfter;
  };
  // The running rebuild's target adds 0x800 to a disk being rebuilt: 0x205 becomes 0xA05.
  const Case cases[] = {
      {"absent", 0, false, false, 0x2, 0},
      {"present, not in service", kStateFound, false, false, 0x2, kStateFound},
      {"a free disk", kFree, false, false, 0x500, kFree},
      {"an array's member", kGood, true, false, 0x204, kGood},
      {"a member of no array: the mark goes", kGood, false, false, 0x106, kFree},
      {"being rebuilt", 0x27, true, false, 0x205, 0x27},
      {"being rebuilt, the running rebuild's target", 0x27, true, true, 0xA05, 0x27},
      {"being rebuilt in no array", 0x27, false, false, 0x108, 0x23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d;
    Engine& e = d.e;
    editTables(e).blkDisk[3] = BLK_DISK{c.state, 1, 3, 0, {}, 0, 1000, kNoWatermark};
    if (c.inArray) {
      editTables(e).aryDef[0].flags = kAryFunctional;
      editTables(e).aryDef[0].memberCount = 2;
      // This line is what makes some array name entry 3. Without it the disk's own member mark
      // stands alone and is dropped.
      editTables(e).aryDef[0].members[1] = {c.state, 3, 3, 0};
    }
    // The event names member 1 and disk 3 of array 0. The state 0x27 alone is not enough for the
    // target bit, as the case before it shows.
    if (c.rebuildTarget) p_evGenerateEvent(e, 0, 1, 3, kEventRebuild, 36, 0);
    // Filled with values that are no position, so the checks below show that both are written even
    // for an absent disk.
    UCHAR channel = 0xEE, device = 0xEE;
    EXPECT_EQ(GetDiskStatus(e, 3, &channel, &device), c.status);
    EXPECT_EQ(e.tables.blkDisk[3].state, c.stateAfter);
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(device, 0);
  }
  Disks d;
  // Entry 16 names no disk and reads like an absent one. Both pointers may be null when the caller
  // does not want the position.
  EXPECT_EQ(GetDiskStatus(d.e, 16, nullptr, nullptr), 0x2u);
}

TEST(ArrayOperations, Percentages) {
  Disks d;
  Engine& e = d.e;
  ARY_DEF& a = editTables(e).aryDef[1];
  a.flags = kAryFunctional;
  struct Rebuild {
    ULONG capacity, watermark, percent;
  };
  // kNoWatermark means nothing is left to do, hence 100. A capacity of 0 must not be divided by.
  // Capacities under 100 need the product first: 25 x 100 / 50 = 50, and 98 x 100 / 99 is cut to
  // 98.
  for (Rebuild r : {Rebuild{1000000, 500000, 50}, Rebuild{1000000, kNoWatermark, 100}, Rebuild{50, 25, 50},
                    Rebuild{0, 7, 0}, Rebuild{99, 98, 98}}) {
    a.capacity = r.capacity;
    a.watermark = r.watermark;
    EXPECT_EQ(RebuildPercentStatus(e, 1), r.percent) << r.capacity << " " << r.watermark;
  }
  EXPECT_EQ(RebuildPercentStatus(e, 8), 0u);

  // The check: of the capacity on a mirror, of the event's limit on parity.
  a.capacity = 1000;
  EXPECT_EQ(GetPercentageForSync(e, 1), 100u) << "no check";
  ENGINE_EVENT* ev = p_evGenerateEvent(e, 1, 0, 0, kEventCheck, 18, 0);
  // 250 of the capacity's 1,000 sectors, so 25 percent on the mirror.
  ev->position = 250;
  a.mode = kModeMirror;
  EXPECT_EQ(GetPercentageForSync(e, 1), 25u);
  a.mode = kModeParity;
  // 300 of 600 is 50 percent. The capacity, still 1,000, would give 30, so the result tells which
  // of the two was used.
  ev->limit = 600;
  ev->position = 300;
  EXPECT_EQ(GetPercentageForSync(e, 1), 50u);
  ev->limit = 60;
  ev->position = 45;
  EXPECT_EQ(GetPercentageForSync(e, 1), 75u) << "a limit under 100";
  // The position goes back to 0 while the check is marked paused, so 75 can come only from the
  // value remembered by the call before. The order of these steps matters.
  editChores(e).g_Is_Stop_Sync[1] = 1;
  ev->position = 0;
  EXPECT_EQ(GetPercentageForSync(e, 1), 75u) << "a paused check keeps its last value";
  editChores(e).g_Is_Stop_Sync[1] = 0;
  // A stripe has no redundancy to check, so it reads as finished even though the event still
  // exists.
  a.mode = kModeStripe;
  EXPECT_EQ(GetPercentageForSync(e, 1), 100u);
  EXPECT_EQ(GetPercentageForSync(e, 8), 0u);

  // The conversion: the target's watermark of the capacity.
  a.capacity = 1024;
  // The progress is kept in the target's definition, aryDef1, and measured against the capacity in
  // aryDef: 512 of 1,024.
  editTables(e).aryDef1[1].watermark = 512;
  EXPECT_EQ(GetPecentageForConversion_Expansion(e, 1), 50u);
  a.capacity = 200;
  editTables(e).aryDef1[1].watermark = 150;
  EXPECT_EQ(GetPecentageForConversion_Expansion(e, 1), 75u) << "fewer than 256 sectors";
  // As with the check, the watermark is set back to 0 and the earlier 75 must remain.
  editChores(e).g_Is_Stop[1] = 1;
  editTables(e).aryDef1[1].watermark = 0;
  EXPECT_EQ(GetPecentageForConversion_Expansion(e, 1), 75u) << "paused";
  EXPECT_EQ(GetPecentageForConversion_Expansion(e, 9), 0u);
}

// What the chore's own pass (the background maintenance) does with a stop
// bit: it logs the pause or stop and ends its event.
void endStoppedChore(Engine& e, UCHAR array) {
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[array];
  // An ASSERT in a helper leaves the helper alone. The calling test goes on and fails at its own
  // next checks.
  ASSERT_NE(ev, nullptr);
  ASSERT_TRUE(ev->flags & kEventStop);
  // A stop sets these marks and a pause leaves them clear. A rebuild has its mark by array in
  // g_Is_RebuildStopArray and a check uses g_SyncFromBegin. Anything that is no rebuild is treated
  // as a check, so this helper is not for conversions.
  bool stopped = ev->type == kEventRebuild ? e.chores.g_Is_RebuildStopArray[array] : e.chores.g_SyncFromBegin[array];
  if (ev->type == kEventRebuild) logEvent(e, 0, stopped ? kEvRebuildStopped : kEvRebuildPaused, {array, ev->disk});
  else logEvent(e, 0, stopped ? kEvCheckStopped : kEvCheckPaused, {array});
  blRemoveEvent(e, ev);
  // The event's type and disk are read for the log above, so it has to be given back last.
  blEventReturn(e, ev);
}

std::vector<ULONG> newCodes(Engine& e) {
  std::vector<UCHAR> out(20 * kLogEventBytes);
  // Reading takes the events out of the log, so each call returns what was logged since the one
  // before, up to 20 events. Tests also call it for that effect alone, to drop the events of their
  // preparations.
  ULONG n = ReadEventLog(e, out.data(), 20, 0);
  std::vector<ULONG> codes;
  // An event's code is the little-endian word at the start of its kLogEventBytes bytes.
  for (ULONG i = 0; i < n; ++i) codes.push_back(readLe32(out.data() + i * kLogEventBytes));
  return codes;
}

// A rebuild started onto a free disk, paused, resumed, stopped and started
// again; a check started, paused, resumed and stopped.
TEST(ArrayOperations, StartPauseResumeAndStopAChore) {
  Disks d;
  Engine& e = d.e;
  // The rate set here has to show up as the RebuildLoopCount of the adapter once the rebuild
  // starts.
  SetRebuildRate(e, 2);
  UCHAR a = create(d, kModeMirror, {0, 1});
  InsertSegment(e, kNoArray, 8, 1, kSegmentLost);  // member 1 lost: 0x60
  ASSERT_EQ(e.tables.aryDef[a].members[1].state, kMemberRecoverable);
  // The fake holds the write that the creation started, so its bits are cleared by hand as though
  // it had ended.
  editAdapterChores(e, 0).blChoresToDo = 0;
  // The target must hold a whole share of the mirror, which is kUsable. One sector less is
  // refused.
  editTables(e).blkDisk[2].usable = kUsable;
  newCodes(e);

  // The last two arguments are a channel and a device, not a disk entry. Position 2.0 happens to
  // be entry 2.
  ASSERT_TRUE(StartRebuild(e, a, 2, 0));
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvRebuildStarted.code});
  EXPECT_EQ(e.tables.aryDef[a].members[1].disk, 2);
  EXPECT_EQ(e.tables.aryDef[a].members[1].state, kMemberRebuilding);
  // The state stands in two places, the array's member and the disk entry, and both have to change
  // together.
  EXPECT_EQ(e.tables.blkDisk[2].state, kMemberRebuilding);
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[a];
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->type, kEventRebuild);
  EXPECT_EQ(ev->member, 1);
  EXPECT_EQ(ev->disk, 2);
  EXPECT_EQ(e.adapters[0].requests.RebuildLoopCount, 2);
  EXPECT_EQ(GetArrayStatus(e, a), 0x201u);
  EXPECT_EQ(GetDiskStatus(e, 2, nullptr, nullptr), 0xA05u);
  EXPECT_FALSE(StartRebuild(e, a, 3, 0)) << "one chore per controller";

  EXPECT_EQ(GetPercentageForSync(e, a), 100u) << "no check runs";
  // A last argument of 0 pauses and 1 stops. The call only marks the event; the chore ends when
  // its own pass sees the mark, which endStoppedChore imitates.
  Stoppauserebuild_sync_conv(e, a, 0);
  EXPECT_EQ(GetArrayStatus(e, a), 0x1u) << "being paused";
  EXPECT_FALSE(GetDiskStatus(e, 2, nullptr, nullptr) & kDiskRebuildTarget) << "the target of a rebuild that stops";
  endStoppedChore(e, a);
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvRebuildPaused.code});
  EXPECT_EQ(GetArrayStatus(e, a), 0x401u);
  // This mark is indexed by disk entry, here the target 2, while g_Is_Stop is indexed by array.
  EXPECT_EQ(e.chores.g_Is_RebuildStop[2], 1);

  // The resume takes up where the disk's watermark stands.
  editTables(e).blkDisk[2].watermark = 300;
  // There is no disk at 7.1. A paused rebuild goes on with its own target, so the position is not
  // looked at, and the array takes over the disk's watermark of 300.
  ASSERT_TRUE(StartRebuild(e, a, 7, 1));  // the position is the paused rebuild's
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvRebuildResumed.code});
  EXPECT_EQ(e.tables.blkDisk[2].watermark, 300u);
  EXPECT_EQ(e.tables.aryDef[a].watermark, 300u);
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->member, 1);
  EXPECT_EQ(e.chores.g_Is_RebuildStop[2], 0);

  Stoppauserebuild_sync_conv(e, a, 1);
  endStoppedChore(e, a);
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvRebuildStopped.code});
  // The stop is remembered by disk as well, which makes the next start begin at sector 0 and not
  // at the watermark of 300.
  EXPECT_EQ(e.chores.g_FromBegin[2], 1);
  EXPECT_EQ(GetArrayStatus(e, a), 0x1u);

  // Started again after a stop: from the beginning.
  ASSERT_TRUE(StartRebuild(e, a, 2, 0));
  // Started, not resumed: the log tells the two apart just as the watermark does.
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvRebuildStarted.code});
  EXPECT_EQ(e.tables.blkDisk[2].watermark, 0u);
  Stoppauserebuild_sync_conv(e, a, 1);
  endStoppedChore(e, a);
  newCodes(e);

  // The check of a healthy array.
  InsertSegment(e, a, 1, 2, kSegmentInService);
  editTables(e).aryDef[a].flags &= UCHAR(~kAryChanged);  // as the configuration write leaves it
  // Changed and degraded flags both have to be gone at this point, or the array does not count as
  // healthy and the check would not be started.
  ASSERT_EQ(e.tables.aryDef[a].flags & 0x1F, kAryFunctional);
  ASSERT_TRUE(StartCheckIntegrity(e, a));
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvCheckStarted.code});
  EXPECT_EQ(GetArrayStatus(e, a), 0x101u);
  for (UCHAR disk : {UCHAR(0), UCHAR(2)})
    EXPECT_FALSE(GetDiskStatus(e, disk, nullptr, nullptr) & kDiskRebuildTarget) << "a disk under check, " << int(disk);
  // A position that no start would give by itself, so finding 777 after the resume proves it was
  // carried over from the paused event.
  e.chores.p_evMaintenanceEvent[a]->position = 777;
  Stoppauserebuild_sync_conv(e, a, 0);
  endStoppedChore(e, a);
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvCheckPaused.code});
  EXPECT_EQ(GetArrayStatus(e, a), 0x2001u);
  ASSERT_TRUE(StartCheckIntegrity(e, a));
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvCheckResumed.code});
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->position, 777u);
  Stoppauserebuild_sync_conv(e, a, 1);
  endStoppedChore(e, a);
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvCheckStopped.code});
  EXPECT_EQ(GetArrayStatus(e, a), kArrayBusy) << "stopped: busy until the next chore, and not paused";
  ASSERT_TRUE(StartCheckIntegrity(e, a));
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->position, 0u) << "a stopped check starts over";
}

// A rebuild goes only onto a disk that can take it: a free disk of the
// array's controller that holds a member's share, for a member that can be
// recovered, on an array with redundancy.
TEST(ArrayOperations, StartRebuildRefusesATargetItWouldDamage) {
  // Before its setUp runs, each case has a mirror whose member 1 is lost and a disk 2 that would
  // be accepted. Most cases then spoil one thing, and the others name another position.
  struct Case {
    const char* name;
    std::function<void(Disks&, UCHAR array)> setUp;
    UCHAR channel;
  };
  const Case cases[] = {
      {"a member of another array", [](Disks& d, UCHAR) { create(d, kModeStripe, {2}); }, 2},
      {"a disk too small",
       [](Disks& d, UCHAR) {
         // The mirror's share is kUsable, not cut to blocks, so this is the largest size that must
         // still be refused.
         editTables(d.e).blkDisk[2].usable = kUsable - 1;
       },
       2},
      {"a stripe", [](Disks& d, UCHAR a) { editTables(d.e).aryDef[a].mode = kModeStripe; }, 2},
      {"a disk of the other controller", [](Disks&, UCHAR) {}, 4},
      {"no member to recover",
       [](Disks& d, UCHAR a) {
         // Both tables are made good again, so no member is left to take the disk. The array's own
         // flags are not touched.
         editTables(d.e).aryDef[a].members[1].state = kGood;
         editTables(d.e).blkDisk[1].state = kGood;
       },
       2},
      {"the disk at 0.0, the array's good member", [](Disks&, UCHAR) {}, 0},
      {"an absent disk", [](Disks& d, UCHAR) { editTables(d.e).blDiskFlag[deviceCode(2, 0)] = 0; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d;
    Engine& e = d.e;
    UCHAR a = create(d, kModeMirror, {0, 1});
    InsertSegment(e, kNoArray, 8, 1, kSegmentLost);
    // This comes before setUp, because one of the cases lowers the same field.
    editTables(d.e).blkDisk[2].usable = kUsable;
    c.setUp(d, a);
    auto before = d.tables();
    EXPECT_FALSE(StartRebuild(e, a, c.channel, 0));
    EXPECT_EQ(d.tables(), before);
  }
  Disks d;
  EXPECT_FALSE(StartRebuild(d.e, 8, 2, 0));
  EXPECT_FALSE(StartCheckIntegrity(d.e, 8));
}

// The check tests the array's own first member in service: disk entry 0
// being down is no reason to refuse another array's check.
TEST(ArrayOperations, StartCheckIntegrityTestsTheArraysOwnMember) {
  Disks d;
  Engine& e = d.e;
  UCHAR a = create(d, kModeMirror, {2, 3});
  // Array flags are compared as a whole to tell a healthy array, and a creation leaves the changed
  // flag set until its write ends.
  editTables(e).aryDef[a].flags &= UCHAR(~kAryChanged);
  editTables(e).blkDisk[0].state = kStateFound;
  editTables(e).blDiskFlag[0] = 0;
  ASSERT_TRUE(StartCheckIntegrity(e, a));
  // Member 0 of this array is disk entry 2. The event must carry the array's own disk and not
  // entry 0, which is out of service.
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->member, 0);
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->disk, 2);
  // The running check is ended, so the refusal that follows can only come from the degraded flag.
  blEventReturn(e, e.chores.p_evMaintenanceEvent[a]);
  editTables(e).aryDef[a].flags |= kAryDegraded;
  EXPECT_FALSE(StartCheckIntegrity(e, a)) << "not healthy";
}

TEST(ArrayOperations, ConversionRefusalsLeaveTheTablesAsTheyWere) {
  struct Case {
    const char* name;
    // The number of members the target will have, not the number of disks added: 3 with one added
    // disk, since the source has two.
    UCHAR mode, count;
    std::vector<UCHAR> added;
    // The reasons are told apart: nothing to do, array or controller not ready, target does not
    // fit, and added disk not free.
    ULONG answer;
    std::function<void(Disks&, UCHAR)> setUp = nullptr;
  };
  // In the case of a later disk too small, disk 2 is acceptable and disk 3 is not. Disk 2 must not
  // have been claimed by the time the refusal comes, so the disks have to be checked before any
  // table is written.
  const Case cases[] = {
      {"nothing changes", kModeStripe, 2, {}, kConversionNoChange},
      {"a chore on the controller", kModeStripe, 3, {2}, kConversionNotReady,
       [](Disks& d, UCHAR) { p_evGenerateEvent(d.e, 3, 0, 0, kEventCheck, 18, 0); }},
      {"not functional", kModeStripe, 3, {2}, kConversionNotReady,
       [](Disks& d, UCHAR a) { editTables(d.e).aryDef[a].flags &= UCHAR(~kAryReady); }},
      {"fewer members", kModeStripe, 1, {}, kConversionDoesNotFit},
      {"a mirror of three", kModeMirror, 3, {2}, kConversionDoesNotFit},
      {"nine members", kModeSpan, 9, {2, 3, 4, 5, 6, 7, 8}, kConversionDoesNotFit},
      {"an unknown mode", 3, 3, {2}, kConversionDoesNotFit},
      {"a span's conversion", kModeSpan, 3, {2}, kConversionDoesNotFit,
       [](Disks& d, UCHAR a) { editTables(d.e).aryDef[a].mode = kModeSpan; }},
      {"an added disk that is a member", kModeStripe, 3, {1}, kConversionNotAFreeDisk},
      {"an added disk named twice", kModeStripe, 4, {2, 2}, kConversionNotAFreeDisk},
      {"an added disk of the other controller", kModeStripe, 3, {5}, kConversionNotAFreeDisk},
      {"an added disk that is none", kModeStripe, 3, {16}, kConversionNotAFreeDisk},
      {"a later added disk too small", kModeStripe, 4, {2, 3}, kConversionDoesNotFit,
       [](Disks& d, UCHAR) { editTables(d.e).blkDisk[3].usable = 1000; }},
      {"a parity target of two members", kModeParity, 2, {}, kConversionDoesNotFit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d;
    Engine& e = d.e;
    UCHAR a = create(d, kModeStripe, {0, 1});
    // The fixture's entries are too small for a share, so disks 2 and 3 are made large enough
    // here. The setUp follows, since one case shrinks disk 3 again.
    for (UCHAR disk = 2; disk < 4; ++disk) editTables(e).blkDisk[disk].usable = kUsable;
    editAdapterChores(e, 0).blChoresToDo = 0;
    if (c.setUp) c.setUp(d, a);
    auto before = d.tables();
    EXPECT_EQ(StartConversion_Expansion(e, a, c.mode, c.count, c.added.data(), 0), c.answer);
    EXPECT_EQ(d.tables(), before);
  }
  Disks d;
  EXPECT_EQ(StartConversion_Expansion(d.e, 8, kModeStripe, 2, nullptr, 0), kConversionNotReady);
}

// The target's capacity when the source's capacity is rounded (in units
// of 1,953,125 sectors) and an added disk is smaller than a source member's
// share: the share shrinks to the added disk's size, rounded alike unless
// the target is a stripe, and cut to whole blocks. A mirror of two disks of
// 40,000,000 sectors (39,999,393 usable) holds 39,062,500 sectors rounded.
TEST(ArrayOperations, TheTargetOfARoundedSourceFitsItsSmallerAddedDisk) {
  struct Case {
    const char* name;
    UCHAR rounded;
    UCHAR mode, count;
    ULONG added;  // usable sectors of the added disk
    ULONG answer, capacity;
  };
  const Case cases[] = {
      // 15 units of the added disk's 30,000,000: 29,296,875, in blocks of
      // 128 29,296,768, twice.
      {"rounded, parity over a smaller disk", 1, kModeRotatingParity, 3, 30000000, kConversionStarted, 58593536},
      // A stripe takes the added disk's size as it is: 234,375 blocks.
      {"rounded, a stripe over a smaller disk", 1, kModeStripe, 3, 30000000, kConversionStarted, 90000000},
      // 23 units are more than the source's share: the share stays,
      // 305,175 blocks of it.
      {"rounded, parity over a larger disk", 1, kModeRotatingParity, 3, 45000000, kConversionStarted, 78124800},
      // Not rounded: the share is the source's, which the disk cannot hold.
      {"not rounded, parity over a smaller disk", 0, kModeRotatingParity, 3, 30000000, kConversionDoesNotFit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disks d({40000000, 40000000, 40000000});
    Engine& e = d.e;
    UCHAR a = 0xEE;
    const UCHAR members[] = {0, 1};
    ASSERT_TRUE(CreateArray(e, nullptr, members, kModeMirror, 2, 128, c.rounded, &a));
    // 39,999,393 / 1,953,125 gives 20 whole units, 39,062,500 sectors. Unrounded, the mirror keeps
    // the full usable size.
    ASSERT_EQ(e.tables.aryDef[a].capacity, c.rounded ? 39062500u : 39999393u);
    // The size is set in the table, not on the fake disk, because a conversion goes by the usable
    // sectors recorded there.
    editTables(e).blkDisk[2].usable = c.added;
    editAdapterChores(e, 0).blChoresToDo = 0;
    const UCHAR added[] = {2};
    ASSERT_EQ(StartConversion_Expansion(e, a, c.mode, c.count, added, 0), c.answer);
    if (c.answer == kConversionStarted) {
      EXPECT_EQ(e.tables.aryDef1[a].capacity, c.capacity);
    }
  }
}

// An expansion builds its target from the array and its added disks; its
// chore can be restarted once it has ended, and only on a converting array.
TEST(ArrayOperations, AnExpansionAndItsRestart) {
  Disks d;
  Engine& e = d.e;
  UCHAR a = create(d, kModeStripe, {0, 1});
  editTables(e).blkDisk[2].usable = kUsable;
  editAdapterChores(e, 0).blChoresToDo = 0;
  UCHAR added[] = {2};
  ASSERT_EQ(StartConversion_Expansion(e, a, kModeStripe, 3, added, 0), kConversionStarted);
  const ARY_DEF& t = e.tables.aryDef1[a];
  EXPECT_TRUE(e.tables.aryDef[a].flags & kAryConverting);
  EXPECT_TRUE(e.tables.aryDef[a].flags & kAryChanged);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWrite);
  EXPECT_TRUE(t.flags & kAryDefined);
  EXPECT_EQ(t.memberCount, 3);
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(t.watermark, 0u);
  // The source's capacity is two shares of 1,048,192 sectors, already whole blocks, so the target
  // has exactly three: 3,144,576.
  EXPECT_EQ(t.capacity, e.tables.aryDef[a].capacity / 2 * 3);
  EXPECT_EQ(t.stripeSize, 3 * 128);
  EXPECT_EQ(t.members[2].disk, 2);
  EXPECT_EQ(t.members[2].state, kMemberGood);
  // The added disk becomes a member as soon as the conversion starts, though it is named only by
  // the target.
  EXPECT_EQ(e.tables.blkDisk[2].state, kGood);
  EXPECT_EQ(e.tables.blkDisk[2].position, 2);
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->type, kEventConversion);
  EXPECT_EQ(GetArrayStatus(e, a), 0x801u);

  // Cleared so that the next checks show the flag being set by a restart that is itself refused.
  editTables(e).aryDef[a].flags &= UCHAR(~kAryChanged);
  EXPECT_FALSE(ReStartConvsionExpansion(e, a)) << "its chore runs";
  EXPECT_TRUE(e.tables.aryDef[a].flags & kAryChanged) << "marked changed all the same";
  blEventReturn(e, e.chores.p_evMaintenanceEvent[a]);
  editChores(e).p_evMaintenanceEvent[a] = Engine::maintenanceMarker();  // as a restart of the driver leaves it
  // Array 3 is in a slot of the same adapter, and a controller runs one chore at a time.
  ENGINE_EVENT* other = p_evGenerateEvent(e, 3, 0, 0, kEventCheck, 18, 0);
  EXPECT_FALSE(ReStartConvsionExpansion(e, a)) << "another array's chore runs on the controller";
  // If the refused call had lost the marker, the conversion would no longer be known as waiting
  // and could not be taken up later.
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a], Engine::maintenanceMarker()) << "still waiting to be resumed";
  blEventReturn(e, other);
  ASSERT_TRUE(ReStartConvsionExpansion(e, a));
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[a]->type, kEventConversion);

  UCHAR taken[] = {3, 2};
  // Disk 3 is free, so the refusal comes from disk 2 alone. It belongs to no source array, but its
  // member mark protects it while the conversion is unfinished.
  EXPECT_FALSE(CreateArray(e, nullptr, taken, kModeMirror, 2, 0, 0, nullptr)) << "disk 2 is the target's";
  EXPECT_FALSE(ReStartConvsionExpansion(e, 8));
  EXPECT_FALSE(ReStartConvsionExpansion(e, 3)) << "undefined";
}

TEST(ArrayOperations, RatesAndTheHotSpareSwitch) {
  Disks d;
  Engine& e = d.e;
  // The rebuild rate has an upper bound: 2 is taken and 3 refused. The sync rate accepts values as
  // large as 200.
  EXPECT_FALSE(SetRebuildRate(e, 3));
  EXPECT_TRUE(SetRebuildRate(e, 2));
  EXPECT_EQ(GetRebuildRate(e), 2u);
  EXPECT_TRUE(SetSyncRate(e, 200));
  EXPECT_EQ(GetSyncRate(e), 200u);
  EXPECT_TRUE(SetExpConvRate(e, 7));
  EXPECT_EQ(GetExpConvRate(e), 7u);
  SetHotSpareStatus(e, 1);
  EXPECT_EQ(GetHotSpareStaus(e), 1);
}

// A disk attached while the driver runs becomes a free disk whose block is
// written; a member removed is marked lost, its array's chore is stopped and
// its chore control starts afresh, and the scan makes the loss the array's.
TEST(ArrayOperations, DisksAttachedAndRemovedWhileTheDriverRuns) {
  Disks d;
  Engine& e = d.e;
  UCHAR a = create(d, kModeMirror, {0, 1});
  // The creation's write is ended by hand, and its event dropped from the log, so that what
  // follows is due to the removal.
  editAdapterChores(e, 0).blChoresToDo &= UCHAR(~kChoreWriting);
  newCodes(e);
  // Removed.
  ENGINE_EVENT* ev = p_evGenerateEvent(e, a, 0, 0, kEventCheck, 18, 0);
  // Marks as an earlier pause would leave them, on the array and on the disk. The removal must
  // reset them, or the next chore would take up at a point that no longer holds.
  editChores(e).g_Is_Stop[a] = 1;
  editChores(e).g_Is_RebuildStop[1] = 1;
  editChores(e).g_SyncFromBegin[a] = 0;
  ASSERT_TRUE(SetDriveStatus(e, 1, 0, kDriveRemoved));
  // Two events in this order: the disk is lost first, and then the scan finds the array degraded
  // by it.
  EXPECT_EQ(newCodes(e), (std::vector<ULONG>{kEvDiskLost.code, kEvArrayDegraded.code}));
  EXPECT_TRUE(ev->flags & kEventStop);
  EXPECT_EQ(e.chores.g_Is_Stop[a], 0);
  EXPECT_EQ(e.chores.g_Is_RebuildStop[1], 0);
  EXPECT_EQ(e.chores.g_SyncFromBegin[a], 1);
  EXPECT_FALSE(e.tables.blDiskFlag[deviceCode(1, 0)] & kDiskPresent);
  EXPECT_EQ(e.tables.aryDef[a].members[1].state, kMemberRecoverable);
  // The entry stays in the table, found but out of service and without its member mark, so the
  // same position can take it again below.
  EXPECT_EQ(e.tables.blkDisk[1].state, kStateFound);
  // The fake records the calls it gets: the removal resets the ATA channel of the disk once.
  EXPECT_EQ(d.h.fake().count("CAM_ResetATAChannel 1"), 1u);
  EXPECT_FALSE(SetDriveStatus(e, 1, 0, kDriveRemoved)) << "gone already";

  // Attached while a configuration write runs: its block is written after.
  editAdapterChores(e, 0).blChoresToDo = kChoreWriting;
  ASSERT_TRUE(SetDriveStatus(e, 1, 0, kDriveAttached));
  EXPECT_EQ(newCodes(e), std::vector<ULONG>{kEvDiskAttached.code});
  EXPECT_EQ(e.tables.blkDisk[1].state, kFree) << "the entry of its position, out of service, is taken";
  EXPECT_EQ(e.tables.blkDisk[1].usable, kUsable);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreNewDisk);
  // A write is under way, so the new disk's block is owed to a second write, as with an array made
  // during one.
  EXPECT_EQ(e.adapters[0].chores.g_UpdateResverd, 1);
  EXPECT_TRUE(e.tables.blDiskFlag[deviceCode(1, 0)] & kDiskAttached);
  unsigned entries = 0;
  // Attaching a disk that is already there succeeds but must not give it a second entry, which the
  // count over channel 1 shows.
  ASSERT_TRUE(SetDriveStatus(e, 1, 0, kDriveAttached));
  for (const BLK_DISK& b : e.tables.blkDisk) entries += (b.state & kStateFound) && b.channel == 1;
  EXPECT_EQ(entries, 1u) << "attached once";

  // Attached otherwise: the write starts at once, on a free entry.
  editAdapterChores(e, 0).blChoresToDo = 0;
  editAdapterChores(e, 0).g_UpdateResverd = 0;
  // Entries 2 and 3 are both emptied, so the disk at 3.0 has no entry of its own left and must
  // take the first free one, which is 2.
  editTables(e).blkDisk[3] = BLK_DISK{};
  editTables(e).blDiskFlag[deviceCode(3, 0)] = 0;
  editTables(e).blkDisk[2] = BLK_DISK{};
  ASSERT_TRUE(SetDriveStatus(e, 3, 0, kDriveAttached));
  EXPECT_EQ(e.tables.blkDisk[2].state, kFree);
  EXPECT_EQ(e.tables.blkDisk[2].channel, 3);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreNewDisk);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWriting) << "the scan started the write";
  // The write was started at once, so no second one is owed.
  EXPECT_EQ(e.adapters[0].chores.g_UpdateResverd, 0);
}

}  // namespace
