/*
 * Finds the controllers on the PCI bus, registers the driver with the port driver and prepares
 * each adapter for use. DriverEntry counts the controllers and works out the memory sizes before
 * it registers the entry points; the port driver then calls RaidFindPCIController, again as long
 * as `again` asks for it. That call identifies one controller, claims its address ranges, gives it
 * memory and starts its controller layer. gAdapterPresent holds the number counted beforehand;
 * gAdapterCount holds the number accepted so far and is also the next adapter's number.
 */
#include "raiddriver/miniport/discovery.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raiddriver/controller/pci_identity.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/miniport/entry_points.h"
#include "raiddriver/scsi/handlers.h"
#include "raiddriver/engine/adapter/adapter_edit.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/base/driver_entry_edit.h"

namespace kalvport {

namespace {

// PCI configuration mechanism 1: an address written to 0xCF8 selects the dword that is then read
// at 0xCFC.
constexpr ULONG kConfigAddress = 0xCF8;
constexpr ULONG kConfigData = 0xCFC;
constexpr USHORT kHostBridgeVendor = 0x10DE;

// The port calls take a port number in the shape of a pointer; nothing is read through it here.
PULONG port(ULONG number) { return reinterpret_cast<PULONG>(std::uintptr_t(number)); }

// Bit 31 enables the access, the bus starts at bit 16 and the device at bit 11. Bus 0, device 9,
// register 0 gives 0x80004800. The function bits stay 0, so only function 0 of a device is seen.
// `reg` must be a multiple of 4.
ULONG readConfigDword(ULONG bus, ULONG device, ULONG reg) {
  ScsiPortWritePortUlong(port(kConfigAddress), 0x80000000u | bus << 16 | device << 11 | reg);
  return ScsiPortReadPortUlong(port(kConfigData));
}

// Register 0 holds the vendor in its low half and the device ID in its high half.
bool familyDevice(ULONG dword) {
  if ((dword & 0xFFFF) != kTessariVendorId) return false;
  return std::find(kKalvarixDeviceIds.begin(), kKalvarixDeviceIds.end(), USHORT(dword >> 16)) != kKalvarixDeviceIds.end();
}

// The controllers the engine's tables hold: two.
ULONG tableCount(const Engine& e) { return std::min<ULONG>(e.entry.gAdapterPresent, kAdapters); }

// Configuration space is little-endian: the bytes 34 12 give 0x1234. Putting the value together
// byte by byte works at any offset.
USHORT cfg16(const UCHAR* c, unsigned at) { return USHORT(c[at] | c[at + 1] << 8); }
ULONG cfg32(const UCHAR* c, unsigned at) { return ULONG(cfg16(c, at)) | ULONG(cfg16(c, at + 2)) << 16; }

// The chip index whose device ID text matches (the last match wins), if the
// device is one the driver takes.
UCHAR matchChip(const UCHAR* c) {
  char text[5];
  USHORT deviceId = cfg16(c, 0x02);
  ltohexan(text, deviceId, 5);
  // 0 is the answer for a device that is not taken, so no real chip index may be 0.
  UCHAR chip = 0;
  for (unsigned i = 0; i < kKalvarixDeviceIdTexts.size(); ++i) {
    if (my_strnicmp(text, kKalvarixDeviceIdTexts[i], 4) == 0) chip = UCHAR(kFirstChipIndex + i);
  }
  // The index found by text must also lead back to the numeric device ID, which turns away a
  // device that matched no text.
  if (GetKalvarixDeviceID(chip) != deviceId) return 0;
  if (chip == kChipNeedingByte0C && c[0x0C] != kByte0CForChip16) return 0;
  return chip;
}

// Keeps the addresses without their low flag bits: an I/O register of 0xE001 becomes 0xE000, as
// bit 0 only marks I/O space. kMemoryWindow holds the bus address at this point;
// RaidFindPCIController replaces it with the mapped one.
void storeResources(Engine& e, HW_DEVICE_EXTENSION* ext, const UCHAR* c, UCHAR n, ULONG slot, UCHAR chip) {
  ADAPTER_EXTENSION& ax = editFound(e, n).g_AdapterExtension;
  ax.put32(ADAPTER_EXTENSION::kInterruptLine, c[0x3C]);
  ax.put32(ADAPTER_EXTENSION::kSlotNumber, slot);
  ax.put32(ADAPTER_EXTENSION::kRomBase, cfg32(c, 0x30) & 0xFFFFC000u);
  ax.put32(ADAPTER_EXTENSION::kIoBase0, cfg32(c, 0x10) & 0xFFFC);
  ax.put32(ADAPTER_EXTENSION::kIoBase1, cfg32(c, 0x14) & 0xFFFC);
  ax.put32(ADAPTER_EXTENSION::kIoBase2, cfg32(c, 0x18) & 0xFFFC);
  ax.put32(ADAPTER_EXTENSION::kMemoryWindow, cfg32(c, 0x1C) & 0xFFFFFFF0u);
  ax.put32(ADAPTER_EXTENSION::kBar4, cfg32(c, 0x20) & 0xFFFFFFF0u);
  ext->ChipIndex = chip;
}

}  // namespace

// The order matters: gAdapterPresent must be known before tableCount is used, and the memory sizes
// must be set before ScsiPortInitialize, because RaidFindPCIController allocates by them. The
// result is that of the registration.
NTSTATUS DriverEntry(Engine& e, PVOID driverObject, PVOID registryPath) {
  installSCSIHandlers(e);  // the engine's command tables, from the layer above it
  SetHotSpareStatus(e, e.startSwitches.DisableHotSpare);
  editEntry(e).gAdapterPresent = GetNumberOFKalvarix(e);
  if (FindnVIDIANForceChipSet(e)) editEntry(e).Nvida_Exist = 1;
  if (e.entry.gAdapterPresent > 1) switchOff(e);
  // Capped at what the tables hold: three controllers present still count as two here.
  SetAadpterNum(e, UCHAR(tableCount(e)));
  if (!driverObject) switchOff(e);
  e.cam().CAM_GetInfo(&editEntry(e).CAMInfo);
  SetPseudoAry(e, 1);
  // A thread number of 0 counts as not set and becomes the maximum.
  if (e.entry.GlobalThreadNum == 0) {
    switchOff(e);
    editEntry(e).GlobalThreadNum = kMaxThreads;
  }
  SetThreadNumber(e, e.entry.GlobalThreadNum);
  GetMemorySize(e, &editEntry(e).gPhySize, &editEntry(e).gVirtualSize, &editEntry(e).gMinPhySize);
  if (driverObject) {
    PHYSICAL_ADDRESS highest{};
    // Keeps the page below 4 GB, within reach of 32-bit addresses. If the allocation fails, the
    // pointer stays null and the start goes on.
    highest.u.LowPart = 0xFFFFFFFF;
    editEntry(e).gWritePartitialPool = MmAllocateContiguousMemory(4096, highest);
    // What a new array's first sectors are cleared with: zeros.
    if (e.entry.gWritePartitialPool) std::memset(e.entry.gWritePartitialPool, 0, 4096);
  }
  if (e.writeBack.BUF_CACHE) PbmTakePool(e);
  editEntry(e).g_AdapterStarted = tableCount(e);

  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
  data.AdapterInterfaceType = PCIBus;
  data.HwInitialize = &RaidHwInitialize;
  data.HwStartIo = &RaidStartIo;
  data.HwInterrupt = &RaidInterrupt;
  data.HwFindAdapter = &RaidFindPCIController;
  data.HwResetBus = &RaidResetController;
  data.HwDmaStarted = nullptr;
  data.HwAdapterState = &RaidAdapterState;
  // The port driver allocates an extension of this size for each adapter; RaidFindPCIController
  // clears it before use.
  data.DeviceExtensionSize = sizeof(HW_DEVICE_EXTENSION);
  data.SpecificLuExtensionSize = 4;
  // Room that comes with each request. RaidStartIo writes the adapter's number into it, so the
  // size must cover that offset.
  data.SrbExtensionSize = ULONG(kSrbExtensionBytes);
  // Must be at least 4, as RaidFindPCIController fills that many and gives up with fewer.
  data.NumberOfAccessRanges = 5;
  data.MapBuffers = TRUE;
  data.NeedPhysicalAddresses = TRUE;
  data.AutoRequestSense = TRUE;
  data.MultipleRequestPerLu = TRUE;
  data.TaggedQueuing = FALSE;
  data.ReceiveEvent = FALSE;
  // The last argument is handed to RaidFindPCIController as its context, which that function does
  // not read; it takes the count from the engine.
  return NTSTATUS(ScsiPortInitialize(driverObject, registryPath, &data, &editEntry(e).gAdapterCount));
}

// Reads the ports directly, because before registration there is no device extension to call
// ScsiPortGetBusData with. It covers buses 0 to 15.
ULONG GetNumberOFKalvarix(Engine&) {
  ULONG count = 0;
  for (ULONG bus = 0; bus < 16; ++bus) {
    for (ULONG device = 0; device < 32; ++device) {
      if (familyDevice(readConfigDword(bus, device, 0))) ++count;
    }
  }
  return count;
}

BOOLEAN FindnVIDIANForceChipSet(Engine&) {
  for (ULONG bus = 0; bus < 16; ++bus) {
    for (ULONG device = 0; device < 32; ++device) {
      ULONG id = readConfigDword(bus, device, 0);
      if ((id & 0xFFFF) != kHostBridgeVendor) continue;
      // Register 8 holds the class code above the revision byte, which the mask removes:
      // 0x060000A2 becomes 0x06000000, a host bridge. The vendor alone would also match that
      // maker's other devices.
      if ((readConfigDword(bus, device, 8) & 0xFFFFFF00u) == 0x06000000u) return TRUE;
    }
  }
  return FALSE;
}

// Searches for the next controller. The position is kept in the engine between calls, so the
// search for a second adapter goes on behind the first instead of finding it again.
BOOLEAN FindTessariController(Engine& e, HW_DEVICE_EXTENSION* ext, PPORT_CONFIGURATION_INFORMATION config,
                              UCHAR n, ULONG* interruptLine) {
  UCHAR c[256];
  while (e.entry.scanBus < 32) {
    if (e.entry.scanDevice >= 32) {
      editEntry(e).scanDevice = 0;
      ++editEntry(e).scanBus;
      continue;
    }
    ULONG got = ScsiPortGetBusData(ext, PCIConfiguration, e.entry.scanBus, e.entry.scanDevice, c, sizeof c);
    // No bytes at all means that the bus does not exist, so its other devices are skipped.
    if (got == 0) {
      ++editEntry(e).scanBus;
      editEntry(e).scanDevice = 0;
      continue;
    }
    ULONG bus = e.entry.scanBus, slot = e.entry.scanDevice;
    // Moved on before the checks, so that a rejected device and an accepted one are both left
    // behind.
    ++editEntry(e).scanDevice;
    // An empty slot gives fewer bytes than asked for, or a vendor of 0xFFFF.
    if (got < sizeof c || cfg16(c, 0) == 0xFFFF) continue;
    // Class 0x01 with subclass 0x04 is a RAID controller; a device of the same vendor with another
    // class is passed over.
    if (cfg16(c, 0) != kTessariVendorId || c[0x0B] != 0x01 || c[0x0A] != 0x04) continue;
    UCHAR chip = matchChip(c);
    if (!chip) continue;
    *interruptLine = c[0x3C];
    config->SlotNumber = slot;
    config->SystemIoBusNumber = bus;
    editFound(e, n).lBusNum = bus;
    editFound(e, n).lSlotNum = slot;
    storeResources(e, ext, c, n, slot, chip);
    return TRUE;
  }
  return FALSE;
}

// Checks the one place the port driver names and leaves the scan position alone. A rejected device
// leaves its bus and slot in entry `n`, but the adapter count has not risen, so the next attempt
// overwrites them.
BOOLEAN PnPFindTessariController(Engine& e, HW_DEVICE_EXTENSION* ext, ULONG bus, ULONG slot, UCHAR n) {
  UCHAR c[256];
  // The low five bits are the device and the three above them the function: 0x29 gives device 9.
  ULONG device = slot & 0x1F;
  ULONG got = ScsiPortGetBusData(ext, PCIConfiguration, bus, device, c, sizeof c);
  if (got == 0) return FALSE;
  editFound(e, n).lBusNum = bus;
  editFound(e, n).lSlotNum = device;
  if (got < sizeof c || cfg16(c, 0) == 0xFFFF) return FALSE;
  UCHAR chip = matchChip(c);
  if (!chip) return FALSE;
  storeResources(e, ext, c, n, device, chip);
  return TRUE;
}

// Takes one controller per call. The count rises only at the end, so a call that fails leaves its
// adapter number to the next one. SP_RETURN_NOT_FOUND means there is nothing to take,
// SP_RETURN_ERROR that a controller or its resources could not be used.
ULONG RaidFindPCIController(Engine& e, PVOID deviceExtension, PVOID, PVOID, PCHAR,
                            PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
  *again = FALSE;
  ULONG n32 = e.entry.gAdapterCount;
  if (n32 >= e.entry.gAdapterPresent || n32 >= kAdapters) return SP_RETURN_NOT_FOUND;
  if (!deviceExtension || !config) return SP_RETURN_ERROR;
  auto n = UCHAR(n32);
  auto* ext = static_cast<HW_DEVICE_EXTENSION*>(deviceExtension);
  // Must come before the fields below are filled in, or it would erase them.
  RaidZeroMemory(ext, sizeof(HW_DEVICE_EXTENSION));
  editFound(e, n).AdapterInfo = ADAPTER_INFO{};
  clearConsoleRing(e, n);
  ext->AdapterNumber = n;
  ext->Registered = 1;
  (n == 0 ? editEntry(e).FirstDeviceExtension : editEntry(e).SecondDeviceExtension) = ext;
  ext->AdapterExtension[n] = &editFound(e, n).g_AdapterExtension;

  BOOLEAN found;
  // With an interrupt level and a slot given, the port driver has already chosen the device.
  // Otherwise the scan looks for one and supplies the interrupt line, slot and bus.
  if (config->BusInterruptLevel != 0 && config->SlotNumber != 0xFFFFFFFFu) {
    found = PnPFindTessariController(e, ext, config->SystemIoBusNumber, config->SlotNumber, n);
  } else {
    ULONG line = 0;
    found = FindTessariController(e, ext, config, n, &line);
    config->BusInterruptLevel = line;
  }
  if (!found) return SP_RETURN_NOT_FOUND;

  // The access ranges: three I/O ranges, then the register window.
  ADAPTER_EXTENSION& ax = editFound(e, n).g_AdapterExtension;
  struct Range {
    std::size_t field;
    ULONG length;
    BOOLEAN inMemory;
  };
  const Range ranges[4] = {{ADAPTER_EXTENSION::kIoBase0, 64, FALSE},
                           {ADAPTER_EXTENSION::kIoBase1, 16, FALSE},
                           {ADAPTER_EXTENSION::kIoBase2, 128, FALSE},
                           {ADAPTER_EXTENSION::kMemoryWindow, 4096, TRUE}};
  if (!config->AccessRanges || config->NumberOfAccessRanges < 4) return SP_RETURN_ERROR;
  for (unsigned i = 0; i < 4; ++i) {
    ACCESS_RANGE& r = config->AccessRanges[i];
    r.RangeStart = ScsiPortConvertUlongToPhysicalAddress(ax.get32(ranges[i].field));
    r.RangeLength = ranges[i].length;
    r.RangeInMemory = ranges[i].inMemory;
    if (r.RangeInMemory) config->BufferAccessScsiPortControlled = TRUE;
    // Called for all four ranges, but only the register window's base is used; the I/O ranges are
    // kept as port numbers.
    PVOID base = ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType, config->SystemIoBusNumber, r.RangeStart,
                                       r.RangeLength, BOOLEAN(!r.RangeInMemory));
    if (!r.RangeInMemory) continue;
    // Without its register window the controller cannot be driven.
    if (!base) return SP_RETURN_ERROR;
    editFound(e, n).RegisterWindowBase = ULONG(reinterpret_cast<std::uintptr_t>(base));
    ax.put32(ADAPTER_EXTENSION::kMemoryWindow, ULONG(reinterpret_cast<std::uintptr_t>(base)));
    // The field now holds the base returned above and is replaced by the linear address made from
    // it. Both 0 and 0xFFFFFFFF count as failure. ADAPTER_INFO takes its register window from this
    // field, so that copy has to come later.
    ULONG linear = VMM_MapPhysToLinear(ax.get32(ADAPTER_EXTENSION::kMemoryWindow), 4096, 0);
    if (linear == 0 || linear == 0xFFFFFFFFu) return SP_RETURN_ERROR;
    ax.put32(ADAPTER_EXTENSION::kMemoryWindow, linear);
  }

