#include "raiddriver/engine/chores/maintenance.h"

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_buffers.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/compare.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/layouts/parity_arithmetic.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/chores/write_mark_state_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

namespace {

constexpr ULONG kRebuildStream = 64;
constexpr ULONG kCheckStream = 32;
constexpr ULONG kClearDone = 0xFFFFFFFF;
constexpr ULONG kClearProgressLimit = 0xF0000000;

UCHAR controllerOf(UCHAR array) { return UCHAR(array / 4); }

// What a chore keeps from one pass to the next in its event's working
// bytes: where its pass began and how long it was, and up to where its
// passes go one sector at a time after a read error.
struct ChoreWork {
  ULONG passStart;
  ULONG careful;
  ULONG stream;
  ULONG kept;  // a check's position its last check point holds
};
static_assert(sizeof(ChoreWork) <= sizeof(ENGINE_EVENT::working));

ChoreWork workOf(const ENGINE_EVENT* ev) {
  ChoreWork w;
  std::memcpy(&w, ev->working, sizeof w);
  return w;
}
void keepWork(ENGINE_EVENT* ev, const ChoreWork& w) { std::memcpy(ev->working, &w, sizeof w); }

// After a pass that ended on an unreadable source sector, its sectors are
// gone over one at a time; the single sector that still does not read is
// lost (a check or clear skips it, a rebuild marks it unreadable on its
// target). TRUE when `position` is that sector.
bool afterReadError(ENGINE_EVENT* ev, ChoreWork& w, ULONG position) {
  if (!takeReadErrorHint(ev->request)) return false;
  if (w.stream == 1 && w.passStart == position) return true;
  w.careful = position + w.stream;
  return false;
}

ULONG streamAt(const ChoreWork& w, ULONG position, ULONG normal) { return position < w.careful ? 1 : normal; }

// The rows a pass of member sectors [position, position + stream) touches,
// in the lock units of the array: member sectors of whole rows for a
// parity array; array sectors for a mirror (its rows of every member, over
// more than one data member).
LockRange passLock(const ARY_DEF& d, ULONG position, ULONG stream) {
  ULONG b = d.blockSize ? d.blockSize : 1;
  ULONG first = position / b, last = ceilDiv(position + stream, b);
  if (isParityMode(d.mode)) return {first * b, last * b};
  if (d.width <= 1) return {position, position + stream};
  return {first * d.stripeSize, last * d.stripeSize};
}

// Takes the pass's lock; FALSE when a host request holds a part of it (or
// no lock record is free).
bool lockPass(Engine& e, REQ* r, const ARY_DEF& d, ULONG position, ULONG stream) {
  LockRange range = passLock(d, position, stream);
  r->passLba = range.start;
  r->passSectors = USHORT(std::min<ULONG>(range.end - range.start, 0xFFFF));
  return !blRebuildConflict(e, r, range.start, range.end);
}

// The chore's request for its next pass, its countdown reloaded and the
// pass's range locked; null when no request is free or a host request holds
// the range, and the pass is tried again later.
REQ* beginPass(Engine& e, ENGINE_EVENT* ev, const ARY_DEF& d, UCHAR subCode, ULONG lockAt, ULONG stream) {
  REQ* r = choreRequestForPass(e, ev, subCode);
  if (!r) return nullptr;
  ev->ticks = ev->period;
  return lockPass(e, r, d, lockAt, stream) ? r : nullptr;
}

// Where this pass starts and how far it goes, kept in the event for the
// pass's end and the next pass.
void keepPass(ENGINE_EVENT* ev, ChoreWork& w, ULONG position, ULONG stream) {
  w.passStart = position;
  w.stream = stream;
  keepWork(ev, w);
}

struct Transfer {
  UCHAR disk;
  UCHAR slice;
};

// One pass's program: the reads into their slices, an XOR or compare step,
// the writes, the step that records the progress, the chore-continue step.
struct PassPlan {
  ULONG lba = 0;       // member LBA of every transfer
  ULONG sectors = 0;
  Transfer reads[8]{};
  unsigned readCount = 0;
  StepRoutine xorStep = nullptr;
  StepRoutine compareStep = nullptr;
  Transfer write{};
  bool writes = false;
  UCHAR writeCommand = kAtaWrite;  // or the mark of a lost sector, with no data
  UCHAR writeFeature = 0;
  StepRoutine advance = nullptr;
  UCHAR members = 0;   // for the XOR job
  UCHAR target = 0;
  UCHAR parity = 0;
};

void callStep(REQ* r, SEQ_STEP* s, UCHAR type, StepRoutine routine, ENGINE_EVENT* ev) {
  InitSequence(r, s, type);
  s->routine = routine;
  s->target = ev;
}

bool addTask(Engine& e, SEQ_STEP* s, UCHAR disk, UCHAR command, UCHAR flags, ULONG lba, ULONG sectors, PUCHAR prd,
             UCHAR feature = 0) {
  if (disk >= kNoDisk) return false;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  DISK_TASK* t = p_tkGenerateDiskAccess(e, s, b.channel, b.device, command, flags, lba, USHORT(sectors), prd);
  if (!t) return false;
  t->feature = feature;
  RegisterResource(&t->hdr, requestOf(s), kQueueTasks);
  return true;
}

// Builds the pass and starts it. When a task cannot be had now, the pass
// waits its period instead.
BOOLEAN runPass(Engine& e, ENGINE_EVENT* ev, REQ* r, const PassPlan& p) {
  UCHAR a = requestAdapter(r);
  ULONG bytes = p.sectors * 512;
  CHORE_XOR* job = choreXorOf(r);
  *job = CHORE_XOR{};
  job->members = p.members;
  job->target = p.target;
  job->parity = p.parity;
  job->bytes = bytes;
  PUCHAR lists[kChoreSpareSlice + 1]{};
  auto listOf = [&](UCHAR slice) {
    if (!lists[slice]) lists[slice] = p_prdPushOnePRD2(e, r, choreSlice(e, a, slice), bytes);
    return lists[slice];
  };
  // The reads' lists first, in read order: a mirror's compare takes the
  // first two lists of the map area.
  for (unsigned i = 0; i < p.readCount; ++i) listOf(p.reads[i].slice);
  for (UCHAR k = 0; k < 8 && k < p.members; ++k) job->slice[k] = listOf(k);
  if (p.xorStep == &blBufxorCheck) job->spare = listOf(kChoreSpareSlice);

  SEQ_STEP* s = r->steps;
  unsigned n = 0;
  if (p.readCount) {
    InitSequence(r, &s[n], kStepDispatch);
    for (unsigned i = 0; i < p.readCount; ++i) {
      if (!addTask(e, &s[n], p.reads[i].disk, kAtaRead, kTaskFlagsRead, p.lba, p.sectors, listOf(p.reads[i].slice)))
        return retryPassLater(e, ev);
    }
    ++n;
  }
  if (p.xorStep) callStep(r, &s[n++], kStepCallAndStop, p.xorStep, ev);
  if (p.compareStep) callStep(r, &s[n++], kStepCallAndStop, p.compareStep, ev);
  if (p.writes) {
    InitSequence(r, &s[n], kStepDispatch);
    bool data = p.writeCommand == kAtaWrite;
    if (!addTask(e, &s[n], p.write.disk, p.writeCommand, data ? kTaskFlagsWrite : kTaskFlagsNoData, p.lba, p.sectors,
                 data ? listOf(p.write.slice) : nullptr, p.writeFeature))
      return retryPassLater(e, ev);
    ++n;
  }
  callStep(r, &s[n++], kStepCallWithStep, p.advance, ev);
  InitSequence(r, &s[n], kStepChorePassDone);
  s[n].target = ev;
  StartSequence(e, s);
  return TRUE;
}

ENGINE_EVENT* eventOf(SEQ_STEP* s) { return static_cast<ENGINE_EVENT*>(s->target); }

// ---- The rebuild ----

// The array LBA of a member position of the rebuild's disk.
void storeRebuildProgress(Engine& e, ENGINE_EVENT* ev, ULONG position) {
  setRebuildWatermark(e, ev->array, ev->disk, position);
}

BOOLEAN rebuildAdvance(Engine& e, SEQ_STEP* s) {
  ENGINE_EVENT* ev = eventOf(s);
  ChoreWork w = workOf(ev);
  storeRebuildProgress(e, ev, w.passStart + w.stream);
  return TRUE;
}

BOOLEAN finishRebuild(Engine& e, ENGINE_EVENT* ev, bool atEnd) {
  UCHAR array = ev->array, disk = ev->disk, controller = controllerOf(array);
  bool stopped = ev->flags & kEventStop;
  const BLK_DISK* b = disk < kNoDisk ? &e.tables.blkDisk[disk] : nullptr;
  if (atEnd && b && (b->state & kStateInvalid) && !stopped) InsertSegment(e, array, ev->member, disk, kSegmentInService);
  ULONG percent = RebuildPercentStatus(e, array);
  if (e.chores.g_Is_Stop[array]) {
    logEvent(e, controller, e.chores.g_Is_RebuildStopArray[array] ? kEvRebuildStopped : kEvRebuildPaused,
             {array, disk, percent});
  } else if (!atEnd && !(ev->flags & kEventEndLogged)) {
    // The target left service (pulled, taken down, or no longer the
    // member's disk) without a failed task of the chore's own to say so.
    logEvent(e, controller, kEvRebuildAborted, {array, percent});
  }
  releaseChoreRequest(e, ev);
  if (atEnd) {
    logEvent(e, controller, kEvRebuildCompleted, {array, disk, 100});
    if (b) setDiskWatermark(e, disk, kNoWatermark);
  } else if (ev->flags & kEventKept) {
    return FALSE;
  }
  blEventReturn(e, ev);
  // The disks record the member back in service now, not at the next
  // chore scan: a start that reads and ends before it would rebuild the
  // member again at the next one.
  if (atEnd) blGetSomebodyElseToDoIt(e, controller);
  return FALSE;
}

// ---- The check ----

BOOLEAN checkAdvance(Engine& e, SEQ_STEP* s) {
  ENGINE_EVENT* ev = eventOf(s);
  ChoreWork w = workOf(ev);
  ev->position = w.passStart + w.stream;
  // Below it a resynchronisation has made the array whole: a mirror's reads
  // there may come from either half again.
  editWriteMarks(e).resyncReached(ev->array, ev->position);
  return TRUE;
}

BOOLEAN finishCheck(Engine& e, ENGINE_EVENT* ev, bool completed) {
  UCHAR array = ev->array, controller = controllerOf(array);
  ULONG percent = GetPercentageForSync(e, array);
  // Paused (by the console, or by the shutdown of the system), the check
  // goes on after a restart where it stood, as a paused rebuild does; ended
  // any other way, a restart has no check to go on with.
  if (e.chores.g_Is_Stop[array] && !e.chores.g_SyncFromBegin[array] && !completed)
    keepCheckPoint(e, array, e.chores.g_Sync_Start_Lba[array]);
  else
    dropCheckPoint(e, array);
  if (e.chores.g_Is_Stop[array])
    logEvent(e, controller, e.chores.g_SyncFromBegin[array] ? kEvCheckStopped : kEvCheckPaused, {array, percent});
  // A resynchronisation goes on after a pause (from its check point, at a
  // start too). Completed, stopped by the console, or ended by a member's
  // loss (the rebuild makes the member from the others, whole as they are),
  // it is over.
  bool paused = e.chores.g_Is_Stop[array] && !e.chores.g_SyncFromBegin[array] && !completed;
  if (e.writeMarks.resyncPending[array] && !paused) {
    if (!completed && !e.chores.g_Is_Stop[array]) logEvent(e, controller, kEvCheckAborted, {array});
    editWriteMarks(e).endResync(array);
  }
  releaseChoreRequest(e, ev);
  if (completed) {
    logEvent(e, controller, kEvCheckCompleted, {array, 100});
    // The next check starts from the beginning, not where an earlier pause was.
    editChores(e).g_Sync_Start_Lba[array] = 0;
  } else if (ev->flags & kEventKept) {
    return FALSE;
  }
  ev->flags &= UCHAR(~kEventStop);
  blEventReturn(e, ev);
  return FALSE;
}

// ---- The clear ----

BOOLEAN clearAdvance(Engine& e, SEQ_STEP* s) {
  ENGINE_EVENT* ev = eventOf(s);
  ChoreWork w = workOf(ev);
  ev->position = w.passStart + w.stream;
  if (ev->disk < kNoDisk) setClearProgress(e, ev->disk, ev->position);
  return TRUE;
}

BOOLEAN finishClear(Engine& e, ENGINE_EVENT* ev, bool atEnd) {
  releaseChoreRequest(e, ev);
  if (atEnd) {
    setClearState(e, ev->array, 0);
    if (ev->disk < kNoDisk) setClearProgress(e, ev->disk, kClearDone);
    markArrayChanged(e, ev->array);
    editAdapterChores(e, controllerOf(ev->array)).blChoresToDo |= kChoreWrite;
    // Started as a check (0x220), it ends as one: the console stops
    // following it.
    logEvent(e, controllerOf(ev->array), kEvCheckCompleted, {ev->array, 100});
  } else if (ev->flags & kEventKept) {
    return FALSE;
  }
  blEventReturn(e, ev);
  return FALSE;
}

bool healthy(const ARY_DEF& d) {
  return (d.flags & (kAryFunctional | kAryDegraded)) == kAryFunctional;
}

// The parity member of the row of member sector `lba`.
UCHAR parityMemberAt(const ARY_DEF& d, ULONG lba) {
  if (d.mode == kModeParity) return UCHAR(d.width - 1);
  ULONG stripeData = ULONG(d.width - 1) * d.blockSize;
  return bGetPStream((d.width - 1u) * lba, stripeData, d.width, d.blockSize);
}

// A pass over one row's block from `lba`: every member but `target` read,
// their XOR written to `target`.
PassPlan regenerationPlan(const ARY_DEF& d, ULONG lba, ULONG sectors, UCHAR target, StepRoutine advance) {
  PassPlan p;
  p.lba = lba;
  p.sectors = sectors;
  p.members = d.memberCount;
  p.target = target;
  for (UCHAR j = 0; j < d.memberCount && j < 8; ++j) {
    if (j != target) p.reads[p.readCount++] = {d.members[j].disk, j};
  }
  p.xorStep = &blBufxor;
  p.write = {d.members[target].disk, target};
  p.writes = true;
  p.advance = advance;
  return p;
}

}  // namespace

