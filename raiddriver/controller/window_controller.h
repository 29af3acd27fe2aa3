// The controller access layer as far as driver entry and the adapter layer
// reach the chip directly: its memory, its time-outs, the long-burst switch,
// the saved configuration register and the interrupt status. It knows no
// channels yet: every channel reads as absent, so no device is found and
// no disk task is accepted. The channel and command paths replace it.
#pragma once

#include <array>

#include "raiddriver/controller/controller_access.h"

namespace kalvport {

// Register offsets in the chip's window that this layer uses.
inline constexpr ULONG kRegInterruptStatus = 0x40;
inline constexpr ULONG kRegChipControl = 0x44;
inline constexpr ULONG kRegConfigValue = 0x48;
inline constexpr ULONG kChipControlLongBurst = 1u << 13;
inline constexpr ULONG kCamMemorySize = 12500;
inline constexpr ULONG kChannelsPerAdapter = 4;

// A register of a window, reached through the port driver's routines.
PUCHAR registerAt(PUCHAR window, ULONG offset);

class WindowController : public ControllerAccess {
 public:
  explicit WindowController(ControllerServices& services) : services_(services) {}

  void CAM_GetInfo(CAM_INFO* info) override;
  UCHAR CAM_Init(ADAPTER_INFO* info) override;
  UCHAR CAM_ReInit(ADAPTER_INFO* info) override;
  void CAM_DisableBMRLongBurst(UCHAR adapter) override;
  void CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* timeouts) override;
  void CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* timeouts) override;
  UCHAR camReadRegByte(PUCHAR address) override;
  void camWriteRegByte(PUCHAR address, UCHAR value) override;

  UCHAR CAM_EnumATAChannel(CHNL_CONFIG* record) override;
  UCHAR CAM_InitATAChannel(UCHAR channel) override;
  UCHAR CAM_EnumATADevice(DEV_INFO* device) override;
  UCHAR CAM_ResetATAChannel(UCHAR channel) override;

  UCHAR CAM_SubmitATA(TASK_QUE* record) override;
  UCHAR CAM_ISR(UCHAR adapterMask) override;

  UCHAR CAM_InitSATAEnclosure(UCHAR adapter) override;
  UCHAR CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) override;
  BOX_CONFIG* BOXConfig(UCHAR channel) override;
  void CAM_CtrlLED(UCHAR channel, const UCHAR request[3]) override;
  void CAM_InitWithoutDiskSATAEnclosures(UCHAR adapter, const UCHAR request[3]) override;
  void CAM_CloseSATAEnclosure(UCHAR adapter) override;

 private:
  struct AdapterConfig {
    ULONG IoBase[3] = {};
    PUCHAR Window = nullptr;
    ULONG MemoryPhysical = 0;
    PUCHAR MemoryVirtual = nullptr;
    ULONG MemorySize = 0;
    ULONG SavedConfigValue = 0;
  };
  [[maybe_unused]] ControllerServices& services_;
  std::array<AdapterConfig, 2> gAdapterConfig{};
  std::array<CAM_TIMEOUTS, 2> CAMTimeoutTimes{};
  std::array<BOX_CONFIG, 8> gBOXConfig{};
};

}  // namespace kalvport
