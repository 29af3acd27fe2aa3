// The controller access layer: the bottom of the driver. It initialises the
// chip and its controller memory (packets, scatter/gather lists, sequence
// IDs, time-outs), manages the ATA/SATA channels and their devices (probe,
// configuration, resets, plug and unplug), and runs the adapter layer's
// requests as ATA packets on the channels' packet engines or as direct
// task-file commands, completing them from the interrupt handler, time-outs
// and resets. It drives the controller's XOR engine (whose queue nothing in
// this system fills), the serial bus with its transfer queue and the LEDs of
// the enclosures on it, and the drive enclosures: serial-bus enclosures and
// parallel-ATA drive boxes, found, tied to their channels, polled, and their
// fans, temperatures and voltages read.
//
// Its tables carry the system's own names; they are the layer's own, and
// tests read them through a const view. Everything runs in the port
// driver's serialised contexts.
#pragma once

#include <array>
#include <optional>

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

class ControllerLayer;
struct I2C_REQUEST;
// The routine of a serial-bus queue entry, called with the entry.
using I2CRoutine = void (ControllerLayer::*)(I2C_REQUEST* entry);

// An entry of an adapter's serial-bus transfer queue.
struct I2C_REQUEST {
  I2CRoutine Routine = nullptr;
  ULONG Frame = 0;  // as the frame register takes it; 0 with a count of 0: a routine-only entry
  UCHAR Count = 0;  // bytes to write, the address byte included
  UCHAR Index = 0;  // an LED write: adapter x 4 + slot; a status poll: the channel
  UCHAR Kind = 0;   // an LED write: LED_*; otherwise 0
};
inline constexpr UCHAR LED_ACTIVITY = 1, LED_STATUS = 2, LED_GLOBAL = 4;
inline constexpr unsigned kI2CQueueEntries = 65;

// A serial-bus enclosure slot (one bay).
struct SBOX_SLOT {
  UCHAR ChannelBay = 0;  // the enclosure's channel counter (bits 0-3) and the bay (4-7)
  UCHAR Kind = 0;        // BOX_KIND_SINGLE ... BOX_KIND_FOUR_MONITOR
  UCHAR Flags = 0;       // SBOX_*
  UCHAR SensorSets = 0;  // 1-3
  UCHAR StatusColour = 0;
  UCHAR GlobalPattern = 0;
};
inline constexpr UCHAR SBOX_PRESENT = 0x01, SBOX_NO_MONITOR = 0x02, SBOX_UNTIED = 0x04, SBOX_FOUR_BAYS = 0x80;

// The last LED request sent to a slot's LED and the one waiting behind it,
// for the access indication.
struct LED_SHADOW {
  std::array<UCHAR, 3> Sent{};  // first byte, second byte, index
  UCHAR InFlight = 0;
  std::array<UCHAR, 3> Next{};
  UCHAR Waiting = 0;
};

