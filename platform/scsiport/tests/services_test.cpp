#include <gtest/gtest.h>

#include "platform/scsiport/port_driver.h"
#include "platform/scsiport/tests/test_miniport.h"
#include "sim/raid/hardware.h"
#include "sim/raid/port_bus.h"

using namespace platform::scsiport;
using sim::raid::Controller;
using sim::raid::ControllerConfig;
using sim::raid::Hardware;

namespace {

struct Fixture {
  explicit Fixture(PortOptions o = {}) : port(bus, o) {
    controller = &hw.addController(ControllerConfig::standard(0));
  }
  void start() { ASSERT_EQ(port.start(TestMiniport::DriverEntry), STATUS_SUCCESS); }
  Hardware hw;
  sim::raid::PortBus bus{hw};
  Controller* controller;
  PortDriver port;
  TestMiniport mp;
};

TEST(PortServices, OneShotTimerOnTheVirtualClock) {
  Fixture f;
  std::vector<std::uint64_t> fired;
  f.mp.initialize = [&](TestExtension* ext) {
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG(18000));
    return TRUE;
  };
  f.mp.timer = [&](TestExtension* ext) {
    fired.push_back(f.port.nowUs());
    // A long stall inside the routine moves time but never re-enters it.
    ScsiPortStallExecution(3'000'000);
    if (fired.size() < 3) ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG(2'000'000));
  };
  f.start();
  f.port.advance(20'000'000);
  EXPECT_EQ(fired, (std::vector<std::uint64_t>{18000, 5'018'000, 10'018'000}));
  EXPECT_FALSE(f.port.timerArmed(0));
  // A new call replaces the pending one; 0 cancels.
  ScsiPortNotification(RequestTimerCall, f.port.extension(0), &TestMiniport::Timer, ULONG(1000));
  ScsiPortNotification(RequestTimerCall, f.port.extension(0), &TestMiniport::Timer, ULONG(5000));
  EXPECT_EQ(f.port.timerDueUs(0), f.port.nowUs() + 5000);
  ScsiPortNotification(RequestTimerCall, f.port.extension(0), &TestMiniport::Timer, ULONG(0));
  f.port.advance(10'000);
  EXPECT_EQ(fired.size(), 3u);
}

TEST(PortServices, TickCountAndSystemTimeFollowTheClock) {
  Fixture f;
  f.start();
  EXPECT_EQ(KeTickCount.LowPart, 0u);
  f.port.advance(54'999);
  EXPECT_EQ(KeTickCount.LowPart, 0u);
  f.port.advance(1);
  EXPECT_EQ(KeTickCount.LowPart, 1u);
  ScsiPortStallExecution(110'000);
  EXPECT_EQ(KeTickCount.LowPart, 3u);
  EXPECT_EQ(KeTickCount.High1Time, KeTickCount.High2Time);
  LARGE_INTEGER a, b;
  KeQuerySystemTime(&a);
  ScsiPortStallExecution(100);
  KeQuerySystemTime(&b);
  EXPECT_EQ(b.QuadPart - a.QuadPart, 1000);
  EXPECT_GT(a.QuadPart, 12754108800LL * 10'000'000LL);
}

TEST(PortServices, InterruptsRunWhileTheLineIsUpAndAStormIsAnError) {
  Fixture f;
  PUCHAR window = nullptr;
  f.mp.findAdapter = [&](TestExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    *again = FALSE;
    if (f.mp.found++) return SP_RETURN_NOT_FOUND;
    auto base = ScsiPortGetDeviceBase(ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0xFEBFF000), 4096, FALSE);
    ULONG linear = VMM_MapPhysToLinear(ULONG(reinterpret_cast<std::uintptr_t>(base)), 4096, 0);
    window = reinterpret_cast<PUCHAR>(std::uintptr_t(linear));
    config->BusInterruptLevel = 11;
    return SP_RETURN_FOUND;
  };
  bool clearOnClaim = true;
  f.mp.interrupt = [&](TestExtension*) {
    ULONG status = ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(window + Controller::kInterruptStatus));
    if (!clearOnClaim) f.controller->finishSequence(1);
    return BOOLEAN(status != 0);
  };
  f.start();
  f.port.pump();
  EXPECT_EQ(f.port.claimedInterrupts(0), 0u);
  f.controller->finishSequence(2);
  f.port.pump();
  EXPECT_EQ(f.port.claimedInterrupts(0), 1u);
  EXPECT_FALSE(f.controller->interruptAsserted());
  clearOnClaim = false;
  f.controller->finishSequence(2);
  EXPECT_THROW(f.port.pump(), PortError);
}

