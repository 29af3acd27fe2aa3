// What the driver keeps for each adapter, under the system's names: its
// discovery record and resources, the timer pass's counters, the request
// records it lends the controller layer, and the engine's state of its
// arrays' start read and chores.
#pragma once

#include <array>

#include "raiddriver/controller/controller_access.h"
#include "raiddriver/engine/base/adapter_extension.h"
#include "raiddriver/engine/base/pool_sizes.h"

namespace kalvport {

struct AdapterState {
  // ---- Discovery ----
  ADAPTER_INFO AdapterInfo{};
  ADAPTER_EXTENSION g_AdapterExtension{};
  ULONG lBusNum = 0, lSlotNum = 0;
  ULONG RegisterWindowBase = 0;  // the register window's bus address, before the driver maps it
  PUCHAR pVirPool = nullptr, pMemPool = nullptr;  // its part of the engine buffer
  std::array<UCHAR, 888> gLogEvent{};             // the console event ring (console_ring.h)
  ULONG CurLogEvent = 0;                          // its records the program has not read, at most 20

  // ---- The timer pass ----
  UCHAR RebulidFlag = 0xFF;  // "rebuild flag": the array whose chore runs, which a shutdown pauses; 0xFF none
  SHORT hTicksTillEvent = 0;  // ticks until the armed engine event
  ENGINE_EVENT* g_pCurrentEvent = nullptr;
  std::array<ULONG, 9> delaytimer{};  // the controller layer's timers
  std::array<CamRoutine, 9> delayfun{};
  UCHAR SwapNumCount = 0, RebuildNumCount = 0, SyncNumCount = 0, ConExpNumCount = 0;
  UCHAR Device_Rebuild = 0, Device_Sync = 0, Device_ConExp = 0, EventHappen = 0;

  // ---- The controller layer's request records, a stack of each kind ----
  std::array<TASK_QUE, 8> gAtaTask{};
  std::array<TASK_QUE*, 8> ATATaskQue{};
  UCHAR ATATaskCur = 0;
  TASK_QUE gCAMXorTask{};
  std::array<TASK_QUE*, 1> XORTaskQue{};
  UCHAR XORTaskCur = 0;
  XOR_REQUEST CompareRecord{};

  // ---- The engine ----
  // Initialised; bEngineTask: a drain runs (new requests park); the chore
  // bits (chores.h); an INQUIRY of the system has succeeded.
  UCHAR IsCardInitialize = 0, bEngineTask = 0, blChoresToDo = 0, Device_Inquiry_Success = 0;
  LONG RebuildLoopCount = 0;  // chore passes left before a parked request is let through (the rebuild rate)
  ENGINE_EVENT* p_evFirstEvent = nullptr;  // its timed events
  UCHAR g_IsInformOS = 0;
  UCHAR blConfigDoneFlag = 1;  // its start read is done (or there is none)
  UCHAR g_UpdateResverd = 0;   // a configuration write asked for while one runs
  // The LUN table of its start read (8 stored definitions, in the start
  // request's buffer) and the next free entry: both adapters' reads run at
  // the same time, each over its own.
  PUCHAR p_lunDef = nullptr;
  UCHAR bLUN = 0;
};

}  // namespace kalvport