// The layer's tables, under the system's own names. Only the layer's own
// routines change them; tests read them through ControllerLayer::inspection().
struct ControllerTables {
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
    // IDs of sequences the chip had ended when a reset or time-out took
    // them: held until the interrupt's latched end of each is read, so that
    // the end is never taken for a later sequence under the same ID.
    USHORT SEQIDEndsAwaited = 0;
    std::array<SEQ_INFO, 16> gSEQ_INFO{};
    PUCHAR XORPacketPool = nullptr;
    PUCHAR XORSGPool = nullptr;
    UCHAR XORPacketCurrent = 0;
    UCHAR XORSGCurrent = 0;
    // The XOR engine path: its queue has no producer in this system.
    std::array<PUCHAR, 2> XorQueue{};
    USHORT XORQueueHead = 0, XORQueueTail = 0;
    UCHAR XORModuleNeedPush = 0, XORModuleBusy = 0, XORModuleSEQID = 0, XORModuleReceiveTask = 0, XORChainLimit = 0;
    CamRoutine XOR_Timeout_TimerID{}, XOR_Timeout_Function{};
    std::array<TASK_QUE*, 33> owners{};  // by packet index, 32 = the XOR packet
    // The serial bus: its transfer queue, who holds the bus, the entry in
    // flight; the enclosure slots and their LED shadows.
    std::array<I2C_REQUEST, kI2CQueueEntries> CAM_I2CQueue{};
    UCHAR I2CQueueHead = 0, I2CQueueTail = 0, I2CBusy = 0;
    I2C_REQUEST I2CQueueCurrent{};
    std::array<SBOX_SLOT, 4> SBOXType{};
    std::array<LED_SHADOW, 4> HDAccess_ActiveLED_Buffer{}, HDAccess_StatusLED_Buffer{}, HDAccess_GlobalLED_Buffer{};
    UCHAR AllHDAccessSetFlag = 0;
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
    // The enclosure: its record and status, a single-bay enclosure's pulled
    // drive, the serial-bus slot of its bay (0xFF none), the drive box's
    // poll and LED requests, and the armed poll.
    BOX_CONFIG gBOXConfig{};
    std::array<UCHAR, boxstatus::kBytes> gBOXStatus{};
    UCHAR PlugOff_Flag = 0;
    UCHAR ChnlMapToSBOXChnl = 0xFF;
    TASK_QUE boxATATask{}, boxLEDATATask{};
    UCHAR boxLEDValue = 0;
    CamRoutine BOX_Timeout_TimerID{}, Chk_BOX_Function{};
    // While the layer works the channel over (a reset, a time-out), the
    // devices it found gone (bit device) are reported once it is done.
    UCHAR recovering = 0, removalsHeld = 0;
    // Parallel positions (bit device) that answer but whose device the
    // report of its arrival did not bring into service (its probe failed):
    // reported again only once they have stopped answering.
    UCHAR answersUnserved = 0;
  };
  std::array<AdapterTables, kCamAdapters> adapters{};
  std::array<ChannelTables, kCamChannels> channels{};
  // The access indication: which LEDs take part (bit 0 activity, 1 status,
  // 2 global), and per channel a value and a use-pattern byte for each.
  UCHAR CAM_SBOX_HDAccess_LEDs = 0;
  std::array<std::array<UCHAR, 6>, kCamChannels> CAM_SBOX_HDAccessLED{};
  // Devices, by device code (channel x 2 + device).
  std::array<DEV_INFO, 16> gDrvConfig{};
  std::array<std::array<USHORT, 256>, 16> gIdentify_Data{};
};

