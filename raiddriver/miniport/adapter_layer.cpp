/*
 * Serves the port driver's calls for an adapter that discovery has accepted. RaidHwInitialize sets
 * up the task queues, timeouts and timer, scans the channels and then starts the engine; after
 * that RaidStartIo sorts requests by function and either settles them itself or passes them to the
 * engine, whose return completes them. The asleep bit in SystemFlag links a stop with a later
 * request, which wakes the controllers before it is dispatched. Channels and arrays are numbered
 * across adapters, four to each, so adapter 1 has 4 to 7.
 */
#include "raiddriver/miniport/adapter_layer.h"

#include <algorithm>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/drive_status.h"
#include "raiddriver/engine/management/enclosure_check.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/adapter/timer_service.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/miniport/management.h"
#include "raiddriver/engine/adapter/adapter_edit.h"
#include "raiddriver/engine/chores/chore_rates.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport {

namespace {

constexpr UCHAR kLedFound1[3] = {3, 0xFF, 2};
constexpr UCHAR kLedFound2[3] = {1, 0xFF, 1};
constexpr UCHAR kLedFound3[3] = {3, 2, 4};
constexpr UCHAR kLedNoDisk1[3] = {2, 0xFF, 2};
constexpr UCHAR kLedNoDisk2[3] = {0, 0xFF, 2};

void lightDiskless(Engine& e, UCHAR adapter) {
  e.cam().CAM_InitWithoutDiskSATAEnclosures(adapter, kLedNoDisk1);
  e.cam().CAM_InitWithoutDiskSATAEnclosures(adapter, kLedNoDisk2);
}

// The place in the adapter's own device records, counted within the adapter. Channel 5, device 1
// gives (5 % 4) * 2 + 1 = 3, whereas the shared DeviceInfo table has the same disk at 5 * 2 + 1 =
// 11.
unsigned slotDevice(UCHAR channel, UCHAR device) { return (channel % 4) * 2 + device; }

// A RebulidFlag of 0xFF means there is nothing to stop. Otherwise the pending events are flagged
// first, and then the chore that the flag names is stopped.
void stopRunningChore(Engine& e, HW_DEVICE_EXTENSION* ext) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  if (e.adapters[a].console.RebulidFlag == 0xFF) return;
  StopMaintenence(e, ext);
  Stoppauserebuild_sync_conv(e, e.adapters[a].console.RebulidFlag, 0);
}

}  // namespace

