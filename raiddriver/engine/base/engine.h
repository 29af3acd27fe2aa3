// The driver's global state, in one object: what driver entry, the adapter
// layer, the engine and its services keep globally, under their own names,
// in one record per subject that keeps it: driver entry's, the adapter
// layer's, request admission's, the chores', the write marks', SCSI emulation's and the
// write-back manager's (below), each adapter's record (adapter_state.h), the
// array and disk tables (array_tables.h: configuration/'s, the others read
// them through a const view), the pools (engine_pools.h), the
// management console's (console_state.h); the request slots are each
// adapter's device extension's (device_extension.h).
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
#include "raiddriver/engine/base/adapter_extension.h"
#include "raiddriver/engine/base/adapter_state.h"
#include "raiddriver/engine/base/array_tables.h"
#include "raiddriver/engine/base/console_state.h"
#include "raiddriver/engine/base/device_extension.h"
#include "raiddriver/engine/base/engine_pools.h"
#include "raiddriver/engine/base/engine_routines.h"
#include "raiddriver/engine/base/pool_sizes.h"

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

// ---- The engine's state, one record per subject that keeps it ----
// Each record is written by its owner only (the files named in its comment,
// through the record's edit routine, a friend of Engine defined in a header
// of the owner's room; its own small routines here are reached through it);
// other subjects read it through Engine's const view of the record's name
// and change it through the owner's routines.

// Driver entry and discovery (miniport/discovery.cpp, and the settings it
// hands on through engine_settings.cpp): the controllers found, the switches
// set at load, and the memory taken for the engines.
struct DriverEntryState {
  ULONG gAdapterPresent = 0;        // controllers counted on the bus
  UCHAR g_TotalAdapterNum = 0;      // controllers the engine serves (SetAadpterNum)
  ULONG g_AdapterStarted = 0;       // the timer re-arms itself while non-zero
  UCHAR Nvida_Exist = 0;            // a chipset that needs the controllers' long bursts off
  ULONG GlobalThreadNum = 0;        // request slots per adapter
  ULONG MAX_CONCURRENT_THREAD = 0;  // requests an adapter's engine runs at once (SetThreadNumber)
  ULONG gPhySize = 0;               // an adapter's physical pool, as asked for
  ULONG gVirtualSize = 0;           // an adapter's virtual pool
  ULONG gMinPhySize = 0;            // the physical pool taken when the first size is refused
  UCHAR EnPseudoAry = 0;            // INQUIRY answers for array 0 while no array is defined (SetPseudoAry)
  UCHAR DisableHotSpare = 0;        // no rebuild onto a spare by itself (SetHotSpareStatus)
  PVOID gWritePartitialPool = nullptr;  // 4 KB of zeros a new array's first sectors are cleared with
  ULONG gAdapterCount = 0;          // controllers found so far
  ULONG eng_buffer_size = 0;        // the physical pool size in use
  PUCHAR gBigBuffer = nullptr;      // the one allocation holding every adapter's pools and controller memory
  ULONG gPhysBigBuffer = 0;         // its physical address
  ULONG gBigBufferSize = 0;         // its size
  CAM_INFO CAMInfo{};               // what the controller layer reported of itself
  HW_DEVICE_EXTENSION* FirstDeviceExtension = nullptr;   // the first adapter's device extension
  HW_DEVICE_EXTENSION* SecondDeviceExtension = nullptr;  // the second's
  ULONG scanBus = 0, scanDevice = 0;  // where the legacy scan goes on
};

// The adapter layer (miniport/adapter_layer.cpp and the engine's adapter/
// room, with the drive changes of hot_plug.cpp and the address translation
// of addresses.cpp); the request core notes a completed request, and the
// management interface refreshes a device record, through channel_services.h.
struct AdapterLayerState {
  UCHAR SystemFlag = 0;  // bit 0 asleep, bit 1 a request completed, bit 4 ATA time-out raised
  UCHAR Device_Exist = 0;  // a device was found on some channel
  std::array<DEV_INFO, 16> DeviceInfo{};  // the adapter layer's copies of the device records
  // Drive changes the controller layer reported before the system's first
  // request completed, by device code: 0 none, else the report's present
  // value plus 1. They are taken up by the timer once one has.
  std::array<UCHAR, 16> heldDriveChanges{};
  ULONG v2pLength = 20;  // what wV2P reports into when the caller wants no length

  // For the request core: a request of the system has completed.
  void noteRequestCompleted() { SystemFlag |= 0x02; }
  // For the controller requests: an ATA time-out was raised, and taken up.
  void raiseAtaTimeout() { SystemFlag |= 0x10; }
  bool ataTimeoutRaised() const { return (SystemFlag & 0x10) != 0; }
  void clearAtaTimeout() { SystemFlag &= UCHAR(~0x10); }
};