TEST(PortServices, AnUnclaimedLevelInterruptIsCountedNotLooped) {
  Fixture f;
  f.mp.findAdapter = [&](TestExtension*, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    *again = FALSE;
    config->BusInterruptLevel = 11;
    return f.mp.found++ ? SP_RETURN_NOT_FOUND : SP_RETURN_FOUND;
  };
  f.start();
  f.controller->finishSequence(4);
  f.port.pump();
  f.port.pump();
  EXPECT_EQ(f.port.claimedInterrupts(0), 0u);
  EXPECT_EQ(f.port.unclaimedInterrupts(0), 2u);
}

TEST(PortServices, BusDataAndConfigurationPorts) {
  Fixture f;
  f.hw.pci().addBus(2);
  struct Case {
    ULONG bus, slot;
    ULONG expected;
  };
  std::vector<ULONG> got;
  UCHAR buffer[256];
  f.mp.findAdapter = [&](TestExtension* ext, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN again) {
    *again = FALSE;
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 0, pciSlotNumber(9, 0), buffer, 256));
    EXPECT_EQ(buffer[0] | buffer[1] << 8, sim::raid::kFamilyVendorId);
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 0, pciSlotNumber(3, 0), buffer, 256));
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 2, 0, buffer, 256));
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 1, 0, buffer, 256));
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 0, pciSlotNumber(9, 1), buffer, 256));
    ScsiPortWritePortUlong(reinterpret_cast<PULONG>(std::uintptr_t(0xCF8)), 0x80000000u | 9 << 11);
    got.push_back(ScsiPortReadPortUlong(reinterpret_cast<PULONG>(std::uintptr_t(0xCFC))));
    return SP_RETURN_NOT_FOUND;
  };
  f.port.start(TestMiniport::DriverEntry);
  EXPECT_EQ(got, (std::vector<ULONG>{256, 2, 2, 0, 2,
                                     ULONG(sim::raid::kFamilyDeviceIds[4]) << 16 | sim::raid::kFamilyVendorId}));
}

TEST(PortServices, DeviceBasesMappingsAndRegisterRouting) {
  struct Case {
    const char* name;
    PortOptions options;
    bool baseOk;
    bool mapOk;
  };
  PortOptions failBase, failMap;
  failBase.failMemoryDeviceBase = true;
  failMap.failMapPhysToLinear = true;
  const Case cases[] = {{"normal", {}, true, true}, {"base fails", failBase, false, true}, {"map fails", failMap, true, false}};
  for (const Case& c : cases) {
    Fixture f(c.options);
    PVOID ioBase = nullptr, memBase = nullptr;
    ULONG linear = 0, badLinear = 0;
    f.mp.findAdapter = [&](TestExtension* ext, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN again) {
      *again = FALSE;
      ioBase = ScsiPortGetDeviceBase(ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0xD000), 64, TRUE);
      memBase = ScsiPortGetDeviceBase(ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0xFEBFF000), 4096, FALSE);
      linear = VMM_MapPhysToLinear(0xFEBFF000, 4096, 0);
      badLinear = VMM_MapPhysToLinear(0x12345000, 4096, 0);
      return SP_RETURN_NOT_FOUND;
    };
    f.port.start(TestMiniport::DriverEntry);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ioBase), 0xD000u) << c.name;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memBase), c.baseOk ? 0xFEBFF000u : 0u) << c.name;
    EXPECT_EQ(badLinear, 0xFFFFFFFFu) << c.name;
    ASSERT_EQ(f.port.deviceBaseCalls().size(), 2u);
    EXPECT_TRUE(f.port.deviceBaseCalls()[0].inIoSpace);
    EXPECT_FALSE(f.port.deviceBaseCalls()[1].inIoSpace);
    if (!c.mapOk) {
      EXPECT_EQ(linear, 0xFFFFFFFFu);
      continue;
    }
    auto* reg = reinterpret_cast<PUCHAR>(std::uintptr_t(linear));
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(reg + Controller::kChipControl), 0x2000);
    EXPECT_EQ(f.controller->peek(Controller::kChipControl, 4), 0xA000u);
    EXPECT_EQ(ScsiPortReadRegisterUchar(reg + Controller::kConfigValue), 3);
    // Address 0x48 is no window: the access fails loudly instead of touching memory.
    EXPECT_THROW(ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(std::uintptr_t(0x48)), 1), PortError);
    EXPECT_THROW(ScsiPortReadRegisterUchar(reg + 4096), PortError);
  }
}

