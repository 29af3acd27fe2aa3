#include "raiddriver/engine/chores/conversion.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/layouts/layout_table.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/layouts/parity_arithmetic.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

namespace {

constexpr UCHAR kMaxFailedStages = 3;
constexpr ULONG kMemberTaskSectors = 256;
constexpr UCHAR kWindowPending = 1;  // a target's reserved byte 0: the transfer buffer holds its window

ULONG windowOf(const ENGINE_EVENT* ev) { return readLe32(ev->working); }
void setWindow(ENGINE_EVENT* ev, ULONG sectors) { writeLe32(ev->working, sectors); }
UCHAR& failedStages(ENGINE_EVENT* ev) { return ev->working[4]; }
UCHAR& writePending(ENGINE_EVENT* ev) { return ev->working[5]; }

PUCHAR transferBuffer(Engine& e, UCHAR adapter) {
  POOL_HDR* h = adapter < kAdapters ? queueHead(e, kQueueChore, adapter) : nullptr;
  return h ? payload(h) : nullptr;
}

ENGINE_EVENT* eventOfStep(SEQ_STEP* s) {
  // The step behind a stage's end step names the event.
  auto* ev = static_cast<ENGINE_EVENT*>(s[1].target);
  if (!ev) driverFault("a conversion stage without its event");
  return ev;
}

// A definition the layouts can map and the conversion can move.
bool movable(const ARY_DEF& d) {
  if (!(d.flags & kAryDefined) || d.mode == kModeSpan || !layoutOf(d)) return false;
  if (d.memberCount == 0 || d.memberCount > 8 || d.width == 0 || d.blockSize == 0) return false;
  if (d.stripeSize != ULONG(d.width) * d.blockSize) return false;
  return !isParityMode(d.mode) || (d.width >= 3 && d.width == d.memberCount);
}

// Every member of the target in service: a conversion goes on only over a
// whole array (a member lost on the way stops it, and the host is served by
// the two layouts as they stand).
bool whole(Engine& e, const ARY_DEF& d) {
  for (unsigned j = 0; j < d.memberCount && j < 8; ++j) {
    const ARY_MEMBER& m = d.members[j];
    if (m.state != kMemberGood || !diskInService(e, m.disk)) return false;
  }
  return true;
}

// The request of the pass at `position`, its `sectors` in the transfer
// buffer, with its work areas and a list of the buffer in 64 KB pieces.
bool preparePass(Engine& e, REQ* r, ENGINE_EVENT* ev, ULONG position, ULONG sectors) {
  r->arrayIndex = ev->array;
  r->flags = UCHAR(kReqInternal | kReqConversion);
  r->cdb[0] = kOpArrayRequest;
  r->cdb[1] = kArrayConversionPass;
  r->data = nullptr;
  r->transferLength = 0;
  r->sgCount = 0;
  r->waiter = nullptr;
  if (!InitRequest(e, r)) return false;
  POOL_HDR* list = p_GetResource(e, r, kQueueData);
  PUCHAR buffer = transferBuffer(e, ev->controller);
  if (!list || !buffer) {
    ReleaseAllResources(e, r);
    return false;
  }
  ULONG physical = wV2P(e, buffer), bytes = sectors * 512;
  unsigned n = 0;
  for (ULONG at = 0; at < bytes; at += kMaxSgPiece, ++n)
    writeSg(payload(list) + n * kSgEntryBytes, {physical + at, std::min(kMaxSgPiece, bytes - at)});
  r->sgList = payload(list);
  r->sgCount = UCHAR(n);
  r->data = buffer;
  r->transferLength = bytes;
  r->passLba = position;
  r->passSectors = USHORT(sectors);
  r->srbStatus = SRB_STATUS_SUCCESS;
  r->scsiStatus = 0;
  r->lockWaitMark = 0;
  return true;
}

enum class Built { Started, Busy, Unmapped };

// Builds the stage's program through the definition's layout, ending with
// `done` (a call step) and the event's `last` step; starts it.
Built buildStage(Engine& e, REQ* r, ENGINE_EVENT* ev, const ARY_DEF* d, MediaCommand c, StepRoutine done, UCHAR last) {
  SEQ_STEP* area = r->steps;
  SEQ_STEP* areaEnd = programEnd(r, area);
  for (SEQ_STEP* t = area; t < areaEnd; ++t) new (t) SEQ_STEP{};
  InitSequence(r, area, kStepDispatch);
  auto* map = new (r->mapArea) STREAM_MAP{};
  map->sgEnd = r->sgList + r->sgCount * kSgEntryBytes;
  const Layout* layout = layoutOf(*d);
  if (!layout) return Built::Unmapped;
  SEQ_STEP* end = nullptr;
  switch (layout->tasks(e, r, d, map, c, area)) {
    case LayoutResult::Unmapped:
      return Built::Unmapped;
    case LayoutResult::Tasks:
      if (area->type != kStepDispatch || !area->count) return Built::Busy;
      end = area + 1;
      break;
    case LayoutResult::Ended:
      // A parity layout built the whole program; its end becomes the stage's.
      if (r->scsiStatus != 0) return Built::Busy;
      for (SEQ_STEP* t = area + 1; t < areaEnd && !end; ++t) {
        if (t->marker == kStepMarker && t->type == kStepComplete) end = t;
      }
      if (!end) return Built::Busy;
      break;
  }
  if (end + 2 > areaEnd) driverFault("a conversion stage longer than its step area");
  InitSequence(r, end, kStepCallAndStop2);
  end->routine = done;
  InitSequence(r, end + 1, last);
  end[1].target = ev;
  StartSequence(e, area);
  return Built::Started;
}

// Whether a stage's program ran without a failed dispatch.
bool stageGood(REQ* r, SEQ_STEP* end) {
  if (r->srbStatus != SRB_STATUS_SUCCESS || r->scsiStatus != 0) return false;
  for (SEQ_STEP* t = r->steps; t < end; ++t) {
    if (t->marker == kStepMarker && t->type == kStepDispatch && (t->flags & kStepFailed)) return false;
  }
  return true;
}

// The buffers a read stage took (parity reads), back before the write
// stage takes its own; the locks, the work areas and the list stay.
void releaseStageBuffers(Engine& e, REQ* r) {
  for (unsigned kind : {kQueueReadBuffers, kQueueParityBuffers, kQueueAuxBuffers}) {
    POOL_HDR* chain = r->resources[kind];
    r->resources[kind] = nullptr;
    ReleaseLinkToQ(e, chain, kind, requestAdapter(r));
  }
}

// The pass is tried again at the event's next turn; `mark` says what failed.
BOOLEAN retryLater(Engine& e, REQ* r, ENGINE_EVENT* ev, UCHAR mark) {
  ReleaseAllResources(e, r);
  ev->flags |= mark;
  SubmitEvent(e, ev);
  return TRUE;
}

// A record of `target`: with each member's device number, which with the
// channel the definition keeps finds its disk after a restart.
ConversionRecord recordOfDefinition(Engine& e, StoredConversion state, const ARY_DEF& target, const UCHAR* serial) {
  ConversionRecord rec;
  rec.state = state;
  rec.target = target;
  rec.target.reserved[0] = 0;
  std::memcpy(rec.serial, serial, 8);
  for (unsigned j = 0; j < 8; ++j) {
    UCHAR disk = rec.target.members[j].disk;
    rec.devices[j] = j < rec.target.memberCount && disk < kNoDisk ? e.tables.blkDisk[disk].device : 0;
  }
  return rec;
}

ConversionRecord recordOf(Engine& e, UCHAR array, bool window, ULONG start, ULONG sectors) {
  ConversionRecord rec =
      recordOfDefinition(e, StoredConversion::Converting, e.tables.aryDef1[array], e.tables.aryDef[array].serial);
  rec.windowHeld = window;
  rec.windowStart = start;
  rec.windowSectors = sectors;
  return rec;
}

// The members of a stored target as this start found them: the array's own
// where they are now, the added ones where their channel and device say,
// each disk a member at its place. FALSE when one of them is not here: a
// `missing` member is then kept without a disk (its state says it is not
// found), or the whole is refused.
bool placeMembers(Engine& e, const ARY_DEF& source, ARY_DEF& t, const UCHAR* devices, bool missing) {
  bool all = true;
  for (UCHAR j = 0; j < t.memberCount && j < 8; ++j) {
    ARY_MEMBER& m = t.members[j];
    UCHAR disk = j < source.memberCount ? source.members[j].disk : bFindAssociatedBlock(e, 0, m.channel, devices[j]);
    bool here = disk < kNoDisk && (j >= source.memberCount || (source.members[j].state & kStateFound));
    if (!here) {
      all = false;
      if (!missing) return false;
      m.state &= UCHAR(~kStateFound);
      m.disk = kNoDisk;
      continue;
    }
    m.disk = disk;
    placeTargetMember(e, disk, j, m.state == kMemberGood);
  }
  if (t.mode == kModeMirror) {
    for (UCHAR j = 0; j < t.memberCount; ++j) t.members[j].partner = p_smMirrorStream(&t, j)->disk;
  }
  return all;
}

BOOLEAN finish(Engine& e, ENGINE_EVENT* ev, bool completed) {
  UCHAR array = ev->array;
  REQ* r = ev->request;
  ev->request = nullptr;
  writePending(ev) = 0;
  if (completed) {
    SetMappingMode(e);
    blEventReturn(e, ev);
    if (r) {
      // The request core ends the conversion as it lets the request go.
      r->arrayIndex = array;
      SEQ_STEP release{};
      InitSequence(r, &release, kStepReleaseInternal);
      StartSequence(e, &release);
    }
    return FALSE;
  }
  if (r) ReleaseInternalREQ(e, r);
  if (ev->flags & kEventKept) return FALSE;
  ev->flags &= UCHAR(~kEventStop);
  blEventReturn(e, ev);
  return FALSE;
}

BOOLEAN readStageDone(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  ENGINE_EVENT* ev = eventOfStep(s);
  if (!stageGood(r, s)) return retryLater(e, r, ev, r->scsiStatus == kScsiBusy ? 0 : kConversionReadFailed);
  UCHAR array = ev->array, a = ev->controller;
  ULONG sectors = windowOf(ev);
  // No buffer free to carry the record: the store is not refusing it, and
  // the stage is read again at the event's next turn.
  if (!conversionRecordCarrier(e, a)) return retryLater(e, r, ev, 0);
  // The window and its record are kept before the target's layout is
  // written over the source's: a restart from here writes it again.
  PUCHAR buffer = transferBuffer(e, a);
  if (!buffer || !writeConversionWindow(e, a, wV2P(e, buffer), sectors) ||
      !writeConversionRecord(e, array, recordOf(e, array, true, ev->position, sectors))) {
    ev->flags |= kEventStop;  // no store to keep the window in: the layouts stay as they are
    return retryLater(e, r, ev, 0);
  }
  releaseStageBuffers(e, r);
  writePending(ev) = 1;
  blConv_Exp_WriteToTarget(e, ev);
  return TRUE;
}

BOOLEAN writeStageDone(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  ENGINE_EVENT* ev = eventOfStep(s);
  if (!stageGood(r, s)) return retryLater(e, r, ev, r->scsiStatus == kScsiBusy ? 0 : kConversionWriteFailed);
  // No buffer free to carry the record: the window, still in the transfer
  // buffer and its stripe still held from the host, is written again at the
  // event's next turn, then the record.
  if (!conversionRecordCarrier(e, ev->controller)) return retryLater(e, r, ev, 0);
  UCHAR array = ev->array;
  const ARY_DEF& t = e.tables.aryDef1[array];
  setConversionWatermark(e, array, ev->position + windowOf(ev));
  writePending(ev) = 0;
  failedStages(ev) = 0;
  // A record the store refuses leaves a restart to the held window; the
  // conversion stops rather than go on without one.
  if (!writeConversionRecord(e, array, recordOf(e, array, false, t.watermark, 0))) ev->flags |= kEventStop;
  endDrain(e, ev->controller);
  StartSequence(e, s + 1);
  return TRUE;
}

const ARY_DEF* sourceOf(Engine& e, const REQ* r) { return &e.tables.aryDef[r->arrayIndex]; }
const ARY_DEF* targetOf(Engine& e, const REQ* r) { return &e.tables.aryDef1[r->arrayIndex]; }

}  // namespace

