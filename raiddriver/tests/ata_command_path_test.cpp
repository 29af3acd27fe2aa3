// The ATA command path on the simulated chip: reads and writes through
// packets with long scattered lists, 48-bit addressing, command adaptation,
// direct commands, the error walk (medium and link errors), time-outs and
// channel recovery, resets, the repeated-flush shortcut, SMART status and
// the sharing of sequence IDs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "raiddriver/engine/adapter/controller_requests.h"
#include "raiddriver/engine/base/disk_task.h"
#include "raiddriver/testing/cam_test_access.h"
#include "raiddriver/testing/chip_rig.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::ChipSetup;
using testing::held;
using testing::simDisk;

constexpr UCHAR kRead = TQ_ADAPTABLE | TQ_DMA | TQ_ATA | TQ_TO_MEMORY;
constexpr UCHAR kNoData = TQ_ADAPTABLE | TQ_ATA | TQ_READ_REGISTERS;

std::vector<std::byte> imageBytes(sim::raid::AtaDevice& d, std::uint64_t lba, std::size_t bytes) {
  std::vector<std::byte> out(bytes);
  d.image().read(lba * 512, out);
  return out;
}

void fill(std::span<UCHAR> b, unsigned seed) {
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = UCHAR(i * 31 + seed + i / 512);
}

unsigned count(const sim::raid::AtaDevice& d, UCHAR code) {
  unsigned n = 0;
  for (const auto& c : d.commands()) n += c.code == code;
  return n;
}

TEST(AtaCommandPath, WritesAndReadsGoThroughALongScatteredList) {
  ChipRig rig(testing::withDisks({simDisk(2)}));
  std::span<UCHAR> out = rig.buffer(64 * 1024), in = rig.buffer(64 * 1024);
  fill(out, 5);
  TASK_QUE* w = rig.data(2, 0x30, 5000, out, false, 2048);
  EXPECT_EQ(w->ListCount, 32);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(w), 1);
  rig.run();
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0);
  EXPECT_EQ(w->Command, 0x35);  // WRITE SECTORS by DMA on a 48-bit disk: WRITE DMA EXT
  auto image = imageBytes(rig.disk(2), 5000, out.size());
  EXPECT_EQ(std::memcmp(image.data(), out.data(), out.size()), 0);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(2, 0x20, 5000, in, true, 2048)), 1);
  rig.run();
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[1].Status, 0);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), out.size()), 0);
  EXPECT_TRUE(rig.chip().diagnostics().empty());
  // Everything went back: packets, lists, sequence IDs, the channel is idle.
  EXPECT_EQ(rig.cam().inspection().channels[2].ATAPacketCurrent, 0);
  EXPECT_EQ(rig.cam().inspection().channels[2].ATASGCurrent, 0);
  EXPECT_EQ(rig.cam().inspection().adapters[0].SEQIDCurrent, 1);
  EXPECT_EQ(rig.cam().inspection().channels[2].ATAModuleBusy, 0);
}

