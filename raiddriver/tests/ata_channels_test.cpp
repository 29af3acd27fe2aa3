// Channels and devices on the simulated chip: probing (empty, one and two
// devices, parallel and SATA), IDENTIFY parsing and the mode rules,
// configuration and its failure, SATA channels without a device, resets,
// and plug and unplug events.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/testing/chip_rig.h"
#include "sim/raid/identify_data.h"

namespace kalvport {
namespace {

using sim::raid::ChipKind;
using sim::raid::IdentifyWords;
using testing::ChipRig;
using testing::ChipSetup;
using testing::held;
using testing::simDisk;

struct DriveEvent {
  UCHAR channel, device, event;
  bool operator==(const DriveEvent&) const = default;
};


TEST(AtaChannels, ProbingFindsTheDevicesOfEachChannelKind) {
  struct Case {
    const char* what;
    ChipKind kind;
    std::vector<sim::raid::DiskConfig> disks;
    std::vector<unsigned> present;  // device records (channel x 2 + device)
  };
  const Case cases[] = {
      {"SATA, no disk", ChipKind::Sata, {}, {}},
      {"SATA, disks on ports 0 and 2", ChipKind::Sata, {simDisk(0), simDisk(2)}, {0, 4}},
      {"parallel, one device", ChipKind::Parallel, {simDisk(1, 0)}, {2}},
      {"parallel, two devices", ChipKind::Parallel, {simDisk(1, 0), simDisk(1, 1), simDisk(3, 1)}, {2, 3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = c.kind;
    s.disks = c.disks;
    ChipRig rig(s);
    for (unsigned i = 0; i < 8; ++i) {
      bool want = std::find(c.present.begin(), c.present.end(), i) != c.present.end();
      DEV_INFO d{};
      d.Channel = UCHAR(i / 2);
      d.Device = UCHAR(i % 2);
      EXPECT_EQ(rig.cam().CAM_EnumATADevice(&d), want ? 1 : 0) << i;
      EXPECT_EQ(bool(rig.e().adapterLayer.DeviceInfo[i].Flags & DEV_PRESENT), want) << i;
      if (!want) continue;
      EXPECT_EQ(d.Flags & (DEV_PRESENT | DEV_ATA | DEV_ATAPI), DEV_PRESENT | DEV_ATA);
      EXPECT_EQ(std::string(d.Serial), "RIG" + std::to_string(i / 2) + std::to_string(i % 2) + std::string(15, ' '));
      EXPECT_EQ(std::string(d.Model).substr(0, 10), "Rig Disk " + std::to_string(i / 2));
      EXPECT_STREQ(d.Firmware, "R1      ");
      EXPECT_EQ(d.CapacityLow, 1'000'000u);
      EXPECT_TRUE(rig.e().adapters[0].found.g_AdapterExtension.present(i));
    }
    EXPECT_EQ(rig.e().adapterLayer.Device_Exist, c.present.empty() ? 0 : 1);
  }
}

// IDENTIFY words of a disk with edits, without the integrity signature.
IdentifyWords words(std::function<void(IdentifyWords&)> edit) {
  sim::raid::IdentifySettings s;
  s.sectors = 1'000'000;
  s.model = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  s.serial = "S/N 0123456789ABCDEFGH";
  s.firmware = "FW-1.2.3";
  IdentifyWords w = sim::raid::buildIdentify(s);
  w[255] = 0;
  edit(w);
  return w;
}

TEST(AtaChannels, IdentifyDataBecomesTheDeviceRecord) {
  struct Case {
    const char* what;
    std::function<void(IdentifyWords&)> edit;
    bool parallel40;  // on a parallel channel with a 40-wire cable, else SATA
    std::function<void(const DEV_INFO&)> check;
  };
  const Case cases[] = {
      {"48-bit capacity", [](IdentifyWords& w) { w[100] = 0x6789; w[101] = 0x2345; w[102] = 1; w[103] = 0; }, false,
       [](const DEV_INFO& d) {
         EXPECT_TRUE(d.Flags & DEV_LBA48);
         EXPECT_EQ(d.CapacityLow, 0x23456789u);
         EXPECT_EQ(d.CapacityHigh, 1u);
       }},
      {"28-bit capacity", [](IdentifyWords& w) { w[83] &= ~0x0400; w[60] = 0x4240; w[61] = 0x000F; }, false,
       [](const DEV_INFO& d) {
         EXPECT_FALSE(d.Flags & DEV_LBA48);
         EXPECT_EQ(d.CapacityLow, 1'000'000u);
         EXPECT_EQ(d.CapacityHigh, 0u);
       }},
      {"ATA-5", [](IdentifyWords& w) { w[80] = 0x0020; }, false, [](const DEV_INFO& d) { EXPECT_TRUE(d.Flags & DEV_ATA5); }},
      {"before ATA-5", [](IdentifyWords& w) { w[80] = 0x001E; }, false,
       [](const DEV_INFO& d) { EXPECT_FALSE(d.Flags & DEV_ATA5); }},
      {"no version word", [](IdentifyWords& w) { w[80] = 0xFFFF; }, false,
       [](const DEV_INFO& d) { EXPECT_FALSE(d.Flags & DEV_ATA5); }},
      {"PIO 4", [](IdentifyWords& w) { w[64] = 0x0003; }, false, [](const DEV_INFO& d) { EXPECT_EQ(d.PioMode, 4); }},
      {"PIO 3", [](IdentifyWords& w) { w[64] = 0x0001; }, false, [](const DEV_INFO& d) { EXPECT_EQ(d.PioMode, 3); }},
      {"PIO 2 without word 64", [](IdentifyWords& w) { w[64] = 0; }, false,
       [](const DEV_INFO& d) { EXPECT_EQ(d.PioMode, 2); }},
      {"PIO 2 when words 64-70 are not valid", [](IdentifyWords& w) { w[53] = 0x0004; }, false,
       [](const DEV_INFO& d) {
         EXPECT_EQ(d.PioMode, 2);
         EXPECT_EQ(d.MwdmaMode, 0xFF);
       }},
      {"multiword DMA counts consecutive modes", [](IdentifyWords& w) { w[63] = 0x0005; w[88] = 0; }, false,
       [](const DEV_INFO& d) {
         EXPECT_EQ(d.MwdmaMode, 0);
         EXPECT_EQ(d.UdmaMode, 0xFF);
       }},
      {"Ultra DMA 6 on SATA", [](IdentifyWords& w) { w[88] = 0x007F; }, false,
       [](const DEV_INFO& d) { EXPECT_EQ(d.UdmaMode, 6); }},
      {"Ultra DMA cut to 2 by a 40-wire cable", [](IdentifyWords& w) { w[88] = 0x003F; }, true,
       [](const DEV_INFO& d) { EXPECT_EQ(d.UdmaMode, 2); }},
      {"SMART and write cache", [](IdentifyWords& w) { w[82] = 0x0021; w[85] = 0x0020; }, false,
       [](const DEV_INFO& d) { EXPECT_EQ(d.Features, 0x33); }},  // SMART enabled by the configuration
      {"neither", [](IdentifyWords& w) { w[82] = 0; w[85] = 0; }, false, [](const DEV_INFO& d) { EXPECT_EQ(d.Features, 0); }},
      {"texts are byte-swapped and cut", [](IdentifyWords&) {}, false,
       [](const DEV_INFO& d) {
         EXPECT_STREQ(d.Model, "ABCDEFGHIJKLMNOPQRSTU");
         EXPECT_STREQ(d.Serial, "S/N 0123456789ABCDEF");
         EXPECT_STREQ(d.Firmware, "FW-1.2.3");
         EXPECT_EQ(d.Cylinders, 992);
         EXPECT_EQ(d.Heads, 16);
         EXPECT_EQ(d.SectorsPerTrack, 63);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    if (c.parallel40) {
      s.kind = ChipKind::Parallel;
      s.cable40[0] = true;
    }
    s.disks = {simDisk(0)};
    IdentifyWords w = words(c.edit);
    s.tweak = [w](sim::raid::Controller& chip) { chip.disk(0)->faults.identify = w; };
    ChipRig rig(s);
    const DEV_INFO& d = rig.cam().inspection().gDrvConfig[0];
    ASSERT_TRUE(d.Flags & DEV_PRESENT);
    c.check(d);
  }
}

TEST(AtaChannels, TwoParallelDevicesShareTheLowerDmaModeAndDevice0KeepsItsOwnUntilReconfigured) {
  ChipSetup s;
  s.kind = ChipKind::Parallel;
  s.disks = {simDisk(0, 0), simDisk(0, 1)};
  s.tweak = [](sim::raid::Controller& chip) {
    chip.disk(0, 0)->faults.identify = words([](IdentifyWords& w) { w[88] = 0x003F; });
    chip.disk(0, 1)->faults.identify = words([](IdentifyWords& w) { w[88] = 0x0007; });
  };
  ChipRig rig(s);
  EXPECT_EQ(rig.cam().inspection().gDrvConfig[0].UdmaMode, 2);
  EXPECT_EQ(rig.cam().inspection().gDrvConfig[1].UdmaMode, 2);
  auto modesSet = [](sim::raid::AtaDevice& d) {
    std::vector<unsigned> counts;
    for (const auto& c : d.commands()) {
      if (c.code == 0xEF && c.features == 0x03 && (c.count & 0xF8) == 0x40) counts.push_back(c.count & 7);
    }
    return counts;
  };
  EXPECT_EQ(modesSet(rig.disk(0, 0)), std::vector<unsigned>{5});
  EXPECT_EQ(modesSet(rig.disk(0, 1)), std::vector<unsigned>{2});
  EXPECT_EQ(rig.disk(0, 0).udmaMode(), 5);
  EXPECT_EQ(rig.cam().CAM_ResetATAChannel(0), 1);
  EXPECT_EQ(rig.disk(0, 0).udmaMode(), 2);
}

TEST(AtaChannels, DevicesThatAnswerBadlyAreNotPresent) {
  struct Case {
    const char* what;
    std::function<void(sim::raid::AtaDevice&)> fault;
    ChipKind kind = ChipKind::Sata;
  };
  const Case cases[] = {
      {"IDENTIFY data failing its integrity signature",
       [](sim::raid::AtaDevice& d) {
         IdentifyWords w;
         w.fill(0xFFFF);
         w[255] = 0x00A5;
         d.faults.identify = w;
       }},
      {"IDENTIFY data with no capacity", [](sim::raid::AtaDevice& d) { d.faults.identify = words([](IdentifyWords& w) {
         w[60] = w[61] = 0;
         for (int i = 100; i < 104; ++i) w[i] = 0;
       }); }},
      {"SMART ENABLE never finishing", [](sim::raid::AtaDevice& d) { d.faults.hangCommands = {0xB0}; }},
      {"IDENTIFY never finishing", [](sim::raid::AtaDevice& d) { d.faults.hangCommands = {0xEC}; }},
      {"a disk stuck busy", [](sim::raid::AtaDevice& d) {
         d.faults.busyStuck = true;
         d.setReset(true);
         d.setReset(false);
       }},
      {"a parallel disk stuck busy",
       [](sim::raid::AtaDevice& d) {
         d.faults.busyStuck = true;
         d.setReset(true);
         d.setReset(false);
       },
       ChipKind::Parallel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = c.kind;
    s.disks = {simDisk(1)};
    s.tweak = [&](sim::raid::Controller& chip) { c.fault(*chip.disk(1)); };
    ChipRig rig(s);
    EXPECT_EQ(rig.cam().inspection().gDrvConfig[2].Flags, 0);
    EXPECT_EQ(rig.e().adapterLayer.Device_Exist, 0);
  }
}

// A parallel disk whose IDENTIFY fails once is asked again and found; one
// whose IDENTIFY fails twice is not (a parallel channel is probed once).
TEST(AtaChannels, AParallelDiskWhoseIdentifyFailsOnceIsAskedAgain) {
  for (unsigned failures : {1u, 2u}) {
    SCOPED_TRACE(failures);
    ChipSetup s;
    s.kind = ChipKind::Parallel;
    s.disks = {simDisk(1)};
    s.tweak = [failures](sim::raid::Controller& chip) {
      for (unsigned i = 0; i < failures; ++i) chip.disk(1)->faults.abortOnce.insert(0xEC);
    };
    ChipRig rig(s);
    EXPECT_EQ(bool(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT), failures == 1);
    EXPECT_EQ(rig.e().adapterLayer.Device_Exist != 0, failures == 1);
  }
}

// An aborted SET FEATURES or INITIALIZE DEVICE PARAMETERS still counts as
// configured: the wait for the interrupt masks ERR.
TEST(AtaChannels, AnAbortedConfigurationCommandStillConfiguresTheDevice) {
  ChipSetup s;
  s.disks = {simDisk(0)};
  s.tweak = [](sim::raid::Controller& chip) { chip.disk(0)->faults.abortCommands = {0xEF, 0x91}; };
  ChipRig rig(s);
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[0].Flags & DEV_PRESENT);
}

TEST(AtaChannels, ASataPortWithoutADeviceEndsItsInitialisationWithNone) {
  ChipSetup s;
  s.disks = {simDisk(0)};
  ChipRig rig(s);
  EXPECT_EQ(rig.cam().CAM_InitATAChannel(1), 0);  // no link at all
  EXPECT_EQ(rig.cam().inspection().channels[1].ATAModuleReceiveTask, 1);
  // A link with nothing answering (0x7F): a hard reset, after which no link.
  rig.chip().channel(2).setPhantomLink(true);
  rig.chip().clearTrace();
  EXPECT_EQ(rig.cam().CAM_InitATAChannel(2), 0);
  bool resetLineDropped = false;
  for (const auto& a : rig.chip().trace()) resetLineDropped |= a.write && a.offset == 0x49 && !(a.value & 0x40);
  EXPECT_TRUE(resetLineDropped);
  EXPECT_EQ(rig.chip().peek(0x6E, 1) & 0x44, 0);  // unmasked again
  EXPECT_EQ(rig.cam().CAM_InitATAChannel(9), 0xFF);
}

TEST(AtaChannels, PlugAndUnplugEventsReachTheEngine) {
  ChipSetup s;
  s.disks = {simDisk(0), simDisk(1)};
  std::vector<DriveEvent> events;  // the drive changes the adapter layer hands to array management
  ChipRig rig(s);
  held(rig.e()).SetDriveStatus = [&events](UCHAR c, UCHAR d, UCHAR ev) {
    events.push_back({c, d, ev});
    return BOOLEAN(TRUE);
  };
  // An unplug whose reset finds no device is reported (as a plug event's is).
  rig.chip().unplug(1);
  rig.run(100'000);
  EXPECT_EQ(events, (std::vector<DriveEvent>{{1, 0, 2}}));
  EXPECT_EQ(rig.cam().inspection().gDrvConfig[2].Flags, 0);
  EXPECT_FALSE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  // The disk comes back: probed, configured and reported.
  rig.chip().plug(1);
  rig.run(2'000'000);
  EXPECT_EQ(events, (std::vector<DriveEvent>{{1, 0, 2}, {1, 0, 1}}));
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  EXPECT_TRUE(rig.e().adapters[0].found.g_AdapterExtension.present(2));
  EXPECT_EQ(rig.chip().peek(0x6C, 1), 0);
  // While the port's events are masked an unplug waits.
  PUCHAR w = rig.e().adapters[0].found.AdapterInfo.RegisterWindow;
  rig.cam().camWriteRegByte(registerAt(w, 0x6E), 0x11);
  rig.chip().unplug(0);
  rig.run(1'000'000);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(rig.chip().peek(0x6C, 1), 0x10);
  rig.cam().camWriteRegByte(registerAt(w, 0x6E), 0x00);
  rig.run(1'000'000);
  EXPECT_EQ(events.back(), (DriveEvent{0, 0, 2}));
  EXPECT_EQ(rig.chip().peek(0x6C, 1), 0);
}

// A parallel disk put in while the driver runs is busy while it spins up:
// the periodic check leaves a busy position for its next look and finds the
// disk once it answers ready. (Probed while busy, it would fail the probe's
// wait for BSY and be marked unserved, not asked again while it answers.)
TEST(AtaChannels, AParallelDiskPutInBusyIsFoundOnceItIsReady) {
  ChipSetup s;
  s.kind = ChipKind::Parallel;
  s.disks = {simDisk(1, 0)};
  ChipRig rig(s);
  std::vector<DriveEvent> events;
  held(rig.e()).SetDriveStatus = [&events](UCHAR c, UCHAR d, UCHAR ev) {
    events.push_back({c, d, ev});
    return BOOLEAN(TRUE);
  };
  sim::raid::DiskConfig disk = simDisk(1, 1);
  disk.spinUpUs = 20'000'000;
  rig.chip().plug(disk);
  rig.run(15'000'000);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(rig.cam().inspection().gDrvConfig[3].Flags & DEV_PRESENT);
  rig.run(10'000'000);
  EXPECT_EQ(events, (std::vector<DriveEvent>{{1, 1, 1}}));
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[3].Flags & DEV_PRESENT);
}

// On a parallel channel the device selected last must let go of BSY before
// the other is selected (the device register is not written while it is
// set): one that stays busy after the reset line holds the channel, and the
// reset reports both of its devices removed.
TEST(AtaChannels, AParallelDeviceStuckBusyAfterAResetHoldsItsChannel) {
  ChipSetup s;
  s.kind = ChipKind::Parallel;
  s.disks = {simDisk(0), simDisk(1, 0), simDisk(1, 1)};
  ChipRig rig(s);
  ASSERT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  ASSERT_TRUE(rig.cam().inspection().gDrvConfig[3].Flags & DEV_PRESENT);
  std::vector<DriveEvent> events;
  held(rig.e()).SetDriveStatus = [&events](UCHAR ch, UCHAR d, UCHAR ev) {
    events.push_back({ch, d, ev});
    return BOOLEAN(TRUE);
  };
  // Device 1, configured last, is the one selected.
  rig.disk(1, 1).faults.busyStuck = true;
  rig.cam().CAM_ResetATAChannel(1);
  EXPECT_EQ(events, (std::vector<DriveEvent>{{1, 0, 2}, {1, 1, 2}}));
  EXPECT_FALSE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
  EXPECT_FALSE(rig.cam().inspection().gDrvConfig[3].Flags & DEV_PRESENT);
  EXPECT_EQ(rig.cam().inspection().channels[1].ATAModuleReceiveTask, 1);
  EXPECT_TRUE(rig.cam().inspection().gDrvConfig[0].Flags & DEV_PRESENT) << "the other channel untouched";
}

// A SATA channel's reset makes up to five attempts at its device: a hard
// reset after which the link stays down, or a device that answers ready but
// cannot be configured five times over, is reported removed and the channel
// takes tasks again; a device that stays busy is reset twice in each of the
// five attempts and the reset then ends (nothing proves it gone). On a
// parallel channel a device still busy after the reset line is reported
// removed.
TEST(AtaChannels, AResetThatFindsNoUsableDeviceReportsItRemovedOrGivesUpAfterFiveAttempts) {
  struct Case {
    const char* what;
    ChipKind kind;
    std::function<void(ChipRig&)> fault;
    UCHAR found;
    bool reported;
    unsigned resetLineDrops;
  };
  const Case cases[] = {
      {"the link stays down", ChipKind::Sata, [](ChipRig& rig) { rig.chip().channel(1).holdLinkDown(true); }, 0, true,
       1},
      {"SET FEATURES never finishes", ChipKind::Sata, [](ChipRig& rig) { rig.disk(1).faults.hangCommands = {0xEF}; },
       0, true, 5},
      {"BSY never clears", ChipKind::Sata, [](ChipRig& rig) { rig.disk(1).faults.busyStuck = true; }, 1, false, 10},
      {"BSY never clears, parallel", ChipKind::Parallel, [](ChipRig& rig) { rig.disk(1).faults.busyStuck = true; }, 0,
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChipSetup s;
    s.kind = c.kind;
    s.disks = {simDisk(0), simDisk(1)};
    ChipRig rig(s);
    ASSERT_TRUE(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT);
    std::vector<DriveEvent> events;
    held(rig.e()).SetDriveStatus = [&events](UCHAR ch, UCHAR d, UCHAR ev) {
      events.push_back({ch, d, ev});
      return BOOLEAN(TRUE);
    };
    c.fault(rig);
    rig.chip().clearTrace();
    EXPECT_EQ(rig.cam().CAM_ResetATAChannel(1), c.found);
    unsigned drops = 0;
    for (const auto& a : rig.chip().trace()) drops += a.write && a.offset == 0x49 && !(a.value & 0x20);
    EXPECT_EQ(drops, c.resetLineDrops);
    const std::vector<DriveEvent> removal = {{1, 0, 2}};
    EXPECT_EQ(events, c.reported ? removal : std::vector<DriveEvent>());
    EXPECT_EQ(bool(rig.cam().inspection().gDrvConfig[2].Flags & DEV_PRESENT), !c.reported);
    EXPECT_EQ(rig.cam().inspection().channels[1].ATAModuleReceiveTask, 1);
    if (c.kind == ChipKind::Sata) {
      EXPECT_EQ(rig.chip().peek(0x6E, 1) & 0x22, 0) << "the port's plug events unmasked";
    }
    EXPECT_TRUE(rig.cam().inspection().gDrvConfig[0].Flags & DEV_PRESENT) << "the other channel untouched";
  }
}

}  // namespace
}  // namespace kalvport
