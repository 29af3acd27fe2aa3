#include "raiddriver/engine/chores/chore_control.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/chores/maintenance.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

namespace {

constexpr USHORT kRebuildTicks = 36;
constexpr USHORT kCheckTicks = 18;
constexpr USHORT kConversionTicks = 18;
constexpr UCHAR kNone = 0xFF;
constexpr std::size_t kDefinitionHead = 24;  // ARY_DEF bytes 0-23: the definition a target starts from

UCHAR controllerOf(UCHAR array) { return UCHAR(array / 4); }

bool rebuilding(UCHAR state) { return (state & kMemberRebuilding) == kMemberRebuilding; }

bool modeOfTarget(UCHAR mode) {
  return mode == kModeStripe || mode == kModeMirror || mode == kModeParity || mode == kModeRotatingParity ||
         mode == kModeSpan;
}

}  // namespace

BOOLEAN StartRebuild(Engine& e, UCHAR array, UCHAR channel, UCHAR device) {
  if (array >= e.tables.aryDef.size() || !blNotTooMuchChoresAlready(e, array)) return FALSE;
  const ARY_DEF& d = e.tables.aryDef[array];
  // A stripe or span has nothing to rebuild from.
  if (!(d.flags & kAryDefined) || !(d.mode == kModeMirror || isParityMode(d.mode))) return FALSE;
  bool resume = e.chores.g_Is_Stop[array] != e.chores.g_Is_RebuildStopArray[array];
  UCHAR disk = kNoDisk;
  if (resume) {
    for (UCHAR j = 0; j < d.memberCount && j < 8 && disk == kNoDisk; ++j) {
      if (rebuilding(d.members[j].state)) disk = d.members[j].disk;
    }
  } else {
    disk = bFindAssociatedBlock(e, 0, channel, device);
  }
  if (disk >= kNoDisk || !diskInService(e, disk)) return FALSE;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  UCHAR member = kNone;
  if (!e.chores.g_Is_RebuildStop[disk]) {
    for (UCHAR j = 0; j < d.memberCount && j < 8 && member == kNone; ++j) {
      if (d.members[j].state & kStateRecoverable) member = j;
    }
  }
  if (member == kNone) member = b.position;
  if (member >= d.memberCount || member >= 8) return FALSE;
  // The target: the member's own disk being rebuilt, or a free disk of the
  // controller large enough for a member missing but recoverable. Any other
  // disk (another array's member, one too small, one on the other
  // controller) would be overwritten or overrun.
  const ARY_MEMBER& m = d.members[member];
  bool own = rebuilding(b.state) && rebuilding(m.state) && m.disk == disk && bFindAssociatedArray(e, disk) == array;
  ULONG share = dataMembersOf(d.mode, d.width) ? d.capacity / dataMembersOf(d.mode, d.width) : 0;
  bool spare = freeDisk(e, disk) && (b.channel & 7) / 4 == controllerOf(array) && share && b.usable >= share &&
               (m.state & kStateRecoverable);
  if (!own && !spare) return FALSE;
  ENGINE_EVENT* ev = p_evGenerateEvent(e, array, member, disk, kEventRebuild, kRebuildTicks, controllerOf(array));
  if (!ev) return FALSE;
  if (resume) {
    editChores(e).g_FromBegin[disk] = 0;
    takeRebuildWatermark(e, array, disk);
    logEvent(e, controllerOf(array), kEvRebuildResumed, {array, disk, RebuildPercentStatus(e, array)});
  } else {
    InsertSegment(e, array, member, disk, kSegmentRebuildStart);
    logEvent(e, controllerOf(array), kEvRebuildStarted, {array, disk});
  }
  editChores(e).g_Is_Stop[array] = 0;
  editChores(e).g_Is_RebuildStop[disk] = 0;
  takeRebuildWatermark(e, array, disk);
  ev->limit = 0xFFFFFFFF;
  paceRequestsBehindChore(e, controllerOf(array));
  SubmitEvent(e, ev);
  return TRUE;
}

