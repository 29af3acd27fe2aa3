#include "raiddriver/engine/configuration/config_write.h"

#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/chores/maintenance.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/work_state.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"

namespace kalvport {

namespace {

constexpr USHORT kGuardTicks = 1800;
constexpr unsigned kUpdateSectors = kRsvdSectors - 1;  // an update leaves sector 0 as it is

// Where the write stands: the next disk entry to look at, the one being
// written, the reads and writes of its block, the record built for it.
struct WriteState {
  UCHAR adapter;
  UCHAR next;
  UCHAR disk;
  DISK_ACCESS_CONTROL read;
  DISK_ACCESS_CONTROL write;
  ENGINE_EVENT* guard;
  UCHAR record[kRecordBytes];
};

// The steps of the program.
enum : unsigned { kNext, kPreRead, kReadAim, kRead, kAfterRead, kWriteAim, kWrite, kAfterWrite, kEnd, kFinish };

WriteState* stateOf(SEQ_STEP* s) { return workState<WriteState>(requestOf(s)); }
SEQ_STEP* program(SEQ_STEP* s) { return requestOf(s)->steps; }
UCHAR codeOf(const BLK_DISK& b) { return deviceCode(b.channel, b.device); }
bool ownArray(UCHAR index, UCHAR adapter) { return index / 4 == adapter; }

// The write of `sectors` of the block from sector `offset` on, out of the
// request's buffer.
void aimWrite(Engine& e, SEQ_STEP* s, const BLK_DISK& b, ULONG offset, unsigned sectors) {
  WriteState* st = stateOf(s);
  st->write = {b.channel, b.device, USHORT(sectors), offset};
  SEQ_STEP* aim = &program(s)[kWriteAim];
  aim->argument = offset;
  if (DISK_TASK* t = aim->task) {
    PrdEntry p = readPrd(t->prdVirtual);
    p.Address = wV2P(e, requestOf(s)->data + offset * 512);
    writePrd(t->prdVirtual, p);
  }
}

// The next disk of the adapter in service with a place for its block, with
// the record it is to carry: its entry and, for a member, its array's
// definition.
BOOLEAN nextDisk(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  for (UCHAR d = st->next; d < kNoDisk; ++d) {
    BLK_DISK& b = editTables(e).blkDisk[d];
    if (!(b.state & kStateInService) || (b.channel & 7) / 4 != st->adapter) continue;
    // A geometry that leaves no safe place: never a block over its data.
    if (!wReservedSectorLBA(e, b.channel, b.device)) continue;
    std::memset(st->record, 0, sizeof st->record);
    st->record[0] = kRecordValid;
    BLK_DISK stored = b;
    bool member = b.state & kStateMember;
    if (member) {
      UCHAR array = bFindAssociatedArray(e, d);
      if (array < e.tables.aryDef.size())
        TranslateArrayToLUN(e, e.tables.aryDef[array], st->record + kRecordLun);
      else member = false;  // no array lists it: written as a free disk
    }
    if (!member) stored.state &= UCHAR(~kStateMember);
    // A foreign or unreadable block is never replaced by an empty record.
    if (!member && (e.tables.blDiskFlag[codeOf(b)] & kDiskBlockInvalid)) continue;
    TranslateBlock(stored, st->record + kRecordDisk);
    b.state &= UCHAR(~kStateReturned);
    st->disk = d;
    st->next = UCHAR(d + 1);
    return TRUE;
  }
  st->next = kNoDisk;
  return FALSE;
}

// A disk whose block was found invalid, or that left a deleted array, gets
// a fresh block around its serial, written whole; any other is read first.
BOOLEAN blPreReadProtectedSector(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  REQ* r = requestOf(s);
  const BLK_DISK& b = e.tables.blkDisk[st->disk];
  UCHAR& flag = editTables(e).blDiskFlag[codeOf(b)];
  if (!(flag & (kDiskBlockInvalid | kDiskLeftArray))) {
    st->read = {b.channel, b.device, USHORT(kRsvdSectors), 0};
    std::memset(r->data, 0, kRsvdSectorBytes);
    return TRUE;
  }
  flag &= UCHAR(~kDiskLeftArray);
  InitRsvdSector(e, r->data, b.channel, b.device);
  std::memcpy(r->data + kBlockSerial, b.serial, kSerialBytes);
  std::memcpy(r->data + kBlockRecord, st->record, kRecordBytes);
  sealBlock(r->data);
  aimWrite(e, s, b, 0, kRsvdSectors);
  return FALSE;
}

// A disk newly attached while a configuration is in place gets a fresh
// identity (it becomes a rebuild target where an array misses a member).
BOOLEAN renewAttachedDisk(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  PUCHAR block = requestOf(s)->data;
  BLK_DISK& b = editTables(e).blkDisk[st->disk];
  bool ours = std::memcmp(block + kBlockSerial, b.serial, kSerialBytes) == 0;
  if (NoArray(e) || (ours && blInvalidArray(e, st->disk))) return FALSE;
  PUCHAR entry = block + kBlockRecord + kRecordDisk;
  ULONG kept = readLe32(entry + kDiskClearProgress);
  InitNewRsvdSector(e, block, b.channel, b.device);
  // A disk taken as a rebuild target before its fresh block was made: the
  // block keeps the rebuild (state, the member it rebuilds, how far it came).
  if (b.state & kStateInvalid) {
    entry[kDiskState] = b.state;
    entry[kDiskPosition] = b.position;
    writeLe32(entry + kDiskWatermark, b.watermark);
  }
  writeLe32(entry + kDiskClearProgress, kept);
  sealBlock(block);
  b = diskEntryOf(entry);
  for (const ARY_DEF& d : e.tables.aryDef) {
    bool degraded = (d.flags & (kAryAccessible | kAryDegraded)) == (kAryAccessible | kAryDegraded);
    if (degraded && !(d.flags & kAryConverting)) Need_Rebuild(e);
  }
  aimWrite(e, s, b, 0, kRsvdSectors);
  return TRUE;
}

// After the read: a failure, a block of another disk, or a disk of an array
// that cannot be served is passed over; else the record goes into the
// block and sectors 1-3 are written (sector 0 never changes in an update).
BOOLEAN blAbortWriteToReservedSector(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  REQ* r = requestOf(s);
  UCHAR a = st->adapter;
  BLK_DISK& b = editTables(e).blkDisk[st->disk];
  UCHAR& flag = editTables(e).blDiskFlag[codeOf(b)];
  if ((s - 1)->flags & kStepFailed) {
    LoadStatus(r, kSenseInternalFailure);
    return FALSE;
  }
  if ((e.adapters[a].chores.blChoresToDo & kChoreNewDisk) && (flag & kDiskAttached)) {
    flag &= UCHAR(~kDiskAttached);
    return renewAttachedDisk(e, s);
  }
  bool inaccessible =
      (e.adapters[a].chores.blChoresToDo & kChoreNewDisk) ? blInvalidArray(e, st->disk) : blRebuild_SourceError(e, st->disk);
  if (inaccessible) return FALSE;
  if (std::memcmp(r->data + kBlockSerial, b.serial, kSerialBytes) != 0) {
    LoadStatus(r, kSenseInternalFailure);  // another disk's block: a replaced disk is never written
    return FALSE;
  }
  std::memcpy(r->data + kBlockRecord, st->record, kRecordBytes);
  sealBlock(r->data);
  aimWrite(e, s, b, 1, kUpdateSectors);
  return TRUE;
}

BOOLEAN blWroteToReservedSector(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  const BLK_DISK& b = e.tables.blkDisk[st->disk];
  if ((s - 1)->flags & kStepFailed) LoadStatus(requestOf(s), kSenseInternalFailure);
  else
    editTables(e).blDiskFlag[codeOf(b)] &= UCHAR(~kDiskBlockInvalid);
  return FALSE;
}

BOOLEAN blEndWriteConfig(Engine& e, SEQ_STEP* s) {
  WriteState* st = stateOf(s);
  UCHAR a = st->adapter;
  // Only this adapter's arrays have been written. A change made while this
  // write ran (a member lost after its disk's block was written) asks for
  // another write: its arrays stay marked, so that it records them in a
  // newer generation than the blocks this one left, on a disk now gone too.
  bool again = e.adapters[a].chores.g_UpdateResverd || (e.adapters[a].chores.blChoresToDo & kChoreWrite);
  for (UCHAR i = 0; i < e.tables.aryDef.size(); ++i) {
    if (ownArray(i, a) && !again) editTables(e).aryDef[i].flags &= UCHAR(~kAryChanged);
  }
  newDisksWritten(e, a);
  if (st->guard) {
    blRemoveEvent(e, st->guard);
    blEventReturn(e, st->guard);
    st->guard = nullptr;
  }
  editConfiguration(e, a).blConfigDoneFlag = 1;
  if (again) configurationWriteEnded(e, a);
  return TRUE;
}

void callStep(REQ* r, SEQ_STEP* s, StepRoutine routine, SEQ_STEP* link) {
  InitSequence(r, s, kStepCallWithStep);
  s->routine = routine;
  s->link = link;
}

}  // namespace

SEQ_STEP* p_sqInsertWriteConfigSeq(Engine& e, UCHAR a, REQ* os) {
  if (a >= kAdapters) return nullptr;
  REQ* r = os;
  if (r) {
    ConvertOS_REQ_ToInternalREQ(e, r);
    if (!r->data) return nullptr;
  } else {
    r = p_rqGenerateREQ(e, 0, a);
    if (!r) return nullptr;
    r->cdb[1] = kArraySaveConfig;
  }
  WriteState* st = newWorkState<WriteState>(r);
  st->adapter = a;
  SEQ_STEP* s = r->steps;
  callStep(r, &s[kNext], &nextDisk, &s[kEnd]);
  callStep(r, &s[kPreRead], &blPreReadProtectedSector, &s[kWriteAim]);
  p_sqInsertAccessDiskSeq(e, r, &st->read, &s[kPreRead], kAtaRead, USHORT(kRsvdSectors), kTaskFlagsRead);
  s[kReadAim].argument = 0;  // the sector offset, should the read be aimed anew
  callStep(r, &s[kAfterRead], &blAbortWriteToReservedSector, &s[kNext]);
  p_sqInsertAccessDiskSeq(e, r, &st->write, &s[kAfterRead], kAtaWrite, USHORT(kRsvdSectors), kTaskFlagsWrite);
  callStep(r, &s[kAfterWrite], &blWroteToReservedSector, &s[kNext]);
  callStep(r, &s[kEnd], &blEndWriteConfig, nullptr);
  InitSequence(r, &s[kFinish], os ? kStepComplete : kStepReleaseInternal);
  // Without tasks for the reads and writes, or the guard event, nothing
  // can be written: the request goes back (an operating system's request
  // ends with what its caller loads).
  st->guard = s[kReadAim].task && s[kWriteAim].task
                  ? p_evGenerateEvent(e, kNoArray, 0, kNoDisk, kEventGuard, kGuardTicks, a)
                  : nullptr;
  if (!st->guard) {
    if (!os) ReleaseInternalREQ(e, r);
    return nullptr;
  }
  editConfiguration(e, a).blConfigDoneFlag = 0;
  configurationWriteStarts(e, a);
  SubmitEvent(e, st->guard);
  for (UCHAR i = 0; i < e.tables.aryDef.size(); ++i) {
    if (ownArray(i, a) && (editTables(e).aryDef[i].flags & kAryChanged)) ++editTables(e).aryDef[i].generation;
  }
  return &s[kFinish];
}

void configurationRequestDone(Engine& e, UCHAR adapter) {
  editConfiguration(e, adapter).blConfigDoneFlag = 1;
  noConfigurationRequestRuns(e, adapter);
}

}  // namespace kalvport
