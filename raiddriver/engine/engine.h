// The driver's global state, in one object: what driver entry, the adapter
// layer, the engine and its services keep globally, under their own names.
// Each test builds a fresh engine; a restart builds a new one over the same
// disks. The controller access layer is an object of its own that the
// engine owns and that reaches back through ControllerServices.
//
// Routines take the engine as their first argument. The port driver's entry
// points, which take only a device extension, reach the engine that driver
// entry made (currentEngine()).
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "platform/scsiport/kernel.h"
#include "raiddriver/controller/controller_access.h"
#include "raiddriver/engine/adapter_extension.h"
#include "raiddriver/engine/array_tables.h"
#include "raiddriver/engine/device_extension.h"
#include "raiddriver/engine/pending_parts.h"
#include "raiddriver/engine/pool_sizes.h"

namespace kalvport {

struct Engine;
using ChoreRoutine = BOOLEAN (*)(Engine& e, ENGINE_EVENT* event);
using MakeController = std::function<std::unique_ptr<ControllerAccess>(ControllerServices& services)>;
// A command handler: fills in the request's status and data, or builds its
// step program, and never waits.
using RequestHandler = std::function<void(Engine& e, REQ* request)>;

struct Engine : ControllerServices {
  // With no factory, the engine uses the driver's own controller layer.
  explicit Engine(MakeController makeController = nullptr);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ControllerAccess& cam() { return *controller; }

  // ---- Driver entry and discovery ----
  ULONG gAdapterPresent = 0;   // controllers counted on the bus
  UCHAR g_TotalAdapterNum = 0;
  ULONG g_AdapterStarted = 0;  // the timer re-arms itself while non-zero
  UCHAR Nvida_Exist = 0;
  ULONG GlobalThreadNum = 0;   // request slots per adapter
  ULONG MAX_CONCURRENT_THREAD = 0;
  ULONG gPhySize = 0, gVirtualSize = 0, gMinPhySize = 0;
  UCHAR EnPseudoAry = 0;
  UCHAR DisableHotSpare = 0;
  UCHAR BUF_CACHE = 0;         // the write-back buffer manager: off, and nothing turns it on
  PVOID gWritePartitialPool = nullptr;
  ULONG gAdapterCount = 0;     // controllers found so far
  ULONG eng_buffer_size = 0;   // the physical pool size in use
  PUCHAR gBigBuffer = nullptr;
  ULONG gPhysBigBuffer = 0;
  ULONG gBigBufferSize = 0;
  CAM_INFO CAMInfo{};
  std::array<ADAPTER_INFO, kAdapters> AdapterInfo{};
  std::array<ADAPTER_EXTENSION, kAdapters> g_AdapterExtension{};
  std::array<ULONG, kAdapters> lBusNum{}, lSlotNum{};
  std::array<PUCHAR, kAdapters> pVirPool{}, pMemPool{};
  std::array<std::array<UCHAR, 888>, kAdapters> gLogEvent{};  // the console event ring
  HW_DEVICE_EXTENSION* FirstDeviceExtension = nullptr;
  HW_DEVICE_EXTENSION* SecondDeviceExtension = nullptr;
  ULONG scanBus = 0, scanDevice = 0;  // where the legacy scan goes on

  // ---- Adapter layer ----
  UCHAR SystemFlag = 0;  // bit 0 asleep, bit 1 a request completed, bit 4 ATA time-out raised
  std::array<UCHAR, kAdapters> RebulidFlag{0xFF, 0xFF};
  std::array<SHORT, kAdapters> hTicksTillEvent{};  // ticks until the armed engine event
  std::array<ENGINE_EVENT*, kAdapters> g_pCurrentEvent{};
  std::array<std::array<ULONG, 9>, kAdapters> delaytimer{};
  std::array<std::array<CamRoutine, 9>, kAdapters> delayfun{};
  std::array<UCHAR, kAdapters> SwapNumCount{}, RebuildNumCount{}, SyncNumCount{}, ConExpNumCount{};
  std::array<UCHAR, kAdapters> Device_Rebuild{}, Device_Sync{}, Device_ConExp{}, EventHappen{};
  UCHAR Device_Exist = 0;
  PKDPC g_Dpc = nullptr;
  PKEVENT fast_event = nullptr;
  ULONG g_EventID = 0xFFFFFFFF;
  std::array<DEV_INFO, 16> DeviceInfo{};  // the adapter layer's copies of the device records

  // ---- Engine and controller services ----
  std::array<std::array<TASK_QUE, 8>, kAdapters> gAtaTask{};
  std::array<std::array<TASK_QUE*, 8>, kAdapters> ATATaskQue{};
  std::array<UCHAR, kAdapters> ATATaskCur{};
  std::array<TASK_QUE, kAdapters> gCAMXorTask{};
  std::array<std::array<TASK_QUE*, 1>, kAdapters> XORTaskQue{};
  std::array<UCHAR, kAdapters> XORTaskCur{};
  std::array<XOR_REQUEST, kAdapters> CompareRecord{};
  ULONG v2pLength = 20;  // what wV2P reports into when the caller wants no length

