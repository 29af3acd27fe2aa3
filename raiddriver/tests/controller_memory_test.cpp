// The controller access layer's chip, memory and pools: CAM_Init's memory
// rules and layout, the sequence-ID, packet and list pools (with the double
// free and list bound that the layer asserts), the time-outs, the channel
// layouts of the chip kinds and the register writes of initialisation.
#include <gtest/gtest.h>

#include "raiddriver/testing/chip_rig.h"
#include "raiddriver/engine/adapter/adapter_edit.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::ChipSetup;
using testing::simDisk;

// The block is larger than needed and its address is moved one byte on, so CAM_Init must round
// both addresses up itself. From host + 1 the first aligned byte is host + 4, which costs three
// bytes of the 12500 and leaves 12497, cut to 12496.
TEST(CamMemory, InitTakesAtLeast12500BytesAlignsThemAndLaysOutPacketsAndLists) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  auto block = *rig.h().hw().memory().allocate(12600);
  ADAPTER_INFO info = rig.e().adapters[0].found.AdapterInfo;
  info.CamVirtual = reinterpret_cast<PUCHAR>(block.host) + 1;
  info.CamPhysical = block.physical + 1;
  info.CamSize = 12499;
  EXPECT_EQ(cam.CAM_Init(&info), 0);
  info.CamSize = 12500;
  ASSERT_EQ(cam.CAM_Init(&info), 1);
  const ADAPTER_CONFIG& c = cam.inspection().adapters[0].gAdapterConfig;
  EXPECT_EQ(c.MemoryVirtual, reinterpret_cast<PUCHAR>(block.host) + 4);
  EXPECT_EQ(c.MemoryPhysical, block.physical + 4);
  EXPECT_EQ(c.MemorySize, 12496u);
  ULONG base = block.physical + 4;
  // The first and last port with the first and last pool entry pin both ends of each pool. For
  // port 3, entry 7, the index is 31: the packet starts at 44 + 84 * 31 = 2648 and the list at
  // 3792 + 272 * 31 = 12224. That list ends at 12496, exactly the usable size, so no byte is left
  // over.
  for (UCHAR port : {0, 3}) {
    for (unsigned k : {0u, 7u}) {
      PUCHAR p = cam.inspection().channels[port].ATAPacketPool[k];
      EXPECT_EQ(p, c.MemoryVirtual + 44 + 84 * (8 * port + k));
      // The stored physical address lies 20 bytes past the packet's start (64 against 44), so it
      // can't be used as the physical twin of the packet pointer. A list's own address, checked
      // below, has no such shift.
      EXPECT_EQ(readLe32(p + packet::Hardware), base + 64 + 84 * (8 * port + k));
      PUCHAR l = cam.inspection().channels[port].ATASGPool[k];
      EXPECT_EQ(l, c.MemoryVirtual + 3792 + 272 * (8 * port + k));
      EXPECT_EQ(readLe32(l + sglist::OwnPhysical), base + 3792 + 272 * (8 * port + k));
    }
  }
  // 2732 is where the packet pool ends: 44 + 84 * 32. The pointer to that area sits in the four
  // bytes just before the first list.
  EXPECT_EQ(readLe32(c.MemoryVirtual + 3788), base + 2732);
  EXPECT_EQ(readLe32(cam.inspection().adapters[0].XORPacketPool + packet::Hardware), base + 20);
  EXPECT_EQ(readLe16(cam.inspection().adapters[0].XORPacketPool + packet::Kind), 1);
}

TEST(CamMemory, SequenceIdsPacketsAndListsArePoolsThatRefuseWhenEmptyAndCatchADoubleFree) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  std::vector<UCHAR> ids;
  // Draining the pool until 0xFF comes back counts the IDs without assuming their order.
  for (UCHAR id; (id = cam.CAMAllocSEQID(0)) != 0xFF;) ids.push_back(id);
  EXPECT_EQ(ids.size(), 15u);
  cam.CAMFreeSEQID(0, 7);
  EXPECT_EQ(cam.CAMAllocSEQID(0), 7);  // a stack: the freed ID comes back next
  // ID 7 was taken out again above, so all the collected IDs are in use here and each can be freed
  // once. The extra free of ID 1 then hits a full pool and must throw.
  for (UCHAR id : ids) cam.CAMFreeSEQID(0, id);
  EXPECT_THROW(cam.CAMFreeSEQID(0, 1), std::logic_error);

  std::vector<PUCHAR> packets, lists;
  for (int i = 0; i < 8; ++i) {
    packets.push_back(cam.CAMAllocATAPacket(2));
    lists.push_back(cam.CAMAllocATASG(2));
  }
  EXPECT_EQ(cam.CAMAllocATAPacket(2), nullptr);
  EXPECT_EQ(cam.CAMAllocATASG(2), nullptr);
  // With all eight packets out, the freed one is the sole candidate, so the next allocation has to
  // return it.
  cam.CAMFreeATAPacket(2, packets[3]);
  EXPECT_EQ(cam.CAMAllocATAPacket(2), packets[3]);
  cam.CAMFreeATAPacket(2, packets[3]);
  EXPECT_THROW(cam.CAMFreeATAPacket(2, packets[3]), std::logic_error);  // twice
  cam.CAMFreeATASG(2, lists[0]);
  EXPECT_THROW(cam.CAMFreeATASG(2, lists[0]), std::logic_error);
}

