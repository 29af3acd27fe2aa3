/*
 * Loads the driver on a simulated PCI bus and checks how it finds its controllers, claims their
 * resources and lays out its memory. chipAt() describes a controller and onBus() turns a list of
 * them into harness options; a DriverHarness built from these loads the driver in start(), after
 * which the tests read the calls the port recorded and the state the engine kept. Options
 * therefore have to be complete before the harness is built. The number of controllers the scan
 * counts bears on both later stages: whether the port is told to call find-adapter again, and how
 * large the first buffer is.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/controller/pci_identity.h"
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/testing/driver_harness.h"
#include "sim/raid/controller_config.h"

using namespace kalvport;
using kalvport::testing::DriverHarness;
using kalvport::testing::HarnessOptions;
using platform::scsiport::PortOptions;
using sim::raid::ControllerConfig;
using sim::raid::Hardware;

namespace {

// chip picks the device ID at chip - 0x10, so 0x14 takes entry 4; there is no range check, and
// values outside 0x10 to 0x17 must not be passed. A slot of 0 keeps the standard slot of
// controller n, which the tests see as 9 for n = 0 and 10 for n = 1, so slot 0 itself cannot be
// asked for.
ControllerConfig chipAt(unsigned n, unsigned chip, unsigned bus = 0, unsigned slot = 0) {
  ControllerConfig c = ControllerConfig::standard(n);
  c.deviceId = sim::raid::kFamilyDeviceIds[chip - 0x10];
  c.bus = bus;
  if (slot) c.device = slot;
  // The driver refuses chip 0x16 unless this byte is 0x90; the refusal case below clears it again.
  if (chip == 0x16) c.byte0C = 0x90;
  return c;
}

// A count of 0 keeps the harness from adding controllers of its own, so the bus holds just this
// list. The list is captured by value because the hook runs after this function has returned.
HarnessOptions onBus(std::vector<ControllerConfig> controllers) {
  HarnessOptions o;
  o.controllers = 0;
  o.machine = [controllers](Hardware& hw) {
    for (const auto& c : controllers) hw.addController(c);
  };
  return o;
}

TEST(Discovery, TheFamilyIdentityIsTheSimulatorsAndItsTextsAreItsDigits) {
  EXPECT_EQ(kTessariVendorId, sim::raid::kFamilyVendorId);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(kKalvarixDeviceIds[i], sim::raid::kFamilyDeviceIds[i]);
    char text[5];
    ltohexan(text, kKalvarixDeviceIds[i], 5);
    EXPECT_STREQ(text, kKalvarixDeviceIdTexts[i]);
  }
  char vendor[5];
  ltohexan(vendor, kTessariVendorId, 5);
  EXPECT_STREQ(vendor, Tessari_Vendor_ID);
}

TEST(Discovery, SmallRoutines) {
  char buf[8];
  // The fill shows that ltohexan writes the terminator itself: five bytes are compared, and
  // without it the fifth would still be 'x'.
  std::memset(buf, 'x', sizeof buf);
  ltohexan(buf, 0x1A2B, 5);
  EXPECT_EQ(std::string(buf, 5), std::string("1A2B\0", 5));
  ltohexan(buf, 0x5, 5);
  EXPECT_STREQ(buf, "0005");
  ltohexan(buf, 0x12345, 5);  // only length - 1 digits
  EXPECT_STREQ(buf, "2345");
  struct Case {
    const char *a, *b;
    int n, expected;
  };
  // Case is ignored and the result is -1, 0 or 1. A string that goes on past n counts as the
  // greater one: 7A1F5 against 7A1F with n = 4 gives 1 although the four characters agree, where a
  // plain strnicmp would give 0.
  const Case cases[] = {{"7a1F", "7A1f", 4, 0}, {"7A1E", "7A1F", 4, -1}, {"7B00", "7A1F", 4, 1},
                        {"7A1F5", "7A1F", 4, 1}, {"7A1F", "7A1F5", 4, -1}, {"ab", "AB", 2, 0}};
  for (const Case& c : cases) EXPECT_EQ(my_strnicmp(c.a, c.b, c.n), c.expected) << c.a << " " << c.b;
  EXPECT_EQ(GetKalvarixDeviceID(0x10), 0x7310);
  EXPECT_EQ(GetKalvarixDeviceID(0x17), 0x7317);
  EXPECT_EQ(GetKalvarixDeviceID(0x0F), 0xFFFF);
  EXPECT_EQ(GetKalvarixDeviceID(0x18), 0xFFFF);
  UCHAR z[4] = {1, 2, 3, 4};
  RaidZeroMemory(z, 3);
  EXPECT_EQ(z[2], 0);
  EXPECT_EQ(z[3], 4);
}

// The PCI scan as a table: what is on the bus, what the driver counts, and
// what each find-adapter call answers.
TEST(Discovery, ThePciScan) {
  struct Case {
    const char* name;
    std::function<std::vector<ControllerConfig>()> bus;
    // Controllers matched by vendor and device ID. A wrong class or a refused chip 0x16 does not
    // lower it, so it can exceed the number of adapters taken.
    ULONG counted;
    // results and again hold one entry per find-adapter call, chips and busAndSlot one per adapter
    // taken, so their lengths can differ.
    std::vector<ULONG> results;
    std::vector<BOOLEAN> again;
    std::vector<UCHAR> chips;
    std::vector<std::pair<ULONG, ULONG>> busAndSlot;
  };
  auto wrongVendor = [] {
    ControllerConfig c = chipAt(0, 0x14);
    c.vendorId = 0x1234;
    return std::vector{c};
  };
  auto wrongClass = [] {
    ControllerConfig c = chipAt(0, 0x14);
    c.subClass = 0x80;
    return std::vector{c};
  };
  auto chip16Refused = [] {
    ControllerConfig c = chipAt(0, 0x16);
    c.byte0C = 0x00;
    return std::vector{c};
  };
  // The port is told to call again while fewer calls were made than controllers counted. With
  // three counted the second call still says TRUE, and the third answers NOT_FOUND because two
  // adapters are the limit. A missing bus does not end the scan, so bus 3 is reached, but bus 17
  // lies outside it.
  const std::vector<Case> cases = {
      {"empty bus", [] { return std::vector<ControllerConfig>{}; }, 0, {SP_RETURN_NOT_FOUND}, {FALSE}, {}, {}},
      {"one", [] { return std::vector{chipAt(0, 0x14)}; }, 1, {SP_RETURN_FOUND}, {FALSE}, {0x14}, {{0, 9}}},
      {"wrong vendor", wrongVendor, 0, {SP_RETURN_NOT_FOUND}, {FALSE}, {}, {}},
      {"other class, counted", wrongClass, 1, {SP_RETURN_NOT_FOUND}, {FALSE}, {}, {}},
      {"chip 0x16 without 0x90, counted", chip16Refused, 1, {SP_RETURN_NOT_FOUND}, {FALSE}, {}, {}},
      {"chip 0x16 with 0x90", [] { return std::vector{chipAt(0, 0x16)}; }, 1, {SP_RETURN_FOUND}, {FALSE}, {0x16}, {{0, 9}}},
      {"on bus 3 behind missing buses", [] { return std::vector{chipAt(0, 0x12, 3, 5)}; }, 1, {SP_RETURN_FOUND}, {FALSE}, {0x12}, {{3, 5}}},
      {"on bus 17: never counted", [] { return std::vector{chipAt(0, 0x12, 17, 5)}; }, 0, {SP_RETURN_NOT_FOUND}, {FALSE}, {}, {}},
      {"two", [] { return std::vector{chipAt(0, 0x10), chipAt(1, 0x17)}; }, 2, {SP_RETURN_FOUND, SP_RETURN_FOUND},
       {TRUE, FALSE}, {0x10, 0x17}, {{0, 9}, {0, 10}}},
      {"three counted, two taken", [] { return std::vector{chipAt(0, 0x11), chipAt(1, 0x13), chipAt(2, 0x15)}; }, 3,
       {SP_RETURN_FOUND, SP_RETURN_FOUND, SP_RETURN_NOT_FOUND}, {TRUE, TRUE, FALSE}, {0x11, 0x13}, {{0, 9}, {0, 10}}},
      {"a refused one first", [chip16Refused] {
         // The first call passes over the refused controller in slot 9 and takes the one in slot
         // 10. Two were counted, so a second call follows and finds nothing left.
         auto v = chip16Refused();
         v.push_back(chipAt(1, 0x14));
         return v;
       }, 2, {SP_RETURN_FOUND, SP_RETURN_NOT_FOUND}, {TRUE, FALSE}, {0x14}, {{0, 10}}},
  };
  for (unsigned chip = 0x10; chip <= 0x17; ++chip) {
    DriverHarness h(onBus({chipAt(0, chip)}));
    h.start();
    ASSERT_EQ(h.port().adapterCount(), 1u) << chip;
    EXPECT_EQ(h.ext(0)->ChipIndex, chip);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h(onBus(c.bus()));
    NTSTATUS status = h.start();
    // Loading fails as a whole when no adapter was taken, even if one was counted, as with the
    // controller of another class.
    EXPECT_EQ(status, c.chips.empty() ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
    EXPECT_EQ(h.engine().entry.gAdapterPresent, c.counted);
    const auto& calls = h.port().findAdapterCalls();
    ASSERT_EQ(calls.size(), c.results.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].result, c.results[i]) << i;
      EXPECT_EQ(calls[i].again, c.again[i]) << i;
    }
    ASSERT_EQ(h.port().adapterCount(), c.chips.size());
    for (std::size_t i = 0; i < c.chips.size(); ++i) {
      EXPECT_EQ(h.ext(unsigned(i))->ChipIndex, c.chips[i]);
      EXPECT_EQ(h.ext(unsigned(i))->AdapterNumber, i);
      EXPECT_EQ(h.port().config(unsigned(i)).SystemIoBusNumber, c.busAndSlot[i].first);
      EXPECT_EQ(h.port().config(unsigned(i)).SlotNumber, c.busAndSlot[i].second);
      EXPECT_EQ(h.engine().adapters[i].found.lBusNum, c.busAndSlot[i].first);
      EXPECT_EQ(h.engine().adapters[i].found.lSlotNum, c.busAndSlot[i].second);
    }
    // The total follows the count and not the adapters taken, with a ceiling of 2: three counted
    // give 2, and one counted but refused still gives 1.
    EXPECT_EQ(h.engine().entry.g_TotalAdapterNum, std::min<ULONG>(c.counted, 2));
  }
}

TEST(Discovery, ResourcesAndPortConfigurationAreSetExactly) {
  ControllerConfig c = chipAt(0, 0x14);
  // The low bits of a PCI base register are flags and no part of the address. They are set here so
  // that the masking shows: 0xD143 is kept as 0xD140, 0xABCD123F as 0xABCD1230, and the ROM's
  // 0xFEA03FFF as 0xFEA00000.
  c.bars = {0x0000D101, 0x0000D143, 0x0000D182, 0xFEBF000F, 0xABCD123F};
  c.rom = 0xFEA03FFF;
  c.irq = 5;
  DriverHarness h(onBus({c}));
  h.start();
  ASSERT_EQ(h.port().adapterCount(), 1u);
  const ADAPTER_EXTENSION& ax = h.engine().adapters[0].found.g_AdapterExtension;
  EXPECT_EQ(ax.get32(0), 0xD100u);
  EXPECT_EQ(ax.get32(4), 0xD140u);
  EXPECT_EQ(ax.get32(8), 0xD180u);
  EXPECT_EQ(ax.get32(16), 0xABCD1230u);
  EXPECT_EQ(ax.get32(36), 5u);
  EXPECT_EQ(ax.get32(40), 9u);
  EXPECT_EQ(ax.get32(44), 0xFEA00000u);
  EXPECT_EQ(ax.get32(72), 4u);
  ASSERT_EQ(h.port().mapCalls().size(), 1u);
  EXPECT_EQ(h.port().mapCalls()[0].physical, 0xFEBF0000u);
  EXPECT_EQ(h.port().mapCalls()[0].bytes, 4096u);
  EXPECT_EQ(h.port().mapCalls()[0].flags, 0u);
  // For the memory window the extension keeps the linear address that the mapping returned, not
  // the masked physical one as for the other bases.
  EXPECT_EQ(ax.get32(12), h.port().mapCalls()[0].linear);

  auto ranges = h.port().accessRanges(0);
  // Five ranges are declared and four are filled. The last keeps length 0, so the fifth base
  // stands in the extension without a range of its own.
  ASSERT_EQ(ranges.size(), 5u);
  const std::pair<ULONG, ULONG> expected[4] = {{0xD100, 64}, {0xD140, 16}, {0xD180, 128}, {0xFEBF0000, 4096}};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(ranges[i].RangeStart.u.LowPart, expected[i].first) << i;
    EXPECT_EQ(ranges[i].RangeLength, expected[i].second) << i;
    EXPECT_EQ(ranges[i].RangeInMemory, i == 3) << i;
  }
  EXPECT_EQ(ranges[4].RangeLength, 0u);
  const auto& calls = h.port().deviceBaseCalls();
  ASSERT_EQ(calls.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(calls[i].inIoSpace, i != 3) << i;

  const PORT_CONFIGURATION_INFORMATION& p = h.port().config(0);
  EXPECT_EQ(p.BusInterruptLevel, 5u);  // the legacy scan writes the line it found
  EXPECT_FALSE(p.TaggedQueuing);
  EXPECT_FALSE(p.BufferAccessScsiPortControlled);
  EXPECT_TRUE(p.ScatterGather);
  EXPECT_EQ(p.MaximumTransferLength, 0x10000u);
  EXPECT_EQ(p.NumberOfPhysicalBreaks, 32u);
  EXPECT_TRUE(p.Master);
  EXPECT_TRUE(p.Dma32BitAddresses);
  EXPECT_TRUE(p.MultipleRequestPerLu);
  EXPECT_TRUE(p.AutoRequestSense);
  EXPECT_EQ(p.AlignmentMask, 1u);
  EXPECT_TRUE(p.CachesData);
  EXPECT_EQ(p.NumberOfBuses, 1u);
  EXPECT_EQ(p.MaximumNumberOfTargets, 4u);
  EXPECT_EQ(p.InterruptMode, LevelSensitive);

  const HW_INITIALIZATION_DATA& d = h.port().initData();
  EXPECT_EQ(d.AdapterInterfaceType, PCIBus);
  EXPECT_EQ(d.DeviceExtensionSize, sizeof(HW_DEVICE_EXTENSION));
  EXPECT_EQ(d.SpecificLuExtensionSize, 4u);
  EXPECT_EQ(d.SrbExtensionSize, 260u);
  EXPECT_EQ(d.NumberOfAccessRanges, 5u);
  EXPECT_TRUE(d.MapBuffers && d.NeedPhysicalAddresses && d.AutoRequestSense && d.MultipleRequestPerLu);
  EXPECT_FALSE(d.TaggedQueuing || d.ReceiveEvent);
  EXPECT_EQ(d.HwDmaStarted, nullptr);
  EXPECT_EQ(d.VendorIdLength, 0u);
  EXPECT_EQ(h.ext(0)->Registered, 1);
  EXPECT_EQ(h.engine().entry.FirstDeviceExtension, h.ext(0));
  EXPECT_EQ(h.ext(0)->AdapterExtension[0], &h.engine().adapters[0].found.g_AdapterExtension);
  EXPECT_EQ(h.ext(0)->AdapterExtension[1], nullptr);
}

TEST(Discovery, MemoryIsOneBufferForAllPoolsThenAnAreaPerController) {
  DriverHarness h(onBus({chipAt(0, 0x14), chipAt(1, 0x14)}));
  h.start();
  Engine& e = h.engine();
  // The first find-adapter call takes the pools of both controllers in one buffer: virtual pool 0
  // at offset 0, virtual pool 1 at v, memory pool 0 at 2v, memory pool 1 at 2v + p, and the first
  // controller's own area of m bytes at 2v + 2p. It can size this because the controllers were
  // counted beforehand. The second call asks for its m bytes and nothing more.
  ULONG p = e.entry.gPhySize, v = e.entry.gVirtualSize, m = 12500;
  const auto& calls = h.port().uncachedCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bytes, (p + v) * 2 + m);
  EXPECT_EQ(calls[1].bytes, m);
  EXPECT_EQ(e.entry.eng_buffer_size, p);
  auto* big = static_cast<PUCHAR>(calls[0].result);
  EXPECT_EQ(e.entry.gBigBuffer, big);
  EXPECT_EQ(e.entry.gPhysBigBuffer, calls[0].physical);
  EXPECT_EQ(e.adapters[0].found.pVirPool, big);
  EXPECT_EQ(e.adapters[1].found.pVirPool, big + v);
  EXPECT_EQ(e.adapters[0].found.pMemPool, big + 2 * v);
  EXPECT_EQ(e.adapters[1].found.pMemPool, big + 2 * v + p);
  auto& inits = h.fake().inits;
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].CamVirtual, big + 2 * (v + p));
  EXPECT_EQ(inits[0].CamPhysical, calls[0].physical + 2 * (v + p));
  EXPECT_EQ(inits[0].CamSize, m);
  EXPECT_EQ(inits[1].CamVirtual, calls[1].result);
  EXPECT_EQ(inits[1].CamPhysical, calls[1].physical);
  EXPECT_EQ(inits[0].IoBase0, 0xD000u);
  EXPECT_EQ(inits[1].IoBase0, 0xD100u);
  EXPECT_EQ(inits[1].AdapterNumber, 1);
  EXPECT_EQ(std::uintptr_t(inits[0].RegisterWindow), e.adapters[0].found.g_AdapterExtension.get32(12));
  EXPECT_EQ(e.entry.SecondDeviceExtension, h.ext(1));
}

TEST(Discovery, TheSmallerBufferWhenTheFirstIsRefusedAndErrorWhenBothAre) {
  struct Case {
    // Numbers of the uncached-memory calls that are refused, counted from 1.
    std::set<unsigned> failing;
    bool all;
    ULONG result;
  };
  // The second attempt shrinks just the physical pool, from gPhySize to gMinPhySize; the virtual
  // pool and the controller's area keep their size. There is no third attempt, so two calls are
  // recorded in all three cases.
  const Case cases[] = {{{1}, false, SP_RETURN_FOUND}, {{1, 2}, false, SP_RETURN_ERROR}, {{}, true, SP_RETURN_ERROR}};
  for (const Case& c : cases) {
    HarnessOptions o;
    o.port.failUncachedCalls = c.failing;
    o.port.failAllUncached = c.all;
    DriverHarness h(o);
    h.start();
    Engine& e = h.engine();
    ASSERT_EQ(h.port().findAdapterCalls().size(), 1u);
    EXPECT_EQ(h.port().findAdapterCalls()[0].result, c.result);
    const auto& calls = h.port().uncachedCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, e.entry.gPhySize + e.entry.gVirtualSize + 12500);
    EXPECT_EQ(calls[1].bytes, e.entry.gMinPhySize + e.entry.gVirtualSize + 12500);
    if (c.result == SP_RETURN_FOUND) {
      EXPECT_EQ(e.entry.eng_buffer_size, e.entry.gMinPhySize);
      EXPECT_EQ(e.adapters[0].found.pMemPool, e.entry.gBigBuffer + e.entry.gVirtualSize);
    }
  }
}

TEST(Discovery, AWindowThatCannotBeMappedIsAnError) {
  struct Case {
    const char* name;
    std::function<void(PortOptions&)> knob;
  };
  // Reaching the window takes two steps, translating the bus address and mapping it, and each knob
  // breaks one of them. A controller was found in both cases, so the answer is an error and not
  // NOT_FOUND.
  const Case cases[] = {{"device base", [](PortOptions& o) { o.failMemoryDeviceBase = true; }},
                        {"linear mapping", [](PortOptions& o) { o.failMapPhysToLinear = true; }}};
  for (const Case& c : cases) {
    HarnessOptions o;
    o.fakeController = false;
    c.knob(o.port);
    DriverHarness h(o);
    h.start();
    ASSERT_EQ(h.port().findAdapterCalls().size(), 1u) << c.name;
    EXPECT_EQ(h.port().findAdapterCalls()[0].result, SP_RETURN_ERROR) << c.name;
    EXPECT_EQ(h.port().adapterCount(), 0u) << c.name;
  }
}

TEST(Discovery, TheHostBridgeSwitchesLongBurstsOffOnEveryController) {
  for (bool bridge : {false, true}) {
    HarnessOptions o;
    o.controllers = 2;
    o.fakeController = false;
    // A host bridge is present in both rounds and only its vendor ID differs, so the vendor
    // decides and not the mere presence of a bridge.
    o.machine = [bridge](Hardware& hw) { hw.addHostBridge(bridge ? 0x10DE : 0x1B21, 0x0001); };
    DriverHarness h(o);
    h.start();
    EXPECT_EQ(h.engine().entry.Nvida_Exist, bridge ? 1 : 0);
    // Bit 13 of the dword at 0x44 is the long-burst switch. It has to be clear on both controllers
    // with the matching bridge and set on both otherwise.
    for (auto* c : h.hw().controllers()) EXPECT_EQ((c->peek(0x44, 4) >> 13) & 1, bridge ? 0u : 1u) << bridge;
  }
}

TEST(Discovery, ADumpLoadTakesNoPartitionBufferAndAFailedOneIsNoObstacle) {
  {
    DriverHarness h;
    h.start(true);
    EXPECT_EQ(h.port().contiguousAllocations(), 0u);
    EXPECT_EQ(h.engine().entry.gWritePartitialPool, nullptr);
    EXPECT_EQ(h.port().adapterCount(), 1u);
  }
  {
    DriverHarness h;
    h.start();
    EXPECT_EQ(h.port().contiguousAllocations(), 1u);
    EXPECT_NE(h.engine().entry.gWritePartitialPool, nullptr);
  }
  HarnessOptions o;
  o.port.failContiguousMemory = true;
  DriverHarness h(o);
  h.start();
  // A working adapter can run with gWritePartitialPool null, after a refused allocation as well as
  // in a dump load, so code that uses the pool has to allow for null.
  EXPECT_EQ(h.engine().entry.gWritePartitialPool, nullptr);
  EXPECT_EQ(h.port().adapterCount(), 1u);
  Engine& e = h.engine();
  EXPECT_EQ(e.entry.GlobalThreadNum, 16u);
  EXPECT_EQ(e.entry.MAX_CONCURRENT_THREAD, 16u);
  EXPECT_EQ(e.entry.EnPseudoAry, 1);
  EXPECT_EQ(e.writeBack.BUF_CACHE, 0);
  EXPECT_EQ(e.entry.DisableHotSpare, 0);
  EXPECT_EQ(e.entry.g_AdapterStarted, 1u);
}

TEST(Discovery, PlugAndPlayUsesTheNamedSlotAndLeavesTheScanAndConfigurationAlone) {
  {
    HarnessOptions o = onBus({chipAt(0, 0x13, 2, 4)});
    o.port.discovery = PortOptions::Discovery::PlugAndPlay;
    DriverHarness h(o);
    h.start();
    ASSERT_EQ(h.port().adapterCount(), 1u);
    const auto& call = h.port().findAdapterCalls()[0];
    EXPECT_EQ(call.result, SP_RETURN_FOUND);
    // before and after are the port configuration around the call. The port has already named the
    // slot and the interrupt, so the driver has to hand them back unchanged, and its scan position
    // stays at 0.
    EXPECT_EQ(call.after.SlotNumber, call.before.SlotNumber);
    EXPECT_EQ(call.after.SystemIoBusNumber, 2u);
    EXPECT_EQ(call.after.BusInterruptLevel, call.before.BusInterruptLevel);
    EXPECT_EQ(h.engine().entry.scanBus, 0u);
    EXPECT_EQ(h.engine().entry.scanDevice, 0u);
    EXPECT_EQ(h.engine().adapters[0].found.lBusNum, 2u);
    EXPECT_EQ(h.engine().adapters[0].found.lSlotNum, 4u);
    EXPECT_EQ(h.ext(0)->ChipIndex, 0x13);
  }
  HarnessOptions empty = onBus({chipAt(0, 0x13, 2, 4)});
  empty.port.discovery = PortOptions::Discovery::PlugAndPlay;
  // Neither entry names the controller on bus 2, slot 4; the first has the right bus but slot 7.
  // The driver does not fall back to the scan, which would have found it.
  empty.port.pnpSlots = {{2, 7, 11}, {5, 1, 11}};
  DriverHarness none(empty);
  none.start();
  EXPECT_EQ(none.port().adapterCount(), 0u);
  ASSERT_EQ(none.port().findAdapterCalls().size(), 2u);
  EXPECT_EQ(none.port().findAdapterCalls()[0].result, SP_RETURN_NOT_FOUND);
  EXPECT_EQ(none.port().findAdapterCalls()[1].result, SP_RETURN_NOT_FOUND);
}

TEST(Discovery, ASlotNumberWithoutAnInterruptIsStillTheLegacyScan) {
  HarnessOptions o = onBus({chipAt(0, 0x14, 0, 12)});
  o.port.discovery = PortOptions::Discovery::LegacyNoIrq;
  DriverHarness h(o);
  h.start();
  ASSERT_EQ(h.port().adapterCount(), 1u);
  EXPECT_EQ(h.port().config(0).SlotNumber, 12u);
  // The scan position stands one past the slot just found, so a further call would go on at 13
  // instead of finding slot 12 twice.
  EXPECT_EQ(h.engine().entry.scanDevice, 13u);
}

}  // namespace