ULONG conversionWindow(const ARY_DEF& s, const ARY_DEF& t, ULONG position) {
  ULONG row = (isParityMode(t.mode) ? t.memberCount - 1u : ULONG(t.width)) * t.blockSize;
  if (!row || position >= t.capacity) return 0;
  ULONG sourceData = dataMembersOf(s.mode, s.width);
  ULONG window = row - position % row;  // to the end of the target's row
  window = std::min<ULONG>(window, t.capacity - position);
  if (position < s.capacity) {
    window = std::min<ULONG>(window, s.capacity - position);
    window = std::min<ULONG>(window, 512 * sourceData);
    window = std::min<ULONG>(window, kMemberTaskSectors * sourceData);
    // A parity source's read covers at most its passes' rows.
    if (isParityMode(s.mode)) window = std::min<ULONG>(window, (kMaxParityRows - 1) * sourceData * s.blockSize);
  }
  window = std::min<ULONG>(window, kMemberTaskSectors * dataMembersOf(t.mode, t.width));
  return std::min<ULONG>(window, ULONG(kChoreBufferBytes / 512));
}

BOOLEAN blConflictSource(Engine& e, REQ* r, ULONG start, ULONG count) {
  const ARY_DEF* s = sourceOf(e, r);
  if (s->mode == kModeSpan) return TRUE;  // a span's window is never locked
  LockRange range = lockRangeOf(*s, start, count);
  if (p_SearchQ_WithLBA(e, r->arrayIndex, range.start, range.end)) return TRUE;
  return PutSegmentToQ(e, s, targetOf(e, r), r, range.start, range.end, 3) ? FALSE : TRUE;
}

