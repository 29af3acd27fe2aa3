// The vendor requests: the disk report, direct sector access and SMART
// status, with the positions and lengths their CDBs name checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

// 10080 sectors, so the last valid sector is 10079.
constexpr ULONG kDisk = 1008 * 10;

// The allocation length goes big-endian into bytes 7 and 8: 0x1C4 becomes 0x01, 0xC4.
std::vector<UCHAR> report(USHORT allocation) {
  return {0xE0, 0x00, 0, 0, 0, 0, 0, UCHAR(allocation >> 8), UCHAR(allocation), 0};
}
// Byte 1 picks the direction, 3 to write and 2 to read. The sector address is big-endian in bytes
// 2 to 5, so 1000 becomes 0, 0, 0x03, 0xE8; channel, device and sector count follow in bytes 6, 7
// and 8.
std::vector<UCHAR> physical(bool write, ULONG lba, UCHAR channel, UCHAR device, UCHAR count) {
  return {0xE0, UCHAR(write ? 3 : 2), UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), channel, device,
          count, 0};
}

TEST(VendorRequests, TheDiskReport) {
  // The zero size leaves port 1 without a disk, so the report has a gap between two present disks.
  // Their sizes differ so that swapped entries would show in the reserved address.
  ImageMachine m({kDisk, 0, kDisk + 1008});
  m.start();
  auto r = m.run(0, report(0x1C4), 0x1C4, false);
  ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  const UCHAR* d = r->data.data();
  // The little-endian header counts the bytes after itself: 16 entries of 28 make 448, and with
  // the 4 header bytes the whole report is 0x1C4, or 452.
  EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24, 448);
  for (unsigned code = 0; code < 16; ++code) {
    SCOPED_TRACE("position " + std::to_string(code));
    const UCHAR* entry = d + 4 + 28 * code;
    bool present = code == 0 || code == 4;  // ports 0 and 2, device 0
    EXPECT_EQ(entry[0], present ? 1 : 0);
    if (!present) {
      EXPECT_TRUE(std::all_of(entry, entry + 28, [](UCHAR b) { return b == 0; }));
      continue;
    }
    // Two positions belong to each channel, so position 4 is channel 2, device 0.
    EXPECT_EQ(entry[1], code / 2);
    EXPECT_EQ(entry[2], 0);
    ULONG lba = entry[4] | entry[5] << 8 | entry[6] << 16 | ULONG(entry[7]) << 24;
    EXPECT_EQ(lba, reservedLba(code == 0 ? kDisk : kDisk + 1008));
    // The model as IDENTIFY holds it: two characters a word, swapped.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 8), 4), "mIga");
  }
  // Truncated to the allocation length, and to the buffer below it.
  struct Case {
    USHORT allocation;
    ULONG buffer;
    std::size_t copied;
  };
  // The copied length is the smallest of allocation, buffer and report: 10, then 100, then 452
  // when both limits are larger.
  for (const Case& c : {Case{10, 0x1C4, 10}, Case{0x1C4, 100, 100}, Case{0xFFFF, 0x400, 0x1C4}}) {
    SCOPED_TRACE(std::to_string(c.allocation) + " into " + std::to_string(c.buffer));
    // Filling the buffer with 0xEE beforehand shows where copying stopped; the bytes past the
    // expected length must still hold it.
    std::vector<UCHAR> canary(c.buffer, 0xEE);
    auto t = m.run(0, report(c.allocation), c.buffer, false, canary);
    ASSERT_EQ(t->srb.SrbStatus, SRB_STATUS_SUCCESS);
    ASSERT_EQ(t->data.size(), c.buffer);
    EXPECT_TRUE(std::equal(t->data.begin(), t->data.begin() + c.copied, r->data.begin()));
    EXPECT_TRUE(std::all_of(t->data.begin() + c.copied, t->data.end(), [](UCHAR b) { return b == 0xEE; }));
  }
}