// Answers TRUE whatever the scan finds, so an adapter without disks still gets its engine started.
// The scan comes before bInitRAID, so the device records are in place when the engine starts.
BOOLEAN RaidHwInitialize(Engine& e, HW_DEVICE_EXTENSION* ext) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  ControllerAccess& cam = e.cam();
  cam.CAM_InitSATAEnclosure(a);
  // Each queue entry gets a record of its own. A Cur of 0 means that no record is lent, which is
  // what controllersBusy looks at later.
  for (unsigned i = 0; i < e.adapters[a].taskRecords.gAtaTask.size(); ++i) editTaskRecords(e, a).ATATaskQue[i] = &editTaskRecords(e, a).gAtaTask[i];
  editTaskRecords(e, a).ATATaskCur = 0;
  editTaskRecords(e, a).XORTaskQue[0] = &editTaskRecords(e, a).gCAMXorTask;
  editTaskRecords(e, a).XORTaskCur = 0;
  // The timeouts are read first so that only the ATA command's entry changes when they are set
  // again. The copy stays in the extension, where RaidIwasWakedup uses it.
  cam.CAM_GetTimeoutTime(a, &ext->SavedTimeouts);
  ext->SavedTimeouts.Time[kAtaCommandTimeout] = 180;
  cam.CAM_SetTimeoutTime(a, &ext->SavedTimeouts);
  // The table covers the disks of both adapters, so only adapter 0 clears it; clearing it for
  // adapter 1 as well would wipe out what adapter 0 has found.
  if (a == 0) editAdapterLayer(e).DeviceInfo.fill(DEV_INFO{});
  editTimerPass(e, a).SwapNumCount = 60;
  editTimerPass(e, a).delaytimer.fill(0);
  editTimerPass(e, a).delayfun.fill(CamRoutine{});
  editTimerPass(e, a).RebuildNumCount = editTimerPass(e, a).SyncNumCount = editTimerPass(e, a).ConExpNumCount = 30;
  ScsiPortNotification(RequestTimerCall, ext, &TimerServiceRoutine, kFirstTimerMicroseconds);

  ADAPTER_EXTENSION& ax = editFound(e, a).g_AdapterExtension;
  for (UCHAR c = UCHAR(a * 4); c < a * 4 + 4; ++c) {
    BOX_CONFIG* box = cam.BOXConfig(c);
    if (box) box->Channel = kNoEnclosure;
    cam.CAM_InitATAChannel(c);
    CHNL_CONFIG layout{c, 0, 0, 0};
    UCHAR boxBytes[sizeof(BOX_CONFIG)];
    // A channel without the answer 1 has its enclosure enumerated all the same, but no device
    // record is made for it.
    if (cam.CAM_EnumATAChannel(&layout) != 1) {
      cam.CAM_EnumEnclosure(c, boxBytes);
      continue;
    }
    UCHAR enclosure = cam.CAM_EnumEnclosure(c, boxBytes);
    for (UCHAR d = 0; d < 2; ++d) {
      DEV_INFO& info = editAdapterLayer(e).DeviceInfo[c * 2 + d];
      info.Channel = c;
      info.Device = d;
      // The enclosure is tied to device 0 of the channel alone, so the check and the lights below
      // run at most once per channel.
      if (d == 0 && enclosure != kNoEnclosure) info.Enclosure = box;
      if (!cam.CAM_EnumATADevice(&info)) continue;
      if (info.Enclosure) {
        CheckEnclosureIfDiskIdle(e, c);
        cam.CAM_CtrlLED(c, kLedFound1);
        cam.CAM_CtrlLED(c, kLedFound2);
        cam.CAM_CtrlLED(c, kLedFound3);
      }
      ax.putDeviceRecord(slotDevice(c, d), info);
      ax.setPresent(slotDevice(c, d), true);
      // One flag for both adapters: until a disk has been found on either, RaidInterrupt claims no
      // interrupt.
      editAdapterLayer(e).Device_Exist = 1;
    }
  }
  lightDiskless(e, a);
  SetRebuildRate(e, 1);
  ULONG length = e.entry.eng_buffer_size;
  ULONG physicalPool = wV2P(e, e.adapters[a].found.pMemPool, &length);
  // The engine gets pMemPool by its physical address and pVirPool by its virtual one. The sizes
  // must be those the pools were cut with in RaidFindPCIController. The buffer cache starts after
  // this, on an engine that is set up.
  bInitRAID(e, 0, physicalPool, e.adapters[a].found.pVirPool, e.entry.eng_buffer_size, e.entry.gVirtualSize, a);
  if (e.writeBack.BUF_CACHE) PbmStart(e, a);
  return TRUE;
}

namespace {

// Whether any controller found holds request records lent by the engine.
bool controllersBusy(Engine& e) {
  // Looks at every controller found, not just the one the request is for, because a wake-up
  // re-initialises them all.
  UCHAR found = UCHAR(std::min<ULONG>(e.entry.gAdapterCount, kAdapters));
  for (UCHAR k = 0; k < found; ++k) {
    if (e.adapters[k].taskRecords.ATATaskCur || e.adapters[k].taskRecords.XORTaskCur) return true;
  }
  return false;
}

}  // namespace

