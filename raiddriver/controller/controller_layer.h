// The controller access layer: the bottom of the driver. It initialises the
// chip and its controller memory (packets, scatter/gather lists, sequence
// IDs, time-outs), manages the ATA/SATA channels and their devices (probe,
// configuration, resets, plug and unplug), and runs the adapter layer's
// requests as ATA packets on the channels' packet engines or as direct
// task-file commands, completing them from the interrupt handler, time-outs
// and resets. The XOR engine path, the serial bus and the enclosures are
// present only as far as the channels call them: no XOR work is ever queued,
// and no enclosure is found.
//
// Its tables carry the system's own names and stay public, as the globals
// they are; tests read them. Everything runs in the port driver's
// serialised contexts.
#pragma once

#include <array>
#include <set>

#include "raiddriver/controller/cam_layout.h"
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_access.h"

namespace kalvport {

// A register of a window, reached through the port driver's routines.
PUCHAR registerAt(PUCHAR window, ULONG offset);

// A state the layer's own rules exclude (a packet freed twice, a list that
// would overrun its target): stops with a message, as a bug check would.
[[noreturn]] void camFault(const char* what);

struct SEQ_INFO {
  ULONG owner = 0;       // 0-3 the channel's port, 4 the XOR engine
  UCHAR countdown = 0;   // packets not yet accounted for
  PUCHAR first = nullptr;  // null: the sequence is empty
  PUCHAR last = nullptr;
  UCHAR plainDma = 0;
};

struct ADAPTER_CONFIG {
  ULONG IoBase[3] = {};
  PUCHAR Window = nullptr;
  ULONG Bar4 = 0;
  ULONG MemoryPhysical = 0;
  PUCHAR MemoryVirtual = nullptr;
  ULONG MemorySize = 0;
  ULONG SavedConfigValue = 0;
};

inline constexpr UCHAR kChannelParallel = 1, kChannelSata = 2;

class ControllerLayer : public ControllerAccess {
 public:
  explicit ControllerLayer(ControllerServices& services);

  // ---- ControllerAccess ----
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

  // ---- Registers and delays ----
  USHORT camReadRegWord(PUCHAR address);
  ULONG camReadRegDword(PUCHAR address);
  void camWriteRegWord(PUCHAR address, USHORT value);
  void camWriteRegDword(PUCHAR address, ULONG value);
  void camStallExecution(USHORT units);  // units of 10 ms

  // ---- Controller memory, sequence IDs, packets and lists ----
  void CAMInitSEQIDPool(UCHAR adapter);
  UCHAR CAMAllocSEQID(UCHAR adapter);  // 1-15, 0xFF none free
  void CAMFreeSEQID(UCHAR adapter, UCHAR id);
  void CAMInitPacketQ(UCHAR adapter, UCHAR kind);
  void CAMInitSGQ(UCHAR adapter, UCHAR kind);
  PUCHAR CAMAllocATAPacket(UCHAR channel);  // null: the channel's 8 are taken
  PUCHAR CAMAllocATASG(UCHAR channel);
  void CAMFreeATAPacket(UCHAR channel, PUCHAR packet);
  void CAMFreeATASG(UCHAR channel, PUCHAR list);
  void CAMFreeXORPacket(UCHAR adapter, PUCHAR packet);
  void CAMFreeXORSG(UCHAR adapter, PUCHAR list);
  void Put2SeqIDQueue(UCHAR adapter, PUCHAR packet, UCHAR id);
  // Copies a PRD list into a packet's list; the entries copied.
  UCHAR checkConvertSG(const UCHAR* source, PUCHAR target);

  // The driver part's handles.
  PUCHAR packetNext(PUCHAR packet);
  void setPacketNext(PUCHAR packet, PUCHAR next);
  TASK_QUE* packetOwner(PUCHAR packet);
  PUCHAR packetList(PUCHAR packet);
  ULONG physicalOf(UCHAR adapter, const UCHAR* inMemory) const;