BOOLEAN blReconstructStream(Engine& e, ENGINE_EVENT* ev) {
  if (ev->array >= e.tables.aryDef.size() || ev->member >= 8 || ev->disk >= kNoDisk) return finishRebuild(e, ev, false);
  const ARY_DEF& d = e.tables.aryDef[ev->array];
  const BLK_DISK& b = e.tables.blkDisk[ev->disk];
  bool mirror = isMirrorMode(d.mode);
  ULONG dataMembers = dataMembersOf(d.mode, d.width);
  bool redundant = (d.flags & kAryDefined) && (d.mode == kModeMirror || isParityMode(d.mode)) && dataMembers;
  if (!redundant) return finishRebuild(e, ev, false);
  bool first = !ev->request;
  ChoreWork w = first ? ChoreWork{} : workOf(ev);
  ULONG position = (ev->flags & kEventStop) ? 0 : b.watermark;
  // A sector no source gives is lost: the pass marks it unreadable on the
  // target, so that a read of it fails as it does on the source, rather than
  // serving whatever the target held there.
  bool lost = afterReadError(ev, w, position);
  ULONG end = std::min(d.capacity / dataMembers, ev->limit);
  ev->limit = end;
  if (d.members[ev->member].disk != ev->disk || position >= end || !diskInService(e, ev->disk) ||
      (ev->flags & kEventStop))
    return finishRebuild(e, ev, position >= end && d.members[ev->member].disk == ev->disk);
  ULONG stream = lost ? 1 : streamAt(w, position, mirror ? kRebuildStream : std::min<ULONG>(d.blockSize, kRebuildStream));
  stream = std::min(stream, end - position);
  REQ* r = beginPass(e, ev, d, kArrayRebuild, position, stream);
  if (!r) return retryPassLater(e, ev);
  // The progress reaches the disks at the configuration write a checkpoint
  // asks for: on the first pass, every hundredth of the array (none when a
  // hundredth is less than a stream) and at the end.
  UCHAR a = controllerOf(ev->array);
  ULONG every = d.width ? d.capacity / (ULONG(d.width) * 100) / stream * stream : 0;
  bool checkpoint = first || (every && position % every == 0) || position + stream >= end;
  // A configuration write waiting or under way stores the progress of its
  // own; any other chore bit (the rebuild search's, which a degraded array
  // keeps raising) holds no checkpoint back.
  if (checkpoint && !(e.adapters[a].chores.blChoresToDo & (kChoreWrite | kChoreWriting))) {
    markArrayChanged(e, ev->array);
    editAdapterChores(e, a).blChoresToDo |= kChoreWrite;
  }
  keepPass(ev, w, position, stream);
  PassPlan p;
  if (lost) {
    p.lba = position;
    p.sectors = 1;
    p.write = {ev->disk, 0};
    p.writes = true;
    p.writeCommand = kAtaWriteUncorrectable;
    p.writeFeature = kUncorrectablePseudo;
    p.advance = &rebuildAdvance;
  } else if (mirror) {
    const ARY_MEMBER* partner = p_smMirrorStream(&d, ev->member);
    if (!partner) return finishRebuild(e, ev, false);
    p.lba = position;
    p.sectors = stream;
    p.reads[p.readCount++] = {partner->disk, 0};
    p.write = {ev->disk, 0};
    p.writes = true;
    p.advance = &rebuildAdvance;
  } else {
    p = regenerationPlan(d, position, stream, ev->member, &rebuildAdvance);
    p.write.disk = ev->disk;
  }
  return runPass(e, ev, r, p);
}

