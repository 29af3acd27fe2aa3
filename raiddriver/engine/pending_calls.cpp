#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/chore_scan.h"
#include "raiddriver/engine/chores.h"
#include "raiddriver/engine/compare.h"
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
void EndInternalRequest(Engine& e, REQ* r) { e.later.EndInternalRequest(r); }
BOOLEAN Need_Rebuild(Engine& e) { return e.later.Need_Rebuild(); }
void InitRAID5Disk(Engine& e, UCHAR array) { e.later.InitRAID5Disk(array); }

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
  p.Need_Rebuild = [] { return BOOLEAN(FALSE); };
  p.InitRAID5Disk = [](UCHAR) {};
  p.EndInternalRequest = [&e](REQ* r) {
    if (isConfigurationRequest(r)) {
      UCHAR a = requestAdapter(r);
      e.adapters[a].blConfigDoneFlag = 1;
      e.adapters[a].blChoresToDo &= UCHAR(~kChoreWriting);
    }
    ReleaseInternalREQ(e, r);
  };
}

}  // namespace kalvport