  // ---- Channels and devices ----
  UCHAR CAM_GetATADeviceConfig(DEV_INFO* device);
  UCHAR CAMInitDevice(UCHAR channel, UCHAR device);
  UCHAR IssueIdentify(UCHAR channel, UCHAR device, USHORT* buffer, UCHAR command);
  void AtapiSoftReset(PUCHAR base, UCHAR device);
  void stopATAModule(UCHAR channel);
  UCHAR CAM_HardResetSATAChannel(UCHAR channel);
  void CAM_Clear_UnmaskPlugUnplugFlags(UCHAR channel);
  void ATASoftResetModule(UCHAR channel);
  UCHAR WaitOnBusy(PUCHAR base);
  UCHAR WaitOnBaseBusy(PUCHAR base);
  UCHAR WaitForDrq(PUCHAR base);
  UCHAR WaitOnReady(UCHAR channel);
  UCHAR WaitForINT(PUCHAR base);
  UCHAR handlePlugEvents(UCHAR adapter);  // step 3 of CAM_ISR

  // ---- The command path ----
  void Put2ATAQueue(PUCHAR packet, UCHAR atTail);
  PUCHAR GetATA_PacketFromATAQueue(UCHAR channel);
  UCHAR ATAQueueType(UCHAR channel);
  UCHAR SeqIDQueueFirstATATaskType(UCHAR adapter, UCHAR id);
  void prepareATAPacket(TASK_QUE* task, PUCHAR packet, PUCHAR list);
  void prepareATACommand(TASK_QUE* task, PUCHAR packet);
  void prepareATAPICommand(TASK_QUE* task, PUCHAR packet, PUCHAR list);
  UCHAR checkLargeLBA(const TASK_QUE* task);
  UCHAR prepareATAPacketSEQID(UCHAR channel, UCHAR id);
  void StartATAOperation(UCHAR channel);
  void HandleInternalSwapbox_CMD(UCHAR channel, UCHAR id);
  void ATAErrorStatus(TASK_QUE* task);
  void ATAPIErrorStatus(TASK_QUE* task);
  void Abort_All_Undone_ATAPackets(UCHAR channel, PUCHAR first);
  void ATA_Timeout(UCHAR channel);
  void StartXOROperation(UCHAR adapter);
  void CAM_SBOX_HDAccess_LED(UCHAR channel, UCHAR on);

  // ---- The layer's tables ----
  // Per adapter: its registers and controller memory, time-outs, sequence
  // IDs, the XOR engine's packet, list and queue.
  struct AdapterTables {
    ADAPTER_CONFIG gAdapterConfig{};
    PUCHAR HostBaseAddr = nullptr;
    PUCHAR XORBaseAddr = nullptr;
    CAM_TIMEOUTS CAMTimeoutTimes{};
    UCHAR VChip = 0;
    UCHAR SataKind = 0;
    std::array<UCHAR, 16> SEQIDPool{};
    UCHAR SEQIDCurrent = 0;
    std::array<SEQ_INFO, 16> gSEQ_INFO{};
    PUCHAR XORPacketPool = nullptr;
    PUCHAR XORSGPool = nullptr;
    UCHAR XORPacketCurrent = 0;
    UCHAR XORSGCurrent = 0;
    // The XOR engine path: its queue has no producer in this system.
    std::array<PUCHAR, 2> XorQueue{};
    USHORT XORQueueHead = 0, XORQueueTail = 0;
    UCHAR XORModuleNeedPush = 0, XORModuleBusy = 0, XORModuleSEQID = 0, XORModuleReceiveTask = 0, XORChainLimit = 0;
    CamRoutine XOR_Timeout_TimerID{};
    std::array<TASK_QUE*, 33> owners{};  // by packet index, 32 = the XOR packet
  };
  // Per channel: its registers and layout, its packets and lists, the
  // command path's queue and state, its time-out, the last command of each
  // device, and its enclosure.
  struct ChannelTables {
    PUCHAR ATABaseAddr = nullptr;
    CHNL_CONFIG gChnlConfig{0xFF, 0, 0, 0};
    std::array<PUCHAR, kPacketsPerChannel> ATAPacketPool{}, ATASGPool{};
    UCHAR ATAPacketCurrent = 0, ATASGCurrent = 0;
    UCHAR ATAModuleReceiveTask = 0, ATAModuleBusy = 0, ATAModuleNeedPush = 0, ATAModuleSEQID = 0;
    std::array<PUCHAR, 9> ATAQueue{};
    USHORT ATAQueueHead = 0, ATAQueueTail = 0;
    UCHAR ATA_Direct_Command = 0, ATAChainLimit = 0;
    CamRoutine ATA_Timeout_TimerID{}, ATA_Timeout_Function{};
    // By device: the last command sent, the request that sent it and whether
    // it completed without error.
    std::array<UCHAR, 2> ATA_Last_Command{};
    std::array<TASK_QUE*, 2> lastRequest{};
    std::array<bool, 2> lastDone{};
    // Enclosures (none is found until the enclosure layer is built).
    BOX_CONFIG gBOXConfig{};
    std::array<UCHAR, 36> gBOXStatus{};
    UCHAR PlugOff_Flag = 0;
  };
  std::array<AdapterTables, kCamAdapters> adapters{};
  std::array<ChannelTables, kCamChannels> channels{};
  // Devices, by device code (channel x 2 + device).
  std::array<DEV_INFO, 16> gDrvConfig{};
  std::array<std::array<USHORT, 256>, 16> gIdentify_Data{};