BOOLEAN blCheckIntegrity(Engine& e, ENGINE_EVENT* ev) {
  if (ev->array >= e.tables.aryDef.size()) return finishCheck(e, ev, false);
  const ARY_DEF& d = e.tables.aryDef[ev->array];
  bool mirror = isMirrorMode(d.mode);
  ULONG dataMembers = dataMembersOf(d.mode, d.width);
  if (!dataMembers || !(d.mode == kModeMirror || isParityMode(d.mode))) return finishCheck(e, ev, false);
  ULONG perMember = d.capacity / dataMembers;
  ULONG end = std::min(perMember, ev->limit);
  ev->limit = end;
  ChoreWork w = ev->request ? workOf(ev) : ChoreWork{};
  ULONG position = ev->position;
  if (afterReadError(ev, w, position)) ev->position = ++position;
  // A mirror's position walks its pairs one after another.
  ULONG whole = mirror ? perMember * d.width : end;
  bool completed = position >= whole || (mirror && !perMember);
  // An array that lost a member meanwhile has nothing to compare with.
  if (completed || (ev->flags & kEventStop) || !healthy(d)) return finishCheck(e, ev, completed);
  UCHAR pair = mirror ? UCHAR(position / perMember) : 0;
  ULONG lba = mirror ? position - pair * perMember : position;
  ULONG stream = streamAt(w, position, mirror ? kCheckStream : std::min<ULONG>(d.blockSize, kCheckStream));
  stream = std::min(stream, end - lba);
  // A parity pass stays in one row: the rows' parity members differ.
  if (!mirror) stream = std::min<ULONG>(stream, d.blockSize - lba % d.blockSize);
  REQ* r = beginPass(e, ev, d, kArrayCheck, lba, stream);
  if (!r) return retryPassLater(e, ev);
  // A check point every hundredth of the check: the passes below it are done.
  if (position >= w.kept + std::max<ULONG>(whole / 100, stream)) {
    keepCheckPoint(e, ev->array, position);
    w.kept = position;
  }
  keepPass(ev, w, position, stream);
  PassPlan p;
  p.lba = lba;
  p.sectors = stream;
  p.advance = &checkAdvance;
  p.writes = true;
  if (mirror) {
    const ARY_MEMBER* partner = p_smMirrorStream(&d, pair);
    if (!partner) return finishCheck(e, ev, false);
    p.reads[p.readCount++] = {d.members[pair].disk, 0};
    p.reads[p.readCount++] = {partner->disk, 1};
    p.compareStep = &HardWareCompare;
    p.write = {partner->disk, 0};  // the first copy onto its partner
  } else {
    p.members = d.memberCount;
    p.parity = parityMemberAt(d, lba);
    for (UCHAR j = 0; j < d.memberCount && j < 8; ++j) p.reads[p.readCount++] = {d.members[j].disk, j};
    p.xorStep = &blBufxorCheck;
    p.compareStep = &HardWareCompareForRaid5;
    p.write = {d.members[p.parity].disk, kChoreSpareSlice};  // the computed parity
  }
  return runPass(e, ev, r, p);
}

