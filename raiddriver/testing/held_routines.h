// The test rigs' engine routines: each one a test has set runs in the place
// of the engine's own, which runs for every one left empty. The harness
// makes every engine with these; held(e) reaches them.
#pragma once

#include <functional>

#include "raiddriver/engine/base/engine.h"

namespace kalvport::testing {

// The routines a test puts in the engine's place, each empty by default.
struct Held {
  // These take the engine routine's arguments without the engine itself; a function that needs the
  // engine has to capture it.
  std::function<void(REQ*)> SubmitRAID;
  std::function<void(DISK_TASK*)> ChannelReturn;
  std::function<void(SEQ_STEP*)> XORReturn;
  std::function<void(UCHAR adapter)> InitConfigData;
  // The result goes straight back to the engine, so a function set here must accept a null
  // request.
  std::function<UCHAR(REQ* request, UCHAR adapter)> blGetSomebodyElseToDoIt;  // request, or null and an adapter
  std::function<void(UCHAR selector)> SetARY_Status;
  std::function<ULONG(UCHAR array)> GetArrayStatus;
  std::function<ULONG(UCHAR array)> GetPercentageForSync;
  std::function<void(UCHAR array, UCHAR stop)> Stoppauserebuild_sync_conv;
  std::function<BOOLEAN(UCHAR channel, UCHAR device, UCHAR event)> SetDriveStatus;
  std::function<UCHAR(SEQ_STEP*)> bFindRecoverySolution;
  std::function<void(DISK_TASK*, REQ*)> SetDown;
  std::function<BOOLEAN(REQ*, DISK_TASK*)> blBecomeDeadIfDiskIsSetDown;
  std::function<BOOLEAN(HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK)> SRB_IO_ConTrol_Proc;
  std::function<void(REQ*)> SRB_IO_CONTROL_Callback;  // the return then reports no new stage
  std::function<void(UCHAR array)> InitRAID5Disk;
};

// Each override looks at its slot in held at the moment of the call: a set function gets the call,
// an empty one passes it on to the base class. Setting or clearing a slot therefore takes effect
// from the next call, even in the middle of a test.
class HeldRoutines : public EngineRoutines {
 public:
  Held held;

 private:
  using Own = EngineRoutines;
  // The base routine is named with its class, which bypasses virtual dispatch; a plain
  // SubmitRAID(e, r) would come back here without end.
  void SubmitRAID(Engine& e, REQ* r) override { held.SubmitRAID ? held.SubmitRAID(r) : Own::SubmitRAID(e, r); }
  void ChannelReturn(Engine& e, DISK_TASK* t) override {
    held.ChannelReturn ? held.ChannelReturn(t) : Own::ChannelReturn(e, t);
  }
  void XORReturn(Engine& e, SEQ_STEP* s) override { held.XORReturn ? held.XORReturn(s) : Own::XORReturn(e, s); }
  void InitConfigData(Engine& e, UCHAR a) override {
    held.InitConfigData ? held.InitConfigData(a) : Own::InitConfigData(e, a);
  }
  UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* r, UCHAR a) override {
    // Arguments and result pass through unchanged, so the function set decides the answer alone;
    // the engine's own routine does not run as well.
    return held.blGetSomebodyElseToDoIt ? held.blGetSomebodyElseToDoIt(r, a) : Own::blGetSomebodyElseToDoIt(e, r, a);
  }
  void SetARY_Status(Engine& e, UCHAR s) override {
    held.SetARY_Status ? held.SetARY_Status(s) : Own::SetARY_Status(e, s);
  }
  ULONG GetArrayStatus(Engine& e, UCHAR a) override {
    return held.GetArrayStatus ? held.GetArrayStatus(a) : Own::GetArrayStatus(e, a);
  }
  ULONG GetPercentageForSync(Engine& e, UCHAR a) override {
    return held.GetPercentageForSync ? held.GetPercentageForSync(a) : Own::GetPercentageForSync(e, a);
  }
  void Stoppauserebuild_sync_conv(Engine& e, UCHAR a, UCHAR stop) override {
    held.Stoppauserebuild_sync_conv ? held.Stoppauserebuild_sync_conv(a, stop)
                                    : Own::Stoppauserebuild_sync_conv(e, a, stop);
  }
  BOOLEAN SetDriveStatus(Engine& e, UCHAR c, UCHAR d, UCHAR ev) override {
    return held.SetDriveStatus ? held.SetDriveStatus(c, d, ev) : Own::SetDriveStatus(e, c, d, ev);
  }
  UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* s) override {
    return held.bFindRecoverySolution ? held.bFindRecoverySolution(s) : Own::bFindRecoverySolution(e, s);
  }
  void SetDown(Engine& e, DISK_TASK* t, REQ* r) override { held.SetDown ? held.SetDown(t, r) : Own::SetDown(e, t, r); }
  BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* r, DISK_TASK* t) override {
    return held.blBecomeDeadIfDiskIsSetDown ? held.blBecomeDeadIfDiskIsSetDown(r, t)
                                            : Own::blBecomeDeadIfDiskIsSetDown(e, r, t);
  }
  BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* x, PSCSI_REQUEST_BLOCK srb) override {
    return held.SRB_IO_ConTrol_Proc ? held.SRB_IO_ConTrol_Proc(x, srb) : Own::SRB_IO_ConTrol_Proc(e, x, srb);
  }
  BOOLEAN SRB_IO_CONTROL_Callback(Engine& e, REQ* r) override {
    // Written with an if because the function set returns nothing while the routine must return a
    // BOOLEAN; the fixed FALSE supplies it.
    if (!held.SRB_IO_CONTROL_Callback) return Own::SRB_IO_CONTROL_Callback(e, r);
    held.SRB_IO_CONTROL_Callback(r);
    return FALSE;
  }
  void InitRAID5Disk(Engine& e, UCHAR a) override {
    held.InitRAID5Disk ? held.InitRAID5Disk(a) : Own::InitRAID5Disk(e, a);
  }
};

// The routines of an engine the harness made.
inline Held& held(Engine& e) { return static_cast<HeldRoutines&>(e.routines()).held; }

}  // namespace kalvport::testing