class ControllerLayer : public ControllerAccess, private ControllerTables {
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
  void CAM_CheckParallelDevices(UCHAR adapter) override;
  UCHAR CAM_SubmitATA(TASK_QUE* record) override;
  UCHAR CAM_ISR(UCHAR adapterMask) override;
  UCHAR CAM_InitSATAEnclosure(UCHAR adapter) override;
  UCHAR CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) override;
  BOX_CONFIG* BOXConfig(UCHAR channel) override;
  void CAM_CtrlLED(UCHAR channel, const UCHAR request[3]) override;
  void CAM_InitWithoutDiskSATAEnclosures(UCHAR adapter, const UCHAR request[3]) override;
  void CAM_CloseSATAEnclosure(UCHAR adapter) override;
  UCHAR CAM_Get_Enclosure_Status(UCHAR channel, UCHAR* buffer36) override;
  UCHAR CAM_NonVolatile(UCHAR adapter, UCHAR write, ULONG offset, ULONG physical, ULONG length) override;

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
  // The ID of a sequence a reset or time-out took, with `left` packets not
  // completed: freed, or held for its latched end when the chip had ended it.
  void releaseTakenSEQID(UCHAR adapter, UCHAR id, UCHAR left);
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

  // ---- The XOR engine ----
  PUCHAR CAMAllocXORPacket(UCHAR adapter);  // null: the adapter's one packet is taken
  PUCHAR CAMAllocXORSG(UCHAR adapter);
  void StartXOROperation(UCHAR adapter);
  UCHAR prepareXorPacketSEQID(UCHAR adapter, UCHAR id);
  PUCHAR GetXOR_PacketFromXORQueue(UCHAR adapter);
  void XOR_Timeout(UCHAR adapter);
  void XORSoftResetModule(UCHAR adapter);
  void Abort_All_Undone_XORPackets(UCHAR adapter, PUCHAR first);

  // ---- The serial bus ----
  // Polled transfers (the caller holds the bus): the last status byte; the
  // bytes read, and in `status` the status of the transfer.
  UCHAR CAM_SerialBusWriteDATAPolling(UCHAR adapter, ULONG frame, UCHAR count);
  ULONG CAM_SerialBusReadDATAPolling(UCHAR adapter, ULONG frame, UCHAR count, UCHAR* status = nullptr);
  void CAMInitI2CQ(UCHAR adapter);
  UCHAR PutToI2CQueue(UCHAR adapter, const I2C_REQUEST& entry);  // 1 stored, 0 full or no such adapter
  UCHAR GetFromI2CQueue(UCHAR adapter);                          // the entry's place, 0xFF when empty
  UCHAR CAM_StartI2C(UCHAR adapter);                             // 1 when it acted, 0 when the bus is held
  UCHAR CAM_SerialBusWriteDATA(UCHAR adapter, const I2C_REQUEST& entry);  // 1 stored
  // The bus for polled work: a queued transfer running is stopped (and sent
  // again later when it was cut short); released, the queue goes on.
  void takeSerialBus(UCHAR adapter);
  void releaseSerialBus(UCHAR adapter);

  // ---- The enclosures' LEDs ----
  // Each answers 1 when the write that carries `routine` was queued.
  UCHAR CAM_SBOX_ActiveLED(UCHAR adapter, UCHAR slot, const UCHAR request[2], I2CRoutine routine);
  UCHAR CAM_SBOX_StatusLED(UCHAR adapter, UCHAR slot, const UCHAR request[2], I2CRoutine routine);
  UCHAR CAM_SBOX_GlobalLED(UCHAR adapter, UCHAR slot, UCHAR request[2], I2CRoutine routine);
  void CAM_InitSlotLEDs(UCHAR adapter, UCHAR slot);
  void CAM_SBOX_HDAccess_LED(UCHAR channel, UCHAR on);
  UCHAR PutHDAccess_LED(UCHAR kind, UCHAR index, const UCHAR request[2]);
  void HDAccess_LEDI2CReturn(I2C_REQUEST* entry);
  void I2CNoOpReturn(I2C_REQUEST* entry);
  void CAM_ATA_CtrlLED(UCHAR channel, UCHAR colour);
  void Set_Box_LED(TASK_QUE* request);

  // ---- The enclosures ----
  UCHAR CAM_SBOX_EnumEnclosure(UCHAR channel, UCHAR* buffer12);
  UCHAR CAM_Check_Device_SBOX_PWM(UCHAR channel);
  UCHAR CAM_Enclosure_PowerOn(UCHAR channel);
  void Check_Enclosure_PowerState(UCHAR channel);
  void Chk_BOX(UCHAR channel);
  void Get_Box_Status(TASK_QUE* request);
  void Get_SataBox_Status(I2C_REQUEST* entry);
  UCHAR Get_Enclosure_Datas(UCHAR channel);
  void Get_SataEnclosure_Datas(UCHAR channel);
  // The drive box's register state, through its channel's task file.
  UCHAR EnclosureEnterState(UCHAR channel);  // 1 entered, 0 no box
  void EnclosureExitState(UCHAR channel);
  UCHAR WriteWReg(PUCHAR base, UCHAR reg, UCHAR value);   // 1 done
  UCHAR ReadWReg(PUCHAR base, UCHAR reg, UCHAR* result);  // 1 done
  // The monitor chips: their vendor ID (0x5CA3 when present; 0 when it
  // could not be read), fan divisors and readings. A reading that could not
  // be read is none.
  USHORT ReadMonitorID_Box(PUCHAR base);
  USHORT ReadMonitorID_Slot(UCHAR adapter, UCHAR slot);
  void SetupFanDivisor(PUCHAR base, UCHAR divisor);
  void SBoxSetupAllFanDivisor(UCHAR adapter, UCHAR slot, UCHAR divisor);
  std::optional<ULONG> ReadFanStatus(PUCHAR base);
  std::optional<SHORT> ReadTemperature(PUCHAR base);
  std::optional<ULONG> ReadVoltage5V(PUCHAR base);
  std::optional<ULONG> ReadVoltage12V(PUCHAR base);
  std::optional<ULONG> SBoxReadFanStatus(UCHAR adapter, UCHAR slot, unsigned fan);  // fan 0-2
  std::optional<SHORT> SBoxReadTemperature(UCHAR adapter, UCHAR slot, unsigned sensor);  // sensor 0-2
  std::optional<ULONG> SBoxReadVoltage(UCHAR adapter, UCHAR slot, UCHAR reg);  // monitor::kVolt*

  // ---- What tests read ----
  // The layer's tables.
  const ControllerTables& inspection() const { return *this; }
  using ControllerTables::AdapterTables;
  using ControllerTables::ChannelTables;

 private:
  // Tests' narrow setters (raiddriver/testing/cam_test_access.h).
  friend class ControllerLayerTestAccess;

  struct TimeoutTarget {
    ControllerLayer* layer;
    UCHAR channel;
  };
  static void timeoutEntry(void* context);
  static void boxPollEntry(void* context);
  static void xorTimeoutEntry(void* context);
  static void boxRequestReturn(TASK_QUE* request);
  static void boxLedReturn(TASK_QUE* request);
  void xorCompletion(UCHAR adapter, UCHAR id, UCHAR e);
  UCHAR serialCompletion(UCHAR adapter);
  UCHAR serialPoll(UCHAR adapter);
  UCHAR ledShadowRequest(UCHAR kind, UCHAR index, const UCHAR request[2], I2CRoutine routine);
  LED_SHADOW& ledShadow(UCHAR kind, UCHAR index);
  void sendShadowed(LED_SHADOW& shadow, UCHAR kind, UCHAR index, const UCHAR request[2]);
  void ledToSlot(UCHAR adapter, UCHAR slot, const UCHAR request[3]);
  void armBoxPoll(UCHAR channel);
  UCHAR submitBoxRequest(UCHAR channel, TASK_QUE& request, TaskCompletion routine);
  UCHAR copyBoxConfig(UCHAR channel, UCHAR* buffer12);
  PUCHAR takeOnly(PUCHAR pool, UCHAR& current);
  void removeBoxPoll(UCHAR channel);
  void removeXorTimeout(UCHAR adapter);
  void boxTaskFile(UCHAR channel);
  // A slot's monitor chip: opened, a register read or written, closed.
  void openSlotMonitor(UCHAR adapter, UCHAR slot);
  void closeSlotMonitor(UCHAR adapter, UCHAR slot);
  std::optional<UCHAR> slotMonitorRead(UCHAR adapter, UCHAR reg);
  bool slotMonitorWrite(UCHAR adapter, UCHAR reg, UCHAR value);
  bool hasSerialEnclosure(UCHAR channel) const {
    const BOX_CONFIG& b = channels[channel].gBOXConfig;
    return b.Kind != kNoEnclosure && (b.Kind & BOX_KINDS_SERIAL_BUS);
  }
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
  // Marks a device absent and reports its removal upward, at once or, while
  // the channel is worked over, once that work is done.
  void reportRemoval(UCHAR channel, UCHAR device);
  void beginRecovery(UCHAR channel) { ++channels[channel].recovering; }
  void endRecovery(UCHAR channel);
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
  std::array<TimeoutTarget, kCamAdapters> xorTargets_{};
  PUCHAR takeFrom(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current);
  void giveBack(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current, PUCHAR p, const char* what);
  // The packets and lists handed out (a double free is a fault), in room
  // of its own for every one there is: nothing is allocated while it runs.
  class TakenRecords {
   public:
    void insert(const UCHAR* p) {
      if (count_ == held_.size()) camFault("more packets and lists handed out than there are");
      held_[count_++] = p;
    }
    bool erase(const UCHAR* p) {
      for (unsigned i = 0; i < count_; ++i) {
        if (held_[i] != p) continue;
        held_[i] = held_[--count_];
        return true;
      }
      return false;
    }
    template <typename Pred>
    void eraseIf(Pred pred) {
      for (unsigned i = 0; i < count_;) {
        if (pred(held_[i])) held_[i] = held_[--count_];
        else ++i;
      }
    }

   private:
    std::array<const UCHAR*, 2 * kCamChannels * kPacketsPerChannel + 2 * kCamAdapters> held_{};
    unsigned count_ = 0;
  };
  TakenRecords taken_;
};

}  // namespace kalvport