 private:
  struct TimeoutTarget {
    ControllerLayer* layer;
    UCHAR channel;
  };
  static void timeoutEntry(void* context);
  UCHAR adapterOfMemory(const UCHAR* p) const;
  ULONG handleOf(const UCHAR* p) const;
  PUCHAR fromHandle(UCHAR adapter, ULONG handle) const;
  unsigned packetIndex(UCHAR adapter, const UCHAR* packet) const;
  bool channelExists(UCHAR channel) const {
    return channel < kCamChannels && channels[channel].gChnlConfig.Channel != 0xFF;
  }
  bool isSata(UCHAR channel) const { return channels[channel].gChnlConfig.Kind == kChannelSata; }
  UCHAR rb(PUCHAR base, ULONG offset) { return camReadRegByte(registerAt(base, offset)); }
  void wb(PUCHAR base, ULONG offset, UCHAR v) { camWriteRegByte(registerAt(base, offset), v); }
  ULONG rd(PUCHAR base, ULONG offset) { return camReadRegDword(registerAt(base, offset)); }
  void wd(PUCHAR base, ULONG offset, ULONG v) { camWriteRegDword(registerAt(base, offset), v); }
  PUCHAR portBlock(UCHAR channel) {
    return registerAt(adapters[channel / 4].HostBaseAddr, chip::portBlock(channel % 4));
  }
  void armTimeout(UCHAR channel, ULONG ticks);
  void removeTimeout(UCHAR channel);
  bool linkError(UCHAR channel);
  void parseIdentify(UCHAR channel, UCHAR device);
  void resetDevices(UCHAR channel, bool reopenOnLoss);
  void reportRemoval(UCHAR channel, UCHAR device);
  void channelCompletion(UCHAR channel, UCHAR id, UCHAR e);
  void completeSequenceAfterReset(UCHAR channel, UCHAR id);
  // Empties a sequence and hands back its chain and countdown.
  struct TakenChain {
    PUCHAR first;
    UCHAR countdown;
  };
  TakenChain takeChain(UCHAR adapter, UCHAR id);
  void completeRequest(UCHAR channel, PUCHAR packet, TASK_QUE* task);
  void startLowestIdleChannel(UCHAR adapter);
  void forgetLastCommands(UCHAR channel);
  void moveProgrammedIo(UCHAR channel, TASK_QUE* task);

  ControllerServices& services_;
  std::array<TimeoutTarget, kCamChannels> timeoutTargets_{};
  PUCHAR takeFrom(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current);
  void giveBack(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current, PUCHAR p, const char* what);
  std::set<const UCHAR*> taken_;  // packets and lists handed out (a double free is a fault)
};

}  // namespace kalvport
