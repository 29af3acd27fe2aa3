/*
 * Exercises the services between the engine and the controller: task submission and completion,
 * hot plug, the reserved sector, compare and XOR, and address translation. In most tests a disk
 * task goes through SubmitChannel, appears as a controller request in the fake controller's
 * `submissions`, and comes back through the ChannelReturn hook once the test calls `complete`.
 * Nothing completes by itself there, so the order of submits and completions is the test's own.
 * The compare and XOR services report through the XORReturn hook instead. Tables such as
 * DeviceInfo are edited directly to set up states that discovery would not produce.
 */
#include <gtest/gtest.h>

#include <random>

#include <cstring>

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/adapter/controller_requests.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/base/disk_task.h"
#include "raiddriver/engine/configuration/hot_plug.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/seq_step.h"
#include "raiddriver/engine/base/time_values.h"
#include "raiddriver/engine/base/xor_request.h"
#include "raiddriver/engine/requests/xor_service.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

using namespace kalvport;
using kalvport::testing::DriverHarness;
using kalvport::testing::FakeController;
using kalvport::testing::HarnessOptions;
using kalvport::testing::held;
using kalvport::testing::makeDisk;

namespace {

// Two controllers with four channels each, so channels 0 to 3 belong to adapter 0 and 4 to 7 to
// adapter 1. Device tables are indexed by channel * 2 + device: the disk on channel 1 is entry 2.
// The return hook captures `this`, so a fixture must stay where it was built.
struct ServiceFixture {
  // A disk on channel 1 of the first controller, and on `more` channels.
  explicit ServiceFixture(std::vector<UCHAR> more = {}) {
    HarnessOptions o;
    o.controllers = 2;
    o.devices = [more](FakeController& f) {
      f.addDevice(1, 0, makeDisk("D", "S", "F", 16383, 16, 63, 80000000));
      for (UCHAR channel : more) f.addDevice(channel, 0, makeDisk("D", "S", "F", 16383, 16, 63, 80000000));
    };
    h = std::make_unique<DriverHarness>(o);
    h->start();
    // Installed after the start, so completions that belong to the start-up do not land in
    // `returned`.
    held(e()).ChannelReturn = [this](DISK_TASK* t) { returned.push_back(t); };
  }
  Engine& e() { return h->engine(); }
  FakeController& fake() { return h->fake(); }
  // Returns a copy, while SubmitChannel is given an address that the completion later writes to.
  // The caller must therefore keep its task in place until it has come back.
  DISK_TASK task(UCHAR channel, UCHAR command, UCHAR flags, UCHAR* prd = nullptr) {
    DISK_TASK t{};
    t.channel = channel;
    t.device = 0;
    t.command = command;
    t.flags = flags;
    t.lba = 0x1234;
    t.sectorCount = 8;
    t.prdVirtual = prd;
    return t;
  }
  std::unique_ptr<DriverHarness> h;
  std::vector<DISK_TASK*> returned;
};

TEST(Services, SubmitChannelFillsTheControllerRequest) {
  ServiceFixture f;
  UCHAR prd[16] = {};
  writePrd(prd, {0x100000, 4096, 0, 0});
  // The end mark in this second entry is what makes the request's ListCount 2; the task itself
  // carries no count.
  writePrd(prd + 8, {0x200000, 0x10000, 0, kPrdLast});
  DISK_TASK read = f.task(5, 0x20, 0x0F, prd);
  DISK_TASK seek = f.task(1, 0x70, 0x02);
  // A sector count of 0 means 256, as in the ATA command set, and the controller request must show
  // the 256.
  seek.sectorCount = 0;
  seek.feature = 0x11;
  ASSERT_TRUE(SubmitChannel(f.e(), &read));
  ASSERT_TRUE(SubmitChannel(f.e(), &seek));
  EXPECT_EQ(read.state, kTaskStateIssued);
  ASSERT_EQ(f.fake().submissions.size(), 2u);
  const TASK_QUE& q = f.fake().submissions[0];
  EXPECT_EQ(q.Completion, &camATAReturn);
  EXPECT_EQ(q.Channel, 5);
  EXPECT_EQ(q.Command, 0x20);
  EXPECT_EQ(q.Flags, 0x0F);  // disk to memory, adaptable, DMA, ATA
  EXPECT_EQ(q.ListCount, 2);
  EXPECT_EQ(q.List, prd);
  EXPECT_EQ(q.LbaLow, 0x1234u);
  EXPECT_EQ(q.LbaHigh, 0u);
  EXPECT_EQ(q.Count, 8);
  EXPECT_EQ(q.Owner, &read);
  EXPECT_EQ(q.SenseLength, 0);
  EXPECT_EQ(q.PioBuffer, nullptr);
  const TASK_QUE& n = f.fake().submissions[1];
  EXPECT_EQ(n.Flags, 0x29);
  EXPECT_EQ(n.ListCount, 0);
  EXPECT_EQ(n.List, nullptr);
  EXPECT_EQ(n.Count, 256);
  EXPECT_EQ(n.Features, 0x11);
}

// Each adapter has eight request records. The channels i % 4 keep the first eight tasks on adapter
// 0, so the ninth there finds none, while channel 4 draws on adapter 1: nine accepted in all.
TEST(Services, TheNinthTaskOfAnAdapterIsRefusedAndARefusalGivesTheRecordBack) {
  ServiceFixture f;
  // Sized once and never grown, because the accepted requests keep pointers into it.
  std::vector<DISK_TASK> tasks(10);
  for (unsigned i = 0; i < 8; ++i) {
    tasks[i] = f.task(UCHAR(i % 4), 0x70, 0x02);
    EXPECT_TRUE(SubmitChannel(f.e(), &tasks[i]));
  }
  tasks[8] = f.task(2, 0x70, 0x02);
  EXPECT_FALSE(SubmitChannel(f.e(), &tasks[8]));
  tasks[9] = f.task(4, 0x70, 0x02);  // the other adapter has its own records
  EXPECT_TRUE(SubmitChannel(f.e(), &tasks[9]));
  EXPECT_EQ(f.fake().accepted.size(), 9u);
  f.fake().complete(f.fake().accepted[0], 0);
  EXPECT_EQ(f.returned.size(), 1u);
  f.fake().acceptSubmissions = false;
  EXPECT_FALSE(SubmitChannel(f.e(), &tasks[8]));
  // One completion took the count from 8 to 7. The refused submit took a record and must have put
  // it back, or the count would be 8 with nothing under way and the slot lost.
  EXPECT_EQ(f.e().adapters[0].taskRecords.ATATaskCur, 7);
  f.fake().acceptSubmissions = true;
  EXPECT_TRUE(SubmitChannel(f.e(), &tasks[8]));
  EXPECT_EQ(f.e().adapters[0].taskRecords.ATATaskCur, 8);
}

// The completion of a disk task, as a table: the controller's result, the
// request's flags and registers, and what the task shows.
TEST(Services, TheControllerResultBecomesTheTaskStatus) {
  // The first group is what goes in: the task's flags, then what the controller reports. The
  // second is what the task must show afterwards; `lba` tells whether it still holds 0x1234 or the
  // value read back from the registers.
  struct Case {
    const char* name;
    UCHAR taskFlags;  // the disk task's flags (data phase, direction)
    UCHAR result, statusImage, error;
    UCHAR status, state, taskError;
    ULONG lba;
  };
  // Any failing result sets bit 0 in the state: 0x50 becomes 0x51 and 0x58 becomes 0x59, even for
  // the plain cut-off 0x02. The time-out bit 0x04 is looked at before the channel codes, so 0x0D
  // gives 0x80 and not the 0 of 0x09. Error and LBA are taken over only in the rows with flags
  // 0x02. Error 0x40 gives 8 for a read, 0x0F, but 0xFD for a write, 0x0B.
  const Case cases[] = {
      {"done, data", 0x0F, 0x00, 0x50, 0x00, 4, 0x50, 0, 0x1234},
      {"done, registers read back", 0x02, 0x00, 0x51, 0x04, 4, 0x51, 0x04, 0xC24F00},
      {"cut off", 0x0F, 0x02, 0x50, 0x00, 3, 0x51, 0, 0x1234},
      {"cut off and failed", 0x0F, 0x03, 0x58, 0x00, 3, 0x59, 0, 0x1234},
      {"timed out", 0x0F, 0x05, 0x80, 0x00, 0x80, 0x81, 0, 0x1234},
      {"time-out wins over the channel code", 0x0F, 0x0D, 0x50, 0x00, 0x80, 0x51, 0, 0x1234},
      {"channel code 3", 0x0F, 0x09, 0x50, 0x00, 0, 0x51, 0, 0x1234},
      {"channel code 4", 0x0F, 0x11, 0x50, 0x00, 5, 0x51, 0, 0x1234},
      {"device error, no DMA", 0x02, 0x21, 0x51, 0x04, 9, 0x51, 0x04, 0xC24F00},
      {"DMA read, uncorrectable", 0x0F, 0x21, 0x51, 0x40, 8, 0x51, 0, 0x1234},
      {"DMA read, other error", 0x0F, 0x21, 0x51, 0x04, 0xFD, 0x51, 0, 0x1234},
      {"DMA write with registers", 0x0B, 0x21, 0x51, 0x40, 0xFD, 0x51, 0, 0x1234},
      {"failed, nothing else", 0x0F, 0x01, 0x51, 0x00, 0xFD, 0x51, 0, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    UCHAR prd[8] = {};
    writePrd(prd, {0x100000, 4096, 0, kPrdLast});
    // Only the rows with bit 0x08 move data by DMA, and those need a list.
    DISK_TASK t = f.task(1, 0x20, c.taskFlags, (c.taskFlags & 0x08) ? prd : nullptr);
    ASSERT_TRUE(SubmitChannel(f.e(), &t));
    f.fake().complete(f.fake().accepted[0], c.result, c.statusImage, c.error, 0xC24F00);
    ASSERT_EQ(f.returned.size(), 1u);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.state, c.state);
    EXPECT_EQ(t.error, c.taskError);
    EXPECT_EQ(t.lba, c.lba);
    // Every way of ending, failures included, must give the request record back.
    EXPECT_EQ(f.e().adapters[0].taskRecords.ATATaskCur, 0);
  }
}

// Each controller has its own time-outs: a time-out on a disk of either
// raises that controller's ATA command time-out, and its next clean
// completion restores it; the other controller's stay as they were.
TEST(Services, ATimeoutRaisesTheCommandTimeoutUntilTheNextCleanCompletion) {
  for (UCHAR channel : {UCHAR(1), UCHAR(5)}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    // Four channels to a controller: channel 1 belongs to controller 0 and channel 5 to controller
    // 1.
    const unsigned own = channel / 4, other = 1 - own;
    ServiceFixture f({5});
    // The second controller's own time-out, told apart from the first's.
    f.h->ext(1)->SavedTimeouts.Time[kAtaCommandTimeout] = 240;
    f.fake().timeouts[1].Time[kAtaCommandTimeout] = 240;
    // The two saved values differ, so a restore that used the wrong controller's value would show.
    // The raised value is 540 for both, so it does not follow from the saved one.
    const ULONG saved[2] = {180, 240};
    // Three tasks for three endings: a times out and raises the value, b fails otherwise and must
    // leave it raised, c ends clean and restores it. A completed request leaves `accepted`, so the
    // next is again at index 0.
    DISK_TASK a = f.task(channel, 0x70, 0x02), b = f.task(channel, 0x70, 0x02), c = f.task(channel, 0x70, 0x02);
    SubmitChannel(f.e(), &a);
    f.fake().complete(f.fake().accepted[0], 0x05);
    EXPECT_EQ(f.fake().timeouts[own].Time[kAtaCommandTimeout], 540u);
    EXPECT_EQ(f.fake().timeouts[other].Time[kAtaCommandTimeout], saved[other]) << "the other controller's";
    EXPECT_TRUE(f.e().adapterLayer.SystemFlag & 0x10);
    SubmitChannel(f.e(), &b);
    f.fake().complete(f.fake().accepted[0], 0x03);  // another failure keeps it
    EXPECT_EQ(f.fake().timeouts[own].Time[kAtaCommandTimeout], 540u);
    SubmitChannel(f.e(), &c);
    f.fake().complete(f.fake().accepted[0], 0x00);
    EXPECT_EQ(f.fake().timeouts[own].Time[kAtaCommandTimeout], saved[own]);
    EXPECT_EQ(f.fake().timeouts[other].Time[kAtaCommandTimeout], saved[other]);
    EXPECT_FALSE(f.e().adapterLayer.SystemFlag & 0x10);
    EXPECT_EQ(f.h->ext(own)->SavedTimeouts.Time[kAtaCommandTimeout], saved[own]);
  }
}

// Command 0xEF is ATA SET FEATURES, with 0x02 to switch the write cache on and 0x82 to switch it
// off. No disk task stands behind these requests, so nothing may reach ChannelReturn.
TEST(Services, CacheCommandsAreSetFeaturesWithoutData) {
  ServiceFixture f;
  UCHAR cd[2] = {1, 0};
  CacheEnable(f.e(), cd);
  CacheDisable(f.e(), cd);
  ASSERT_EQ(f.fake().submissions.size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    const TASK_QUE& q = f.fake().submissions[i];
    EXPECT_EQ(q.Command, 0xEF);
    EXPECT_EQ(q.Features, i == 0 ? 0x02 : 0x82);
    EXPECT_EQ(q.Flags, 0x08);
    EXPECT_EQ(q.Completion, &camCacheReturn);
    // The request names itself as owner, which lets the completion routine find the record it has
    // to give back.
    EXPECT_EQ(q.Owner, f.fake().accepted[i]);
  }
  // Even a failing result must free both records.
  f.fake().completeAll(0x21);
  EXPECT_EQ(f.e().adapters[0].taskRecords.ATATaskCur, 0);
  EXPECT_TRUE(f.returned.empty());
  f.fake().acceptSubmissions = false;
  CacheEnable(f.e(), cd);
  EXPECT_EQ(f.e().adapters[0].taskRecords.ATATaskCur, 0);
  // Takes all eight records of adapter 0, so the next command has none to use. It must give up
  // without submitting, although the controller accepts again.
  for (unsigned i = 0; i < 8; ++i) AllocTaskQue(f.e(), 0, kTaskQueAta);
  f.fake().acceptSubmissions = true;
  CacheEnable(f.e(), cd);  // no record: nothing happens
  EXPECT_EQ(f.fake().submissions.size(), 2u);
}

// The XOR kind has a single record per adapter, so a second allocation returns null until the
// first is freed, and the same record then comes out again. Freeing into a full stack throws,
// since it would write past its end. Adapter 2 does not exist and yields null.
TEST(Services, RequestRecordsAreStacksAndAReturnTooManyIsAFault) {
  ServiceFixture f;
  TASK_QUE* x = AllocTaskQue(f.e(), 1, kTaskQueXor);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(AllocTaskQue(f.e(), 1, kTaskQueXor), nullptr);
  FreeTaskQue(f.e(), 1, kTaskQueXor, x);
  EXPECT_EQ(AllocTaskQue(f.e(), 1, kTaskQueXor), x);
  TASK_QUE* a = AllocTaskQue(f.e(), 0, kTaskQueAta);
  FreeTaskQue(f.e(), 0, kTaskQueAta, a);
  EXPECT_THROW(FreeTaskQue(f.e(), 0, kTaskQueAta, a), std::logic_error);
  EXPECT_EQ(AllocTaskQue(f.e(), 2, kTaskQueAta), nullptr);
}

// Bit 0x02 of SystemFlag is the gate. Before it is set, a plug still fills DeviceInfo but leaves
// the adapter extension alone and reports no change; with it set, all three follow.
TEST(Services, HotPlugCountsOnlyOnceARequestHasCompleted) {
  ServiceFixture f;
  std::vector<std::string> changes;
  held(f.e()).SetDriveStatus = [&](UCHAR c, UCHAR d, UCHAR ev) {
    changes.push_back(std::to_string(c) + "." + std::to_string(d) + ":" + std::to_string(ev));
    return BOOLEAN(TRUE);
  };
  f.fake().addDevice(3, 0, makeDisk("New", "N1", "1", 1000, 16, 63, 1008000));
  // Entry 6 is channel 3, device 0. It is emptied so that the channel number checked below can
  // only come from the probe.
  editAdapterLayer(f.e()).DeviceInfo[6] = DEV_INFO{};
  f.e().camCheckDriveStatus(3, 0, 1);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(f.e().adapterLayer.DeviceInfo[6].Channel, 3);
  EXPECT_FALSE(f.e().adapters[0].found.g_AdapterExtension.present(6));
  editAdapterLayer(f.e()).SystemFlag |= 0x02;
  f.e().camCheckDriveStatus(3, 0, 1);
  f.e().camCheckDriveStatus(1, 0, 0);
  f.e().camCheckDriveStatus(9, 0, 1);  // no such channel: ignored
  EXPECT_EQ(changes, (std::vector<std::string>{"3.0:1", "1.0:2"}));
  const ADAPTER_EXTENSION& ax = f.e().adapters[0].found.g_AdapterExtension;
  EXPECT_TRUE(ax.present(6));
  // Entry 6 of the 178-byte records that begin at offset 76, and in it the word at byte 2: offset
  // 1146. In ATA identify data that word is the cylinder count, 1000 for the new disk.
  EXPECT_EQ(ax.get16(76 + 6 * 178 + 2), 1000);
  EXPECT_FALSE(ax.present(2));
  // A plug whose device does not answer changes nothing.
  f.e().camCheckDriveStatus(2, 1, 1);
  EXPECT_EQ(changes.size(), 2u);
}

// The sector is the first one of the last track: sectors * (heads * cylinders - 1). The result 0
// means that there is no such place, so callers must not take it as an address.
TEST(Services, TheReservedSectorLiesOnTheLastTrackOfASaneGeometry) {
  struct Case {
    USHORT cylinders;
    UCHAR heads, sectors;
    ULONG total;
    UCHAR flag;
    ULONG lba;
  };
  // Cylinder counts of 16383 say nothing about a large disk, so they are worked out from the
  // capacity: 80000000 / (16 * 63) is 79365, and 63 * (16 * 79365 - 1) = 79999857. With no
  // geometry at all, 255 heads and 63 sectors apply: 622 cylinders, and 63 * (255 * 622 - 1) =
  // 9992367. The flag takes one cylinder off, 999 instead of 1000.
  const Case cases[] = {
      {16383, 16, 63, 80000000, 0, 79999857},
      {0, 0, 0, 10000000, 0, 9992367},
      {0x3FFF, 16, 63, 1008 * 2000, 0, 63 * (16 * 2000 - 1)},
      {1000, 16, 63, 1008000, 0, 63 * (16 * 1000 - 1)},
      {1000, 16, 63, 1008000, 1, 63 * (16 * 999 - 1)},
      {1000, 16, 0, 1008000, 0, 0},      // no sectors per track: the block would cover sector 0
      {0, 16, 63, 1008000, 0, 0},        // no cylinders: no last track
      {0x3FFF, 0, 63, 1008000, 0, 0},    // a division by zero
      {1000, 16, 63, 500000, 0, 0},      // a geometry larger than the disk
      {1, 1, 63, 63, 0, 0},              // one track only
      {1, 2, 63, 200, 1, 0},             // one cylinder less leaves none
  };
  for (const Case& c : cases) {
    ServiceFixture f;
    DEV_INFO& d = editAdapterLayer(f.e()).DeviceInfo[2];
    d.Flags = DEV_PRESENT | DEV_ATA;
    d.Cylinders = c.cylinders;
    d.Heads = c.heads;
    d.SectorsPerTrack = c.sectors;
    d.CapacityLow = c.total;
    EXPECT_EQ(wGetGeometry(f.e(), 1, 0, c.flag), c.lba) << c.cylinders << "/" << int(c.heads) << "/" << int(c.sectors);
    // The plain query must agree with the geometry routine called with flag 0.
    if (c.flag == 0) {
      EXPECT_EQ(wReservedSectorLBA(f.e(), 1, 0), c.lba);
    }
  }
  ServiceFixture f;
  editAdapterLayer(f.e()).DeviceInfo[2].Flags = 0;
  EXPECT_EQ(wReservedSectorLBA(f.e(), 1, 0), 0u);  // no disk
  // Channel 8 lies past the two controllers' eight channels.
  EXPECT_EQ(wReservedSectorLBA(f.e(), 8, 0), 0u);
}

// Buffers in the machine's memory, described by PRD lists, for the compare
// and XOR services.
struct Buffers {
  explicit Buffers(ServiceFixture& f) : f(f) {}
  UCHAR* alloc(ULONG bytes) {
    PHYSICAL_ADDRESS highest{};
    // A PRD entry holds a 32-bit physical address, so the memory has to lie below 4 GiB.
    highest.u.LowPart = 0xFFFFFFFF;
    auto* p = static_cast<UCHAR*>(MmAllocateContiguousMemory(bytes, highest));
    EXPECT_NE(p, nullptr);
    return p;
  }
  ULONG phys(const UCHAR* p) { return MmGetPhysicalAddress(const_cast<UCHAR*>(p)).u.LowPart; }
  // A list over pieces of the given lengths (0 = 65,536).
  std::vector<UCHAR> list(std::vector<std::pair<UCHAR*, ULONG>> pieces) {
    // Eight bytes per entry, with the end mark on the last one alone. The services read the
    // returned bytes in place, so the vector must outlive the submission.
    std::vector<UCHAR> l(pieces.size() * 8);
    for (std::size_t i = 0; i < pieces.size(); ++i)
      writePrd(&l[i * 8], {phys(pieces[i].first), pieces[i].second ? pieces[i].second : 0x10000, 0,
                           UCHAR(i + 1 == pieces.size() ? kPrdLast : 0)});
    return l;
  }
  ServiceFixture& f;
};

// List a may be cut in pieces while list b is a single one, so the compare has to step through the
// two independently. The difference at 700 is byte 188 of the second 512-byte entry; one that
// stopped after the first entry would call the lists equal.
TEST(Services, TheCompareCoversEveryEntryOfBothLists) {
  struct Case {
    const char* name;
    std::vector<ULONG> pieces;  // of list a; list b is one piece of the same total
    ULONG differAt;             // 0xFFFFFFFF: equal
    bool equal;
  };
  const Case cases[] = {
      {"equal 512 bytes", {512}, 0xFFFFFFFF, true},
      {"different 512 bytes", {512}, 100, false},
      {"a difference in the second entry", {512, 512}, 700, false},
      {"a 64 KiB entry, different at its end", {0}, 0xFFFF, false},
      {"a 64 KiB entry, equal", {0}, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    Buffers b(f);
    ULONG total = 0;
    std::vector<std::pair<UCHAR*, ULONG>> pa;
    std::vector<UCHAR*> areas;
    for (ULONG n : c.pieces) {
      ULONG bytes = n ? n : 0x10000;
      areas.push_back(b.alloc(bytes));
      pa.push_back({areas.back(), n});
      total += bytes;
    }
    UCHAR* other = b.alloc(total);
    ULONG at = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
      ULONG bytes = c.pieces[i] ? c.pieces[i] : 0x10000;
      // The same pattern goes to both sides by overall offset, so the lists are equal until the
      // single bit below is flipped.
      for (ULONG k = 0; k < bytes; ++k) areas[i][k] = other[at + k] = UCHAR((at + k) * 31);
      at += bytes;
    }
    if (c.differAt != 0xFFFFFFFF) other[c.differAt] ^= 0x80;
    auto la = b.list(pa);
    auto lb = b.list({{other, total == 0x10000 ? 0 : total}});
    SEQ_STEP step{};
    step.flags = kStepCompare;
    XOR_REQUEST rec{};
    rec.prdList[0] = la.data();
    rec.prdList[1] = lb.data();
    rec.step = &step;
    SEQ_STEP* continued = nullptr;
    held(f.e()).XORReturn = [&](SEQ_STEP* s) { continued = s; };
    SubmitXOR(f.e(), &rec);
    EXPECT_EQ(continued, &step);
    // The whole byte is compared: the compare flag stays and exactly one of the two outcome bits
    // is added.
    EXPECT_EQ(step.flags, UCHAR(kStepCompare | (c.equal ? kStepEqual : kStepDifferent)));
  }
}

TEST(Services, TheXorIsComputedOverTheListsIncludingAnInPlaceDestination) {
  ServiceFixture f;
  Buffers b(f);
  const ULONG n = 6000;
  UCHAR* s0 = b.alloc(n);
  UCHAR* s1a = b.alloc(4096);
  UCHAR* s1b = b.alloc(n - 4096);
  UCHAR* dest = b.alloc(n);
  for (ULONG i = 0; i < n; ++i) {
    s0[i] = UCHAR(i);
    (i < 4096 ? s1a[i] : s1b[i - 4096]) = UCHAR(i * 7 + 3);
    dest[i] = UCHAR(0xA5 ^ i);
  }
  auto l0 = b.list({{s0, n}});
  // Cut at 4096 while the other lists are whole, so the XOR meets an entry boundary in one source
  // only.
  auto l1 = b.list({{s1a, 4096}, {s1b, n - 4096}});
  auto ld = b.list({{dest, n}});
  SEQ_STEP step{};
  XOR_REQUEST rec{};
  rec.step = &step;
  // Old parity in place: the destination is also the first source.
  rec.prdList[0] = ld.data();
  rec.prdList[1] = l0.data();
  rec.prdList[2] = l1.data();
  // The destination is list 0 and also the last source, list 3. Each byte of it must be read
  // before the result is written over it.
  rec.prdList[3] = ld.data();
  unsigned continued = 0;
  held(f.e()).XORReturn = [&](SEQ_STEP* s) {
    EXPECT_EQ(s, &step);
    ++continued;
  };
  SubmitXORCompute(f.e(), &rec);
  EXPECT_EQ(continued, 1u);
  // For i = 1 that is 0xA4 ^ 0x01 ^ 0x0A = 0xAF.
  for (ULONG i = 0; i < n; ++i) ASSERT_EQ(dest[i], UCHAR((0xA5 ^ i) ^ i ^ (i * 7 + 3))) << i;
  // With length 0 the destination's list of 6000 bytes sets the amount, so a source of 5999 is one
  // byte short.
  auto shorter = b.list({{s0, n - 1}});
  rec.prdList[1] = shorter.data();
  EXPECT_THROW(SubmitXORCompute(f.e(), &rec), std::logic_error);
}

// The XOR covers the record's length over one to seven sources whose lists
// are cut in pieces of their own, and no more: the destination's bytes
// beyond it stay as they were, lists longer than the length are fine, one
// shorter stops the driver.
TEST(Services, TheXorCoversItsLengthOverUpToSevenSources) {
  struct Case {
    const char* name;
    unsigned sources;
    ULONG length;  // 0: the destination's list
    ULONG listBytes;
  };
  const Case cases[] = {
      {"one source: a copy", 1, 0, 4096},
      {"three sources of 64 KiB", 3, 0, 0x10000},
      {"seven sources, an odd length inside longer lists", 7, 3 * 4096 + 17, 5 * 4096},
      {"two sources, one byte", 2, 1, 512},
      {"five sources over entries of 65,536 bytes", 5, 0x18000, 0x20000},
      {"four sources, a tail shorter than the lanes", 4, 2 * 4096 + 77, 3 * 4096},
      {"six sources: a row of seven members", 6, 0, 0x8000},
  };
  // The lane width is a setting outside the engine and outlives the fixtures, so the last line of
  // the test puts it back. Both widths must give the same bytes.
  for (XorLanes lanes : {XorLanes::Widest, XorLanes::Sixteen}) {
    SetXorLanes(lanes);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lanes == XorLanes::Sixteen ? ", sixteen-byte lanes" : ""));
      ServiceFixture f;
      Buffers b(f);
      // Seeded from the case, so a failing run can be repeated with the same data.
      std::mt19937 rng(c.sources * 31 + c.length);
      // Each list is cut where its own list says: pieces of a third, a
      // quarter and the rest of its bytes, rotated by the list's number.
      std::vector<std::vector<UCHAR>> lists;
      std::vector<std::vector<UCHAR*>> places;  // each list's pieces, to read back by offset
      std::vector<std::vector<ULONG>> cuts;
      for (unsigned i = 0; i <= c.sources; ++i) {
        ULONG total = c.listBytes, at = 0;
        std::vector<std::pair<UCHAR*, ULONG>> pieces;
        std::vector<ULONG> sizes;
        // For 4096 bytes, list 0 is cut in 1365, 1040 and 1691 bytes and list 1 in 1032, 1040 and
        // 2024. The boundaries of the lists thus fall at different offsets.
        ULONG first = total / (3 + i % 2) + i * 8, second = total / 4 + 16;
        for (ULONG size : {first, second, total - first - second}) {
          ULONG left = size;
          while (left) {
            // One entry describes at most 65,536 bytes.
            ULONG n = std::min<ULONG>(left, 0x10000);
            UCHAR* p = b.alloc(n);
            for (ULONG k = 0; k < n; ++k) p[k] = UCHAR(rng());
            pieces.push_back({p, n == 0x10000 ? 0 : n});
            sizes.push_back(n);
            left -= n;
            at += n;
          }
        }
        std::vector<UCHAR*> ps;
        for (auto& piece : pieces) ps.push_back(piece.first);
        places.push_back(ps);
        cuts.push_back(sizes);
        lists.push_back(b.list(pieces));
      }
      // Finds a byte by its offset in the whole list, walking the pieces. In list 0 above, offset
      // 1400 is past the first 1365 bytes and so is byte 35 of the second piece.
      auto byteAt = [&](unsigned list, ULONG offset) -> UCHAR& {
        for (std::size_t k = 0; k < cuts[list].size(); ++k) {
          if (offset < cuts[list][k]) return places[list][k][offset];
          offset -= cuts[list][k];
        }
        throw std::out_of_range("past the list");
      };
      ULONG length = c.length ? c.length : c.listBytes;
      // Worked out before the run, because the XOR overwrites the destination whose old bytes are
      // expected beyond the length.
      std::vector<UCHAR> want(c.listBytes);
      for (ULONG k = 0; k < c.listBytes; ++k) {
        UCHAR x = 0;
        for (unsigned i = 0; i < c.sources; ++i) x ^= byteAt(i, k);
        want[k] = k < length ? x : byteAt(c.sources, k);  // beyond the length: as it was
      }
      SEQ_STEP step{};
      XOR_REQUEST rec{};
      rec.step = &step;
      rec.length = c.length;
      for (unsigned i = 0; i <= c.sources; ++i) rec.prdList[i] = lists[i].data();
      unsigned continued = 0;
      held(f.e()).XORReturn = [&](SEQ_STEP* s) { continued += s == &step; };
      SubmitXORCompute(f.e(), &rec);
      EXPECT_EQ(continued, 1u);
      for (ULONG k = 0; k < c.listBytes; ++k) ASSERT_EQ(byteAt(c.sources, k), want[k]) << "byte " << k;
      // A source list shorter than the length.
      rec.length = c.listBytes + 1;
      EXPECT_THROW(SubmitXORCompute(f.e(), &rec), std::logic_error);
    }
  }
  SetXorLanes(XorLanes::Widest);
}