// The second adapter's requests: their packets and lists are its own (in its
// controller memory), their completions come back to their owners, and the
// data goes to the second chip's disk, not the first's.
TEST(AtaCommandPath, TheSecondAdaptersRequestsUseItsOwnPacketsAndReachItsDisk) {
  ChipSetup s = testing::withDisks({simDisk(0)});
  s.secondChipDisks = {simDisk(0)};
  ChipRig rig(s);
  ControllerLayer& cam = rig.cam();
  ASSERT_TRUE(cam.inspection().gDrvConfig[8].Flags & DEV_PRESENT) << "channel 4: the second chip's port 0";
  sim::raid::AtaDevice& second = *rig.h().hw().controllers()[1]->disk(0);
  std::span<UCHAR> out = rig.buffer(16 * 1024), in = rig.buffer(16 * 1024);
  fill(out, 9);
  ASSERT_EQ(cam.CAM_SubmitATA(rig.data(4, 0x30, 3000, out, false)), 1);
  EXPECT_EQ(cam.inspection().channels[4].ATAPacketCurrent, 1);
  EXPECT_EQ(cam.inspection().channels[0].ATAPacketCurrent, 0);
  rig.run();
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0);
  EXPECT_EQ(rig.done()[0].Channel, 4);
  auto image = imageBytes(second, 3000, out.size());
  EXPECT_EQ(std::memcmp(image.data(), out.data(), out.size()), 0);
  EXPECT_NE(std::memcmp(imageBytes(rig.disk(0), 3000, out.size()).data(), out.data(), out.size()), 0);
  ASSERT_EQ(cam.CAM_SubmitATA(rig.data(4, 0x20, 3000, in, true)), 1);
  rig.run();
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[1].Status, 0);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), out.size()), 0);
  EXPECT_EQ(cam.inspection().channels[4].ATAPacketCurrent, 0);
  EXPECT_EQ(cam.inspection().channels[4].ATASGCurrent, 0);
  EXPECT_EQ(cam.inspection().adapters[1].SEQIDCurrent, 1);
  EXPECT_TRUE(rig.h().hw().controllers()[1]->diagnostics().empty());
}

TEST(AtaCommandPath, A48BitDiskIsAddressedPast2To28Sectors) {
  ChipRig rig(testing::withDisks({simDisk(0, 0, 300'000'000)}));
  const std::uint64_t lba = 0x10000123;
  std::span<UCHAR> out = rig.buffer(4096), in = rig.buffer(4096);
  fill(out, 9);
  TASK_QUE* w = rig.data(0, 0x30, lba, out, false);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(w), 1);
  TASK_QUE* r = rig.data(0, 0x20, lba, in, true);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(r), 1);
  EXPECT_EQ(w->Command, 0x35);
  EXPECT_EQ(r->Command, 0x25);  // the request's command field reads the command sent
  rig.run();
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[1].Status, 0);
  auto image = imageBytes(rig.disk(0), lba, 4096);
  EXPECT_EQ(std::memcmp(image.data(), out.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), 4096), 0);
  const auto& cmds = rig.disk(0).commands();
  EXPECT_EQ(cmds[cmds.size() - 1], (sim::raid::DiskCommand{0x25, 0, lba, 8, true}));
}

TEST(AtaCommandPath, ADirectReadVerifyOnA28BitDiskCarriesLbaBits24To27InTheDeviceRegister) {
  sim::raid::DiskConfig d = simDisk(1, 0, 0x0B000000);
  d.lba48 = false;
  ChipRig rig(testing::withDisks({d}));
  rig.chip().clearTrace();
  TASK_QUE* q = rig.request(1, 0x40, 0x0A000010, 16, kNoData);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(q), 1);
  EXPECT_EQ(q->Command, 0x40);
  bool device = false, armedByte = false;
  for (const auto& a : rig.chip().trace()) {
    device |= a.write && a.offset == 0x280 + 0x18 && a.value == 0xEA;
    armedByte |= a.write && a.width == 1 && a.offset >= 4 && a.offset < 0x40 && a.offset % 4 == 0 && a.value == 1;
  }
  EXPECT_TRUE(device);
  EXPECT_TRUE(armedByte);
  rig.run();
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0);
  EXPECT_EQ(rig.disk(1).commands().back(), (sim::raid::DiskCommand{0x40, 0, 0x0A000010, 16, false}));
}

