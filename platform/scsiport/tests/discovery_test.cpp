/*
 * Starts a port driver on a simulated bus with a scripted miniport and checks which adapters it
 * finds and what it tells the miniport about them. Each test builds the hardware, the bus and the
 * port driver, then sets up the miniport and calls start with its driver entry. Port options go
 * into the constructor, so they must be set before the driver is built. Results are read from the
 * miniport's log and from the calls the port driver recorded.
 */
#include <gtest/gtest.h>

#include "platform/scsiport/port_driver.h"
#include "platform/scsiport/tests/test_miniport.h"
#include "sim/raid/hardware.h"
#include "sim/raid/port_bus.h"

using namespace platform::scsiport;
using sim::raid::ControllerConfig;
using sim::raid::Hardware;

namespace {

TEST(PortDiscovery, LegacyFindsAndInitialisesInPairsWhileAgainHolds) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port(bus);
  TestMiniport mp;
  mp.controllersOnBus = 2;
  EXPECT_EQ(port.start(TestMiniport::DriverEntry), STATUS_SUCCESS);
  // The order matters: the first adapter is initialised before the second is looked for.
  EXPECT_EQ(mp.log, (std::vector<std::string>{"entry", "find", "init 0", "find", "init 1"}));
  ASSERT_EQ(port.adapterCount(), 2u);
  ASSERT_EQ(port.findAdapterCalls().size(), 2u);
  for (const auto& call : port.findAdapterCalls()) {
    // In this mode the miniport must find its own controller, so the configuration it receives
    // names no slot and no interrupt level.
    EXPECT_EQ(call.before.SlotNumber, 0xFFFFFFFFu);
    EXPECT_EQ(call.before.BusInterruptLevel, 0u);
    EXPECT_EQ(call.before.NumberOfAccessRanges, 5u);
    EXPECT_EQ(call.before.AdapterInterfaceType, PCIBus);
  }
  // The first find asks for another call and the second does not, which ends the search at two.
  EXPECT_TRUE(port.findAdapterCalls()[0].again);
  EXPECT_FALSE(port.findAdapterCalls()[1].again);
  EXPECT_NE(port.extension(0), port.extension(1));
}

TEST(PortDiscovery, NoControllerStillAnswersTheInitializeCall) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port(bus);
  TestMiniport mp;
  mp.controllersOnBus = 0;
  // Start reports that no device was found, yet the miniport's initialize call did reach the port
  // driver.
  EXPECT_EQ(port.start(TestMiniport::DriverEntry), STATUS_NO_SUCH_DEVICE);
  EXPECT_TRUE(port.initialized());
  EXPECT_EQ(port.adapterCount(), 0u);
  EXPECT_EQ(port.findAdapterCalls().size(), 1u);
}

TEST(PortDiscovery, PlugAndPlayNamesEachRaidFunctionOnce) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  ControllerConfig a = ControllerConfig::standard(0);
  ControllerConfig b = ControllerConfig::standard(1);
  // Bus, device and interrupt line all differ from those of the first controller, so a mixed-up
  // field would show in the checks below.
  b.bus = 2;
  b.device = 5;
  b.irq = 7;
  ControllerConfig other = ControllerConfig::standard(2);
  other.subClass = 0x01;  // an IDE controller: never offered
  hw.addController(a);
  hw.addController(b);
  hw.addController(other);
  PortOptions o;
  o.discovery = PortOptions::Discovery::PlugAndPlay;
  PortDriver port(bus, o);
  TestMiniport mp;
  // The miniport is set for more controllers than exist, yet the port driver must stop after the
  // two RAID functions.
  mp.controllersOnBus = 5;
  port.start(TestMiniport::DriverEntry);
  ASSERT_EQ(port.findAdapterCalls().size(), 2u);
  EXPECT_EQ(port.findAdapterCalls()[0].before.SlotNumber, pciSlotNumber(9, 0));
  EXPECT_EQ(port.findAdapterCalls()[0].before.BusInterruptLevel, 11u);
  EXPECT_EQ(port.findAdapterCalls()[1].before.SystemIoBusNumber, 2u);
  EXPECT_EQ(port.findAdapterCalls()[1].before.SlotNumber, pciSlotNumber(5, 0));
  EXPECT_EQ(port.findAdapterCalls()[1].before.BusInterruptLevel, 7u);
}