TEST(Services, AddressesAndTime) {
  ServiceFixture f;
  Engine& e = f.e();
  EXPECT_EQ(wV2P(e, nullptr), 0u);
  editAdapterLayer(e).v2pLength = 20;
  ULONG pa = wV2P(e, e.entry.gBigBuffer + 100);
  EXPECT_EQ(pa, e.entry.gPhysBigBuffer + 100);
  // Without a length pointer the routine leaves the contiguous bytes from that address on in
  // v2pLength, replacing the 20 set above. With a pointer, as below, the caller gets them there.
  EXPECT_EQ(e.adapterLayer.v2pLength, e.entry.gBigBufferSize - 100);
  ULONG len = 0;
  EXPECT_EQ(wV2P(e, e.entry.gBigBuffer + 8, &len), e.entry.gPhysBigBuffer + 8);
  EXPECT_EQ(len, e.entry.gBigBufferSize - 8);
  EXPECT_EQ(p_P2V(e, e.entry.gPhysBigBuffer + 12345), e.entry.gBigBuffer + 12345);
  // The first address behind the buffer and the last one before it: both edges must be refused.
  EXPECT_EQ(p_P2V(e, e.entry.gPhysBigBuffer + e.entry.gBigBufferSize), nullptr);
  EXPECT_EQ(p_P2V(e, e.entry.gPhysBigBuffer - 1), nullptr);
  UCHAR descriptor[8];
  EXPECT_EQ(PBM_V2P(e, e.entry.gBigBuffer + 64, 4096, descriptor), 1u);
  EXPECT_EQ(readSg(descriptor).Physical, e.entry.gPhysBigBuffer + 64);
  EXPECT_EQ(readSg(descriptor).Length, 4096u);
  // 70,000 ticks of 55 ms are 3,850,000,000 microseconds, too many for a signed 32-bit product,
  // hence the 64-bit constant. The tick count is 16 bits wide and wraps to 70,000 - 65,536 =
  // 4,464.
  f.h->port().advance(70'000ull * 55'000 - f.h->port().nowUs());
  EXPECT_EQ(wGet55msecTicksSinceMidnight(), USHORT(70'000));
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  // The expected value is the low 16 bits of the system time. The two reads agree because the
  // simulated clock stands still between them.
  EXPECT_EQ(hGetDaysSince1980(), USHORT(t.u.LowPart));
}

TEST(Services, SmallChannelAndDiskRoutines) {
  ServiceFixture f;
  Engine& e = f.e();
  UCHAR list[24] = {};
  // Byte 7 of an entry holds its flags. 0x01 is not the end mark, 0x80 is, so the count runs on to
  // the second entry. With 0x80 in the first, it stops at 1 although the second is marked too.
  list[7] = 0x01;
  list[15] = 0x80;
  EXPECT_EQ(GetSGCount(list), 2);
  list[7] = 0x80;
  EXPECT_EQ(GetSGCount(list), 1);
  // A list with no end mark in 64 entries throws instead of being read on without end.
  UCHAR unmarked[8 * 64] = {};
  EXPECT_THROW(GetSGCount(unmarked), std::logic_error);
  UCHAR a = 9, d = 9;
  MapIndex(6, 1, &a, &d);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(d, 5);
  // Channel 6 is the third of adapter 1, so device 1 gives 2 * 2 + 1 = 5. Here channel 3 with
  // device 3 gives 7 and not 9, which keeps the index within the adapter's eight.
  MapIndex(3, 3, &a, &d);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(ChNumPerApt(), 4);
  struct Flags {
    UCHAR flags;
    BOOLEAN ata5;
  };
  // Bits 0x20, 0x02 and 0x01 must all be set; each FALSE row lacks one of them. Bit 0x10 in 0x33
  // makes no difference.
  for (Flags c : {Flags{0x23, TRUE}, Flags{0x33, TRUE}, Flags{0x21, FALSE}, Flags{0x03, FALSE}, Flags{0x22, FALSE}}) {
    editAdapterLayer(e).DeviceInfo[3].Flags = c.flags;
    EXPECT_EQ(bCheckATA5(e, 1, 1), c.ata5) << int(c.flags);
  }
  // Entry 2 has a disk but no presence bit, entry 3 the bit but no disk. The call corrects both
  // and keeps the unrelated 0x80.
  editTables(e).blDiskFlag[2] = 0x80;
  editTables(e).blDiskFlag[3] = 0x01;
  EXPECT_TRUE(InitChannel(e, 0, 0xFF, 0));
  EXPECT_EQ(e.tables.blDiskFlag[2], 0x81);  // the disk on channel 1 is present
  EXPECT_EQ(e.tables.blDiskFlag[3], 0x00);
  // Taken just before, so that resets from the start-up do not count. Of the three calls, which
  // differ only in their second argument, exactly two reset the channel.
  unsigned resets = f.fake().count("CAM_ResetATAChannel");
  InitChannel(e, 1, 2, 0);
  InitChannel(e, 2, 2, 0);
  InitChannel(e, 3, 2, 0);
  EXPECT_EQ(f.fake().count("CAM_ResetATAChannel"), resets + 2);
  // The controller's store: bytes written at an offset read back from there,
  // the other adapter's store is another, a range past the end is refused.
  POOL_HDR* element = p_GetFromQ_Top(e, kQueueData, 0);
  ASSERT_NE(element, nullptr);
  PUCHAR buffer = payload(element);
  // The store routines take a physical address, so the buffer comes from the engine's own pool,
  // where it can be translated.
  ULONG physical = wV2P(e, buffer);
  for (unsigned i = 0; i < 16; ++i) buffer[i] = UCHAR(i + 1);
  EXPECT_TRUE(WriteNonVolatileData(e, 0, physical, 100, 16));
  // Cleared, so the values found later can only have come from the store. The read from the second
  // adapter succeeds and must leave zeros.
  std::fill(buffer, buffer + 16, UCHAR(0));
  EXPECT_TRUE(ReadNonVolatileData(e, 1, physical, 100, 16));
  EXPECT_EQ(buffer[15], 0) << "the second adapter's store";
  EXPECT_TRUE(ReadNonVolatileData(e, 0, physical, 100, 16));
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[15], 16);
  // Begins 8 bytes before the 1 MiB end and asks for 16, so the start is in range but the end is
  // not.
  EXPECT_FALSE(ReadNonVolatileData(e, 0, physical, 0x100000 - 8, 16));
  PutToQ_Top(e, element, kQueueData, 0);
  EXPECT_EQ(pGetNonVolatileMemVirtualAddress(), nullptr);
}

// Runs with the simulated hardware in place of the fake controller, because only there does a
// register window exist behind the address. The write is checked from the hardware's side with
// `peek`, so a matching error in the read and write routines could not hide it.
TEST(Services, IndexedByteRegistersReachTheWindow) {
  HarnessOptions o;
  o.fakeController = false;
  DriverHarness h(o);
  h.start();
  PUCHAR window = h.engine().adapters[0].found.AdapterInfo.RegisterWindow;
  WriteIndexUchar(h.engine(), window, 0x184, 0xAB);
  EXPECT_EQ(h.hw().controllers()[0]->peek(0x184, 1), 0xABu);
  EXPECT_EQ(ReadIndexUchar(h.engine(), window, 0x48), 0x03);
}

}  // namespace