  config->TaggedQueuing = FALSE;
  config->BufferAccessScsiPortControlled = FALSE;
  config->ScatterGather = TRUE;
  // 64 KB that starts inside a 4 KB page touches 17 pages, so it has 16 breaks, well within the 32
  // allowed.
  config->MaximumTransferLength = 0x10000;
  config->NumberOfPhysicalBreaks = 32;
  config->Master = TRUE;
  config->Dma32BitAddresses = TRUE;
  config->MultipleRequestPerLu = TRUE;
  config->AutoRequestSense = TRUE;
  config->AlignmentMask = 1;
  config->CachesData = TRUE;
  // One bus and four targets match what RaidStartIo accepts: path 0 and targets below
  // kTargetsPerAdapter.
  config->NumberOfBuses = 1;
  config->MaximumNumberOfTargets = 4;
  config->InterruptMode = LevelSensitive;

  // Memory: the first call takes one buffer with every adapter's engine
  // pools and its own controller-layer area; a later one only its area.
  ULONG m = e.entry.CAMInfo.MemorySize;
  ULONG tables = tableCount(e);
  PUCHAR camArea;
  if (!e.entry.gBigBuffer) {
    editEntry(e).eng_buffer_size = e.entry.gPhySize;
    // For two adapters the buffer holds both virtual pools, then both engine pools, then this
    // adapter's controller-layer area.
    ULONG bytes = (e.entry.gPhySize + e.entry.gVirtualSize) * tables + m;
    auto* buffer = static_cast<PUCHAR>(ScsiPortGetUncachedExtension(ext, config, bytes));
    // The second try asks for the smaller engine pools. eng_buffer_size must follow it, since the
    // division below and RaidHwInitialize both go by that size.
    if (!buffer) {
      bytes = (e.entry.gVirtualSize + e.entry.gMinPhySize) * tables + m;
      buffer = static_cast<PUCHAR>(ScsiPortGetUncachedExtension(ext, config, bytes));
      editEntry(e).eng_buffer_size = e.entry.gMinPhySize;
      if (!buffer) return SP_RETURN_ERROR;
    }
    editEntry(e).gBigBuffer = buffer;
    editEntry(e).gBigBufferSize = bytes;
    ULONG length = bytes;
    editEntry(e).gPhysBigBuffer = ScsiPortGetPhysicalAddress(ext, nullptr, buffer, &length).u.LowPart;
    for (ULONG i = 0; i < tables; ++i) editFound(e, i).pVirPool = buffer + i * e.entry.gVirtualSize;
    for (ULONG i = 0; i < tables; ++i)
      editFound(e, i).pMemPool = buffer + tables * e.entry.gVirtualSize + i * e.entry.eng_buffer_size;
    camArea = buffer + tables * (e.entry.gVirtualSize + e.entry.eng_buffer_size);
  } else {
    // The pools of this adapter were already cut from the first call's buffer, so only its
    // controller-layer area is needed.
    camArea = static_cast<PUCHAR>(ScsiPortGetUncachedExtension(ext, config, m));
    if (!camArea) return SP_RETURN_ERROR;
  }

