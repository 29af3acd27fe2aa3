// The engine end to end over disks: requests through start I/O, their
// step programs, disk tasks on the channels and back.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <numeric>

#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/testing/engine_rig.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kDiskSectors = 1 << 20;

class EngineIo : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<EngineRig> rig(HarnessOptions o = {}) {
    auto r = std::make_unique<EngineRig>(GetParam(), std::vector<RigDisk>{{0, 0, kDiskSectors}}, o);
    r->defineDiskArray(0, 0, 0, 0, kDiskSectors);
    return r;
  }
};

std::vector<UCHAR> pattern(std::size_t n, unsigned seed) {
  std::vector<UCHAR> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = UCHAR((i * 131 + seed * 7 + i / 512) ^ (i >> 9));
  return v;
}

TEST_P(EngineIo, AWriteReachesTheDiskAndAReadBringsItBack) {
  auto r = rig();
  auto data = pattern(8 * 512, 1);
  auto w = mediaRequest(0, write10(1000, 8), 8 * 512, true);
  w->data = data;
  r->run(*w);
  ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  std::vector<UCHAR> onDisk(8 * 512);
  r->disks().read(0, 0, 1000, 8, onDisk.data());
  EXPECT_EQ(onDisk, data);
  auto rd = mediaRequest(0, read10(1000, 8), 8 * 512, false);
  r->run(*rd);
  ASSERT_EQ(rd->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(rd->data, data);
  EXPECT_EQ(r->e().admission.lTaskCount, 0u);
}

// A buffer over scattered 4 KiB pages needs more scatter/gather entries than
// the request extension holds (a port that passes transfers above the
// adapter's maximum); the whole transfer still moves, in passes whose PRD
// lists fit.
TEST_P(EngineIo, ABufferInMoreThan32PiecesIsTransferredWhole) {
  HarnessOptions o;
  o.port.scatterRequestBuffers = true;
  o.port.checkAddresses = false;
  auto r = rig(o);
  const USHORT sectors = 400;  // 200 KiB: more than 50 pages
  auto data = pattern(sectors * 512, 2);
  auto w = mediaRequest(0, write10(5000, sectors), sectors * 512, true);
  w->data = data;
  r->run(*w);
  ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  std::vector<UCHAR> onDisk(sectors * 512);
  r->disks().read(0, 0, 5000, sectors, onDisk.data());
  EXPECT_EQ(onDisk, data);
  auto rd = mediaRequest(0, read10(5000, sectors), sectors * 512, false);
  r->run(*rd);
  ASSERT_EQ(rd->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(rd->data, data);
  // It went in passes, each one task of at most 256 sectors, in order.
  std::vector<ULONG> passes;
  for (auto [command, lba] : r->disks().commands(0, 0)) {
    if (command == 0x30) passes.push_back(lba);
  }
  ASSERT_GE(passes.size(), 2u);
  EXPECT_EQ(passes.front(), 5000u);
  for (std::size_t i = 1; i < passes.size(); ++i) {
    EXPECT_GT(passes[i], passes[i - 1]);
    EXPECT_LE(passes[i] - passes[i - 1], 256u);
  }
  EXPECT_GT(passes.back() + 256, 5000u + sectors);
  EXPECT_EQ(r->e().admission.lTaskCount, 0u);
}

// READ(6) and WRITE(6) get no list from the conversion: the engine builds a
// full one over the scattered buffer, never one entry over its first page.
TEST_P(EngineIo, ASixByteTransferOverScatteredPagesGetsAFullList) {
  HarnessOptions o;
  o.port.scatterRequestBuffers = true;
  auto r = rig(o);
  auto data = pattern(128 * 512, 3);
  auto w = mediaRequest(0, {0x0A, 0x00, 0x08, 0x00, 128, 0}, 128 * 512, true);
  w->data = data;
  r->run(*w);
  ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto rd = mediaRequest(0, {0x08, 0x00, 0x08, 0x00, 128, 0}, 128 * 512, false);
  r->run(*rd);
  ASSERT_EQ(rd->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(rd->data, data);
  std::vector<UCHAR> onDisk(128 * 512);
  r->disks().read(0, 0, 0x800, 128, onDisk.data());
  EXPECT_EQ(onDisk, data);
}

// Many requests, more than the slots, in random order: each completes once
// (the port checks), the port is never left waiting for "next request", and
// afterwards no slot and no pool element is missing.
TEST_P(EngineIo, ManyRequestsLeaveNoSlotOrPoolElementBehind) {
  auto r = rig();
  std::vector<unsigned> before = r->poolCounts(0);
  std::vector<UCHAR> model(256 * 512, 0);
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<RequestBlock>> batch;
    std::vector<std::pair<ULONG, USHORT>> reads;
    for (int i = 0; i < 40; ++i) {
      ULONG lba = next() % 240;
      USHORT n = USHORT(1 + next() % 16);
      bool write = (next() & 1) != 0;
      auto q = mediaRequest(0, write ? write10(lba, n) : read10(lba, n), n * 512u, write);
      if (write) {
        q->data = pattern(n * 512u, unsigned(round * 40 + i));
      }
      batch.push_back(std::move(q));
    }
    // Writes of one batch may overlap: only non-overlapping ones go together.
    std::vector<RequestBlock*> sent;
    std::vector<std::pair<ULONG, ULONG>> busy;
    for (auto& q : batch) {
      ULONG lba = ULONG(q->srb.Cdb[2]) << 24 | ULONG(q->srb.Cdb[3]) << 16 | ULONG(q->srb.Cdb[4]) << 8 | q->srb.Cdb[5];
      ULONG n = ULONG(q->srb.Cdb[7]) << 8 | q->srb.Cdb[8];
      bool clash = std::any_of(busy.begin(), busy.end(), [&](auto b) { return lba < b.second && lba + n > b.first; });
      if (clash) continue;
      busy.push_back({lba, lba + n});
      r->h().port().submit(0, *q);
      sent.push_back(q.get());
    }
    ASSERT_TRUE(r->h().port().runUntilComplete(60'000'000));
    for (RequestBlock* q : sent) {
      ASSERT_EQ(q->srb.SrbStatus, SRB_STATUS_SUCCESS);
      ULONG lba = ULONG(q->srb.Cdb[4]) << 8 | q->srb.Cdb[5];
      if (q->srb.Cdb[0] == 0x2A) std::copy(q->data.begin(), q->data.end(), model.begin() + lba * 512);
    }
    for (RequestBlock* q : sent) {
      ULONG lba = ULONG(q->srb.Cdb[4]) << 8 | q->srb.Cdb[5];
      if (q->srb.Cdb[0] == 0x28) {
        EXPECT_TRUE(std::equal(q->data.begin(), q->data.end(), model.begin() + lba * 512)) << lba;
      }
    }
  }
  std::vector<UCHAR> onDisk(256 * 512);
  r->disks().read(0, 0, 0, 256, onDisk.data());
  EXPECT_EQ(onDisk, model);
  EXPECT_EQ(r->e().admission.lTaskCount, 0u);
  EXPECT_EQ(r->poolCounts(0), before);
  for (const REQ& slot : r->h().ext(0)->Req) EXPECT_EQ(slot.ownerSrb, nullptr);
}

// Any operation code, to a ready array, to a target without one and to
// LUN 1; media commands with lengths of 0, beyond the buffer and beyond
// 64 KiB, and LBAs past the end: each ends with a status (sense data with a
// check condition), and nothing is left behind.
TEST_P(EngineIo, BadCommandsEndWithAStatusAndLeaveNothingBehind) {
  HarnessOptions o;
  o.port.checkAddresses = false;  // let transfers above 64 KiB through
  auto r = rig(o);
  auto before = r->poolCounts(0);
  struct Target {
    UCHAR target, lun;
  };
  // Buffers of no, a few and many bytes, and CDBs of all zeros and all ones
  // behind the operation code: no reply is written past a buffer (the
  // sanitizer watches) and none is left without a status.
  for (Target t : {Target{0, 0}, Target{1, 0}, Target{0, 1}}) {
    for (ULONG bytes : {ULONG(0), ULONG(3), ULONG(512)}) {
      for (UCHAR fill : {UCHAR(0x00), UCHAR(0xFF)}) {
        for (unsigned op = 0; op < 256; ++op) {
          SCOPED_TRACE(std::to_string(op) + " to " + std::to_string(t.target) + "/" + std::to_string(t.lun) + ", " +
                       std::to_string(bytes) + " bytes, filled with " + std::to_string(fill));
          auto q = RequestBlock::scsi(t.target, t.lun, {UCHAR(op), UCHAR(op * 7), fill, fill, fill, fill, fill, fill, fill, fill},
                                      bytes);
          r->run(*q);
          ASSERT_NE(q->srb.SrbStatus, SRB_STATUS_PENDING);
          if ((q->srb.SrbStatus & 0x3F) == SRB_STATUS_ERROR) {
            EXPECT_EQ(q->srb.ScsiStatus, 0x02);
            EXPECT_EQ(q->sense[0], 0xF0);
          }
        }
      }
    }
  }
  struct Media {
    const char* name;
    std::vector<UCHAR> cdb;
    ULONG bytes;
    UCHAR srb, key, asc;
  };
  const Media media[] = {
      {"no sectors", read10(10, 0), 512, 0x84, 5, 0x24},
      {"more sectors than the buffer", read10(10, 200), 512, 0x84, 5, 0x24},
      {"the last sector", read10(kDiskSectors - 1, 1), 512, SRB_STATUS_SUCCESS, 0, 0},
      {"one past the end", read10(kDiskSectors - 1, 2), 1024, 0x84, 5, 0x21},
      {"far past the end", read10(0xFFFFFFF0, 0x20), 0x4000, 0x84, 5, 0x21},
      {"128 KiB", read10(0, 256), 0x20000, SRB_STATUS_SUCCESS, 0, 0},
      {"a six-byte read of 256 sectors", {0x08, 0, 0, 0, 0, 0}, 0x20000, SRB_STATUS_SUCCESS, 0, 0},
      {"a six-byte read past the end", {0x08, 0x1F, 0xFF, 0xFF, 4, 0}, 2048, 0x84, 5, 0x21},
  };
  for (const Media& m : media) {
    SCOPED_TRACE(m.name);
    auto q = mediaRequest(0, m.cdb, m.bytes, false);
    r->run(*q);
    EXPECT_EQ(q->srb.SrbStatus, m.srb);
    if (m.srb == 0x84) {
      EXPECT_EQ(q->sense[2], m.key);
      EXPECT_EQ(q->sense[12], m.asc);
    }
  }
  EXPECT_EQ(r->e().admission.lTaskCount, 0u);
  EXPECT_EQ(r->poolCounts(0), before);
  EXPECT_EQ(queueLength(r->e(), kQueueParked, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineIo, ::testing::ValuesIn(diskBackendNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