BOOLEAN blClearDisk(Engine& e, ENGINE_EVENT* ev) {
  if (ev->array >= e.tables.aryDef.size()) return finishClear(e, ev, false);
  const ARY_DEF& d = e.tables.aryDef[ev->array];
  ULONG dataMembers = dataMembersOf(d.mode, d.width);
  if (!isParityMode(d.mode) || !dataMembers || !d.blockSize) return finishClear(e, ev, false);
  if (ev->disk < kNoDisk) setClearProgress(e, ev->disk, ev->position);
  ULONG end = std::min(d.capacity / dataMembers, ev->limit);
  ev->limit = end;
  ChoreWork w = ev->request ? workOf(ev) : ChoreWork{};
  ULONG position = ev->position;
  if (afterReadError(ev, w, position)) ev->position = ++position;
  // A member lost meanwhile: its parity cannot be made from the data alone.
  if (position >= end || (ev->flags & kEventStop) || !healthy(d)) return finishClear(e, ev, position >= end);
  ULONG stream = streamAt(w, position, kRebuildStream);
  stream = std::min({stream, end - position, d.blockSize - position % d.blockSize});
  REQ* r = beginPass(e, ev, d, kArrayRebuild, position, stream);
  if (!r) return retryPassLater(e, ev);
  keepPass(ev, w, position, stream);
  return runPass(e, ev, r, regenerationPlan(d, position, stream, parityMemberAt(d, position), &clearAdvance));
}

