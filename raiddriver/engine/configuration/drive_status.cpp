#include "raiddriver/engine/configuration/drive_status.h"

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chore_control.h"

namespace kalvport {

namespace {

constexpr UCHAR kFreeDisk = kStateFound | kStateInService;

// The chore control of the array a removed disk was in starts afresh, and
// its chore ends at its next pass.
void resetChoreControl(Engine& e, UCHAR array, UCHAR disk) {
  clearDiskChoreControl(e, disk);
  clearArrayChoreControl(e, array);
  if (ENGINE_EVENT* ev = liveMaintenanceEvent(e, array)) ev->flags |= kEventStop;
}

BOOLEAN attached(Engine& e, UCHAR channel, UCHAR device) {
  UCHAR code = deviceCode(channel, device);
  UCHAR& flag = editTables(e).blDiskFlag[code];
  if (flag & kDiskPresent) return TRUE;
  flag = UCHAR((flag | kDiskPresent | kDiskAttached) & ~kDiskBlockInvalid);
  UCHAR disk = bFindSpareBlock(e, channel, device);
  BLK_DISK& b = editTables(e).blkDisk[disk];
  b.state = kFreeDisk;
  b.channel = channel;
  b.device = device;
  // What an entry held for another disk says nothing of this one: its size
  // is its own (a spare search must never take it for larger than it is),
  // and it rebuilds nothing.
  b.usable = wReservedSectorLBA(e, channel, device);
  b.watermark = kNoWatermark;
  UCHAR a = UCHAR(channel / 4);
  logEvent(e, a, kEvDiskAttached, {disk});
  // The new disk's block is written: after the running write, or now.
  if (e.adapters[a].chores.blChoresToDo & kChoreWriting) {
    noteNewDisk(e, a);
    askConfigurationWriteAgain(e, a);
  } else {
    askConfigurationWrite(e, a);
    noteNewDisk(e, a);
    blGetSomebodyElseToDoIt(e, a);
  }
  return TRUE;
}

BOOLEAN removed(Engine& e, UCHAR channel, UCHAR device) {
  UCHAR& flag = editTables(e).blDiskFlag[deviceCode(channel, device)];
  if (!(flag & kDiskPresent)) return FALSE;
  flag &= UCHAR(~(kDiskPresent | kDiskSmartLogged | kDiskAttached));
  UCHAR disk = bFindAssociatedBlock(e, 0, channel, device);
  if (disk >= kNoDisk) return FALSE;
  UCHAR array = bFindAssociatedArray(e, disk);
  if (array < kNoArray) resetChoreControl(e, array, disk);
  UCHAR a = UCHAR(channel / 4);
  editTables(e).blkDisk[disk].state |= kStateLost;
  noteDiskChanges(e, a);
  logEvent(e, a, kEvDiskLost, {disk});
  InitChannel(e, 1, channel, a);
  ClearChannelQueue(e, channel);
  blGetSomebodyElseToDoIt(e, a);
  return TRUE;
}

}  // namespace

BOOLEAN SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event) {
  return e.routines().SetDriveStatus(e, channel, device, event);
}

BOOLEAN EngineRoutines::SetDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR event) {
  if (channel >= 8 || device > 1) return FALSE;
  if (event == kDriveAttached) return attached(e, channel, device);
  if (event == kDriveRemoved) return removed(e, channel, device);
  return FALSE;
}

UCHAR bFindSpareBlock(Engine& e, UCHAR channel, UCHAR device) {
  for (UCHAR i = 0; i < kNoDisk; ++i) {
    const BLK_DISK& b = e.tables.blkDisk[i];
    if (!(b.state & kStateFound)) return i;
    if (!(b.state & kStateInService) && b.channel == channel && b.device == device) return i;
  }
  return kNoDisk;
}

void ResetRaid(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  for (UCHAR c = UCHAR(a * 4); c < a * 4 + 4; ++c) {
    e.cam().CAM_InitATAChannel(c);
    ClearChannelQueue(e, c);
  }
  ClearReq(e, a);
}

}  // namespace kalvport