BOOLEAN StartCheckIntegrity(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size() || !blNotTooMuchChoresAlready(e, array)) return FALSE;
  const ARY_DEF& d = e.tables.aryDef[array];
  if ((d.flags & UCHAR(~kAryRounded)) != kAryFunctional) return FALSE;
  // A stripe or span has no copy or parity to check against.
  if (!(d.mode == kModeMirror || isParityMode(d.mode))) return FALSE;
  // The array's own first member in service, not whatever disk entry 0 is.
  UCHAR member = kNone;
  for (UCHAR j = 0; j < d.memberCount && j < 8 && member == kNone; ++j) {
    const ARY_MEMBER& m = d.members[j];
    if ((m.state & kStateInService) && diskInService(e, m.disk)) member = j;
  }
  if (member == kNone) return FALSE;
  ENGINE_EVENT* ev =
      p_evGenerateEvent(e, array, member, d.members[member].disk, kEventCheck, kCheckTicks, controllerOf(array));
  if (!ev) return FALSE;
  if (e.writeMarks.resyncPending[array]) {
    // The resynchronisation after an unclean stop: from where it has made
    // the array whole (the beginning, or a check point a stop left).
    ev->position = e.writeMarks.resyncPosition[array];
    editChores(e).g_Is_Stop_Sync[array] = 0;
    editChores(e).g_SyncFromBegin[array] = 0;
    editChores(e).lastSyncPercent[array] = checkPercentAt(d, ev->position);
    logEvent(e, controllerOf(array), kEvResyncStarted, {array, e.chores.lastSyncPercent[array]});
  } else if (e.chores.g_Is_Stop_Sync[array]) {
    logEvent(e, controllerOf(array), kEvCheckResumed, {array, GetPercentageForSync(e, array)});
    editChores(e).g_Is_Stop_Sync[array] = 0;
  } else {
    logEvent(e, controllerOf(array), kEvCheckStarted, {array});
  }
  if (!e.writeMarks.resyncPending[array]) ev->position = e.chores.g_SyncFromBegin[array] ? 0 : e.chores.g_Sync_Start_Lba[array];
  keepCheckPoint(e, array, ev->position);
  editChores(e).g_Is_Stop[array] = 0;
  ev->limit = 0xFFFFFFFF;
  paceRequestsBehindChore(e, controllerOf(array));
  SubmitEvent(e, ev);
  return TRUE;
}