// Request admission and the disk tasks' accounting: the request core
// (request_core.cpp) and the disk tasks (sequence.cpp, disk_tasks.cpp,
// task_completion.cpp, recovery.cpp, elevator.cpp).
struct AdmissionState {
  ULONG lTaskCount = 0;         // the first adapter's request slots in use
  ULONG lSecondTaskCount = 0;   // the second adapter's
  UCHAR g_AdapterId = 0;        // the adapter whose engine was started last (bInitRAID)
  std::array<UCHAR, 16> g_Credit{5};  // read credits by device code
  std::array<UCHAR, 16> g_Correct{};  // good reads towards the next credit
  UCHAR blRecovery = 0;         // a failure's retry is under way: cleared by a retry and by the stuck-request check (the second tick clears a 1)
  std::array<UCHAR, 8> bQueueCount{};  // disk tasks sent and not yet completed, by channel

  // For the engine's initialisation of the first adapter.
  void clearQueueCounts() { bQueueCount.fill(0); }

  // By device code: the LBA of the last disk task sent to the device, where
  // the elevator (elevator.cpp) takes the head to be.
  std::array<ULONG, 16> wCurrentLBA{};
  // For the engine's initialisation of the first adapter.
  void clearDiskPositions() { wCurrentLBA.fill(0); }
};

// The chores and their rates (chore_scan.cpp, chore_control.cpp,
// maintenance.cpp, events.cpp, conversion.cpp, chore_rates.cpp); the other
// subjects change it through chore_control.h's routines.
struct ChoreState {
  // "My mom said I am old enough for": the chore bits (chores.h) the chore
  // scan may act on; 0x1F once the pools are made, mode page 0x22's byte 2.
  UCHAR blMyMomSaidI_AmOldEnoughFor = 0;
  UCHAR blBackgroundMaintenance = 0;  // mode page 0x22's byte 3: stored and reported only
  ULONG RebuildRate = 0;     // 0-2: paces rebuilds and checks
  USHORT SyncRate = 0;       // stored and reported only
  USHORT ConvExpanRate = 0;  // stored and reported only
  USHORT wSecTick = 0;       // advanced by 2 at each second-tick event
  std::array<ENGINE_EVENT*, 8> p_evMaintenanceEvent{};  // each array's chore: null, an event, or maintenanceMarker()
  std::array<ChoreRoutine, kChoreTypes> blBusybodies{};  // "busybodies": the chore routine of each event type
  std::array<UCHAR, 8> g_Is_Stop{};  // the console paused or stopped the array's chore

  // Chore control: what the console's pause and stop left for the next start.
  std::array<ULONG, 8> g_Sync_Start_Lba{};       // where a paused check resumes
  std::array<UCHAR, 8> g_SyncFromBegin{};        // the next check starts at LBA 0
  std::array<UCHAR, 8> g_Is_Stop_Sync{};         // a check was paused or stopped
  std::array<UCHAR, 8> g_Is_RebuildStopArray{};  // the rebuild was stopped (1), not paused (0)
  std::array<UCHAR, 16> g_Is_RebuildStop{};      // by disk index: the disk's rebuild was paused
  std::array<UCHAR, 16> g_FromBegin{};           // by disk index: the disk's rebuild was stopped
  // The percentages last reported while a check or conversion runs, which a
  // paused one keeps reporting (the management's percentage routines).
  std::array<ULONG, 8> lastSyncPercent{};
  std::array<ULONG, 8> lastConversionPercent{};
};

// Writes outstanding and the resynchronisation after an unclean stop
// (write_marks.cpp); the check (maintenance.cpp) moves the resynchronisation
// on and ends it through the routines here.
struct WriteMarkState {
  std::array<UCHAR, 8> writeMarked{};   // the controller's store marks the array
  std::array<UCHAR, 8> writeSeen{};     // a write came since the timer's last look
  std::array<UCHAR, 8> quietSeconds{};  // the seconds the writes have been quiet since
  // The flush of the members' caches that comes before a quiet array's mark
  // is cleared is out.
  std::array<UCHAR, 8> quietFlush{};
  // The resynchronisation after an unclean stop is to run or runs, and the
  // check position below which it has made the array whole.
  std::array<UCHAR, 8> resyncPending{};
  std::array<ULONG, 8> resyncPosition{};

  // For the check: a resynchronisation of the array has made it whole below
  // `position` (nothing while none runs).
  void resyncReached(UCHAR array, ULONG position) {
    if (array < resyncPending.size() && resyncPending[array]) resyncPosition[array] = position;
  }
  // For the check's end: the array's resynchronisation is over.
  void endResync(UCHAR array) { resyncPending[array] = 0; }
};

