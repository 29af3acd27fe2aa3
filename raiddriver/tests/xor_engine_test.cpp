// The XOR engine's packet path on the simulated chip, through its own entry
// points (nothing in the driver queues XOR work): an empty queue starts
// nothing, a queued packet runs under a sequence ID of the adapter and
// completes from the interrupt, a failed one takes the engine's error code
// and resets it, a hung one times out, and cut-off work keeps bit 0.
#include <gtest/gtest.h>

#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/testing/cam_test_access.h"
#include "raiddriver/testing/chip_rig.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::simDisk;


// Puts the adapter's XOR packet, with its list, in the XOR queue for
// `owner`, as a producer would.
void queueXor(ChipRig& rig, TASK_QUE* owner) {
  ControllerLayer& cam = rig.cam();
  const ControllerLayer::AdapterTables& t = cam.inspection().adapters[0];
  PUCHAR p = cam.CAMAllocXORPacket(0);
  ASSERT_NE(p, nullptr);
  PUCHAR l = cam.CAMAllocXORSG(0);
  ASSERT_NE(l, nullptr);
  cam.setPacketNext(p, nullptr);
  writeLe32(p + packet::List, ULONG(l - t.gAdapterConfig.MemoryVirtual));  // a handle: its offset
  p[packet::SeqId] = 0xFF;
  p[packet::Marker] = 0xFF;
  writeLe32(p + packet::XorLink, 0);
  ControllerLayerTestAccess(cam).queueXorPacket(0, p, owner);
}

unsigned xorStarts(ChipRig& rig) {
  unsigned n = 0;
  for (const sim::raid::RegisterAccess& a : rig.chip().trace()) n += a.write && a.offset == chip::kXorBlock;
  return n;
}

// Everything went back: packet, list, sequence ID; the engine is idle.
void expectIdle(ChipRig& rig) {
  const ControllerLayer::AdapterTables& t = rig.cam().inspection().adapters[0];
  EXPECT_EQ(t.XORPacketCurrent, 0);
  EXPECT_EQ(t.XORSGCurrent, 0);
  EXPECT_EQ(t.SEQIDCurrent, 1);
  EXPECT_EQ(t.XORModuleBusy, 0);
  EXPECT_EQ(t.XORModuleSEQID, 0xFF);
  EXPECT_FALSE(t.XOR_Timeout_TimerID);
  for (const CamRoutine& r : rig.e().adapters[0].timerPass.delayfun) EXPECT_FALSE(r == t.XOR_Timeout_Function);
}

TEST(XorEngine, AnEmptyQueueStartsNothingAndATimeOutWithNothingRunningDoesNothing) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  rig.chip().clearTrace();
  auto buffer = rig.buffer(4096);
  rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 10, buffer, true));
  rig.run(10'000);
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(xorStarts(rig), 0u);
  EXPECT_EQ(rig.chip().xorBlock().chainsStarted(), 0u);
  rig.cam().XOR_Timeout(0);
  EXPECT_EQ(rig.chip().xorBlock().resets(), 0u);
  EXPECT_EQ(rig.done().size(), 1u);
  expectIdle(rig);
}

TEST(XorEngine, AQueuedPacketRunsAndCompletesFromTheInterrupt) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  TASK_QUE* owner = rig.request(0, 0, 0, 0, 0);
  owner->Status = 0x55;
  queueXor(rig, owner);
  rig.cam().StartXOROperation(0);
  const ControllerLayer::AdapterTables& t = rig.cam().inspection().adapters[0];
  EXPECT_EQ(t.XORModuleBusy, 1);
  UCHAR id = t.XORModuleSEQID;
  ASSERT_NE(id, 0xFF);
  EXPECT_EQ(t.gSEQ_INFO[id].owner, 4u);
  EXPECT_EQ(rig.chip().sequenceCount(id), 1u);  // one packet armed
  EXPECT_TRUE(t.XOR_Timeout_TimerID);
  rig.run(1000);
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0);
  EXPECT_EQ(rig.chip().xorBlock().chainsStarted(), 1u);
  expectIdle(rig);
}