void InitRAID5Disk(Engine& e, UCHAR array) { e.routines().InitRAID5Disk(e, array); }

void EngineRoutines::InitRAID5Disk(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size() || !blNotTooMuchChoresAlready(e, array)) return;
  const ARY_DEF& d = e.tables.aryDef[array];
  if ((d.flags & kAryFunctional) != kAryFunctional || !isParityMode(d.mode)) return;
  UCHAR disk = d.members[0].disk;
  if (disk >= kNoDisk) return;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  ULONG start = 0;
  if (d.clearState && b.clearProgress < kClearProgressLimit) {
    start = b.clearProgress;
  } else {
    setClearState(e, array, kClearing);
    setClearProgress(e, disk, 0);
  }
  // The disks record that the array is clearing before a restart can cut
  // the clear short; else the next start would take its rows as made.
  markArrayChanged(e, array);
  editAdapterChores(e, controllerOf(array)).blChoresToDo |= kChoreWrite;
  ENGINE_EVENT* ev = p_evGenerateEvent(e, array, 0, disk, kEventClear, kClearPeriod, controllerOf(array));
  if (!ev) return;
  ev->position = start;
  ev->limit = 0xFFFFFFFF;
  logEvent(e, controllerOf(array), kEvCheckStarted, {array});
  paceRequestsBehindChore(e, controllerOf(array));
  SubmitEvent(e, ev);
}