BOOLEAN blConflictTarget(Engine& e, REQ* r, ULONG start, ULONG count) {
  const ARY_DEF* t = targetOf(e, r);
  LockRange range = lockRangeOf(*t, start, count);
  if (p_SearchQ_WithLBA_ExceptSource(e, r->arrayIndex, range.start, range.end)) return TRUE;
  return PutSegmentToQ(e, sourceOf(e, r), t, r, range.start, range.end, 4) ? FALSE : TRUE;
}

void ChangeArrayMode(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return;
  replaceArrayByTarget(e, array);
  editAdapterChores(e, array / 4).blChoresToDo |= kChoreWrite;
}

BOOLEAN blConv_Exp_WriteToTarget(Engine& e, ENGINE_EVENT* ev) {
  REQ* r = ev->request;
  const ARY_DEF* t = &e.tables.aryDef1[ev->array];
  switch (buildStage(e, r, ev, t, MediaCommand::Write, &writeStageDone, kStepChorePassFast)) {
    case Built::Started:
      return TRUE;
    case Built::Busy:
      retryLater(e, r, ev, 0);
      return FALSE;
    case Built::Unmapped:
      ev->flags |= kEventStop;
      retryLater(e, r, ev, 0);
      return FALSE;
  }
  return FALSE;
}