TEST(XorEngine, AFailedPacketTakesTheEnginesErrorCodeAndResetsIt) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  TASK_QUE* owner = rig.request(0, 0, 0, 0, 0);
  queueXor(rig, owner);
  rig.chip().xorBlock().failNext(0x47);
  rig.cam().StartXOROperation(0);
  rig.run(1000);
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0x50);  // (0x47 & 0xF0) | 0x10
  EXPECT_EQ(rig.chip().xorBlock().resets(), 1u);
  expectIdle(rig);
  // The engine runs again after its reset.
  queueXor(rig, rig.request(0, 0, 0, 0, 0));
  rig.cam().StartXOROperation(0);
  rig.run(1000);
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.done()[1].Status, 0);
}

TEST(XorEngine, CutOffWorkKeepsBitZeroOfItsStatus) {
  for (UCHAR old : {UCHAR(0x00), UCHAR(0x05), UCHAR(0xFF)}) {
    ChipRig rig(testing::withDisks({simDisk(0)}));
    TASK_QUE* owner = rig.request(0, 0, 0, 0, 0);
    owner->Status = old;
    queueXor(rig, owner);
    rig.cam().Abort_All_Undone_XORPackets(0, nullptr);
    ASSERT_EQ(rig.done().size(), 1u);
    EXPECT_EQ(rig.done()[0].Status, (old & 1) | 2) << int(old);
    EXPECT_EQ(rig.cam().inspection().adapters[0].XORModuleNeedPush, 0);
    expectIdle(rig);
  }
}

TEST(XorEngine, AHungPacketTimesOutAndTheEngineIsReset) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  queueXor(rig, rig.request(0, 0, 0, 0, 0));
  rig.chip().xorBlock().hangNext();
  rig.cam().StartXOROperation(0);
  rig.run(100'000);
  EXPECT_TRUE(rig.done().empty());  // hung
  rig.passes(3);                    // its 54 ticks, in passes of 36
  ASSERT_EQ(rig.done().size(), 1u);
  EXPECT_EQ(rig.done()[0].Status, 0x10);  // the failed packet, with no error code
  EXPECT_EQ(rig.chip().xorBlock().resets(), 1u);
  EXPECT_FALSE(rig.chip().xorBlock().running());
  expectIdle(rig);
  rig.passes(2);
  EXPECT_EQ(rig.done().size(), 1u);  // completed once
}

TEST(XorEngine, ItSharesTheAdaptersSequenceIdsWithTheChannels) {
  ChipRig rig(testing::withDisks({simDisk(0)}));
  ControllerLayer& cam = rig.cam();
  std::vector<UCHAR> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(cam.CAMAllocSEQID(0));
  TASK_QUE* owner = rig.request(0, 0, 0, 0, 0);
  queueXor(rig, owner);
  cam.StartXOROperation(0);
  EXPECT_EQ(cam.inspection().adapters[0].XORModuleBusy, 0);  // no ID: the work stays queued
  EXPECT_EQ(cam.inspection().adapters[0].XORModuleNeedPush, 1);
  cam.CAMFreeSEQID(0, ids.back());
  ids.pop_back();
  cam.CAMFreeSEQID(0, ids.back());
  ids.pop_back();
  // A channel's completion starts the waiting XOR work.
  auto buffer = rig.buffer(4096);
  cam.CAM_SubmitATA(rig.data(0, 0x20, 10, buffer, true));
  rig.run(10'000);
  ASSERT_EQ(rig.done().size(), 2u);
  EXPECT_EQ(rig.chip().xorBlock().chainsStarted(), 1u);
  EXPECT_EQ(rig.done()[1].Status, 0);
  for (UCHAR id : ids) cam.CAMFreeSEQID(0, id);
  expectIdle(rig);
}

}  // namespace
}  // namespace kalvport