TEST(PortServices, DeferredCallsEventsAndHandlesAreTheLayersOwn) {
  Fixture f;
  f.start();
  std::vector<PVOID> seen;
  static std::vector<PVOID>* sink;
  sink = &seen;
  PKDPC dpc = f.port.createDpc([](PKDPC, PVOID ctx, PVOID a1, PVOID) { sink->push_back(a1), (void)ctx; }, nullptr);
  ULONG id = 7;
  f.mp.timer = [&](TestExtension*) {
    EXPECT_TRUE(KeInsertQueueDpc(dpc, &id, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(dpc, &id, nullptr));  // queued already
    EXPECT_TRUE(seen.empty());                          // not before the routine returns
    KDPC* forged = reinterpret_cast<KDPC*>(&id);
    EXPECT_FALSE(KeInsertQueueDpc(forged, &id, nullptr));
  };
  ScsiPortNotification(RequestTimerCall, f.port.extension(0), &TestMiniport::Timer, ULONG(100));
  f.port.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], &id);
  EXPECT_EQ(f.port.dpcRuns(dpc), 1u);
  ASSERT_EQ(f.port.refusedObjects().size(), 1u);

  HANDLE h = f.port.createEvent();
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(object, f.port.eventObject(h));
  EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x1234), 0, nullptr, KernelMode, &object, nullptr),
            STATUS_INVALID_HANDLE);
  KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
  EXPECT_TRUE(f.port.eventSignalled(h));
  KeClearEvent(static_cast<PKEVENT>(object));
  EXPECT_FALSE(f.port.eventSignalled(h));
  KeSetEvent(reinterpret_cast<PKEVENT>(&id), 0, FALSE);
  EXPECT_EQ(f.port.refusedObjects().size(), 2u);
}

TEST(PortServices, AMiniportWaitingInsideAnEntryPointCanPollItsInterrupt) {
  Fixture f;
  int interrupts = 0;
  f.mp.interrupt = [&](TestExtension*) {
    ++interrupts;
    // Acknowledge as the chip wants: reading the status clears it.
    f.controller->mmioRead(Controller::kInterruptStatus, 4);
    return TRUE;
  };
  f.mp.findAdapter = [&](TestExtension*, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    *again = FALSE;
    config->BusInterruptLevel = 11;
    config->MaximumNumberOfTargets = 4;
    return f.mp.found++ ? SP_RETURN_NOT_FOUND : SP_RETURN_FOUND;
  };
  f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    f.hw.clock().scheduleIn(500, [&] { f.controller->finishSequence(1); });
    EXPECT_FALSE(ScsiPortPollForCompletion(ext));
    for (int i = 0; i < 10 && !interrupts; ++i) {
      ScsiPortStallExecution(100);
      ScsiPortPollForCompletion(ext);
    }
    completeNow(ext, srb, SRB_STATUS_SUCCESS);
    return TRUE;
  };
  f.start();
  auto r = RequestBlock::scsi(0, 0, {0x00});
  f.port.submit(0, *r);
  EXPECT_TRUE(f.port.runUntilComplete());
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(f.port.claimedInterrupts(0), 1u);
}

TEST(PortServices, ContiguousMemoryTranslatesAndCanFail) {
  PHYSICAL_ADDRESS highest{};
  highest.u.LowPart = 0xFFFFFFFF;
  {
    Fixture f;
    f.start();
    PVOID p = MmAllocateContiguousMemory(4096, highest);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MmGetPhysicalAddress(p).u.LowPart % 4096, 0u);
    int local = 0;
    EXPECT_THROW(MmGetPhysicalAddress(&local), PortError);
  }
  PortOptions o;
  o.failContiguousMemory = true;
  Fixture f(o);
  f.start();
  EXPECT_EQ(MmAllocateContiguousMemory(4096, highest), nullptr);
  EXPECT_EQ(f.port.contiguousAllocations(), 1u);
}

TEST(PortServices, OnlyOnePortDriverRunsAtATime) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port(bus);
  EXPECT_THROW(PortDriver second(bus), PortError);
  EXPECT_EQ(PortDriver::current(), &port);
}

}  // namespace
