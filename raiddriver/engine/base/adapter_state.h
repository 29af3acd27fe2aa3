// What the driver keeps for each adapter, under the system's names, in one
// sub-record per subject that keeps it. Every subject reads them all (the
// engine lends them as a const view, engine.h); each sub-record is changed
// only by its owner, which writes through its edit routine (in the owner's
// room) and offers the routines other subjects call
// (Layers.EditHeadersStayWithTheirOwners checks who includes an edit header):
//   found, timerPass, taskRecords  the adapter layer (miniport/discovery.cpp,
//                                  miniport/adapter_layer.cpp, engine/adapter/):
//                                  editFound, editTimerPass, editTaskRecords
//                                  (adapter/adapter_edit.h);
//   console                        the management console (management/):
//                                  editAdapterConsole (management/console_edit.h);
//   requests                       the request core and its services (requests/):
//                                  editRequests (requests/requests_edit.h);
//   chores                         the chore scan and the timed events (chores/):
//                                  editAdapterChores (chores/chores_edit.h);
//   configuration                  the start read and the configuration write
//                                  (configuration/): editConfiguration
//                                  (configuration/configuration_edit.h).
#pragma once

#include <array>

#include "raiddriver/controller/controller_access.h"
#include "raiddriver/engine/base/adapter_extension.h"
#include "raiddriver/engine/base/pool_sizes.h"

namespace kalvport {

// What discovery found and took for the adapter, and the adapter extension
// the management program reads.
struct AdapterFound {
  ADAPTER_INFO AdapterInfo{};
  ADAPTER_EXTENSION g_AdapterExtension{};
  ULONG lBusNum = 0, lSlotNum = 0;
  ULONG RegisterWindowBase = 0;  // the register window's bus address, before the driver maps it
  PUCHAR pVirPool = nullptr, pMemPool = nullptr;  // its part of the engine buffer
};

// The timer pass's counters and the engine's armed event.
struct AdapterTimerPass {
  SHORT hTicksTillEvent = 0;  // ticks until the armed engine event
  ENGINE_EVENT* g_pCurrentEvent = nullptr;
  std::array<ULONG, 9> delaytimer{};  // the controller layer's timers
  std::array<CamRoutine, 9> delayfun{};
  UCHAR SwapNumCount = 0, RebuildNumCount = 0, SyncNumCount = 0, ConExpNumCount = 0;
};

// The request records the engine lends the controller layer, a stack of each kind.
struct AdapterTaskRecords {
  std::array<TASK_QUE, 8> gAtaTask{};
  std::array<TASK_QUE*, 8> ATATaskQue{};
  UCHAR ATATaskCur = 0;
  TASK_QUE gCAMXorTask{};
  std::array<TASK_QUE*, 1> XORTaskQue{};
  UCHAR XORTaskCur = 0;
};

// The console's side: its event ring and what it follows of the chores.
struct AdapterConsole {
  std::array<UCHAR, 888> gLogEvent{};  // the console event ring (console_ring.h)
  ULONG CurLogEvent = 0;               // its records the program has not read, at most 20
  UCHAR RebulidFlag = 0xFF;  // "rebuild flag": the array whose chore runs, which a shutdown pauses; 0xFF none
  // A rebuild, a check, a conversion runs: the timer reports its progress
  // (nothing sets Device_ConExp).
  UCHAR Device_Rebuild = 0, Device_Sync = 0, Device_ConExp = 0;
  UCHAR EventHappen = 0;  // the management program is woken at the timer's next pass
  UCHAR g_IsInformOS = 0;  // the engine logged errors the console has not taken into its ring
};

// The request core's: its engine started, the drain, the rebuild rate's
// count, and the compare service's record.
struct AdapterRequests {
  // Initialised; bEngineTask: a drain runs (new requests park); an INQUIRY
  // of the system has succeeded.
  UCHAR IsCardInitialize = 0, bEngineTask = 0, Device_Inquiry_Success = 0;
  LONG RebuildLoopCount = 0;  // chore passes left before a parked request is let through (the rebuild rate)
  XOR_REQUEST CompareRecord{};
};

// The chore scan's: what it has to do, and the adapter's timed events.
struct AdapterChores {
  UCHAR blChoresToDo = 0;  // the chore bits (chores.h)
  UCHAR g_UpdateResverd = 0;  // a configuration write asked for while one runs
  ENGINE_EVENT* p_evFirstEvent = nullptr;  // its timed events
};

// The configuration's: the start read's state.
struct AdapterConfiguration {
  UCHAR blConfigDoneFlag = 1;  // its start read is done (or there is none)
  // The LUN table of its start read (8 stored definitions, in the start
  // request's buffer) and the next free entry: both adapters' reads run at
  // the same time, each over its own.
  PUCHAR p_lunDef = nullptr;
  UCHAR bLUN = 0;
};

struct AdapterState {
  AdapterFound found;
  AdapterTimerPass timerPass;
  AdapterTaskRecords taskRecords;
  AdapterConsole console;
  AdapterRequests requests;
  AdapterChores chores;
  AdapterConfiguration configuration;
};

}  // namespace kalvport
