#include "raiddriver/engine/pending_calls.h"

#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/miniport/timer_service.h"

namespace kalvport {

void SubmitRAID(Engine& e, REQ* r) { e.later.SubmitRAID(r); }
void PrepareSG(Engine& e, HW_DEVICE_EXTENSION* ext, REQ* r, PSCSI_REQUEST_BLOCK srb) { e.later.PrepareSG(ext, r, srb); }
UCHAR AdapterofReq(Engine& e, REQ* r) { return e.later.AdapterofReq(r); }
void ChannelReturn(Engine& e, DISK_TASK* task) { e.later.ChannelReturn(task); }
void ClearChannelQueue(Engine& e, UCHAR channel) { e.later.ClearChannelQueue(channel); }
void ReleaseAllResources(Engine& e, REQ* r) { e.later.ReleaseAllResources(r); }
BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb) {
  return e.later.SRB_IO_ConTrol_Proc(ext, srb);
}
void SRB_IO_CONTROL_Callback(Engine& e, REQ* r) { e.later.SRB_IO_CONTROL_Callback(r); }
void CheckEnclosureStatus(Engine& e, UCHAR adapter) { e.later.CheckEnclosureStatus(adapter); }
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel) { e.later.CheckEnclosureIfDiskIdle(channel); }
void SetPercentEvent(Engine& e, UCHAR adapter) { e.later.SetPercentEvent(adapter); }
void setArrayLed(Engine& e, UCHAR array) { e.later.setArrayLed(array); }
ULONG GetArrayStatus(Engine& e, UCHAR array) { return e.later.GetArrayStatus(array); }
void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop) { e.later.Stoppauserebuild_sync_conv(array, stop); }
BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event) {
  return e.later.SetDriveStatus(channel, device, event);
}
void ResetRaid(Engine& e, UCHAR adapter) { e.later.ResetRaid(adapter); }
void blRemoveEvent(Engine& e, ENGINE_EVENT* event) { e.later.blRemoveEvent(event); }
void XORReturn(Engine& e, SEQ_STEP* step) { e.later.XORReturn(step); }

namespace {

ENGINE_EVENT* nextEvent(ENGINE_EVENT* ev) { return ev->hdr.link ? recordOf<ENGINE_EVENT>(ev->hdr.link) : nullptr; }

void removeEvent(Engine& e, ENGINE_EVENT* ev) {
  UCHAR a = ev->controller < kAdapters ? ev->controller : 0;
  if (e.p_evFirstEvent[a] == ev) {
    ENGINE_EVENT* head = nextEvent(ev);
    e.p_evFirstEvent[a] = head;
    for (ENGINE_EVENT* r = head; r; r = nextEvent(r)) r->ticks = r->ticks > ev->ticks ? USHORT(r->ticks - ev->ticks) : 1;
    SubmitTimer(e, head);
    return;
  }
  for (ENGINE_EVENT* r = e.p_evFirstEvent[a]; r; r = nextEvent(r)) {
    if (r->hdr.link == &ev->hdr) {
      r->hdr.link = ev->hdr.link;
      return;
    }
  }
}

void releaseResources(Engine& e, REQ* r) {
  UCHAR a = AdapterofReq(e, r);
  for (unsigned kind = 0; kind < kResourceKinds; ++kind) {
    POOL_HDR* chain = r->resources[kind];
    r->resources[kind] = nullptr;
    while (chain) {
      POOL_HDR* next = chain->resourceLink;
      chain->resourceLink = nullptr;
      if (kind == 3 || kind == 4) {
        chain->link = e.p_QueueFreeLock[a];
        e.p_QueueFreeLock[a] = chain;
      } else {
        PutToQ_Top(e, chain, kind, a);
      }
      chain = next;
    }
  }
}

}  // namespace

void installInterimParts(Engine& e) {
  PendingParts& p = e.later;
  p.SubmitRAID = [&e](REQ* r) { interimSubmitRAID(e, r); };
  p.PrepareSG = [](HW_DEVICE_EXTENSION*, REQ*, PSCSI_REQUEST_BLOCK) {};
  p.AdapterofReq = [](REQ* r) { return UCHAR(r->arrayIndex >= 4 ? 1 : 0); };
  p.StartSecondTick = [](UCHAR) {};
  p.InitConfigData = [](UCHAR) {};
  p.ChannelReturn = [](DISK_TASK*) {};
  p.ClearChannelQueue = [](UCHAR) {};
  p.ReleaseAllResources = [&e](REQ* r) { releaseResources(e, r); };
  p.SRB_IO_ConTrol_Proc = [](HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK srb) {
    srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return BOOLEAN(FALSE);
  };
  p.SRB_IO_CONTROL_Callback = [](REQ*) {};
  p.CheckEnclosureStatus = [](UCHAR) {};
  p.CheckEnclosureIfDiskIdle = [](UCHAR) {};
  p.SetPercentEvent = [](UCHAR) {};
  p.setArrayLed = [](UCHAR) {};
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
  p.blRemoveEvent = [&e](ENGINE_EVENT* ev) { removeEvent(e, ev); };
  p.XORReturn = [](SEQ_STEP*) {};
}

}  // namespace kalvport