ULONG StartConversion_Expansion(Engine& e, UCHAR array, UCHAR mode, UCHAR count, const UCHAR* disks,
                                UCHAR rounded) {
  (void)rounded;  // the target keeps the source's rounding
  if (array >= e.tables.aryDef.size() || !blNotTooMuchChoresAlready(e, array)) return kConversionNotReady;
  const ARY_DEF& d = e.tables.aryDef[array];
  if (mode == d.mode && count == d.memberCount) return kConversionNoChange;
  if ((d.flags & kAryFunctional) != kAryFunctional || (d.flags & kAryConverting)) return kConversionNotReady;
  // The target layout. A span's conversion would never advance.
  bool layout = modeOfTarget(mode) && count <= 8 && count >= d.memberCount && d.mode != kModeSpan &&
                !(mode == kModeMirror && (count < 2 || count % 2)) && !(isParityMode(mode) && count < 3);
  if (!layout) return kConversionDoesNotFit;
  // The added disks: distinct free disks of the array's controller.
  const unsigned added = count - d.memberCount;
  if (added && !disks) return kConversionNotAFreeDisk;
  std::bitset<kNoDisk> seen;
  ULONG smallest = 0;
  for (unsigned k = 0; k < added; ++k) {
    UCHAR disk = disks[k];
    if (!freeDisk(e, disk) || seen[disk] || (e.tables.blkDisk[disk].channel & 7) / 4 != controllerOf(array))
      return kConversionNotAFreeDisk;
    seen[disk] = true;
    ULONG usable = e.tables.blkDisk[disk].usable;
    smallest = k == 0 ? usable : std::min(smallest, usable);
  }
  // The fit: each member of the target holds what a member of the source holds.
  ULONG sourceData = dataMembersOf(d.mode, d.width);
  if (!sourceData) return kConversionDoesNotFit;
  std::uint64_t share = d.capacity / sourceData;
  if ((d.flags & kAryRounded) && added) {
    ULONG unit = mode != kModeStripe ? smallest / kRoundingUnit * kRoundingUnit : smallest;
    if (unit && unit < share) share = unit;
  }
  UCHAR width = UCHAR(mode == kModeMirror ? count / 2 : count);
  ULONG targetData = dataMembersOf(mode, width);
  // A target that stripes holds whole blocks of each member: a share cut
  // inside a block would be a capacity its stored definition cannot hold
  // (a mirror's share is any number of sectors).
  if ((width > 1 || isParityMode(mode)) && d.blockSize) share = share / d.blockSize * d.blockSize;
  std::uint64_t capacity = share * targetData;
  if (!targetData || capacity < d.capacity || capacity > 0xFFFFFFFFu) return kConversionDoesNotFit;
  for (unsigned k = 0; k < added; ++k) {
    if (e.tables.blkDisk[disks[k]].usable < capacity / targetData) return kConversionDoesNotFit;
  }
  ENGINE_EVENT* ev = p_evGenerateEvent(e, array, 0, kNoDisk, kEventConversion, kConversionTicks, controllerOf(array));
  if (!ev) return kConversionNotReady;

  // Accepted: the target, from the source's definition (converting).
  ARY_DEF t{};
  std::memcpy(&t, &d, kDefinitionHead);
  t.flags |= kAryConverting;
  // The target takes the array's place at the change-over: it carries the
  // array's name, or the array would come out of its conversion unnamed.
  std::memcpy(t.name, d.name, sizeof t.name);
  t.watermark = 0;
  t.mode = mode;
  t.memberCount = count;
  t.width = width;
  t.capacity = ULONG(capacity);
  t.blockSize = d.blockSize;
  t.stripeSize = USHORT(width * d.blockSize);
  for (unsigned j = 0; j < d.memberCount && j < 8; ++j) t.members[j] = d.members[j];
  for (unsigned k = 0; k < added; ++k) {
    UCHAR disk = disks[k], j = UCHAR(d.memberCount + k);
    const BLK_DISK& b = e.tables.blkDisk[disk];
    InsertSegment(e, kNoArray, j, disk, kSegmentAdded);
    t.members[j] = {kMemberGood, disk, b.channel, b.device};
  }
  if (mode == kModeMirror) {
    for (UCHAR j = 0; j < count; ++j) t.members[j].partner = p_smMirrorStream(&t, j)->disk;
  }
  startConversionTarget(e, array, t);
  storeConversionStart(e, array);
  markArrayChanged(e, array);
  editChores(e).g_Is_Stop[array] = 0;
  editAdapterChores(e, controllerOf(array)).blChoresToDo |= kChoreWrite;
  SubmitEvent(e, ev);
  return kConversionStarted;
}

