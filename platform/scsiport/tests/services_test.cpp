/*
 * Checks the services a miniport calls on the port driver: timers, clock, interrupts, bus data,
 * register access, deferred calls, kernel objects, contiguous memory and copies of a sender's
 * memory. Hooks on the test miniport make the calls from inside entry points, and the tests then
 * read the port's counters and records. Misuse shows in two ways: some calls throw PortError,
 * while others return a failure or do nothing and leave an entry in a list of refusals. Time is
 * virtual and moves through advance() and stalls. Only one PortDriver may exist at a time, so a
 * fixture must be gone before the next is built.
 */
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

// The controller is added in the constructor, so it is on the bus before start() lets the miniport
// look for adapters. The pointer refers to the controller inside hw and lets tests raise
// interrupts and read registers directly.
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
    // Armed during initialization at time 0, so the first call is due at 18000.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG(18000));
    return TRUE;
  };
  f.mp.timer = [&](TestExtension* ext) {
    fired.push_back(f.port.nowUs());
    // A long stall inside the routine moves time but never re-enters it.
    ScsiPortStallExecution(3'000'000);
    // The delay counts from the time after the stall. The first call begins at 18000 and stalls to
    // 3018000, so the next is due at 5018000; that one stalls to 8018000, which gives 10018000.
    // The third call does not arm the timer again.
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
  // This goes past both the replaced 1000 and the cancelled 5000, so a count still at 3 shows that
  // neither fired.
  f.port.advance(10'000);
  EXPECT_EQ(fired.size(), 3u);
}

TEST(PortServices, TickCountAndSystemTimeFollowTheClock) {
  Fixture f;
  f.start();
  EXPECT_EQ(KeTickCount.LowPart, 0u);
  // One tick is 55000 microseconds, so this stops one short of the first. The stall of 110000
  // below brings the total to 165000, which is 3 ticks.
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
  // System time counts in units of 100 ns, so a stall of 100 microseconds adds 1000.
  EXPECT_EQ(b.QuadPart - a.QuadPart, 1000);
  EXPECT_GT(a.QuadPart, 12754108800LL * 10'000'000LL);
}

TEST(PortServices, InterruptsRunWhileTheLineIsUpAndAStormIsAnError) {
  Fixture f;
  PUCHAR window = nullptr;
  f.mp.findAdapter = [&](TestExtension* ext, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    *again = FALSE;
    // The counter makes the first call find the adapter and any later call report none.
    if (f.mp.found++) return SP_RETURN_NOT_FOUND;
    auto base = ScsiPortGetDeviceBase(ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0xFEBFF000), 4096, FALSE);
    // Register access goes through the linear address that the mapping returns, so the device base
    // is mapped first and the window kept for the interrupt hook.
    ULONG linear = VMM_MapPhysToLinear(ULONG(reinterpret_cast<std::uintptr_t>(base)), 4096, 0);
    window = reinterpret_cast<PUCHAR>(std::uintptr_t(linear));
    config->BusInterruptLevel = 11;
    return SP_RETURN_FOUND;
  };
  bool clearOnClaim = true;
  f.mp.interrupt = [&](TestExtension*) {
    // Reading the status also clears it, which lowers the interrupt line.
    ULONG status = ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(window + Controller::kInterruptStatus));
    // Raises a new interrupt right after the read cleared the old one, so the line never goes down
    // and pump() has to give up with an error.
    if (!clearOnClaim) f.controller->finishSequence(1);
    return BOOLEAN(status != 0);
  };
  f.start();
  f.port.pump();
  // With nothing raised, the hook is not credited with a claim.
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
  // No interrupt hook is set, so the miniport's default answers FALSE and nobody reads the status.
  // The line stays up, and each of the two pumps counts one unclaimed interrupt.
  f.controller->finishSequence(4);
  f.port.pump();
  f.port.pump();
  EXPECT_EQ(f.port.claimedInterrupts(0), 0u);
  EXPECT_EQ(f.port.unclaimedInterrupts(0), 2u);
}

