#include <gtest/gtest.h>

#include "platform/win/machine_config.h"
#include "sim/raid/hardware.h"

using platform::win::ConfigError;
using platform::win::MachineConfig;
using sim::raid::Hardware;

namespace {

std::unique_ptr<Hardware> build(const std::string& ini) {
  return Hardware::fromConfig(MachineConfig::parse(ini, "machine.ini"), "/m");
}

TEST(HardwareConfig, ADescriptionBuildsControllersDisksAndBuses) {
  auto hw = build(
      "[pci]\nbuses = 1, 3\n"
      "[pci.bridge]\nvendor_id = 0x10DE\ndevice_id = 0x00E1\n"
      "[raid.0]\nchip = 0x16\nbyte0c = 0x90\nirq = 5\n"
      "[raid.0.disk.0]\nport = 2\nsectors = 1000\nmodel = Test Disk\n"
      "[raid.0.disk.1]\nport = 2\ndevice = 1\n"
      "[raid.1]\nbus = 3\nslot = 4\nvendor_id = 0x1234\ndevice_id = 0x5678\nclass = 0x0180\n");
  auto cs = hw->controllers();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->config().deviceId, sim::raid::kFamilyDeviceIds[6]);
  EXPECT_EQ(cs[0]->config().byte0C, 0x90);
  EXPECT_EQ(cs[0]->config().irq, 5);
  ASSERT_EQ(cs[0]->config().disks.size(), 2u);
  EXPECT_EQ(cs[0]->config().disks[0].port, 2u);
  EXPECT_EQ(cs[0]->config().disks[0].sectors, 1000u);
  EXPECT_EQ(cs[0]->config().disks[0].model, "Test Disk");
  EXPECT_EQ(cs[0]->config().disks[1].device, 1u);
  EXPECT_EQ(cs[0]->config().disks[1].image, std::filesystem::path("/m/state/raid0-port2-dev1.img"));
  EXPECT_EQ(cs[1]->config().bus, 3u);
  EXPECT_EQ(cs[1]->config().subClass, 0x80);
  EXPECT_NE(cs[0]->config().windowBase(), cs[1]->config().windowBase());
  EXPECT_TRUE(hw->pci().busExists(1));
  EXPECT_FALSE(hw->pci().busExists(2));
  EXPECT_EQ(hw->pci().function({0, 0, 0})->vendorId(), 0x10DE);
}

TEST(HardwareConfig, BadDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* ini;
    const char* says;
  };
  const Case cases[] = {
      {"[raid.0]\nsolt = 3\n", "machine.ini:2: [raid.0] solt: is not a setting"},
      {"[raid.0]\nslot = 32\n", "machine.ini:2: [raid.0] slot: 32 is outside 0..31"},
      {"[raid.0]\nchip = 0x18\n", "[raid.0] chip: 24 is outside 16..23"},
      {"[raid.0]\nchip = 0x10\ndevice_id = 5\n", "name the device twice"},
      {"[raid.0]\nbar3 = 0xD001\n", "must be a memory BAR"},
      {"[raid.x]\n", "[raid.x] is not a controller section"},
      {"[raid.0.disc.0]\n", "is not a disk section"},
      {"[raid.1.disk.0]\n", "[raid.1.disk.0] names a controller that has no [raid.1] section"},
      {"[raid.0]\n[raid.0.disk.0]\nport=1\n[raid.0.disk.1]\nport=1\n", "puts a second disk at port 1 device 0"},
      {"[raid.0]\n[raid.0.disk.0]\nport=4\n", "port: 4 is outside 0..3"},
      {"[raid.0]\n[raid.0.disk.0]\nimage = ../../etc/x\n", "must stay inside the machine's state folder"},
      {"[raid.0]\n[raid.0.disk.0]\nimage = /etc/x\n", "must be a file name inside"},
      {"[raid.0]\n[raid.0.disk.0]\nsectors = 0\n", "sectors: 0 is outside"},
      {"[raid.0]\n[raid.0.disk.0]\nserial = 123456789012345678901\n", "longer than 20"},
      {"[raid.0]\nbar3 = 0xFEB00000\n[raid.1]\nbar3 = 0xFEB00000\n", "its register window is that of raid.0"},
      {"[raid.0]\n[raid.1]\nslot = 9\n", "PCI location 00:09.0 is taken twice"},
      {"[pci]\nbuses = 1, x\n", "'x' is not a bus number"},
      {"[pci.bridge]\ndevice_id = 1\n", "vendor_id: is missing"},
  };
  for (const Case& c : cases) {
    try {
      build(c.ini);
      ADD_FAILURE() << "accepted: " << c.ini;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