TEST(AtaCommandPath, AMediumErrorFailsItsRequestWithTheRegistersAndCutsOffTheQueue) {
  ChipRig rig(testing::withDisks({simDisk(3)}));
  rig.disk(3).faults.mediumErrors.push_back({1010, 1});
  std::vector<std::span<UCHAR>> bufs;
  for (int i = 0; i < 4; ++i) {
    bufs.push_back(rig.buffer(8192));
    ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(3, 0x20, 1000 + 100 * i, bufs.back(), true)), 1);
  }
  rig.run();
  ASSERT_EQ(rig.done().size(), 4u);
  // The queued requests are cut off first, then the failed one completes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.done()[i].Status, TQ_STATUS_CUT_OFF) << i;
  const TASK_QUE& failed = rig.done()[3];
  EXPECT_EQ(failed.LbaLow, 1010u);
  EXPECT_EQ(failed.Status, 0x21);
  EXPECT_EQ(failed.Error, 0x40);
  EXPECT_EQ(failed.StatusImage, 0x51);
  EXPECT_EQ(failed.LbaHigh, 0u);
  // The channel works on: a read before the bad sector.
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(3, 0x20, 1000, rig.buffer(4096), true)), 1);
  rig.run();
  EXPECT_EQ(rig.done().back().Status, 0);
}

// A completion routine that submits again while the queue is being cut off
// (an engine retrying at once) is not cut off with it: its request runs.
TEST(AtaCommandPath, ARequestSubmittedWhileTheQueueIsCutOffWaitsForTheNextStart) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  rig.disk(0).faults.mediumErrors.push_back({4, 1});
  int resubmitted = 0;
  rig.onDone = [&](TASK_QUE* q) {
    if (q->Status == TQ_STATUS_CUT_OFF && resubmitted++ < 3) {
      EXPECT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 100, rig.buffer(512), true)), 1);
    }
  };
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 0, rig.buffer(4096), true)), 1);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 50, rig.buffer(512), true)), 1);
  rig.run();
  EXPECT_EQ(resubmitted, 2);
  ASSERT_EQ(rig.done().size(), 5u);
  EXPECT_EQ(rig.done()[2].Status, 0x21);  // the failed read, after the two cut off
  for (int i : {3, 4}) {                  // the resubmitted ones ran
    EXPECT_EQ(rig.done()[i].Status, 0) << i;
    EXPECT_EQ(rig.done()[i].LbaLow, 100u) << i;
  }
}

TEST(AtaCommandPath, ALinkErrorFailsTheRequestWithTheLinkImage) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  rig.chip().channel(0).failNextPacketWithLinkError();
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 0, rig.buffer(4096), true)), 1);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 8, rig.buffer(4096), true)), 1);
  rig.run();
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[0].Status, TQ_STATUS_CUT_OFF);
  EXPECT_EQ(rig.done()[1].Status, TQ_STATUS_FAILED | TQ_STATUS_REGISTERS);
  EXPECT_EQ(rig.done()[1].StatusImage, 0x70);
  EXPECT_EQ(rig.chip().peek(0x404, 4), 0u);  // the error register was cleared
}

TEST(AtaCommandPath, ATimeOutFailsTheRunningRequestCutsOffTheQueueAndRecoversTheChannel) {
  ChipRig rig(testing::withDisks({simDisk(1)}));
  rig.disk(1).faults.hangNext = 1;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(1, 0x20, 64 * i, rig.buffer(4096), true)), 1);
  std::size_t before = rig.disk(1).commands().size();
  rig.passes(3);
  EXPECT_TRUE(rig.done().empty());  // 180 ticks have not passed yet
  rig.passes(3);
  ASSERT_EQ(rig.done().size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.done()[i].Status, TQ_STATUS_CUT_OFF) << i;
  EXPECT_EQ(rig.done()[3].Status, TQ_STATUS_FAILED | TQ_STATUS_BUSY_OR_TIMEOUT);
  EXPECT_EQ(rig.done()[3].StatusImage, 0x50);  // the reset device answers again
  // The device was reset and configured again; the channel is open.
  std::vector<UCHAR> after;
  for (std::size_t i = before; i < rig.disk(1).commands().size(); ++i) after.push_back(rig.disk(1).commands()[i].code);
  EXPECT_EQ(after, (std::vector<UCHAR>{0x91, 0xEF, 0xEF, 0xB0}));
  EXPECT_EQ(rig.cam().inspection().channels[1].ATAModuleReceiveTask, 1);
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(1, 0x20, 0, rig.buffer(4096), true)), 1);
  rig.run();
  EXPECT_EQ(rig.done().back().Status, 0);
}