  // ---- Engine pools ----
  ULONG wPHY_BUFFER_SIZE = 0, wMIN_PHY_BUFFER_SIZE = 0, wVIR_BUFFER_SIZE = 0;
  std::array<ULONG, kAdapters> wInaccessablePhysical{};  // the physical pool's physical base
  std::array<PUCHAR, kAdapters> wInaccessableBufferAddress{};
  std::array<ULONG, kAdapters> wInitInaccessableMemSize{}, wFreeInaccessablePoolSize{};
  std::array<PUCHAR, kAdapters> p_bAccessableBufferAddress{};
  std::array<ULONG, kAdapters> wInitAccessableMemSize{}, wFreeAccessablePoolSize{};
  std::array<POOL_HDR*, kQueueCount * kAdapters> p_QueueHead{};
  alignas(16) std::array<std::byte, kNvmBufferBytes> NVMBuffer{};
  std::array<POOL_HDR*, kAdapters> p_QueueFreeLock{};
  std::array<POOL_HDR*, 8> p_QueueNVMHead{};
  std::array<POOL_HDR*, kAdapters> p_tkPool{};
  UCHAR blMyMomSaidI_AmOldEnoughFor = 0;
  UCHAR blBackgroundMaintenance = 0;

  // ---- The engine state the layers above share (their layers complete it) ----
  ULONG lTaskCount = 0, lSecondTaskCount = 0;
  std::array<UCHAR, kAdapters> IsCardInitialize{}, bEngineTask{}, blChoresToDo{}, Device_Inquiry_Success{};
  std::array<LONG, kAdapters> RebuildLoopCount{};
  ULONG RebuildRate = 0;
  UCHAR g_AdapterId = 0;
  USHORT wSecTick = 0;
  std::array<UCHAR, 16> blDiskFlag{};     // bit 0 present, bit 1 block not valid; device 0's bit 7: channel busy
  std::array<ULONG, 16> wCurrentLBA{};
  std::array<UCHAR, 8> bQueueCount{};
  std::array<ENGINE_EVENT*, kAdapters> p_evFirstEvent{};
  std::array<ENGINE_EVENT*, 8> p_evMaintenanceEvent{};  // null, an event, or maintenanceMarker()
  std::array<ChoreRoutine, kChoreTypes> blBusybodies{};

  // ---- Request core and disk tasks ----
  std::array<UCHAR, 16> g_Credit{5};   // read credits by device code
  std::array<UCHAR, 16> g_Correct{};   // good reads towards the next credit
  UCHAR blRecovery = 0;
  std::array<UCHAR, 8> g_Is_Stop{};    // the console paused or stopped the array's chore
  std::array<UCHAR, kAdapters> g_IsInformOS{};
  std::array<UCHAR, kAdapters> blConfigDoneFlag{1, 1};
  // The command handlers by operation code: standard commands below 0x60,
  // the vendor array requests (0xE0) and controller requests (0xE1) by sub-code.
  std::array<RequestHandler, 0x60> SCSI_Request{};
  std::array<RequestHandler, 13> ArrayRequest{};
  std::array<RequestHandler, 3> ControllerRequest{};

  // ---- Array and disk tables ----
  std::array<ARY_DEF, 8> aryDef{};
  std::array<ARY_DEF, 8> aryDef1{};  // conversion targets
  std::array<BLK_DISK, 17> blkDisk{};
  std::array<UCHAR, kAdapters> g_UpdateResverd{};  // a configuration write asked for while one runs
  // Each adapter's start read has a LUN table of its own (8 stored
  // definitions, in the start request's buffer) and its own next free
  // entry: both adapters' reads run at the same time.
  std::array<PUCHAR, kAdapters> p_lunDef{};
  std::array<UCHAR, kAdapters> bLUN{};
  UCHAR bBlk = 0;             // the next free disk entry
  // Chore control of the arrays' checks.
  std::array<ULONG, 8> g_Sync_Start_Lba{};
  std::array<UCHAR, 8> g_SyncFromBegin{};
  std::array<UCHAR, 8> g_Is_Stop_Sync{};

  // ---- SCSI command emulation ----
  UCHAR g_IsSMARTCommand = 0;  // the channel and device chosen for SMART commands are set
  UCHAR g_SMARTCh = 0;
  UCHAR g_SMARTId = 0;

  PendingParts later;

  // A registered maintenance event that is only a marker (a conversion to
  // resume): the address of a record of its own, whose flags read "not
  // stopped".
  static ENGINE_EVENT* maintenanceMarker();

  // ControllerServices
  CamRoutine camTimer(UCHAR adapter, ULONG ticks, CamRoutine routine) override;
  void camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) override;

 private:
  std::unique_ptr<ControllerAccess> controller;
};

// A state the driver's own rules exclude (a list without its last mark, a
// record freed twice): stops with a message, as a bug check would.
[[noreturn]] void driverFault(const char* what);

// The engine the port driver's entry points reach: the one installed by an
// EngineScope, else the one driver entry made last.
Engine& currentEngine();
// Driver entry of a load without an installed engine: a fresh one.
Engine& freshEngine();

class EngineScope {
 public:
  explicit EngineScope(Engine& engine);
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* previous_;
};

}  // namespace kalvport