TEST(CamMemory, AListIsCopiedWithItsLastMarkAndNeverBeyond33Entries) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  PUCHAR target = cam.CAMAllocATASG(0);
  std::vector<UCHAR> source(40 * 8, 0);
  // Every source entry carries a reserved value of 1 and flag 0x40, which shows below that the
  // copy clears both instead of passing them on.
  for (unsigned i = 0; i < 40; ++i) writePrd(source.data() + 8 * i, {0x100000u + 0x1000 * i, 0x800, 1, 0x40});
  // Byte 7 of an entry is its flags byte, and 0x80 there marks the last entry. Setting it on entry
  // 2 makes the copy stop after three entries, hence the return value 3 and the check at target +
  // 16.
  source[2 * 8 + 7] = 0x80;
  EXPECT_EQ(cam.checkConvertSG(source.data(), target), 3);
  PrdEntry last = readPrd(target + 16);
  EXPECT_EQ(last.Address, 0x102000u);
  EXPECT_EQ(last.ByteCount, 0x800u);
  EXPECT_EQ(last.Reserved, 0);
  EXPECT_EQ(last.Flags, 0x80);
  EXPECT_EQ(readPrd(target).Flags, 0);
  // No last mark within 33 entries: the copy would run into the next list.
  source[2 * 8 + 7] = 0;
  PUCHAR next = cam.CAMAllocATASG(0);
  // The fill is a guard pattern. A list is 272 bytes, of which 33 entries of 8 bytes take 264,
  // while the source holds 320 bytes, so a copy without a bound would leave its own list. The
  // exception must come before that happens.
  std::fill(next, next + 8, UCHAR(0x5A));
  EXPECT_THROW(cam.checkConvertSG(source.data(), target), std::logic_error);
  EXPECT_EQ(next[0], 0x5A);
}

TEST(CamMemory, ASequenceLinksItsPacketsVirtuallyAndPhysically) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  std::vector<TASK_QUE*> tasks;
  PUCHAR a = cam.CAMAllocATAPacket(1), b = cam.CAMAllocATAPacket(1);
  for (PUCHAR p : {a, b}) {
    TASK_QUE* q = rig.request(1, 0xC8, 0, 1, TQ_ATA | TQ_DMA | TQ_TO_MEMORY);
    cam.prepareATAPacket(q, p, nullptr);
  }
  cam.Put2SeqIDQueue(0, a, 4);
  // This is a reference into the layer's live state, so the checks after the second Put2SeqIDQueue
  // see the updated sequence without fetching it again.
  const SEQ_INFO& s = cam.inspection().adapters[0].gSEQ_INFO[4];
  EXPECT_EQ(s.first, a);
  EXPECT_EQ(s.owner, 1u);
  EXPECT_EQ(s.countdown, 1);
  cam.Put2SeqIDQueue(0, b, 4);
  EXPECT_EQ(s.last, b);
  EXPECT_EQ(s.countdown, 2);
  EXPECT_EQ(cam.packetNext(a), b);
  // The two chains hold different addresses: packetNext gives the virtual pointer, while the link
  // field holds the next packet's stored hardware address, the one 20 bytes into the packet.
  EXPECT_EQ(readLe32(a + packet::Link), readLe32(b + packet::Hardware));
  EXPECT_EQ(cam.packetNext(b), nullptr);
}