  ADAPTER_INFO& info = editFound(e, n).AdapterInfo;
  info.AdapterNumber = n;
  info.IoBase0 = ax.get32(ADAPTER_EXTENSION::kIoBase0);
  info.IoBase1 = ax.get32(ADAPTER_EXTENSION::kIoBase1);
  info.IoBase2 = ax.get32(ADAPTER_EXTENSION::kIoBase2);
  info.RegisterWindow = reinterpret_cast<PUCHAR>(std::uintptr_t(ax.get32(ADAPTER_EXTENSION::kMemoryWindow)));
  info.Bar4 = ax.get32(ADAPTER_EXTENSION::kBar4);
  info.Reserved = 0;
  ULONG camLength = m;
  info.CamPhysical = ScsiPortGetPhysicalAddress(ext, nullptr, camArea, &camLength).u.LowPart;
  info.CamVirtual = camArea;
  info.CamSize = m;

  // The record must be complete by now, with the area's physical and virtual address, as it is all
  // that CAM_Init is given.
  if (!e.cam().CAM_Init(&info)) return SP_RETURN_ERROR;
  if (e.entry.Nvida_Exist) e.cam().CAM_DisableBMRLongBurst(n);
  ax.put32(ADAPTER_EXTENSION::kChannelCount, e.entry.CAMInfo.Channels);
  // From here on the adapter counts as accepted. With three controllers present, `again` is still
  // TRUE after the second, and the limit check at the top then ends the search.
  ++editEntry(e).gAdapterCount;
  *again = e.entry.gAdapterCount < e.entry.gAdapterPresent;
  return SP_RETURN_FOUND;
}

}  // namespace kalvport