TEST(AtaCommandPath, ADirectCacheFlushHasTheLongTimeOut) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  rig.disk(0).faults.hangCommands = {0xEA};
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.request(0, 0xE7, 0, 0, TQ_ATA | TQ_ADAPTABLE)), 1);
  rig.passes(12);  // at most 13 passes of 36 ticks: an ordinary command would have timed out long ago
  EXPECT_TRUE(rig.done().empty());
  rig.passes(3);
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status & (TQ_STATUS_FAILED | TQ_STATUS_BUSY_OR_TIMEOUT), TQ_STATUS_FAILED | TQ_STATUS_BUSY_OR_TIMEOUT);
  EXPECT_EQ(rig.cam().inspection().channels[0].ATA_Direct_Command, 0);
  // Not taken as done: the next flush goes to the disk.
  rig.disk(0).faults.hangCommands.clear();
  ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.request(0, 0xE7, 0, 0, TQ_ATA | TQ_ADAPTABLE)), 1);
  rig.run();
  EXPECT_EQ(rig.done().back().Status, 0);
  EXPECT_EQ(count(rig.disk(0), 0xEA), 2u);
}

TEST(AtaCommandPath, AChannelResetCutsOffTheRunningSequenceAndTheQueue) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  rig.disk(0).faults.hangNext = 1;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 64 * i, rig.buffer(4096), true)), 1);
  rig.run();
  UCHAR id = rig.cam().inspection().channels[0].ATAModuleSEQID;
  ASSERT_NE(id, 0xFF);
  EXPECT_EQ(rig.chip().sequenceCount(id), 1u);
  EXPECT_EQ(rig.cam().CAM_ResetATAChannel(0), 1);
  ASSERT_EQ(rig.done().size(), 3u);
  for (const TASK_QUE& q : rig.done()) EXPECT_EQ(q.Status, TQ_STATUS_CUT_OFF);
  EXPECT_EQ(rig.cam().inspection().adapters[0].SEQIDCurrent, 1);
  EXPECT_EQ(rig.cam().inspection().channels[0].ATAPacketCurrent, 0);
  rig.passes(10);  // the stopped sequence never completes, and no time-out fires
  EXPECT_EQ(rig.done().size(), 3u);
}

// A reset or a time-out that takes a sequence the chip has finished (its
// interrupt not served yet) completes that request as done (a read with its
// data). The reset cuts off the queue behind it; after the time-out (nothing
// failed) the next request runs, under another sequence ID: the finished
// sequence's latched end, served afterwards, is never taken for it.
TEST(AtaCommandPath, AResetOrTimeOutAfterTheSequenceFinishedCompletesItsRequestAsDone) {
  for (bool timeOut : {false, true}) {
    for (bool verify : {false, true}) {
      SCOPED_TRACE(std::string(timeOut ? "a time-out" : "a reset") + (verify ? ", a verify" : ", a read"));
      ChipRig rig(testing::withDisks({simDisk(0)}));
      std::vector<std::byte> disk = imageBytes(rig.disk(0), 64, 4096), next = imageBytes(rig.disk(0), 128, 4096);
      std::span<UCHAR> read = rig.buffer(4096), nextRead = rig.buffer(4096);
      TASK_QUE* first = verify ? rig.request(0, 0x40, 64, 8, kNoData) : rig.data(0, 0x20, 64, read, true);
      ASSERT_EQ(rig.cam().CAM_SubmitATA(first), 1);
      ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 128, nextRead, true)), 1);
      UCHAR id = rig.cam().inspection().channels[0].ATAModuleSEQID;
      ASSERT_NE(id, 0xFF);
      rig.chip().clock().advance(10'000);  // the disk is done; no interrupt served
      ASSERT_EQ(rig.chip().sequenceCount(id), 0u);
      ASSERT_TRUE(rig.done().empty());
      if (timeOut) {
        rig.cam().ATA_Timeout(0);
      } else {
        EXPECT_EQ(rig.cam().CAM_ResetATAChannel(0), 1);
      }
      ASSERT_GE(rig.done().size(), 1u);
      EXPECT_EQ(rig.done()[0].Status, 0);
      if (!verify) {
        EXPECT_EQ(std::memcmp(read.data(), disk.data(), read.size()), 0);
      }
      rig.passes(10);
      ASSERT_EQ(rig.done().size(), 2u);
      if (timeOut) {
        EXPECT_EQ(rig.done()[1].Status, 0);
        EXPECT_EQ(std::memcmp(nextRead.data(), next.data(), nextRead.size()), 0);
      } else {
        EXPECT_EQ(rig.done()[1].Status, TQ_STATUS_CUT_OFF);
      }
      EXPECT_EQ(rig.cam().inspection().adapters[0].SEQIDCurrent, 1) << "every sequence ID free again";
      // The channel goes on.
      ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.request(0, 0xE7, 0, 0, kNoData)), 1);
      rig.run();
      ASSERT_EQ(rig.done().size(), 3u);
      EXPECT_EQ(rig.done().back().Status, 0);
    }
  }
}