TEST(CamMemory, WakingWritesTheSavedConfigurationBackAndLongBurstsCanBeSwitchedOff) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  PUCHAR w = rig.e().adapters[0].found.AdapterInfo.RegisterWindow;
  ULONG saved = cam.inspection().adapters[0].gAdapterConfig.SavedConfigValue;
  EXPECT_EQ(saved, 0x0000F003u);  // as the chip came up: reset lines released, four ports
  // The value differs from the saved one in bit 1, so the comparison after CAM_ReInit can pass
  // only if the register was really written back.
  cam.camWriteRegDword(registerAt(w, 0x48), 0x0000F001);
  ASSERT_EQ(cam.CAM_ReInit(&editFound(rig.e(), 0).AdapterInfo), 1);
  EXPECT_EQ(rig.chip().peek(0x48, 4), saved);
  EXPECT_EQ(rig.chip().peek(0x44, 4) & 0x2000, 0x2000u);
  cam.CAM_DisableBMRLongBurst(0);
  EXPECT_EQ(rig.chip().peek(0x44, 4) & 0x2000, 0u);
  EXPECT_EQ(rig.chip().peek(0x44, 4) & 0x10000, 0x10000u);  // the SATA bit stays
  cam.CAM_DisableBMRLongBurst(2);                           // no such adapter: nothing
  CAM_INFO info{};
  cam.CAM_GetInfo(&info);
  // The reported size is the full 12500 that CAM_Init demands, not the 12496 left after alignment.
  EXPECT_EQ(info.MemorySize, 12500u);
  EXPECT_EQ(info.Channels, 4);
}

TEST(CamMemory, TimeoutsChangeOnlyWhereTheRecordIsNotZero) {
  ChipRig rig({});
  ControllerLayer& cam = rig.cam();
  CAM_TIMEOUTS t{};
  cam.CAM_GetTimeoutTime(0, &t);
  EXPECT_EQ(t.Time[0], 180u);  // the adapter layer's value after initialisation
  EXPECT_EQ(t.Time[1], 360u);
  // A zero means "keep the current value", so this record changes the third time alone. A caller
  // therefore can't set a time to zero this way.
  CAM_TIMEOUTS change{{0, 0, 300, 0}};
  cam.CAM_SetTimeoutTime(0, &change);
  cam.CAM_GetTimeoutTime(0, &t);
  EXPECT_EQ(t.Time[0], 180u);
  EXPECT_EQ(t.Time[2], 300u);
  EXPECT_EQ(t.Time[3], 54u);
  // There is no adapter 2, so the set must do nothing and the get must leave the caller's record
  // as it was; the nines make any write visible.
  CAM_TIMEOUTS all{{1, 2, 3, 4}}, untouched{{9, 9, 9, 9}};
  cam.CAM_SetTimeoutTime(2, &all);
  cam.CAM_GetTimeoutTime(2, &untouched);
  EXPECT_EQ(untouched.Time[0], 9u);
}