// SCSI command emulation (raiddriver/scsi/): the command tables, and the
// device chosen for SMART commands (mode_pages.cpp).
struct ScsiEmulationState {
  // The command handlers by operation code: standard commands below 0x60,
  // the vendor array requests (0xE0) and controller requests (0xE1) by sub-code.
  std::array<RequestHandler, 0x60> SCSI_Request{};
  std::array<RequestHandler, 16> ArrayRequest{};
  std::array<RequestHandler, 3> ControllerRequest{};
  UCHAR g_IsSMARTCommand = 0;  // the channel and device chosen for SMART commands are set
  UCHAR g_SMARTCh = 0;         // the channel chosen
  UCHAR g_SMARTId = 0;         // the device chosen
};

// The write-back buffer manager's switches and its place in the engine
// (buffer_cache.cpp), while BUF_CACHE is on; driver entry turns it off
// through buffer_cache.h's switchOff.
struct WriteBackState {
  UCHAR BUF_CACHE = 0;  // the manager on: off as shipped; only EngineSwitches turn it on
  PVOID pPbmCachePool = nullptr;  // the manager's contiguous pool, with the switch on
  ULONG PbmCacheSize = 0;         // its size
  std::unique_ptr<BufferCache> pbm;  // the manager, once driver entry took its pool
  UCHAR DynDrive = 0;            // arrays whose sector 0 names a dynamic disk (bit per array)
  UCHAR GlobalWriteThrough = 0;  // always 0
  UCHAR RealWriteThrough = 0;    // always 0

  // For driver entry: the manager stays off for this load.
  void switchOff() { BUF_CACHE = 0; }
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

  // ---- The engine's state, one record per subject (above) ----
  // Each record is held privately; every subject reads it through the const
  // view of the record's name, and only its owner writes it, through the
  // edit routine defined in a header of the owner's room (said below); the
  // other subjects change it through the owner's routines.
 private:
  DriverEntryState entry_;
  AdapterLayerState adapterLayer_;
  AdmissionState admission_;
  ChoreState chores_;
  WriteMarkState writeMarks_;
  ScsiEmulationState scsi_;
  WriteBackState writeBack_;
  std::array<AdapterState, kAdapters> adapters_{};
  EnginePools pools_;
  ConsoleState console_;
  ArrayTables tables_;

 public:
  // Driver entry's: miniport/discovery.cpp and base/engine_settings.cpp write it (base/driver_entry_edit.h).
  const DriverEntryState& entry = entry_;
  friend DriverEntryState& editEntry(Engine& e);
  // The adapter layer's: miniport/adapter_layer.cpp, adapter/ and configuration/hot_plug.cpp (base/adapter_layer_edit.h).
  const AdapterLayerState& adapterLayer = adapterLayer_;
  friend AdapterLayerState& editAdapterLayer(Engine& e);
  // The request core's and the disk tasks': requests/ (requests/admission_edit.h).
  const AdmissionState& admission = admission_;
  friend AdmissionState& editAdmission(Engine& e);
  // The chores': chores/ (chores/chore_state_edit.h).
  const ChoreState& chores = chores_;
  friend ChoreState& editChores(Engine& e);
  // The write marks': chores/ (chores/write_mark_state_edit.h).
  const WriteMarkState& writeMarks = writeMarks_;
  friend WriteMarkState& editWriteMarks(Engine& e);
  // SCSI emulation's: raiddriver/scsi/ (scsi/scsi_emulation_edit.h).
  const ScsiEmulationState& scsi = scsi_;
  friend ScsiEmulationState& editScsi(Engine& e);
  // The write-back manager's place in the engine: requests/buffer_cache.cpp (requests/write_back_edit.h).
  const WriteBackState& writeBack = writeBack_;
  friend WriteBackState& editWriteBack(Engine& e);
  // Each adapter's record: each of its sub-records is written by its owner
  // only, through its edit routine (adapter_state.h).
  const std::array<AdapterState, kAdapters>& adapters = adapters_;
  friend AdapterFound& editFound(Engine& e, UCHAR adapter);
  friend AdapterTimerPass& editTimerPass(Engine& e, UCHAR adapter);
  friend AdapterTaskRecords& editTaskRecords(Engine& e, UCHAR adapter);
  friend AdapterConsole& editAdapterConsole(Engine& e, UCHAR adapter);
  friend AdapterRequests& editRequests(Engine& e, UCHAR adapter);
  friend AdapterChores& editAdapterChores(Engine& e, UCHAR adapter);
  friend AdapterConfiguration& editConfiguration(Engine& e, UCHAR adapter);
  // The pools: base/pools.cpp and base/queues.cpp write them (base/pools_edit.h).
  const EnginePools& pools = pools_;
  friend EnginePools& editPools(Engine& e);
  // The management interface's: management/ and miniport/management.cpp write it (management/console_state_edit.h).
  const ConsoleState& console = console_;
  friend ConsoleState& editConsole(Engine& e);
  // The array and disk tables (array_tables.h): configuration/ writes them
  // (configuration/tables_edit.h), the other subjects through its routines
  // (configuration/table_changes.h).
  const ArrayTables& tables = tables_;
  friend ArrayTables& editTables(Engine& e);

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