void resumeInterruptedClears(Engine& e, UCHAR adapter) {
  for (unsigned i = adapter * 4u; i < adapter * 4u + 4 && i < e.tables.aryDef.size(); ++i) {
    const ARY_DEF& d = e.tables.aryDef[i];
    if (!(d.flags & kAryDefined) || !d.clearState || !isParityMode(d.mode) || (d.flags & kAryConverting)) continue;
    if (e.chores.p_evMaintenanceEvent[i] || e.chores.g_Is_Stop[i] || !healthy(d)) continue;
    InitRAID5Disk(e, UCHAR(i));
  }
}

void keepCheckPoint(Engine& e, UCHAR array, ULONG position) {
  if (array >= e.tables.aryDef.size()) return;
  CheckPoint point;
  point.running = true;
  point.resync = e.writeMarks.resyncPending[array] != 0;
  std::memcpy(point.serial, e.tables.aryDef[array].serial, sizeof point.serial);
  point.position = position;
  writeCheckPoint(e, array, point);
}

void dropCheckPoint(Engine& e, UCHAR array) {
  if (array < e.tables.aryDef.size()) writeCheckPoint(e, array, CheckPoint{});
}

void resumeInterruptedChecks(Engine& e, UCHAR adapter) {
  const unsigned first = adapter * 4u, last = std::min<unsigned>(first + 4, unsigned(e.tables.aryDef.size()));
  for (unsigned i = first; i < last; ++i) {
    const ARY_DEF& d = e.tables.aryDef[i];
    if ((d.flags & kAryDefined) && (d.flags & kAryDegraded)) return;  // the rebuild goes first
  }
  for (unsigned i = first; i < last; ++i) {
    UCHAR array = UCHAR(i);
    const ARY_DEF& d = e.tables.aryDef[i];
    if (!(d.flags & kAryDefined) || e.chores.p_evMaintenanceEvent[i] || e.chores.g_Is_Stop[i] || e.writeMarks.resyncPending[i]) continue;
    CheckPoint point = readCheckPoint(e, array);
    if (!point.running || point.resync || std::memcmp(point.serial, d.serial, sizeof point.serial) != 0) continue;
    // Taken up as a paused check is: from its position, logged as resumed.
    editChores(e).g_Is_Stop_Sync[i] = 1;
    editChores(e).g_SyncFromBegin[i] = 0;
    editChores(e).g_Sync_Start_Lba[i] = point.position;
    editChores(e).lastSyncPercent[i] = checkPercentAt(d, point.position);
    if (StartCheckIntegrity(e, array)) continue;
    // Not now (the controller's chore is another's): a later start may.
    editChores(e).g_Is_Stop_Sync[i] = 0;
    editChores(e).g_SyncFromBegin[i] = 1;
    editChores(e).g_Sync_Start_Lba[i] = 0;
  }
}