BOOLEAN blConvExpRaid(Engine& e, ENGINE_EVENT* ev) {
  UCHAR array = ev->array, a = ev->controller;
  if (array >= e.tables.aryDef.size() || a >= kAdapters) {
    blEventReturn(e, ev);
    return FALSE;
  }
  const ARY_DEF& s = e.tables.aryDef[array];
  const ARY_DEF& t = e.tables.aryDef1[array];
  ev->ticks = ev->period;
  UCHAR marks = ev->flags & (kConversionWriteFailed | kConversionReadFailed);
  ev->flags &= UCHAR(~(kConversionWriteFailed | kConversionReadFailed));
  if (marks && ++failedStages(ev) > kMaxFailedStages) ev->flags |= kEventStop;
  if (t.reserved[0] == kWindowPending) {
    // The store's window, read back at start, waits in the transfer buffer.
    takeHeldWindow(e, array);
    writePending(ev) = 1;
  }
  // A source the conversion cannot move (a span, a layout of no entry), or
  // members lost on the way, end the chore where it is.
  bool fit = (s.flags & kAryConverting) && movable(s) && movable(t) && t.capacity >= s.capacity && whole(e, t);
  if (!fit || e.chores.g_Is_Stop[array]) ev->flags |= kEventStop;
  ULONG position = t.watermark;
  if (ev->flags & kEventStop) return finish(e, ev, false);
  if (position >= s.capacity && (!isParityMode(t.mode) || position >= t.capacity)) {
    // Past the source's sectors: a target without parity has nothing to
    // write in its new ones.
    setConversionWatermark(e, array, t.capacity);
    ChangeArrayMode(e, array);
    return finish(e, ev, true);
  }
  // The disks must say the array converts before its sectors move: a
  // configuration write still to come holds the pass back.
  if ((s.flags & kAryChanged) || (e.adapters[a].chores.blChoresToDo & (kChoreWrite | kChoreWriting))) {
    SubmitEvent(e, ev);
    return TRUE;
  }
  REQ* r = ev->request;
  if (!r) r = ev->request = p_rqGenerateREQ(e, 1, a);
  if (!r) {
    SubmitEvent(e, ev);
    return TRUE;
  }
  bool tail = position >= s.capacity;
  ULONG sectors = conversionWindow(s, t, position);
  if (!sectors || !preparePass(e, r, ev, position, sectors)) {
    SubmitEvent(e, ev);
    return TRUE;
  }
  setWindow(ev, sectors);
  ev->position = position;
  // The pass's locks; a conflict waits for the event's next turn.
  if ((!tail && blConflictSource(e, r, position, sectors)) || blConflictTarget(e, r, position, sectors))
    return retryLater(e, r, ev, 0);
  if (tail) {
    // The expansion's new sectors are written as zeros, their parity with them.
    std::memset(r->data, 0, std::size_t(sectors) * 512);
    writePending(ev) = 1;
  }
  if (writePending(ev)) {
    blConv_Exp_WriteToTarget(e, ev);
    return TRUE;
  }
  switch (buildStage(e, r, ev, &s, MediaCommand::Read, &readStageDone, kStepChorePassDone)) {
    case Built::Started:
      return TRUE;
    case Built::Busy:
      return retryLater(e, r, ev, 0);
    case Built::Unmapped:
      ev->flags |= kEventStop;
      return retryLater(e, r, ev, 0);
  }
  return TRUE;
}

