// The driver's global state, in one object: what driver entry, the adapter
// layer, the engine and its services keep globally, under their own names,
// grouped by what owns it: each adapter's record (adapter_state.h), the array
// and disk tables (array_tables.h), the pools (engine_pools.h); the request
// slots are each adapter's device extension's (device_extension.h).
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
#include "raiddriver/engine/adapter_state.h"
#include "raiddriver/engine/array_tables.h"
#include "raiddriver/engine/console_state.h"
#include "raiddriver/engine/device_extension.h"
#include "raiddriver/engine/engine_pools.h"
#include "raiddriver/engine/engine_routines.h"
#include "raiddriver/engine/pool_sizes.h"

namespace kalvport {

struct Engine;
struct BufferCache;
using ChoreRoutine = BOOLEAN (*)(Engine& e, ENGINE_EVENT* event);
using MakeController = std::function<std::unique_ptr<ControllerAccess>(ControllerServices& services)>;
// A command handler: fills in the request's status and data, or builds its
// step program, and never waits.
using RequestHandler = std::function<void(Engine& e, REQ* request)>;

// Values an engine starts with in place of those the driver is loaded with.
// No input sets them: only the code that makes an engine (a test).
struct EngineSwitches {
  UCHAR BUF_CACHE = 0;        // the write-back buffer manager on
  ULONG GlobalThreadNum = 0;  // request slots preset (driver entry turns the manager off while this is 0)
  UCHAR DisableHotSpare = 0;  // what driver entry sets the hot-spare switch to: no rebuild onto a spare by itself
};

struct Engine : ControllerServices {
  // With no factory, the engine uses the driver's own controller layer; with
  // no routines, its own (engine_routines.h).
  explicit Engine(MakeController makeController = nullptr, EngineSwitches switches = {},
                  std::unique_ptr<EngineRoutines> routines = nullptr);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ControllerAccess& cam() { return *controller; }
  EngineRoutines& routines() { return *routines_; }

  const EngineSwitches startSwitches;  // what the engine was made with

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
  UCHAR BUF_CACHE = 0;         // the write-back buffer manager: off as shipped; only EngineSwitches turn it on
  PVOID pPbmCachePool = nullptr;  // the manager's contiguous pool, with the switch on
  ULONG PbmCacheSize = 0;
  PVOID gWritePartitialPool = nullptr;  // "write partition pool": the new array's first sectors, zeros
  ULONG gAdapterCount = 0;     // controllers found so far
  ULONG eng_buffer_size = 0;   // the physical pool size in use
  PUCHAR gBigBuffer = nullptr;
  ULONG gPhysBigBuffer = 0;
  ULONG gBigBufferSize = 0;
  CAM_INFO CAMInfo{};
  HW_DEVICE_EXTENSION* FirstDeviceExtension = nullptr;
  HW_DEVICE_EXTENSION* SecondDeviceExtension = nullptr;
  ULONG scanBus = 0, scanDevice = 0;  // where the legacy scan goes on

  // ---- Adapter layer ----
  UCHAR SystemFlag = 0;  // bit 0 asleep, bit 1 a request completed, bit 4 ATA time-out raised
  UCHAR Device_Exist = 0;
  PKDPC g_Dpc = nullptr;
  PKEVENT fast_event = nullptr;
  ULONG g_EventID = 0xFFFFFFFF;
  std::array<DEV_INFO, 16> DeviceInfo{};  // the adapter layer's copies of the device records
  // Drive changes the controller layer reported before the system's first
  // request completed, by device code: 0 none, else the report's present
  // value plus 1. They are taken up by the timer once one has.
  std::array<UCHAR, 16> heldDriveChanges{};

  // ---- Engine and controller services ----
  ULONG v2pLength = 20;  // what wV2P reports into when the caller wants no length

  // ---- The engine state the layers above share (their layers complete it) ----
  // "My mom said I am old enough for": the chore bits (chores.h) the chore
  // scan may act on; 0x1F once the pools are made, mode page 0x22's byte 2.
  UCHAR blMyMomSaidI_AmOldEnoughFor = 0;
  UCHAR blBackgroundMaintenance = 0;  // mode page 0x22's byte 3: stored and reported only
  ULONG lTaskCount = 0, lSecondTaskCount = 0;
  ULONG RebuildRate = 0;     // 0-2: paces rebuilds and checks
  USHORT SyncRate = 0;       // stored and reported only
  USHORT ConvExpanRate = 0;  // stored and reported only
  UCHAR g_AdapterId = 0;
  USHORT wSecTick = 0;
  std::array<UCHAR, 8> bQueueCount{};
  std::array<ENGINE_EVENT*, 8> p_evMaintenanceEvent{};  // null, an event, or maintenanceMarker()
  std::array<ChoreRoutine, kChoreTypes> blBusybodies{};  // "busybodies": the chore routine of each event type

  // ---- Request core and disk tasks ----
  std::array<UCHAR, 16> g_Credit{5};   // read credits by device code
  std::array<UCHAR, 16> g_Correct{};   // good reads towards the next credit
  UCHAR blRecovery = 0;  // a failure's retry is under way (the second tick clears a 1)
  std::array<UCHAR, 8> g_Is_Stop{};  // the console paused or stopped the array's chore
  // The command handlers by operation code: standard commands below 0x60,
  // the vendor array requests (0xE0) and controller requests (0xE1) by sub-code.
  std::array<RequestHandler, 0x60> SCSI_Request{};
  std::array<RequestHandler, 16> ArrayRequest{};
  std::array<RequestHandler, 3> ControllerRequest{};

  // ---- Each adapter's record, the array and disk tables, the pools ----
  std::array<AdapterState, kAdapters> adapters{};
  ArrayTables tables;
  EnginePools pools;

  // ---- The management interface ----
  ConsoleState console;

  // ---- SCSI command emulation ----
  UCHAR g_IsSMARTCommand = 0;  // the channel and device chosen for SMART commands are set
  UCHAR g_SMARTCh = 0;
  UCHAR g_SMARTId = 0;

  // ---- The write-back buffer manager (buffer_cache.h), while BUF_CACHE is on ----
  std::unique_ptr<BufferCache> pbm;
  UCHAR DynDrive = 0;            // arrays whose sector 0 names a dynamic disk (bit per array)
  UCHAR GlobalWriteThrough = 0;  // always 0
  UCHAR RealWriteThrough = 0;    // always 0

  // A registered maintenance event that is only a marker (a conversion to
  // resume): the address of a record of its own, whose flags read "not
  // stopped".
  static ENGINE_EVENT* maintenanceMarker();

  // ControllerServices
  CamRoutine camTimer(UCHAR adapter, ULONG ticks, CamRoutine routine) override;
  void camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) override;

 private:
  std::unique_ptr<ControllerAccess> controller;
  std::unique_ptr<EngineRoutines> routines_;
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
