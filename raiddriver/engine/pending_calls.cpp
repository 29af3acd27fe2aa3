#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/chore_scan.h"
#include "raiddriver/engine/chores.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/interim_layouts.h"
#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/engine/sense.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/task_completion.h"

namespace kalvport {

BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb) {
  return e.later.SRB_IO_ConTrol_Proc(ext, srb);
}
void SRB_IO_CONTROL_Callback(Engine& e, REQ* r) { e.later.SRB_IO_CONTROL_Callback(r); }
void CheckEnclosureStatus(Engine& e, UCHAR adapter) { e.later.CheckEnclosureStatus(adapter); }
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel) { e.later.CheckEnclosureIfDiskIdle(channel); }
void SetPercentEvent(Engine& e, UCHAR adapter) { e.later.SetPercentEvent(adapter); }
void setArrayLed(Engine& e, UCHAR array) { e.later.setArrayLed(array); }
void InformAryDiskStatusChange(Engine& e, UCHAR adapter) { e.later.InformAryDiskStatusChange(adapter); }
ULONG GetArrayStatus(Engine& e, UCHAR array) { return e.later.GetArrayStatus(array); }
void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop) { e.later.Stoppauserebuild_sync_conv(array, stop); }
BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event) {
  return e.later.SetDriveStatus(channel, device, event);
}
void ResetRaid(Engine& e, UCHAR adapter) { e.later.ResetRaid(adapter); }
ULONG GetPercentageForSync(Engine& e, UCHAR array) { return e.later.GetPercentageForSync(array); }
UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* step) { return e.later.bFindRecoverySolution(step); }
void SetDown(Engine& e, DISK_TASK* task, REQ* r) { e.later.SetDown(task, r); }
BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* r, DISK_TASK* task) {
  return e.later.blBecomeDeadIfDiskIsSetDown(r, task);
}
void EndInternalRequest(Engine& e, REQ* r) { e.later.EndInternalRequest(r); }
BOOLEAN blXORprd(Engine& e, SEQ_STEP* step) { return e.later.blXORprd(step); }
BOOLEAN Need_Rebuild(Engine& e) { return e.later.Need_Rebuild(); }

namespace {

// No failure handling yet: a task cut off with its channel ends an
// operating-system request as a reset would; any other failure ends the
// request with a hardware error. Nothing is reported as success.
UCHAR interimRecovery(Engine& e, SEQ_STEP* step) {
  REQ* r = requestOf(step);
  if (isConfigurationRequest(r)) return configurationRecovery(e, step);
  bool channelFailed = false;
  for (POOL_HDR* h = static_cast<POOL_HDR*>(step->target); h; h = h->link) {
    if (recordOf<DISK_TASK>(h)->status == kTaskFlushed) channelFailed = true;
  }
  if (!(r->flags & kReqInternal) && channelFailed) LoadStatus(r, kSenseBusReset);
  else LoadStatus(r, kSenseInternalFailure);
  return 5;
}

}  // namespace

void installInterimParts(Engine& e) {
  PendingParts& p = e.later;
  p.SRB_IO_ConTrol_Proc = [](HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK srb) {
    srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return BOOLEAN(FALSE);
  };
  p.SRB_IO_CONTROL_Callback = [](REQ*) {};
  p.CheckEnclosureStatus = [](UCHAR) {};
  p.CheckEnclosureIfDiskIdle = [](UCHAR) {};
  p.SetPercentEvent = [](UCHAR) {};
  p.setArrayLed = [](UCHAR) {};
  p.InformAryDiskStatusChange = [](UCHAR) {};
  p.GetArrayStatus = [](UCHAR) { return ULONG(0xFFFFFFFF); };
  p.Stoppauserebuild_sync_conv = [](UCHAR, UCHAR) {};
  p.SetDriveStatus = [](UCHAR, UCHAR, UCHAR) { return BOOLEAN(TRUE); };
  p.ResetRaid = [&e](UCHAR a) {
    for (UCHAR c = UCHAR(a * 4); c < a * 4 + 4; ++c) {
      e.cam().CAM_InitATAChannel(c);
      ClearChannelQueue(e, c);
    }
    ClearReq(e, a);
  };
  p.GetPercentageForSync = [](UCHAR) { return ULONG(0); };
  p.bFindRecoverySolution = [&e](SEQ_STEP* s) { return interimRecovery(e, s); };
  p.Need_Rebuild = [] { return BOOLEAN(FALSE); };
  p.SetDown = [](DISK_TASK*, REQ*) {};
  p.blBecomeDeadIfDiskIsSetDown = [](REQ*, DISK_TASK*) { return BOOLEAN(FALSE); };
  p.EndInternalRequest = [&e](REQ* r) {
    if (isConfigurationRequest(r)) {
      UCHAR a = requestAdapter(r);
      e.adapters[a].blConfigDoneFlag = 1;
      e.adapters[a].blChoresToDo &= UCHAR(~kChoreWriting);
    }
    ReleaseInternalREQ(e, r);
  };
  p.blXORprd = [&e](SEQ_STEP* s) {
    XORReturn(e, s);
    return BOOLEAN(TRUE);
  };
  installInterimLayouts(e);
}

}  // namespace kalvport
