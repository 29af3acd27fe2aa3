// The engine routines a test may hold, watch or replace, as one interface
// given to the engine when it is made (as the controller is given through
// MakeController). This class's own methods are the engine's routines, each
// defined in its subject's file; an engine given none makes one of these.
// Each is reached under its own name (SubmitRAID(e, r) calls
// e.routines().SubmitRAID(e, r)); a test's subclass overrides a method to put
// its own in the routine's place, and calls this class's method to run it.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct DISK_TASK;
struct Engine;
struct HW_DEVICE_EXTENSION;
struct REQ;
struct SEQ_STEP;

class EngineRoutines {
 public:
  virtual ~EngineRoutines() = default;

  // The engine entry (request_core.cpp): tests of the adapter layer answer,
  // hold or park the requests that reach it.
  virtual void SubmitRAID(Engine& e, REQ* request);
  // The return of a disk task (task_completion.cpp): tests of the channel
  // services and the chip's packet engine take back tasks of their own that
  // belong to no request.
  virtual void ChannelReturn(Engine& e, DISK_TASK* task);
  // The continuation of a step after its compare or XOR (compare.cpp): tests
  // of the XOR service take back steps of their own that belong to no program.
  virtual void XORReturn(Engine& e, SEQ_STEP* step);
  // The start read of the configuration blocks (config_read.cpp): a test that
  // puts its arrays straight into the tables leaves it out.
  virtual void InitConfigData(Engine& e, UCHAR adapter);
  // The chore scan (chore_scan.cpp), for a request (or null) and its adapter:
  // tests of a disk's loss hold it to see the state the scan would find.
  virtual UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* request, UCHAR adapter);
  // The evaluation of the arrays' states (chore_scan.cpp): tests of the scan
  // and of the member states count the evaluations asked for.
  virtual void SetARY_Status(Engine& e, UCHAR selector);
  // The array status word (array_operations.cpp): tests of the management
  // replies and the LEDs give each status word in turn.
  virtual ULONG GetArrayStatus(Engine& e, UCHAR array);
  // The synchronisation's progress (array_operations.cpp): tests of the
  // progress reply give a figure of their own.
  virtual ULONG GetPercentageForSync(Engine& e, UCHAR array);
  // Pausing or stopping a chore (chore_control.cpp): tests of the adapter
  // layer and the console see what is asked and in which order.
  virtual void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop);
  // A drive's arrival or removal handed to array management (drive_status.cpp):
  // tests of the adapter and controller layers see the changes reported.
  virtual BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event);
  // The recovery decision for a failed dispatch step (recovery.cpp): tests of
  // the step interpreter give each decision in turn.
  virtual UCHAR bFindRecoverySolution(Engine& e, SEQ_STEP* step);
  // Taking a task's disk down (recovery.cpp): tests of the decision see which
  // disk it would take down, leaving the tables as they are.
  virtual void SetDown(Engine& e, DISK_TASK* task, REQ* request);
  // Whether taking the task's disk down leaves its request's array without
  // data (recovery.cpp): tests of the decision give the answer.
  virtual BOOLEAN blBecomeDeadIfDiskIsSetDown(Engine& e, REQ* request, DISK_TASK* task);
  // The dispatch of a control request (miniport/management.cpp; the adapter
  // layer's start reaches it here), TRUE when it took a request slot for the
  // engine, which then completes it: tests of the adapter layer and the
  // request slots put a dispatch of their own.
  virtual BOOLEAN SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* extension, PSCSI_REQUEST_BLOCK srb);
  // The return of a control request that went through the engine
  // (control_requests.cpp): tests of the request slots go on in a new slot.
  virtual BOOLEAN SRB_IO_CONTROL_Callback(Engine& e, REQ* request);
  // The start of the initial clear of a new parity array (maintenance.cpp):
  // tests of the create see which arrays it starts for, the clear not run.
  virtual void InitRAID5Disk(Engine& e, UCHAR array);
};

}  // namespace kalvport
