// The routines of the driver's later layers that driver entry, the adapter
// layer and the engine services call: the request core's engine entry, the
// management interface, array management, background maintenance, failure
// handling and the parity code. Each is reached through a hook of the
// engine, set to the interim behaviour documented at each; a test may set
// its own to watch the call. A layer that is built replaces its hooks with
// the real routines.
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
  // Request core. The interim engine answers what the pseudo device answers
  // with no array defined: INQUIRY to target 0 of the first adapter, and
  // selection time-out for everything else.
  std::function<void(REQ*)> SubmitRAID;
  // Builds the scatter/gather list of a READ(10) or WRITE(10). Interim: none.
  std::function<void(HW_DEVICE_EXTENSION*, REQ*, PSCSI_REQUEST_BLOCK)> PrepareSG;
  // The adapter of a request (from its array's first member). Interim: array index / 4.
  std::function<UCHAR(REQ*)> AdapterofReq;
  // bInitRAID's last steps: the engine's second tick, and the start read of
  // the configuration blocks. Interim: nothing.
  std::function<void(UCHAR adapter)> StartSecondTick;
  std::function<void(UCHAR adapter)> InitConfigData;

  // Disk tasks and resources. Interim: a returned task and a queue clear do
  // nothing; a request's resources go back to their pools.
  std::function<void(DISK_TASK*)> ChannelReturn;
  std::function<void(UCHAR channel)> ClearChannelQueue;
  std::function<void(REQ*)> ReleaseAllResources;

  // Management interface. A control request sets its status, or leaves it
  // pending when it took a request slot for the engine (then TRUE). Interim:
  // control requests are refused with SRB_STATUS_INVALID_REQUEST; the rest
  // does nothing.
  std::function<BOOLEAN(HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK)> SRB_IO_ConTrol_Proc;
  std::function<void(REQ*)> SRB_IO_CONTROL_Callback;
  std::function<void(UCHAR adapter)> CheckEnclosureStatus;
  std::function<void(UCHAR channel)> CheckEnclosureIfDiskIdle;
  std::function<void(UCHAR adapter)> SetPercentEvent;
  std::function<void(UCHAR array)> setArrayLed;

  // Array management. Interim: no array exists (status -1), pausing does
  // nothing, a drive status change is accepted, and a reset re-initialises
  // the adapter's channels, clears their queues and ends parked requests.
  std::function<ULONG(UCHAR array)> GetArrayStatus;
  std::function<void(UCHAR array, UCHAR stop)> Stoppauserebuild_sync_conv;
  std::function<BOOLEAN(UCHAR channel, UCHAR device, UCHAR event)> SetDriveStatus;
  std::function<void(UCHAR adapter)> ResetRaid;

  // Background maintenance: taking an event off its controller's list.
  // Interim: as the event list is kept (head: the rest moves up by its ticks).
  std::function<void(ENGINE_EVENT*)> blRemoveEvent;

  // Parity: the continuation of a step after its compare or XOR. Interim: nothing.
  std::function<void(SEQ_STEP*)> XORReturn;
};

}  // namespace kalvport