void ConversionPassAgain(Engine& e, REQ* r) {
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, r->arrayIndex);
  if (!ev || ev->type != kEventConversion || ev->request != r) {
    GoodStatus(e, r);
    return;
  }
  // From the start of its pass, on the forced members the failure handling
  // left on the request.
  InitSequence(r, r->steps, kStepRunChore);
  r->steps->target = ev;
}

BOOLEAN resumeConversion(Engine& e, UCHAR array) {
  const ARY_DEF& d = e.tables.aryDef[array];
  ConversionRecord rec = readConversionRecord(e, array);
  bool same = rec.state != StoredConversion::None && std::memcmp(rec.serial, d.serial, 8) == 0;
  ARY_DEF t = rec.target;
  bool shape = same && t.memberCount >= d.memberCount && t.memberCount <= 8 && movable(t);
  if (shape && rec.state == StoredConversion::Finished) {
    // The conversion ended before its disks were told: the new definition,
    // on its members as they are now (a missing one as the evaluation will
    // find it), written to every one of them at a generation above what
    // they carry.
    placeMembers(e, d, t, rec.devices, true);
    adoptConvertedDefinition(e, array, t);
    editAdapterChores(e, array / 4).blChoresToDo |= kChoreWrite;
    SetMappingMode(e);
    return FALSE;
  }
  bool sound = shape && rec.state == StoredConversion::Converting && t.watermark != kNoWatermark &&
               placeMembers(e, d, t, rec.devices, false);
  if (sound && rec.windowHeld) {
    // The window the pass had read: back into the transfer buffer, for a
    // write stage first.
    PUCHAR buffer = transferBuffer(e, UCHAR(array / 4));
    sound = buffer && rec.windowStart == t.watermark && rec.windowSectors * 512 <= kChoreBufferBytes &&
            readConversionWindow(e, UCHAR(array / 4), wV2P(e, buffer), rec.windowSectors);
    t.reserved[0] = kWindowPending;
  }
  if (!sound) {
    // Its sectors are partly in a layout the disks do not record: the
    // array stays offline rather than be read in either one. The disks its
    // conversion added stay its own (the start read placed them past its
    // members), so that none of them is taken for a free disk.
    setArrayOffline(e, array);
    return FALSE;
  }
  t.clearState = 0;
  t.flags |= kAryConverting;
  // The added disks are the target's members now, not the source's.
  resumeConversionTarget(e, array, t);
  editChores(e).p_evMaintenanceEvent[array] = Engine::maintenanceMarker();
  return TRUE;
}

void storeFinishedConversion(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return;
  const ARY_DEF& d = e.tables.aryDef[array];
  writeConversionRecord(e, array, recordOfDefinition(e, StoredConversion::Finished, d, d.serial));
}

BOOLEAN storeConversionStart(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return FALSE;
  return writeConversionRecord(e, array, recordOf(e, array, false, 0, 0));
}

void restartResumedConversions(Engine& e, UCHAR adapter) {
  for (unsigned i = adapter * 4u; i < adapter * 4u + 4 && i < e.chores.p_evMaintenanceEvent.size(); ++i) {
    if (e.chores.p_evMaintenanceEvent[i] == Engine::maintenanceMarker()) ReStartConvsionExpansion(e, UCHAR(i));
  }
}

}  // namespace kalvport