TEST(AtaCommandPath, StoppingAChannelCutsOffItsWorkWithoutTouchingTheDevice) {
  ChipRig rig(testing::withDisks({simDisk(3)}));
  rig.disk(3).faults.hangNext = 1;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(3, 0x20, 8 * i, rig.buffer(4096), true)), 1);
  rig.run();
  std::size_t commands = rig.disk(3).commands().size();
  rig.cam().stopATAModule(3);
  ASSERT_EQ(rig.done().size(), 2u);
  for (const TASK_QUE& q : rig.done()) EXPECT_EQ(q.Status, TQ_STATUS_CUT_OFF);
  EXPECT_EQ(rig.disk(3).commands().size(), commands);  // no reset, no configuration
  EXPECT_EQ(rig.cam().inspection().channels[3].ATAModuleReceiveTask, 1);
  EXPECT_EQ(rig.cam().inspection().channels[3].ATAModuleBusy, 0);
  EXPECT_FALSE(rig.chip().channel(3).engineRunning());
}

TEST(AtaCommandPath, ARepeatedCacheFlushSkipsTheDeviceOnlyAfterACleanFlush) {
  struct Case {
    const char* what;
    std::vector<UCHAR> commands;  // submitted one after the other, each run to completion
    unsigned flushesAtTheDisk;
    bool failFirstFlush;
  };
  const Case cases[] = {
      {"flush, flush", {0xE7, 0xE7}, 1, false},
      {"flush, write, flush", {0xE7, 0x30, 0xE7}, 2, false},
      {"a failed flush is retried", {0xE7, 0xE7}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipRig rig(testing::withDisks({simDisk(0)}));
    if (c.failFirstFlush) rig.disk(0).faults.abortCommands = {0xEA};
    for (UCHAR code : c.commands) {
      TASK_QUE* q = code == 0x30 ? rig.data(0, 0x30, 0, rig.buffer(512), false) : rig.request(0, code, 0, 0, TQ_ATA | TQ_ADAPTABLE);
      ASSERT_EQ(rig.cam().CAM_SubmitATA(q), 1);
      rig.run();
      rig.disk(0).faults.abortCommands.clear();
    }
    ASSERT_EQ(rig.done().size(), c.commands.size());
    EXPECT_EQ(count(rig.disk(0), 0xEA), c.flushesAtTheDisk);  // a 48-bit disk gets FLUSH CACHE EXT
    EXPECT_EQ(rig.done().back().Status, 0);
    if (c.failFirstFlush) {
      EXPECT_NE(rig.done()[0].Status, 0);
    }
  }
}

TEST(AtaCommandPath, SmartReturnStatusReadsTheThresholdSignature) {
  for (bool exceeded : {false, true}) {
    SCOPED_TRACE(exceeded ? "exceeded" : "healthy");
    sim::raid::DiskConfig d = simDisk(2);
    d.smartExceeded = exceeded;
    ChipRig rig(testing::withDisks({d}));
    TASK_QUE* q = rig.request(2, 0xB0, 0xC24F00, 0, TQ_ATA | TQ_READ_REGISTERS);
    q->Features = 0xDA;
    ASSERT_EQ(rig.cam().CAM_SubmitATA(q), 1);
    rig.run();
    ASSERT_EQ(rig.done().size(), 1u);
    EXPECT_EQ(rig.done()[0].Status, 0);
    EXPECT_EQ((rig.done()[0].LbaLow >> 8) & 0xFFFF, exceeded ? 0x2CF4u : 0xC24Fu);
  }
}

TEST(AtaCommandPath, SequenceIdsAreSharedAndAWaitingChannelStartsOnTheNextCompletion) {
  ChipRig rig(testing::withDisks({simDisk(0), simDisk(1)}));
  ControllerLayer& cam = rig.cam();
  std::vector<UCHAR> held;
  for (UCHAR id; (id = cam.CAMAllocSEQID(0)) != 0xFF;) held.push_back(id);
  ASSERT_EQ(cam.CAM_SubmitATA(rig.data(1, 0x20, 0, rig.buffer(4096), true)), 1);
  rig.run();
  EXPECT_TRUE(rig.done().empty());  // no ID: the work waits in the queue
  EXPECT_EQ(cam.inspection().channels[1].ATAModuleNeedPush, 1);
  EXPECT_EQ(cam.inspection().channels[1].ATAModuleBusy, 0);
  cam.CAMFreeSEQID(0, held.back());
  held.pop_back();
  ASSERT_EQ(cam.CAM_SubmitATA(rig.data(0, 0x20, 0, rig.buffer(4096), true)), 1);
  rig.run();
  // Channel 0 took the free ID; its completion started channel 1.
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[0].Channel, 0);
  EXPECT_EQ(rig.done()[1].Channel, 1);
  for (UCHAR id : held) cam.CAMFreeSEQID(0, id);
}