TEST(PortServices, BusDataAndConfigurationPorts) {
  Fixture f;
  // Bus 2 now exists but is empty, while bus 1 does not exist. The two queries below must tell
  // these apart: 2 for an empty slot, 0 for a missing bus.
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
    // The vendor id is stored low byte first at the start of configuration space.
    EXPECT_EQ(buffer[0] | buffer[1] << 8, sim::raid::kFamilyVendorId);
    // An empty slot returns 2 bytes, both 0xFF, which is the vendor id that means no device.
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 0, pciSlotNumber(3, 0), buffer, 256));
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 2, 0, buffer, 256));
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 1, 0, buffer, 256));
    got.push_back(ScsiPortGetBusData(ext, PCIConfiguration, 0, pciSlotNumber(9, 1), buffer, 256));
    // Bit 31 enables the configuration access and the device number starts at bit 11, so slot 9
    // gives 0x80004800. Register 0 holds the device id in its high half and the vendor id in its
    // low half.
    ScsiPortWritePortUlong(reinterpret_cast<PULONG>(std::uintptr_t(0xCF8)), 0x80000000u | 9 << 11);
    got.push_back(ScsiPortReadPortUlong(reinterpret_cast<PULONG>(std::uintptr_t(0xCFC))));
    return SP_RETURN_NOT_FOUND;
  };
  // Calls the port directly because start() of the fixture insists on success, and this hook
  // reports no adapter.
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
  // Each option breaks one step only: a failed memory base leaves the mapping working, and a
  // failed mapping leaves the base valid.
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
      // No controller has a window at this address, so the mapping fails even in the normal case.
      badLinear = VMM_MapPhysToLinear(0x12345000, 4096, 0);
      return SP_RETURN_NOT_FOUND;
    };
    f.port.start(TestMiniport::DriverEntry);
    // The I/O base is expected in every case, since failMemoryDeviceBase affects memory windows
    // only.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ioBase), 0xD000u) << c.name;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memBase), c.baseOk ? 0xFEBFF000u : 0u) << c.name;
    EXPECT_EQ(badLinear, 0xFFFFFFFFu) << c.name;
    ASSERT_EQ(f.port.deviceBaseCalls().size(), 2u);
    EXPECT_TRUE(f.port.deviceBaseCalls()[0].inIoSpace);
    EXPECT_FALSE(f.port.deviceBaseCalls()[1].inIoSpace);
    if (!c.mapOk) {
      EXPECT_EQ(linear, 0xFFFFFFFFu);
      // Without a mapping there is no window for the register checks below.
      continue;
    }
    auto* reg = reinterpret_cast<PUCHAR>(std::uintptr_t(linear));
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(reg + Controller::kChipControl), 0x2000);
    // The register holds the written 0x2000 together with 0x8000, so this value comes from the
    // chip and is no plain echo of the write.
    EXPECT_EQ(f.controller->peek(Controller::kChipControl, 4), 0xA000u);
    EXPECT_EQ(ScsiPortReadRegisterUchar(reg + Controller::kConfigValue), 3);
    // Address 0x48 is no window: the access fails loudly instead of touching memory.
    EXPECT_THROW(ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(std::uintptr_t(0x48)), 1), PortError);
    // The window is 4096 bytes long, so offset 4096 is the first byte outside it.
    EXPECT_THROW(ScsiPortReadRegisterUchar(reg + 4096), PortError);
  }
}

TEST(PortServices, DeferredCallsEventsAndHandlesAreTheLayersOwn) {
  Fixture f;
  f.start();
  std::vector<PVOID> seen;
  // The deferred routine is a plain function pointer, so its lambda cannot capture; it reaches the
  // test's vector through this static pointer.
  static std::vector<PVOID>* sink;
  sink = &seen;
  PKDPC dpc = f.port.createDpc([](PKDPC, PVOID ctx, PVOID a1, PVOID) { sink->push_back(a1), (void)ctx; }, nullptr);
  ULONG id = 7;
  f.mp.timer = [&](TestExtension*) {
    EXPECT_TRUE(KeInsertQueueDpc(dpc, &id, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(dpc, &id, nullptr));  // queued already
    EXPECT_TRUE(seen.empty());                          // not before the routine returns
    // Points at an ordinary number that the port never created as a deferred call. It must be
    // refused and recorded rather than run.
    KDPC* forged = reinterpret_cast<KDPC*>(&id);
    EXPECT_FALSE(KeInsertQueueDpc(forged, &id, nullptr));
  };
  ScsiPortNotification(RequestTimerCall, f.port.extension(0), &TestMiniport::Timer, ULONG(100));
  // Runs the timer due at 100 and then the call it queued.
  f.port.advance(1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], &id);
  EXPECT_EQ(f.port.dpcRuns(dpc), 1u);
  // Only the forged pointer counts as refused; queuing the same call twice just returns FALSE.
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
    // Raises the interrupt later, while the start routine is still waiting, so the first poll
    // finds nothing.
    f.hw.clock().scheduleIn(500, [&] { f.controller->finishSequence(1); });
    EXPECT_FALSE(ScsiPortPollForCompletion(ext));
    // The loop ends as soon as the interrupt hook has run. Ten stalls of 100 bound the wait at
    // twice the scheduled 500, so a lost interrupt fails the test instead of hanging it.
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
  // The poll both serves and counts the claim, and the pumping after it does not serve the same
  // interrupt again.
  EXPECT_EQ(f.port.claimedInterrupts(0), 1u);
}

