/*
 * Brings up an adapter through its register window and answers the rest of the controller
 * interface without driving a channel: enumeration yields 0xFF and a submitted ATA task returns 0.
 * CAM_Init comes first, because it stores in gAdapterConfig the window that the interrupt check
 * and the long-burst switch use later, and the register value that CAM_ReInit restores. Timeouts
 * are kept per adapter, enclosure records per channel across both adapters.
 */
#include "raiddriver/controller/window_controller.h"

#include <cstdint>
#include <cstring>

#include "raiddriver/miniport/pci_identity.h"

namespace kalvport {

PUCHAR registerAt(PUCHAR window, ULONG offset) {
  return reinterpret_cast<PUCHAR>(reinterpret_cast<std::uintptr_t>(window) + offset);
}

namespace {

ULONG readDword(PUCHAR window, ULONG offset) {
  return ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(registerAt(window, offset)));
}

void writeDword(PUCHAR window, ULONG offset, ULONG value) {
  ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(registerAt(window, offset)), value);
}

}  // namespace

void WindowController::CAM_GetInfo(CAM_INFO* info) {
  *info = CAM_INFO{1, 10, 0, 12, 2, GetKalvarixDeviceID(0x14), kCamMemorySize, UCHAR(kChannelsPerAdapter), 1, 0, 24};
}

UCHAR WindowController::CAM_Init(ADAPTER_INFO* info) {
  if (info->CamSize < kCamMemorySize || info->AdapterNumber > 1) return 0;
  AdapterConfig& c = gAdapterConfig[info->AdapterNumber];
  c.IoBase[0] = info->IoBase0;
  c.IoBase[1] = info->IoBase1;
  c.IoBase[2] = info->IoBase2;
  c.Window = info->RegisterWindow;
  auto start = reinterpret_cast<std::uintptr_t>(info->CamVirtual);
  // Rounds the start up to a multiple of 4: an address ending in 1 moves by 3, an aligned one by
  // 0. The physical address moves by the same amount, so both still name the same byte.
  ULONG shift = ULONG((4 - start % 4) % 4);
  c.MemoryVirtual = static_cast<PUCHAR>(info->CamVirtual) + shift;
  c.MemoryPhysical = info->CamPhysical + shift;
  // Gives up 4 bytes whatever the shift, which is at most 3, so the zero fill below stays inside
  // the caller's buffer.
  c.MemorySize = info->CamSize - 4;
  std::memset(c.MemoryVirtual, 0, c.MemorySize);
  writeDword(c.Window, kRegChipControl, readDword(c.Window, kRegChipControl) | kChipControlLongBurst);
  c.SavedConfigValue = readDword(c.Window, kRegConfigValue);
  CAMTimeoutTimes[info->AdapterNumber] = CAM_TIMEOUTS{{90, 360, 180, 54}};
  for (unsigned p = 0; p < kChannelsPerAdapter; ++p) {
    // Adapter 1's records follow adapter 0's, the same numbering by which CAM_EnumEnclosure and
    // BOXConfig look them up.
    BOX_CONFIG& box = gBOXConfig[info->AdapterNumber * kChannelsPerAdapter + p];
    box = BOX_CONFIG{};
    box.Channel = kNoEnclosure;
    box.Kind = kNoEnclosure;
  }
  return 1;
}

UCHAR WindowController::CAM_ReInit(ADAPTER_INFO* info) {
  if (info->AdapterNumber > 1) return 0;
  const AdapterConfig& c = gAdapterConfig[info->AdapterNumber];
  // Must precede CAM_Init, which reads this register into SavedConfigValue again and would
  // otherwise replace the saved value with whatever the register holds now. CAM_Init also clears
  // the memory and puts the default timeouts back.
  writeDword(info->RegisterWindow, kRegConfigValue, c.SavedConfigValue);
  return CAM_Init(info);
}

void WindowController::CAM_DisableBMRLongBurst(UCHAR adapter) {
  if (adapter > 1) return;
  PUCHAR w = gAdapterConfig[adapter].Window;
  writeDword(w, kRegChipControl, readDword(w, kRegChipControl) & ~kChipControlLongBurst);
}

void WindowController::CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* timeouts) {
  if (adapter > 1) return;
  *timeouts = CAMTimeoutTimes[adapter];
}

void WindowController::CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* timeouts) {
  if (adapter > 1) return;
  for (unsigned i = 0; i < 4; ++i) {
    // A zero keeps the present limit: {0, 400, 0, 0} over the defaults gives {90, 400, 180, 54}.
    if (timeouts->Time[i]) CAMTimeoutTimes[adapter].Time[i] = timeouts->Time[i];
  }
}

UCHAR WindowController::camReadRegByte(PUCHAR address) { return ScsiPortReadRegisterUchar(address); }
void WindowController::camWriteRegByte(PUCHAR address, UCHAR value) { ScsiPortWriteRegisterUchar(address, value); }

UCHAR WindowController::CAM_EnumATAChannel(CHNL_CONFIG* record) {
  record->Channel = 0xFF;
  return 0xFF;
}

UCHAR WindowController::CAM_InitATAChannel(UCHAR) { return 0xFF; }
UCHAR WindowController::CAM_EnumATADevice(DEV_INFO*) { return 0; }
UCHAR WindowController::CAM_ResetATAChannel(UCHAR) { return 0xFF; }
UCHAR WindowController::CAM_SubmitATA(TASK_QUE*) { return 0; }

UCHAR WindowController::CAM_ISR(UCHAR adapterMask) {
  UCHAR claimed = 0;
  for (UCHAR a = 0; a < 2; ++a) {
    // A null window marks an adapter that has not been set up, so its registers are not read.
    if (!(adapterMask & (1u << a)) || !gAdapterConfig[a].Window) continue;
    // Only the low 16 status bits claim the interrupt; the status is read here and nothing is
    // written back.
    if (readDword(gAdapterConfig[a].Window, kRegInterruptStatus) & 0xFFFF) claimed = 1;
  }
  return claimed;
}

UCHAR WindowController::CAM_InitSATAEnclosure(UCHAR) { return 0; }

UCHAR WindowController::CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) {
  if (channel > 7) return kNoEnclosure;
  if (buffer12) std::memcpy(buffer12, &gBOXConfig[channel], sizeof(BOX_CONFIG));
  return gBOXConfig[channel].Channel;
}

BOX_CONFIG* WindowController::BOXConfig(UCHAR channel) { return channel < 8 ? &gBOXConfig[channel] : nullptr; }
void WindowController::CAM_CtrlLED(UCHAR, const UCHAR*) {}
void WindowController::CAM_InitWithoutDiskSATAEnclosures(UCHAR, const UCHAR*) {}
void WindowController::CAM_CloseSATAEnclosure(UCHAR) {}

}  // namespace kalvport
