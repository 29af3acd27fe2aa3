// The engine's hooks. One routine is reached through its hook, set to the
// interim behaviour documented at it (how an internal request that a reset
// ends goes back); a test may set its own to watch the call.
//
// The other hooks are watch points on routines that are built: with the hook
// empty (the default) the engine's own routine runs; a test of a layer
// above may put its own in its place to hold or watch what reaches it.
#pragma once

#include <functional>

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct DISK_TASK;
struct ENGINE_EVENT;
struct HW_DEVICE_EXTENSION;
struct REQ;
struct SEQ_STEP;

struct PendingParts {
  // Watch points: the engine entry, the return of a disk task, and the
  // continuation of a step after its compare or XOR.
  std::function<void(REQ*)> SubmitRAID;
  std::function<void(DISK_TASK*)> ChannelReturn;
  std::function<void(SEQ_STEP*)> XORReturn;
  // Watch points: the start read of the configuration blocks (a test that
  // puts its arrays straight into the tables leaves it out), the chore scan
  // and the evaluation of the arrays' states.
  std::function<void(UCHAR adapter)> InitConfigData;
  std::function<UCHAR(REQ* request, UCHAR adapter)> blGetSomebodyElseToDoIt;  // request, or null and an adapter
  std::function<void(UCHAR selector)> SetARY_Status;
  // Watch points on array management and failure handling: the array
  // status word, pausing and stopping a chore, a drive's arrival or
  // removal, a controller's channel reset, the check's progress, the
  // recovery decision for a failed dispatch step, taking a task's disk
  // down, and whether that would leave its request's array without data.
  std::function<ULONG(UCHAR array)> GetArrayStatus;
  std::function<void(UCHAR array, UCHAR stop)> Stoppauserebuild_sync_conv;
  std::function<BOOLEAN(UCHAR channel, UCHAR device, UCHAR event)> SetDriveStatus;
  std::function<void(UCHAR adapter)> ResetRaid;
  std::function<ULONG(UCHAR array)> GetPercentageForSync;
  std::function<UCHAR(SEQ_STEP*)> bFindRecoverySolution;
  std::function<void(DISK_TASK*, REQ*)> SetDown;
  std::function<BOOLEAN(REQ*, DISK_TASK*)> blBecomeDeadIfDiskIsSetDown;

  // Watch points on the management interface: the dispatch of a control
  // request (TRUE when it took a request slot for the engine, which then
  // completes it), the return of one that went through the engine, the
  // enclosure check and the refresh of a channel's enclosure record, the
  // progress record, the LEDs of an array's bays, and the move of the
  // engine log's new records into the console ring.
  std::function<BOOLEAN(HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK)> SRB_IO_ConTrol_Proc;
  std::function<void(REQ*)> SRB_IO_CONTROL_Callback;
  std::function<void(UCHAR adapter)> CheckEnclosureStatus;
  std::function<void(UCHAR channel)> CheckEnclosureIfDiskIdle;
  std::function<void(UCHAR adapter)> SetPercentEvent;
  std::function<void(UCHAR array)> setArrayLed;
  std::function<void(UCHAR adapter)> InformAryDiskStatusChange;

  // Configuration writes and chores: how an internal request that a reset
  // ends goes back. Interim: a chore's own request stays its event's (its
  // resources go back and the event's next turn runs the pass again; a
  // conversion counts a failed stage); any other goes back to its pool with
  // its resources, a configuration request marking the adapter's
  // configuration I/O done.
  std::function<void(REQ*)> EndInternalRequest;

  // Watch point: the start of the initial clear of a new parity array of
  // more than four members.
  std::function<void(UCHAR array)> InitRAID5Disk;

};

}  // namespace kalvport