TEST(AtaCommandPath, APlainDmaSequenceRestartsItsChannelBeforeItsCompletionsAreWalked) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  std::vector<bool> nextRunning;
  rig.onDone = [&](TASK_QUE*) {
    nextRunning.push_back(rig.cam().inspection().channels[0].ATAModuleBusy == 1 && rig.cam().inspection().channels[0].ATAModuleSEQID != 0xFF);
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 8 * i, rig.buffer(4096), true)), 1);
  rig.run();
  EXPECT_EQ(nextRunning, (std::vector<bool>{true, true, false}));
}

TEST(AtaCommandPath, AClosedChannelOrNoFreePacketRefusesTheRequest) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  ControllerLayer& cam = rig.cam();
  rig.disk(0).faults.hangNext = 1;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(cam.CAM_SubmitATA(rig.data(0, 0x20, 0, rig.buffer(512), true)), 1) << i;
  EXPECT_EQ(cam.CAM_SubmitATA(rig.data(0, 0x20, 0, rig.buffer(512), true)), 0);
  EXPECT_EQ(cam.CAM_SubmitATA(rig.data(1, 0x20, 0, rig.buffer(512), true)), 1);  // another channel is open
  rig.run();
  ControllerLayerTestAccess(cam).closeCommandPath(1);
  EXPECT_EQ(cam.CAM_SubmitATA(rig.data(1, 0x20, 0, rig.buffer(512), true)), 0);
  TASK_QUE* absent = rig.request(9, 0x20, 0, 1, kRead);
  EXPECT_EQ(cam.CAM_SubmitATA(absent), 0);
}

}  // namespace
}  // namespace kalvport