TEST(PortServices, ContiguousMemoryTranslatesAndCanFail) {
  PHYSICAL_ADDRESS highest{};
  highest.u.LowPart = 0xFFFFFFFF;
  {
    // The inner scope destroys this fixture before the second one is built, as two port drivers
    // may not exist together.
    Fixture f;
    f.start();
    PVOID p = MmAllocateContiguousMemory(4096, highest);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MmGetPhysicalAddress(p).u.LowPart % 4096, 0u);
    int local = 0;
    // A stack address lies outside the simulated memory, so it has no physical address.
    EXPECT_THROW(MmGetPhysicalAddress(&local), PortError);
  }
  PortOptions o;
  o.failContiguousMemory = true;
  Fixture f(o);
  f.start();
  EXPECT_EQ(MmAllocateContiguousMemory(4096, highest), nullptr);
  // A failed allocation is still counted as an attempt.
  EXPECT_EQ(f.port.contiguousAllocations(), 1u);
}

TEST(PortServices, OnlyOnePortDriverRunsAtATime) {
  Hardware hw;
  sim::raid::PortBus bus{hw};
  PortDriver port(bus);
  EXPECT_THROW(PortDriver second(bus), PortError);
  // The refused second driver must not displace the first.
  EXPECT_EQ(PortDriver::current(), &port);
}

}  // namespace

namespace {

// The copies a test miniport makes from a request's start I/O.
struct ClientCopies {
  std::vector<UCHAR> got;
  BOOLEAN read = FALSE, wrote = FALSE;
};

}  // namespace

// A pointer in a control request names the sender's memory: the driver
// reaches it only through the port's copies, which take exactly the bytes of
// one region and refuse everything else without touching it.
TEST(PortServices, ACopyReachesTheSendersMemoryOnlyWithinItsRegions) {
  ClientSpace space;
  const std::vector<UCHAR> name = {'P', 'a', 'i', 'r', 0};
  const ULONG at = space.place(name);
  // The reply region starts as zeros, which the final check relies on for the bytes that no copy
  // writes.
  const ULONG reply = space.reserve(8);
  EXPECT_EQ(at % ClientSpace::kPage, 0u);
  struct Case {
    const char* what;
    ULONG address, length;
    bool fits;
  };
  const Case cases[] = {
      {"the whole region", at, 5, true},
      {"its last byte", at + 4, 1, true},
      {"one byte past its end", at + 1, 5, false},
      {"the gap after it", at + ClientSpace::kPage, 1, false},
      {"below the space", 0x1000, 4, false},
      {"an address that wraps", 0xFFFFFFFFu, 2, false},
      {"nothing at all", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ClientCopies copies;
    f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
      // The fill value shows whether a refused copy wrote anything into the miniport's buffer.
      copies.got.assign(c.length, 0xEE);
      copies.read = ScsiPortCopyFromClient(ext, srb, c.address, copies.got.data(), c.length);
      std::vector<UCHAR> answer(c.length);
      for (ULONG i = 0; i < c.length; ++i) answer[i] = UCHAR(i + 1);
      // Fitting cases write to the reply region so that the name stays intact; the others try the
      // same bad address as the read, which makes two refusals per case.
      copies.wrote = ScsiPortCopyToClient(ext, srb, c.fits ? reply : c.address, answer.data(), c.length);
      completeNow(ext, srb, SRB_STATUS_SUCCESS);
      return TRUE;
    };
    f.start();
    auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL, 28);
    // All cases share one space, so what they write to the reply region adds up across the loop.
    r->client = &space;
    f.port.submit(0, *r);
    ASSERT_TRUE(f.port.runUntilComplete());
    EXPECT_EQ(copies.read, c.fits ? TRUE : FALSE);
    EXPECT_EQ(copies.wrote, c.fits ? TRUE : FALSE);
    if (c.fits) {
      // The expected bytes start at the offset into the name: at + 4 gives offset 4, the closing
      // zero. The empty copy uses address 0, so at is not subtracted there.
      EXPECT_TRUE(std::equal(copies.got.begin(), copies.got.end(), name.begin() + (c.address - (c.length ? at : 0))));
    } else {
      EXPECT_EQ(copies.got, std::vector<UCHAR>(c.length, 0xEE));  // nothing copied
    }
    EXPECT_EQ(f.port.refusedClientCopies().size(), c.fits ? 0u : 2u);
  }
  // Only the region the copy named changed, and the name is as placed.
  std::span<UCHAR> answered = space.bytes(reply, 8);
  // The first case writes 1 to 5 and the second writes 1 over the first byte again. The empty copy
  // changes nothing.
  EXPECT_EQ(std::vector<UCHAR>(answered.begin(), answered.end()), (std::vector<UCHAR>{1, 2, 3, 4, 5, 0, 0, 0}));
  std::span<UCHAR> placed = space.bytes(at, 5);
  EXPECT_EQ(std::vector<UCHAR>(placed.begin(), placed.end()), name);
  EXPECT_THROW(space.bytes(at, ClientSpace::kPage + 1), std::out_of_range);
}

