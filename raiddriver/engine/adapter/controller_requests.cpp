/*
 * Carries disk tasks to the controller layer in borrowed request records and brings the results
 * back. SubmitChannel takes a record from the adapter's stack, fills it and submits it;
 * camATAReturn gives it back, translates the result with mapResult and hands the task to
 * ChannelReturn. The write-cache commands go the same way without a task and end in
 * camCacheReturn. Each record taken must be given back once: by the submitter when the controller
 * refuses, otherwise by the completion routine.
 */
#include "raiddriver/engine/adapter/controller_requests.h"

#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/disk_task.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/adapter/adapter_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport {

namespace {

HW_DEVICE_EXTENSION* extensionOf(Engine& e, UCHAR adapter) {
  return adapter == 0 ? e.entry.FirstDeviceExtension : e.entry.SecondDeviceExtension;
}

// What a controller request's result means for its disk task.
struct Outcome {
  UCHAR status;
  bool copyRegisters;
  bool raiseTimeout;
};

// The order of the tests matters. With bits 0 and 1 both clear the request counts as done,
// whatever the higher bits say; bit 1 then wins over the rest, so bits 2 to 5 only refine a
// failure with bit 0 set. Result 0x05 is a time-out, while 0x07 is a flush.
Outcome mapResult(UCHAR result, UCHAR flags, UCHAR error) {
  if (!(result & 0x03)) return {kTaskDone, bool(flags & TQ_READ_REGISTERS), false};
  if (result & 0x02) return {kTaskFlushed, false, false};
  if (result & 0x04) return {kTaskTimedOut, false, true};
  if (result & 0x08) return {0, false, false};
  if (result & 0x10) return {5, false, false};
  if (result & 0x20) {
    // With result 0x21 a command without DMA reports a device error and copies its registers. A
    // DMA read is told apart by bit 6 of the ATA error register (uncorrectable data), and a DMA
    // write falls through to the general failure below.
    if (!(flags & TQ_DMA)) return {kTaskDeviceError, true, false};
    if (flags & TQ_TO_MEMORY) return {UCHAR(error & 0x40 ? kTaskMediumError : kTaskOtherFailure), false, false};
  }
  return {kTaskOtherFailure, false, false};
}

void restoreTimeouts(Engine& e, UCHAR adapter) {
  if (HW_DEVICE_EXTENSION* ext = extensionOf(e, adapter)) e.cam().CAM_SetTimeoutTime(adapter, &ext->SavedTimeouts);
}

// Works on a copy, so SavedTimeouts keeps the normal values for restoreTimeouts. Only the command
// time-out changes. The flag set at the end is what camATAReturn tests to know that a restore is
// due.
void raiseTimeout(Engine& e, UCHAR adapter) {
  HW_DEVICE_EXTENSION* ext = extensionOf(e, adapter);
  if (!ext) return;
  CAM_TIMEOUTS raised = ext->SavedTimeouts;
  raised.Time[kAtaCommandTimeout] = 540;
  e.cam().CAM_SetTimeoutTime(adapter, &raised);
  editAdapterLayer(e).raiseAtaTimeout();
}

void submitCacheCommand(Engine& e, const UCHAR* cd, UCHAR feature) {
  UCHAR adapter = UCHAR(cd[0] / 4);
  TASK_QUE* q = AllocTaskQue(e, adapter, kTaskQueAta);
  if (!q) return;
  *q = TASK_QUE{};
  q->Completion = camCacheReturn;
  q->CompletionContext = &e;
  q->Channel = cd[0];
  q->Device = cd[1];
  q->Flags = TQ_ATA;
  q->Command = kAtaSetFeatures;
  q->Features = feature;
  // No disk task stands behind this command, so the record names itself as owner. If no record is
  // free or the controller refuses, the command is dropped and the caller is not told.
  q->Owner = q;
  if (e.cam().CAM_SubmitATA(q) != 1) FreeTaskQue(e, adapter, kTaskQueAta, q);
}

}  // namespace

BOOLEAN SubmitChannel(Engine& e, DISK_TASK* task) {
  // Set before the hand-over, so that it cannot overwrite the state the completion routine stores.
  task->state = kTaskStateIssued;
  UCHAR adapter = UCHAR(task->channel / 4);
  TASK_QUE* q = AllocTaskQue(e, adapter, kTaskQueAta);
  if (!q) return FALSE;
  *q = TASK_QUE{};
  q->Completion = camATAReturn;
  q->CompletionContext = &e;
  q->Channel = task->channel;
  q->Device = task->device;
  q->Command = task->command;
  q->Owner = task;
  // A data command needs its PRD list, whose length is found by scanning for the end mark. A
  // command without data asks for the registers instead, which makes mapResult copy them back on
  // success too.
  if (task->flags & kTaskFlagDataPhase) {
    if (!task->prdVirtual) driverFault("a data command without its PRD list");
    q->Flags = UCHAR((task->flags & kTaskFlagToMemory) | TQ_ADAPTABLE | TQ_DMA | TQ_ATA);
    q->ListCount = GetSGCount(task->prdVirtual);
    q->List = task->prdVirtual;
  } else {
    q->Flags = TQ_ADAPTABLE | TQ_ATA | TQ_READ_REGISTERS;
  }
  q->LbaLow = task->lba;
  q->LbaHigh = 0;
  // A sector count of 0 means 256, as in the ATA command set; 8 stays 8.
  q->Count = task->sectorCount ? task->sectorCount : 256;
  q->Features = task->feature;
  if (e.cam().CAM_SubmitATA(q) != 1) {
    FreeTaskQue(e, adapter, kTaskQueAta, q);
    return FALSE;
  }
  return TRUE;
}