BOOLEAN Need_Rebuild(Engine& e) {
  BOOLEAN started = FALSE;
  for (UCHAR i = 0; i < e.tables.aryDef.size(); ++i) {
    const ARY_DEF& d = e.tables.aryDef[i];
    if (!(d.flags & kAryDefined) || !(d.mode == kModeMirror || isParityMode(d.mode))) continue;
    if (!blNotTooMuchChoresAlready(e, i)) continue;
    ULONG dataMembers = dataMembersOf(d.mode, d.width);
    if (!dataMembers) continue;
    UCHAR controller = controllerOf(i);
    for (UCHAR j = 0; j < d.memberCount && j < 8; ++j) {
      const ARY_MEMBER& m = d.members[j];
      if ((m.state & kStateRecoverable) && !e.entry.DisableHotSpare) {
        UCHAR spare = bFindSpare1(e, d.capacity / dataMembers, controller);
        if (spare >= kNoDisk) break;
        if (d.flags & kAryConverting) continue;
        ENGINE_EVENT* ev = p_evGenerateEvent(e, i, j, spare, kEventRebuild, kRebuildPeriod, controller);
        if (!ev) break;
        InsertSegment(e, i, j, spare, kSegmentRebuildStart);
        editChores(e).g_Is_Stop[i] = 0;
        setRebuildWatermark(e, i, spare, 0);
        logEvent(e, controller, kEvRebuildStartedItself, {i, spare, 0});
        setMemberState(e, i, j, UCHAR(m.state & ~kStateRecoverable));
        paceRequestsBehindChore(e, controller);
        SubmitEvent(e, ev);
        started = TRUE;
        break;
      }
      bool resumable = m.state == kMemberRebuilding && (d.flags & kAryDegraded) && !e.chores.g_Is_Stop[i] &&
                       !(d.flags & kAryConverting) && m.disk < kNoDisk && diskInService(e, m.disk);
      if (!resumable) continue;
      ENGINE_EVENT* ev = p_evGenerateEvent(e, i, j, m.disk, kEventRebuild, kRebuildPeriod, controller);
      if (!ev) break;
      const BLK_DISK& b = e.tables.blkDisk[m.disk];
      takeRebuildWatermark(e, i, m.disk);
      // Under 100 usable sectors a hundredth is no whole sector.
      ULONG hundredth = b.usable / 100;
      std::uint64_t done = b.watermark == kNoWatermark ? 0 : b.watermark;
      ULONG percent = hundredth  ? ULONG(std::min<std::uint64_t>(100, done / hundredth))
                      : b.usable ? ULONG(std::min<std::uint64_t>(100, done * 100 / b.usable))
                                 : 0;
      logEvent(e, controller, kEvRebuildStartedItself, {i, m.disk, percent});
      editChores(e).g_Is_RebuildStopArray[i] = 1;
      paceRequestsBehindChore(e, controller);
      SubmitEvent(e, ev);
      started = TRUE;
      break;
    }
  }
  return started;
}

}  // namespace kalvport