namespace kalvport {
namespace {

// The adapter layer's disk tasks over the real layer: the engine's view of a
// read, and of one that times out.
TEST(AtaCommandPath, DiskTasksOfTheAdapterLayerRunOnTheChip) {
  ChipRig rig(testing::withDisks({testing::simDisk(0)}));
  std::vector<UCHAR> returned;
  held(rig.e()).ChannelReturn = [&](DISK_TASK* t) { returned.push_back(t->status); };
  std::vector<std::byte> pattern(4096, std::byte{0x6B});
  rig.disk(0).image().write(77 * 512, pattern);
  std::span<UCHAR> buf = rig.buffer(4096);
  TASK_QUE* shape = rig.data(0, 0x20, 77, buf, true);  // for its list
  for (bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "timing out" : "clean");
    rig.disk(0).faults.hangNext = hang ? 1 : 0;
    DISK_TASK task{};
    task.channel = 0;
    task.command = 0x20;
    task.lba = 77;
    task.sectorCount = 8;
    task.flags = kTaskFlagDataPhase | kTaskFlagToMemory;
    task.prdVirtual = shape->List;
    ASSERT_EQ(SubmitChannel(rig.e(), &task), TRUE);
    rig.passes(hang ? 8 : 1);
    ASSERT_EQ(returned.size(), hang ? 2u : 1u);
    EXPECT_EQ(returned.back(), hang ? kTaskTimedOut : kTaskDone);
    if (!hang) {
      EXPECT_EQ(buf[4095], 0x6B);
    }
  }
  // A time-out raised the ATA command time-out for the retries.
  CAM_TIMEOUTS t{};
  rig.cam().CAM_GetTimeoutTime(0, &t);
  EXPECT_EQ(t.Time[kAtaCommandTimeout], 540u);
}

// A reset of the channel leaves the devices' caches unknown, so the flush
// after it goes to the device even when the one before it completed
// cleanly; so does a flush after a time-out of the other device on the
// channel, whose recovery resets both.
TEST(AtaCommandPath, AFlushAfterAResetOrATimeOutOnItsChannelGoesToTheDevice) {
  struct Case {
    const char* what;
    std::function<void(ChipRig&)> between;  // what happens between the two flushes
    unsigned flushesAtTheDisk;
  };
  const Case cases[] = {
      {"nothing: the second flush is skipped", [](ChipRig&) {}, 1},
      {"a channel reset", [](ChipRig& rig) { ASSERT_EQ(rig.cam().CAM_ResetATAChannel(0), 1); }, 2},
      {"a time-out of the other device's read",
       [](ChipRig& rig) {
         rig.disk(0, 1).faults.hangNext = 1;
         TASK_QUE* read = rig.data(0, 0x20, 0, rig.buffer(4096), true);
         read->Device = 1;
         ASSERT_EQ(rig.cam().CAM_SubmitATA(read), 1);
         rig.passes(8);
         ASSERT_EQ(rig.done().back().Device, 1);
         ASSERT_EQ(rig.done().back().Status & TQ_STATUS_BUSY_OR_TIMEOUT, TQ_STATUS_BUSY_OR_TIMEOUT);
       },
       2},
  };
  auto flushes = [](const sim::raid::AtaDevice& d) { return count(d, 0xE7) + count(d, 0xEA); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = sim::raid::ChipKind::Parallel;
    s.disks = {simDisk(0, 0), simDisk(0, 1)};
    ChipRig rig(s);
    ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.request(0, 0xE7, 0, 0, TQ_ATA | TQ_ADAPTABLE)), 1);
    rig.run();
    ASSERT_EQ(rig.done().back().Status, 0);
    c.between(rig);
    ASSERT_EQ(rig.cam().CAM_SubmitATA(rig.request(0, 0xE7, 0, 0, TQ_ATA | TQ_ADAPTABLE)), 1);
    rig.run();
    EXPECT_EQ(rig.done().back().Status, 0);
    EXPECT_EQ(flushes(rig.disk(0, 0)), c.flushesAtTheDisk);
  }
}

}  // namespace
}  // namespace kalvport
