/*
 * Checks the simulated PCI bus in two ways: through the address and data ports, as a driver would
 * reach it, and by giving a dump of it to lspci. Controllers and a host bridge are added to a
 * Hardware first; each access then writes a location to the address port and moves the data
 * through the data port. The address stays latched between accesses, so each test sets it before
 * it turns to another register.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/process.h"
#include "platform/win/tests/test_dir.h"
#include "sim/raid/hardware.h"

using namespace sim::raid;

namespace {

// Bit 31 enables the access, with the bus from bit 16, the device from bit 11 and the function
// from bit 8. Bus 3, device 7, register 8 gives 0x80033808. The register has to be a multiple of
// 4, as a whole dword is read.
std::uint32_t configRead(Hardware& hw, unsigned bus, unsigned dev, unsigned reg, unsigned fn = 0) {
  hw.ioWrite(kConfigAddressPort, 4, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg);
  return hw.ioRead(kConfigDataPort, 4);
}

TEST(PciBus, MechanismOneReadsPresentAndAbsentFunctions) {
  Hardware hw;
  ControllerConfig c = ControllerConfig::standard(0);
  c.bus = 3;
  c.device = 7;
  hw.addController(c);
  hw.addHostBridge(0x10DE, 0x00E1);
  EXPECT_EQ(configRead(hw, 3, 7, 0), std::uint32_t(kFamilyDeviceIds[4]) << 16 | kFamilyVendorId);
  // The shift drops the revision in the low byte and leaves class 01, subclass 04, interface 00: a
  // RAID controller.
  EXPECT_EQ(configRead(hw, 3, 7, 8) >> 8, 0x010400u);
  EXPECT_EQ(configRead(hw, 3, 7, 0x3C) & 0xFF, 11u);
  EXPECT_EQ(configRead(hw, 0, 0, 0), 0x00E110DEu);
  EXPECT_EQ(configRead(hw, 0, 0, 8) & 0xFFFFFF00u, 0x06000000u);
  // A missing device, a missing function and a missing bus all read as ones.
  EXPECT_EQ(configRead(hw, 3, 8, 0), 0xFFFFFFFFu);
  EXPECT_EQ(configRead(hw, 3, 7, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(configRead(hw, 9, 0, 0), 0xFFFFFFFFu);
  EXPECT_TRUE(hw.pci().busExists(3));
  EXPECT_FALSE(hw.pci().busExists(2));
  // The address latch reads back; without the enable bit nothing answers.
  hw.ioWrite(kConfigAddressPort, 4, 0x00031800);
  EXPECT_EQ(hw.ioRead(kConfigAddressPort, 4), 0x00031800u);
  EXPECT_EQ(hw.ioRead(kConfigDataPort, 4), 0xFFFFFFFFu);
  // Byte reads within the dword.
  hw.ioWrite(kConfigAddressPort, 4, 0x80000000u | 3 << 16 | 7 << 11 | 0x08);
  // The port's offset picks the byte: +3 is bits 31 to 24, the class 0x01, and +2 is the subclass
  // 0x04.
  EXPECT_EQ(hw.ioRead(kConfigDataPort + 3, 1), 0x01u);
  EXPECT_EQ(hw.ioRead(kConfigDataPort + 2, 1), 0x04u);
  // Reads of absent functions do not count here, since the ports themselves were decoded; port
  // 0x80 below is the first that nothing takes.
  EXPECT_EQ(hw.undecodedPortAccesses(), 0u);
  EXPECT_EQ(hw.ioRead(0x80, 1), 0xFFu);
  EXPECT_EQ(hw.undecodedPortAccesses(), 1u);
}

TEST(PciBus, WritesLeaveTheIdentityAlone) {
  Hardware hw;
  hw.addController(ControllerConfig::standard(0));
  // Device 9 on bus 0 is where standard(0) puts its controller.
  hw.ioWrite(kConfigAddressPort, 4, 0x80000000u | 9 << 11);
  hw.ioWrite(kConfigDataPort, 4, 0x12345678);
  EXPECT_EQ(configRead(hw, 0, 9, 0) & 0xFFFF, kFamilyVendorId);
  hw.ioWrite(kConfigAddressPort, 4, 0x80000000u | 9 << 11 | 0x3C);
  // A one-byte write to the interrupt line, which unlike the IDs is writable.
  hw.ioWrite(kConfigDataPort, 1, 5);
  EXPECT_EQ(configRead(hw, 0, 9, 0x3C) & 0xFF, 5u);
}

// The numbers are the first ones past each field: devices end at 31, functions at 7 and buses at
// 255.
TEST(PciBus, RefusesTakenAndImpossibleLocations) {
  PciBus bus;
  PciConfigSpace s;
  bus.addFunction({0, 1, 0}, s);
  EXPECT_THROW(bus.addFunction({0, 1, 0}, s), std::invalid_argument);
  EXPECT_THROW(bus.addFunction({0, 32, 0}, s), std::invalid_argument);
  EXPECT_THROW(bus.addFunction({0, 1, 8}, s), std::invalid_argument);
  EXPECT_THROW(bus.addBus(256), std::invalid_argument);
}

// An outside decoder reads the simulated configuration spaces: lspci works
// from a dump file and never touches this computer's bus.
TEST(PciBus, LspciDecodesTheSimulatedBus) {
  Hardware hw;
  hw.addController(ControllerConfig::standard(0));
  hw.addController(ControllerConfig::standard(1));
  TestDir dir;
  { std::ofstream(dir.path() / "pci.txt") << hw.pci().hexDump(); }
  platform::win::DWORD error = 0;
  // lspci reads the dump because of -F. The dump's stream was closed by its braces, so the file is
  // complete by now.
  auto p = platform::win::startProcess("/usr/bin/lspci", {"-F", (dir.path() / "pci.txt").string(), "-vnn"}, dir.path(),
                                       &error, dir.path() / "out.txt");
  // Without lspci the test fails; it is not skipped.
  ASSERT_TRUE(p) << "lspci (pciutils) is needed: " << error;
  ASSERT_EQ(p->wait(std::chrono::seconds(60)), 0);
  std::ifstream in(dir.path() / "out.txt");
  std::string out((std::istreambuf_iterator<char>(in)), {});
  // lspci prints locations in hex, so the second controller's device 10 appears as 0a.
  EXPECT_NE(out.find("00:09.0 RAID bus controller [0104]: Device [1fa7:7314] (rev 01)"), std::string::npos) << out;
  EXPECT_NE(out.find("00:0a.0 RAID bus controller [0104]: Device [1fa7:7314]"), std::string::npos) << out;
  EXPECT_NE(out.find("IRQ 11"), std::string::npos) << out;
  EXPECT_NE(out.find("IRQ 10"), std::string::npos) << out;
  EXPECT_NE(out.find("Memory at febff000 (32-bit, non-prefetchable)"), std::string::npos) << out;
  EXPECT_NE(out.find("I/O ports at d000"), std::string::npos) << out;
  EXPECT_NE(out.find("I/O ports at d1c0"), std::string::npos) << out;
}

}  // namespace