void camATAReturn(TASK_QUE* record) {
  Engine& e = *static_cast<Engine*>(record->CompletionContext);
  // Everything the mapping reads is taken before the record goes back.
  const TASK_QUE done = *record;
  auto* task = static_cast<DISK_TASK*>(done.Owner);
  UCHAR adapter = UCHAR(done.Channel / 4);
  // The record goes back before ChannelReturn runs, so a task submitted from there can already use
  // it.
  FreeTaskQue(e, adapter, kTaskQueAta, record);
  task->state = kTaskStateReturned;
  task->status = kTaskDone;
  if (done.Status == 0 && e.adapterLayer.ataTimeoutRaised()) {
    editAdapterLayer(e).clearAtaTimeout();
    restoreTimeouts(e, adapter);
  }
  Outcome o = mapResult(done.Status, done.Flags, done.Error);
  task->status = o.status;
  // On failure the state becomes the device's status with bit 0, the ATA error bit, forced on: an
  // image of 0x50 is stored as 0x51. This replaces the returned state set above.
  if (o.status != kTaskDone) task->state = UCHAR(done.StatusImage | 1);
  else if (o.copyRegisters) task->state = done.StatusImage;
  if (o.copyRegisters) {
    task->error = done.Error;
    task->lba = done.LbaLow;
  }
  // Raised before the task is handed on, so anything submitted from ChannelReturn already runs
  // under the longer limit.
  if (o.raiseTimeout) raiseTimeout(e, adapter);
  ChannelReturn(e, task);
}

void camCacheReturn(TASK_QUE* record) {
  Engine& e = *static_cast<Engine*>(record->CompletionContext);
  record->Status = mapResult(record->Status, record->Flags, record->Error).status;
  FreeTaskQue(e, UCHAR(record->Channel / 4), kTaskQueAta, record);
}

// Each adapter has one stack per kind, and its Cur counts the records that are out; the entries
// from Cur upward are free. Taking returns the entry at Cur and moves Cur up, and null means that
// all are out or that the kind or adapter is unknown.
TASK_QUE* AllocTaskQue(Engine& e, UCHAR adapter, UCHAR kind) {
  if (adapter >= kAdapters) return nullptr;
  if (kind == kTaskQueAta) {
    if (e.adapters[adapter].taskRecords.ATATaskCur >= e.adapters[adapter].taskRecords.ATATaskQue.size()) return nullptr;
    return e.adapters[adapter].taskRecords.ATATaskQue[editTaskRecords(e, adapter).ATATaskCur++];
  }
  if (kind == kTaskQueXor) {
    if (e.adapters[adapter].taskRecords.XORTaskCur >= e.adapters[adapter].taskRecords.XORTaskQue.size()) return nullptr;
    return e.adapters[adapter].taskRecords.XORTaskQue[editTaskRecords(e, adapter).XORTaskCur++];
  }
  return nullptr;
}

void FreeTaskQue(Engine& e, UCHAR adapter, UCHAR kind, TASK_QUE* record) {
  if (adapter >= kAdapters) driverFault("a request record of no adapter");
  UCHAR& cur = kind == kTaskQueAta ? editTaskRecords(e, adapter).ATATaskCur : editTaskRecords(e, adapter).XORTaskCur;
  // At 0 no record is out, and the decrement below would wrap to 255 and write outside the stack.
  // Records may come back in any order, since the pointer given is stored in the slot just
  // vacated.
  if (cur == 0) driverFault("a request record given back twice");
  if (kind == kTaskQueAta)
    editTaskRecords(e, adapter).ATATaskQue[--cur] = record;
  else
    editTaskRecords(e, adapter).XORTaskQue[--cur] = record;
}

void CacheEnable(Engine& e, const UCHAR* cd) { submitCacheCommand(e, cd, kFeatureWriteCacheOn); }
void CacheDisable(Engine& e, const UCHAR* cd) { submitCacheCommand(e, cd, kFeatureWriteCacheOff); }

}  // namespace kalvport