TEST(PortDiscovery, InitializationDataIsChecked) {
  struct Case {
    std::function<void(HW_INITIALIZATION_DATA&)> spoil;
    NTSTATUS expected;
  };
  // Each case spoils one field and expects its own status: the structure's size, a missing start
  // routine, an interface type that finds no device.
  const Case cases[] = {
      {[](HW_INITIALIZATION_DATA& d) { d.HwInitializationDataSize = 76; }, STATUS_REVISION_MISMATCH},
      {[](HW_INITIALIZATION_DATA& d) { d.HwStartIo = nullptr; }, STATUS_INVALID_PARAMETER},
      {[](HW_INITIALIZATION_DATA& d) { d.AdapterInterfaceType = Isa; }, STATUS_NO_SUCH_DEVICE},
  };
  for (const Case& c : cases) {
    // Everything is rebuilt for each case, so no state carries over from the one before.
    Hardware hw;
    sim::raid::PortBus bus{hw};
    PortDriver port(bus);
    TestMiniport mp;
    c.spoil(mp.data);
    EXPECT_EQ(port.start(TestMiniport::DriverEntry), c.expected);
    EXPECT_EQ(port.adapterCount(), 0u);
  }
}

// A miniport that finds nothing and still asks for another call would loop forever; start must
// give up with an exception.
TEST(PortDiscovery, FindAdapterThatAlwaysWantsMoreIsStopped) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port(bus);
  TestMiniport mp;
  mp.findAdapter = [](TestExtension*, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN again) {
    *again = TRUE;
    return SP_RETURN_NOT_FOUND;
  };
  EXPECT_THROW(port.start(TestMiniport::DriverEntry), PortError);
}

TEST(PortDiscovery, UncachedExtensionOnlyDuringFindAdapterAndWithItsKnobs) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortOptions o;
  // Refuses the first call only, so the second, smaller request shows that a refusal does not use
  // up the adapter's one grant.
  o.failUncachedCalls = {1};
  PortDriver port(bus, o);
  TestMiniport mp;
  std::vector<PVOID> got;
  mp.findAdapter = [&](TestExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    *again = FALSE;
    got.push_back(ScsiPortGetUncachedExtension(ext, config, 20000));
    got.push_back(ScsiPortGetUncachedExtension(ext, config, 10000));
    return SP_RETURN_FOUND;
  };
  bool refusedLater = false;
  // Runs after find-adapter has returned, when the same service must throw. The exception is
  // caught here so that start can finish.
  mp.initialize = [&](TestExtension* ext) {
    try {
      ScsiPortGetUncachedExtension(ext, nullptr, 100);
    } catch (const PortError&) {
      refusedLater = true;
    }
    return TRUE;
  };
  port.start(TestMiniport::DriverEntry);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], nullptr);
  ASSERT_NE(got[1], nullptr);
  EXPECT_TRUE(refusedLater);
  ASSERT_EQ(port.uncachedCalls().size(), 2u);
  EXPECT_EQ(port.uncachedCalls()[0].bytes, 20000u);
  EXPECT_EQ(port.uncachedCalls()[1].bytes, 10000u);
  // The block is physically contiguous and translates from any adapter.
  ULONG length = 0;
  auto pa = ScsiPortGetPhysicalAddress(port.extension(0), nullptr, static_cast<char*>(got[1]) + 100, &length);
  EXPECT_EQ(pa.u.LowPart, port.uncachedCalls()[1].physical + 100);
  // The length counts from the translated address to the end of the block, so the 100 bytes
  // skipped are missing from it.
  EXPECT_EQ(length, 10000u - 100);
  EXPECT_EQ(ScsiPortGetVirtualAddress(port.extension(0), pa), static_cast<char*>(got[1]) + 100);
}

}  // namespace