// A request that no program sent (the system's own) has no client memory;
// a copy for a request that is not in flight is the miniport's fault.
TEST(PortServices, ACopyNeedsASenderAndARequestInFlight) {
  Fixture f;
  // Starts as TRUE so that the FALSE checked below must come from the call.
  BOOLEAN read = TRUE;
  UCHAR byte = 0;
  f.mp.startIo = [&](TestExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    read = ScsiPortCopyFromClient(ext, srb, ClientSpace::kFirstAddress, &byte, 1);
    completeNow(ext, srb, SRB_STATUS_SUCCESS);
    return TRUE;
  };
  f.start();
  // The client pointer is left unset, which marks the request as having no sender.
  auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL, 28);
  f.port.submit(0, *r);
  ASSERT_TRUE(f.port.runUntilComplete());
  EXPECT_EQ(read, FALSE);
  ASSERT_EQ(f.port.refusedClientCopies().size(), 1u);
  EXPECT_NE(f.port.refusedClientCopies()[0].find("no program sent"), std::string::npos);
  SCSI_REQUEST_BLOCK stray{};
  // The request above was refused with a record, but a block that is not in flight throws.
  EXPECT_THROW(ScsiPortCopyFromClient(f.port.extension(0), &stray, 0, &byte, 1), PortError);
}

// Objects have types: a handle to an object of another type is refused when
// the caller names the type it wants, a pointer is taken only for an object
// of the port's, and every reference taken can be given back once.
TEST(PortServices, ObjectsAreReferencedByTypeAndGivenBack) {
  Fixture f;
  f.start();
  HANDLE event = f.port.createEvent();
  HANDLE mutex = f.port.createMutex();
  PKDPC dpc = f.port.createDpc([](PKDPC, PVOID, PVOID, PVOID) {}, nullptr);
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(mutex, 0, ExEventObjectType, KernelMode, &object, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ObReferenceObjectByHandle(event, 0, ExEventObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(object, f.port.eventObject(event));
  // Only the successful reference counts; creating the event took none, and the mismatch before
  // left the object pointer null.
  EXPECT_EQ(f.port.references(object), 1u);
  // The mutex is no event: the event routines refuse it.
  PVOID mutexObject = nullptr;
  // With no type named, the handle of any object is accepted, so the type check falls to
  // KeSetEvent below.
  EXPECT_EQ(ObReferenceObjectByHandle(mutex, 0, nullptr, KernelMode, &mutexObject, nullptr), STATUS_SUCCESS);
  KeSetEvent(static_cast<PKEVENT>(mutexObject), 0, FALSE);
  EXPECT_EQ(f.port.refusedObjects().size(), 1u);
  ObDereferenceObject(mutexObject);

  EXPECT_EQ(ObReferenceObjectByPointer(dpc, 0, KeDpcObjectType, KernelMode), STATUS_SUCCESS);
  EXPECT_EQ(f.port.references(dpc), 1u);
  ULONG forged = 0;
  EXPECT_EQ(ObReferenceObjectByPointer(&forged, 0, KeDpcObjectType, KernelMode), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ObReferenceObjectByPointer(object, 0, KeDpcObjectType, KernelMode), STATUS_OBJECT_TYPE_MISMATCH);
  // Both pointer mismatches are recorded, on top of the one from KeSetEvent. The handle mismatch
  // earlier was only returned as a status.
  EXPECT_EQ(f.port.refusedObjects().size(), 3u);
  ObDereferenceObject(dpc);
  ObDereferenceObject(object);
  EXPECT_EQ(f.port.references(dpc), 0u);
  EXPECT_EQ(f.port.references(object), 0u);
  EXPECT_THROW(ObDereferenceObject(object), PortError);  // more given back than taken
  // A pointer that is no object of the port's is recorded and ignored, while giving back too much
  // on a real object throws.
  ObDereferenceObject(&forged);
  EXPECT_EQ(f.port.refusedObjects().size(), 4u);
}