// The status starts as pending. A branch that settles the request changes it, and the end of the
// function then completes the request. With `road` set the request goes to the engine; with
// `slotTaken` set its completion belongs to someone else and must not be repeated here.
BOOLEAN RaidStartIo(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  srb->SrbStatus = SRB_STATUS_PENDING;
  // Lets a completion that has only the request find its adapter; the end of this function reads
  // it back for that.
  writeLe32(static_cast<PUCHAR>(srb->SrbExtension) + kSrbExtensionAdapterOffset, ext->AdapterNumber);
  // START STOP UNIT with the START bit (byte 4, bit 0) clear. Such a request does not wake
  // sleeping controllers.
  bool stop = srb->Cdb[0] == kOpStartStopUnit && !(srb->Cdb[4] & 1);
  // Requests still at the controllers (a stop's own commands, or those sent
  // beside it) mean the controllers never slept: re-initialising them would
  // drop those requests. The wake-up waits for a request that finds them idle.
  if ((e.adapterLayer.SystemFlag & kSystemAsleep) && !stop && !controllersBusy(e)) {
    RaidIwasWakedup(e, ext);
    editAdapterLayer(e).SystemFlag &= UCHAR(~kSystemAsleep);
  }

  bool road = false;
  bool slotTaken = false;
  switch (srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
      road = true;
      break;
    case SRB_FUNCTION_FLUSH:
      // The write-back manager keeps its data until its own flushes.
      if (e.writeBack.BUF_CACHE) srb->SrbStatus = SRB_STATUS_SUCCESS;
      else road = true;
      break;
    case SRB_FUNCTION_SHUTDOWN:
      stopRunningChore(e, ext);
      e.cam().CAM_CloseSATAEnclosure(a);
      road = true;
      break;
    case SRB_FUNCTION_IO_CONTROL:
      // A request that went through the engine is completed by its return,
      // never here, even when that came before the dispatch returned.
      slotTaken = e.routines().SRB_IO_ConTrol_Proc(e, ext, srb);
      break;
    case SRB_FUNCTION_ABORT_COMMAND:
      srb->SrbStatus = SRB_STATUS_ABORT_FAILED;
      break;
    case SRB_FUNCTION_RESET_BUS:
      if (RaidResetController(e, ext, srb->PathId)) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
      } else {
        ScsiPortLogError(ext, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x500);
        srb->SrbStatus = SRB_STATUS_ERROR;
      }
      break;
    default:
      srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
      break;
  }

  // An address the adapter does not have would name another adapter's array.
  if (road && (srb->PathId != 0 || srb->TargetId >= kTargetsPerAdapter || srb->Lun >= 8)) {
    road = false;
    // The path is judged first, then the target, then the LUN: path 1 with target 9 is reported as
    // a bad path.
    srb->SrbStatus = srb->PathId != 0 ? SRB_STATUS_INVALID_PATH_ID
                     : srb->TargetId >= kTargetsPerAdapter ? SRB_STATUS_INVALID_TARGET_ID
                                                           : SRB_STATUS_INVALID_LUN;
  }
  if (road) {
    if (stop) {
      // Set before the stop is sent, so a request that comes later knows that a wake-up is due.
      editAdapterLayer(e).SystemFlag |= kSystemAsleep;
      stopRunningChore(e, ext);
    }
    USHORT slot = 0;
    if (!blFindResource(e, ext, srb, &slot)) {
      // With no free slot nothing has been started, so the request is completed as busy below and
      // the port can send it again.
      srb->SrbStatus = SRB_STATUS_BUSY;
    } else {
      // The request may already be finished when RaidSendCommand returns, with its status no
      // longer pending. Without this mark it would be completed a second time.
      slotTaken = true;
      RaidSendCommand(e, ext, srb, slot);
    }
  }

  // The port is asked for another request only while a slot is left for it.
  if (slotsInUse(e, a) < std::min<ULONG>(e.entry.MAX_CONCURRENT_THREAD, kMaxThreads))
    ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
  if (srb->SrbStatus != SRB_STATUS_PENDING && !slotTaken) {
    ULONG number = readLe32(static_cast<PUCHAR>(srb->SrbExtension) + kSrbExtensionAdapterOffset);
    ScsiPortNotification(RequestComplete, number == 0 ? e.entry.FirstDeviceExtension : e.entry.SecondDeviceExtension, srb);
  }
  return TRUE;
}