TEST(CamMemory, ChannelLayoutsFollowTheChipKindTheVariantAndTheCable) {
  using sim::raid::ChipKind;
  struct Case {
    const char* what;
    ChipKind kind;
    bool variant;
    std::uint32_t reg48;
    int cable40Port;  // -1 none
    std::array<CHNL_CONFIG, 4> expect;
  };
  // A Channel of 0xFF in the expected table stands for a channel that must not exist, for which
  // CAM_EnumATAChannel returns 0xFF instead of 1.
  const CHNL_CONFIG none{0xFF, 0, 0, 0};
  // In the variant, the low bits of register 0x48 decide which channels exist. On the SATA chip
  // bit 1 adds channel 3; on the parallel chip bit 0 adds channel 2 and the value 3 gives all
  // four. A 40-wire cable lowers the UDMA class of its own channel from 4 to 1 and leaves the
  // others alone.
  const Case cases[] = {
      {"SATA", ChipKind::Sata, false, 3, -1, {{{0, 2, 8, 3}, {1, 2, 8, 3}, {2, 2, 8, 3}, {3, 2, 8, 3}}}},
      {"SATA V, 0x48 bit 1 clear", ChipKind::Sata, true, 1, -1, {{{0, 2, 8, 3}, {1, 2, 8, 3}, {2, 1, 4, 2}, none}}},
      {"SATA V, 0x48 bit 1 set, 40-wire on 3", ChipKind::Sata, true, 2, 3,
       {{{0, 2, 8, 3}, {1, 2, 8, 3}, {2, 1, 4, 2}, {3, 1, 1, 1}}}},
      {"parallel, 40-wire on 0", ChipKind::Parallel, false, 0, 0, {{{0, 1, 1, 1}, {1, 1, 4, 2}, {2, 1, 4, 2}, {3, 1, 4, 2}}}},
      {"parallel V, low bits 1", ChipKind::Parallel, true, 1, -1, {{{0, 1, 4, 2}, {1, 1, 4, 2}, {2, 1, 4, 2}, none}}},
      {"parallel V, low bits 3", ChipKind::Parallel, true, 3, -1, {{{0, 1, 4, 2}, {1, 1, 4, 2}, {2, 1, 4, 2}, {3, 1, 4, 2}}}},
      {"parallel V, low bits 2", ChipKind::Parallel, true, 2, -1, {{{0, 1, 4, 2}, {1, 1, 4, 2}, none, none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = c.kind;
    s.variant = c.variant;
    s.reg48 = c.reg48;
    if (c.cable40Port >= 0) s.cable40[c.cable40Port] = true;
    // Each case builds a fresh rig, since the layout depends on how the chip is set up before the
    // layer starts.
    ChipRig rig(s);
    for (UCHAR ch = 0; ch < 4; ++ch) {
      CHNL_CONFIG got{ch, 0, 0, 0};
      UCHAR r = rig.cam().CAM_EnumATAChannel(&got);
      const CHNL_CONFIG& want = c.expect[ch];
      EXPECT_EQ(r, want.Channel == 0xFF ? 0xFF : 1) << int(ch);
      if (want.Channel == 0xFF) continue;
      EXPECT_EQ(got.Kind, want.Kind) << int(ch);
      EXPECT_EQ(got.UdmaClass, want.UdmaClass) << int(ch);
      EXPECT_EQ(got.Cable, want.Cable) << int(ch);
    }
    CHNL_CONFIG beyond{8, 0, 0, 0};
    EXPECT_EQ(rig.cam().CAM_EnumATAChannel(&beyond), 0xFF);
  }
}

TEST(CamMemory, InitialisationWritesTheChipExactly) {
  using sim::raid::RegisterAccess;
  struct Case {
    const char* what;
    sim::raid::ChipKind kind;
    bool variant;
    std::vector<RegisterAccess> writes;
  };
  // Builds the expected writes in order for a SATA chip with the given number of SATA ports. The
  // port registers are 0x100 apart, so port 1 uses 0x530, 0x50C and 0x574. The variant swaps the
  // 0x474 values of ports 0 and 1 and leaves 0x8000 out of register 0x44.
  auto sataPorts = [](bool v, ULONG ports) {
    const ULONG normal[4] = {0x5EACC60, 0x5EACC40, 0x5EACC60, 0x5EACC80};
    const ULONG variant[4] = {0x5EACC40, 0x5EACC60, 0x5EACC60, 0x5EACC80};
    std::vector<RegisterAccess> w = {{true, 0x68, 1, 2}, {true, 0x68, 1, 0}, {true, 0x44, 4, v ? 0x12000u : 0x1A000u},
                                     {true, 0x6C, 4, 0xFF}, {true, 0x6E, 1, 0}, {true, 0x41C, 4, 0x10000},
                                     {true, 0x470, 4, 0x900}};
    for (ULONG p = 0; p < ports; ++p) {
      w.push_back({true, 0x430 + 0x100 * p, 4, 0xA1D00});
      w.push_back({true, 0x40C + 0x100 * p, 4, 1});
      w.push_back({true, 0x474 + 0x100 * p, 4, v ? variant[p] : normal[p]});
    }
    w.push_back({true, 0x51, 1, 0x1F});
    w.push_back({true, 0x51, 1, 0x1E});
    return w;
  };
  std::vector<RegisterAccess> parallel = {{true, 0x68, 1, 2}, {true, 0x68, 1, 0}, {true, 0x44, 4, 0xA000}};
  // The parallel chip gets one byte per channel at a spacing of 0x80: 0x261, 0x2E1, 0x361 and
  // 0x3E1.
  for (ULONG p = 0; p < 4; ++p) parallel.push_back({true, 0x261 + 0x80 * p, 1, 0xC0});
  const Case cases[] = {
      {"SATA", sim::raid::ChipKind::Sata, false, sataPorts(false, 4)},
      {"SATA, the variant (ports 2 and 3 parallel)", sim::raid::ChipKind::Sata, true, sataPorts(true, 2)},
      {"parallel", sim::raid::ChipKind::Parallel, false, parallel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = c.kind;
    s.variant = c.variant;
    ChipRig rig(s);
    // Building the rig already touches the chip, so the trace is emptied to leave just the
    // accesses of the CAM_Init call below.
    rig.chip().clearTrace();
    ASSERT_EQ(rig.cam().CAM_Init(&editFound(rig.e(), 0).AdapterInfo), 1);
    std::vector<RegisterAccess> writes;
    for (const RegisterAccess& a : rig.chip().trace()) {
      // Reads are dropped, so the test fixes the writes and their order but not how often the
      // layer reads a register.
      if (a.write) writes.push_back(a);
    }
    // The sizes must match before the loop, because it uses one index for both vectors; a mismatch
    // ends the test here instead of reading past the shorter one.
    ASSERT_EQ(writes.size(), c.writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i], c.writes[i]) << i << ": at " << writes[i].offset << " " << writes[i].value;
    }
  }
}

}  // namespace
}  // namespace kalvport