TEST(VendorRequests, SectorsOfADiskDirectly) {
  ImageMachine m({kDisk, kDisk});
  m.start();
  std::vector<UCHAR> data(3 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 7 + 1);
  auto w = m.run(0, physical(true, 1000, 1, 0, 3), 3 * 512, true, data);
  ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto r = m.run(0, physical(false, 1000, 1, 0, 3), 3 * 512, false);
  ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->data, data);
  m.stop();
  // Checks the disks themselves rather than through another vendor request, so a write and a read
  // that shared the same wrong address could not hide each other.
  EXPECT_EQ(m.read(1, 1000, 3), data);
  EXPECT_EQ(m.read(0, 1000, 3), std::vector<UCHAR>(3 * 512)) << "the other disk untouched";
  m.start();
  struct Case {
    const char* name;
    std::vector<UCHAR> cdb;
    ULONG buffer;
    UCHAR srb;
  };
  // A position without a disk gives a selection time-out, while a bad count or range on a present
  // disk gives an error. In the last case 1024 bytes do hold two sectors, so the refusal comes
  // from the disk's end: sector 10079 exists and 10080 does not.
  const Case refused[] = {
      {"no disk at the position", physical(false, 0, 2, 0, 1), 512, SRB_STATUS_SELECTION_TIMEOUT},
      {"a channel past the controllers", physical(false, 0, 9, 0, 1), 512, SRB_STATUS_SELECTION_TIMEOUT},
      {"device 2", physical(false, 0, 0, 2, 1), 512, SRB_STATUS_SELECTION_TIMEOUT},
      {"no sectors", physical(false, 0, 0, 0, 0), 512, SRB_STATUS_ERROR},
      {"more sectors than the buffer", physical(true, 0, 0, 0, 4), 512, SRB_STATUS_ERROR},
      {"past the disk's end", physical(false, kDisk - 1, 0, 0, 2), 1024, SRB_STATUS_ERROR},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto t = m.run(0, c.cdb, c.buffer, c.cdb[1] == 3, std::vector<UCHAR>(c.buffer, 0x5A));
    // The mask drops the top two bits of SrbStatus, which are flags beside the status code (queue
    // frozen, sense valid).
    EXPECT_EQ(t->srb.SrbStatus & 0x3F, c.srb);
  }
  m.stop();
  // The refused four-sector write was aimed at sector 0 with 0x5A data, so a partial write before
  // the length check would show here.
  EXPECT_EQ(m.read(0, 0, 1), std::vector<UCHAR>(512)) << "nothing written by a refused request";
}

TEST(VendorRequests, SmartStatusOfADisk) {
  ImageMachine m({kDisk});
  m.start();
  std::vector<UCHAR> smart = {0xE1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
  // The buffer starts as nines, a value that is neither answer, so a request that succeeded
  // without writing its result would be noticed.
  auto ok = m.run(0, smart, 4, false, {9, 9, 9, 9});
  ASSERT_EQ(ok->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(ok->data[0], 1) << "no threshold exceeded";
  m.h().hw().controllers()[0]->disk(0, 0)->faults.smartExceeded = true;
  auto warn = m.run(0, smart, 4, false, {9, 9, 9, 9});
  EXPECT_EQ(warn->data[0], 2);
  smart[6] = 8;  // channel 8: no such channel
  auto bad = m.run(0, smart, 4, false, {9, 9, 9, 9});
  EXPECT_EQ(bad->srb.SrbStatus & 0x3F, SRB_STATUS_ERROR);
  // The channel is put back first so that the device number alone is out of range. This command
  // takes the device from byte 8, whereas direct sector access has it in byte 7.
  smart[6] = 0;
  smart[8] = 2;  // device 2
  bad = m.run(0, smart, 4, false, {9, 9, 9, 9});
  EXPECT_EQ(bad->srb.SrbStatus & 0x3F, SRB_STATUS_ERROR);
  smart[8] = 0;
  auto none = m.run(0, smart, 0, false);  // no buffer: nothing written anywhere
  EXPECT_EQ(none->srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// A SMART status request that finds no disk task free ends busy: it is
// parked with no command sent, and once tasks are free it is answered.
TEST(VendorRequests, ASmartRequestShortOfATaskWaitsForOne) {
  ImageMachine m({kDisk});
  m.start();
  Engine& e = m.e();
  auto r = mediaRequest(0, {0xE1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 4, false);
  r->data = {9, 9, 9, 9};
  // Counts SMART commands (ATA code 0xB0) in the disk's own log, so the check sees what reached
  // the disk and not what the driver reports.
  auto smartCommands = [&] {
    const auto& log = m.disk(0)->commands();
    return std::count_if(log.begin(), log.end(), [](const sim::raid::DiskCommand& c) { return c.code == 0xB0; });
  };
  const auto before = smartCommands();
  // Holds adapter 0's disk tasks from before the request is submitted until give() puts them back;
  // taken any later, the request could already have found one.
  PoolTaken tasks(e, kQueueTasks, 0);
  m.h().port().submit(0, *r);
  m.h().port().advance(20'000);
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 1u) << "parked to be served again";
  EXPECT_EQ(smartCommands(), before) << "no SMART command sent";
  tasks.give();
  // Nothing is submitted again after give(), so completion shows that the driver took the parked
  // request up by itself within 10 s of simulated time.
  ASSERT_TRUE(m.h().port().runUntilComplete(10'000'000));
  ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->data[0], 1) << "answered once a task is free";
}

}  // namespace
