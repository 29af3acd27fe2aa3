#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/task_completion.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/interim_layouts.h"
#include "raiddriver/scsi/sense.h"

namespace kalvport {

void InitConfigData(Engine& e, UCHAR adapter) { e.later.InitConfigData(adapter); }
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
UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* r) { return e.later.blGetSomebodyElseToDoIt(r, requestAdapter(r)); }
UCHAR blGetSomebodyElseToDoIt(Engine& e, UCHAR adapter) { return e.later.blGetSomebodyElseToDoIt(nullptr, adapter); }
void SetDown(Engine& e, DISK_TASK* task, REQ* r) { e.later.SetDown(task, r); }
BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* r, DISK_TASK* task) {
  return e.later.blBecomeDeadIfDiskIsSetDown(r, task);
}
void EndInternalRequest(Engine& e, REQ* r) { e.later.EndInternalRequest(r); }
BOOLEAN blXORprd(Engine& e, SEQ_STEP* step) { return e.later.blXORprd(step); }
void SetARY_Status(Engine& e, UCHAR selector) { e.later.SetARY_Status(selector); }
BOOLEAN blEvalSegment(Engine& e, ARY_DEF* array, REQ* r) { return e.later.blEvalSegment(array, r); }

namespace {

// No failure handling yet: a task cut off with its channel ends an
// operating-system request as a reset would; any other failure ends the
// request with a hardware error. Nothing is reported as success.
UCHAR interimRecovery(SEQ_STEP* step) {
  REQ* r = requestOf(step);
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
  p.InitConfigData = [](UCHAR) {};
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
  p.bFindRecoverySolution = &interimRecovery;
  p.blGetSomebodyElseToDoIt = [](REQ*, UCHAR) { return UCHAR(0); };
  p.SetDown = [](DISK_TASK*, REQ*) {};
  p.blBecomeDeadIfDiskIsSetDown = [](REQ*, DISK_TASK*) { return BOOLEAN(FALSE); };
  p.EndInternalRequest = [&e](REQ* r) {
    if (r->cdb[0] == 0xE0 && r->cdb[1] == 0x01) {
      UCHAR a = requestAdapter(r);
      e.blConfigDoneFlag[a] = 1;
      e.blChoresToDo[a] &= UCHAR(~0x10);
    }
    ReleaseInternalREQ(e, r);
  };
  p.blXORprd = [&e](SEQ_STEP* s) {
    XORReturn(e, s);
    return BOOLEAN(TRUE);
  };
  p.SetARY_Status = [](UCHAR) {};
  installInterimLayouts(e);
}

}  // namespace kalvport