// CAM_ISR takes a mask of adapters, not a number: 1 for adapter 0, 2 for adapter 1.
BOOLEAN RaidInterrupt(Engine& e, HW_DEVICE_EXTENSION* ext) {
  if (e.adapterLayer.Device_Exist != 1) return FALSE;
  return e.cam().CAM_ISR(UCHAR(1u << ext->AdapterNumber)) ? TRUE : FALSE;
}

// Resets the whole adapter whatever the path. A timer request of 0 cancels the pending call, so
// the timer routine does not run in the middle of the reset; afterwards it is started again.
BOOLEAN RaidResetController(Engine& e, HW_DEVICE_EXTENSION* ext, ULONG) {
  ScsiPortNotification(RequestTimerCall, ext, &TimerServiceRoutine, ULONG(0));
  if (e.writeBack.BUF_CACHE) PbmReset(e, UCHAR(ext->AdapterNumber));
  else ResetRaid(e, UCHAR(ext->AdapterNumber));
  ScsiPortNotification(RequestTimerCall, ext, &TimerServiceRoutine, kTimerMicroseconds);
  return TRUE;
}

BOOLEAN RaidAdapterState(Engine& e, HW_DEVICE_EXTENSION* ext, PVOID, BOOLEAN saveState) {
  // The port leaves the adapter to the system's real-mode side as the system
  // stops: the arrays' writes have ended.
  if (saveState && ext) writesEndInOrder(e, UCHAR(ext->AdapterNumber));
  return TRUE;
}

// Wakes every controller found, though it is called for one adapter, since the asleep bit is
// shared. It refreshes DeviceInfo but does not put new device records in the adapter's extension.
void RaidIwasWakedup(Engine& e, HW_DEVICE_EXTENSION* ext) {
  ControllerAccess& cam = e.cam();
  // Only the controllers actually found: a counted controller that was never
  // accepted has no adapter record to re-initialise.
  UCHAR found = UCHAR(std::min<ULONG>(e.entry.gAdapterCount, kAdapters));
  // Replaces the 180 set at start in the saved copy itself, so the loop below gives each
  // controller 360.
  ext->SavedTimeouts.Time[kAtaCommandTimeout] = 360;
  for (UCHAR k = 0; k < found; ++k) {
    cam.CAM_ReInit(&editFound(e, k).AdapterInfo);
    cam.CAM_InitSATAEnclosure(k);
    cam.CAM_SetTimeoutTime(k, &ext->SavedTimeouts);
    for (UCHAR c = UCHAR(k * 4); c < k * 4 + 4; ++c) {
      if (cam.CAM_InitATAChannel(c) != 1) continue;
      for (UCHAR d = 0; d < 2; ++d) {
        DEV_INFO& info = editAdapterLayer(e).DeviceInfo[c * 2 + d];
        info.Channel = c;
        info.Device = d;
        if (!cam.CAM_EnumATADevice(&info)) continue;
        UCHAR boxBytes[sizeof(BOX_CONFIG)];
        if (cam.CAM_EnumEnclosure(c, boxBytes) == kNoEnclosure) {
          if (BOX_CONFIG* box = cam.BOXConfig(c)) box->Channel = kNoEnclosure;
        } else {
          cam.CAM_CtrlLED(c, kLedFound1);
          cam.CAM_CtrlLED(c, kLedFound2);
        }
      }
    }
    lightDiskless(e, k);
  }
  for (UCHAR i = 0; i < 4; ++i) setArrayLed(e, UCHAR(ext->AdapterNumber * 4 + i));
}

BOOLEAN StopMaintenence(Engine& e, HW_DEVICE_EXTENSION* ext) {
  unsigned a = ext->AdapterNumber;
  bool any = false;
  for (unsigned j = a * 4; j < a * 4 + 4 && j < e.chores.p_evMaintenanceEvent.size(); ++j) {
    ENGINE_EVENT* event = e.chores.p_evMaintenanceEvent[j];
    // Empty places and the marker are passed over: they get no stop flag and do not count towards
    // the answer.
    if (!event || event == Engine::maintenanceMarker()) continue;
    event->flags |= kEventStop;
    any = true;
  }
  return any ? FALSE : TRUE;
}

}  // namespace kalvport