BOOLEAN ReStartConvsionExpansion(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return FALSE;
  const ARY_DEF& d = e.tables.aryDef[array];
  if (!(d.flags & kAryDefined)) return FALSE;
  markArrayChanged(e, array);
  editAdapterChores(e, controllerOf(array)).blChoresToDo |= kChoreWrite;
  // Only a converting array with its target: a chore without one would
  // never advance.
  if (!(d.flags & kAryConverting) || !(e.tables.aryDef1[array].flags & kAryDefined)) return FALSE;
  ENGINE_EVENT*& registered = editChores(e).p_evMaintenanceEvent[array];
  ENGINE_EVENT* held = registered;
  if (held && held != Engine::maintenanceMarker()) return FALSE;
  // The marker of this conversion, waiting to be resumed, is no other chore.
  registered = nullptr;
  bool room = blNotTooMuchChoresAlready(e, array);
  registered = held;
  if (!room) return FALSE;
  ENGINE_EVENT* ev = p_evGenerateEvent(e, array, 0, kNoDisk, kEventConversion, kConversionTicks, controllerOf(array));
  if (!ev) return FALSE;
  editChores(e).g_Is_Stop[array] = 0;
  SubmitEvent(e, ev);
  return TRUE;
}

void Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop) {
  e.routines().Stoppauserebuild_sync_conv(e, array, stop);
}

void EngineRoutines::Stoppauserebuild_sync_conv(Engine& e, UCHAR array, UCHAR stop) {
  if (array >= e.tables.aryDef.size()) return;
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, array);
  if (!ev) return;
  UCHAR stopped = stop ? 1 : 0;
  editChores(e).g_Is_Stop[array] = 1;
  if (ev->type == kEventRebuild) {
    if (ev->disk < kNoDisk) {
      editChores(e).g_Is_RebuildStop[ev->disk] = UCHAR(!stopped);
      editChores(e).g_FromBegin[ev->disk] = stopped;
    }
    editChores(e).g_Is_RebuildStopArray[array] = stopped;
  } else if (ev->type == kEventCheck) {
    editChores(e).g_Is_Stop_Sync[array] = 1;
    editChores(e).g_SyncFromBegin[array] = stopped;
    editChores(e).g_Sync_Start_Lba[array] = ev->position;
  }
  ev->flags |= kEventStop;
}

void startAdapter(Engine& e, bool first) {
  ChoreState& c = editChores(e);
  c.wSecTick = 0;
  if (first) {
    c.p_evMaintenanceEvent.fill(nullptr);
    c.blBackgroundMaintenance = 0;
  }
  c.blMyMomSaidI_AmOldEnoughFor = 0x1F;
}

void setChoreSwitches(Engine& e, UCHAR allowed, UCHAR background) {
  editChores(e).blMyMomSaidI_AmOldEnoughFor = allowed;
  editChores(e).blBackgroundMaintenance = background;
}

void clearStop(Engine& e, UCHAR array) { editChores(e).g_Is_Stop[array] = 0; }

void clearChoreControl(Engine& e) {
  ChoreState& c = editChores(e);
  c.g_Sync_Start_Lba.fill(0);
  c.g_SyncFromBegin.fill(1);
  c.g_Is_Stop_Sync.fill(0);
  c.g_Is_RebuildStopArray.fill(0);
  c.g_Is_RebuildStop.fill(0);
  c.g_FromBegin.fill(0);
  c.g_Is_Stop.fill(0);
}

void clearArrayChoreControl(Engine& e, UCHAR array) {
  ChoreState& c = editChores(e);
  c.g_Is_Stop[array] = 0;
  c.g_Is_Stop_Sync[array] = 0;
  c.g_Is_RebuildStopArray[array] = 0;
  c.g_SyncFromBegin[array] = 1;
}

void clearRebuildPause(Engine& e, UCHAR disk) { editChores(e).g_Is_RebuildStop[disk] = 0; }

void clearDiskChoreControl(Engine& e, UCHAR disk) {
  editChores(e).g_Is_RebuildStop[disk] = 0;
  editChores(e).g_FromBegin[disk] = 0;
}

ULONG keepSyncPercent(Engine& e, UCHAR array, ULONG percent) { return editChores(e).lastSyncPercent[array] = percent; }

ULONG keepConversionPercent(Engine& e, UCHAR array, ULONG percent) {
  return editChores(e).lastConversionPercent[array] = percent;
}

}  // namespace kalvport
