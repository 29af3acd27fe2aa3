/*
 * Turns a media command on an array into tasks for its member disks. layoutOf picks the entry of
 * kLayouts for the array's mode, and that entry's task builder maps the request into the stream
 * map, then generates tasks into the given step. Unmapped means the mapping refused; Tasks means
 * the step was handed to a generator. For reads and writes the parity builder lays out its own
 * steps and answers Ended, whether it built them or gave up.
 */
#include "raiddriver/engine/layout_table.h"

#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/cdb.h"
#include "raiddriver/engine/disk_tasks.h"
#include "raiddriver/engine/layout_arithmetic.h"
#include "raiddriver/engine/pending_calls.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/stripe_layouts.h"
#include "raiddriver/engine/work_record.h"

namespace kalvport {

namespace {

constexpr UCHAR kAtaRead = 0x20;
constexpr UCHAR kAtaWrite = 0x30;
constexpr UCHAR kAtaVerify = 0x40;
constexpr UCHAR kAtaSeek = 0x70;

bool movesData(MediaCommand c) { return c == MediaCommand::Read || c == MediaCommand::Write; }

UCHAR taskFlags(const REQ* r, UCHAR base) {
  // A request's kReqTaskFlag is carried into its data tasks only; verify and seek use
  // kTaskFlagsNoData as it stands.
  return UCHAR(base | ((r->flags & kReqTaskFlag) ? kTaskFlagFromRequest : 0));
}

// The ATA command and task flags of a media command.
struct TaskKind {
  UCHAR command;
  UCHAR flags;
};
TaskKind kindOf(const REQ* r, MediaCommand c) {
  switch (c) {
    case MediaCommand::Read: return {kAtaRead, taskFlags(r, kTaskFlagsRead)};
    case MediaCommand::Write: return {kAtaWrite, taskFlags(r, kTaskFlagsWrite)};
    case MediaCommand::Verify: return {kAtaVerify, kTaskFlagsNoData};
    case MediaCommand::Seek: return {kAtaSeek, kTaskFlagsNoData};
  }
  return {0, 0};
}

// ---- Stripe and span: one task per member range ----

LayoutResult stripeTasks(Engine& e, REQ* r, ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  // Data and non-data commands have separate mapping routines with the same signature; when one
  // returns FALSE, no task is generated.
  if (!(movesData(c) ? StripeReq : StripeReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  GenTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

LayoutResult spanTasks(Engine& e, REQ* r, ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  if (!(movesData(c) ? SpanReq : SpanReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  GenTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

// ---- Mirrors: reads from one half by load, writes and verifies to both ----

LayoutResult mirrorTasks(Engine& e, REQ* r, ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  if (!(movesData(c) ? StripeReq : StripeReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  // One half can answer a read or seek, so load decides; a write or verify has to reach both
  // copies.
  if (c == MediaCommand::Read || c == MediaCommand::Seek)
    GenTaskDirectlyFromMapWithLoadBalancing(e, s, map, d, k.command, k.flags);
  else
    GenDoubleTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

// ---- Parity: its layers' hooks map the pass and build its reads and writes ----

LayoutResult parityTasks(Engine& e, REQ* r, ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  PendingParts& p = e.later;
  bool rotating = d->mode == kModeRotatingParity;
  if (!movesData(c)) {
    if (!(rotating ? p.StripeRaid5ReqNonData : p.StripeRaid4ReqNonData)(r, d, map)) return LayoutResult::Unmapped;
    TaskKind k = kindOf(r, c);
    if (c == MediaCommand::Verify) GenRAID5TaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
    else GenTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
    return LayoutResult::Tasks;
  }
  // The hooks return the step the tasks go to, or nothing: then the range
  // cannot be served now (busy), unless the layout ended the request.
  SEQ_STEP* at = c == MediaCommand::Read ? (rotating ? p.StripeRAID5ReadReq : p.StripeRAID4ReadReq)(r, d, map)
                                         : (rotating ? p.StripeRAID5WriteReq : p.StripeRAID4WriteReq)(r, d, map);
  if (!at) {
    // Busy is set only while both statuses are still clear, so an error the hook loaded is kept.
    if (r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0) r->scsiStatus = kScsiBusy;
    GoodStatus(e, r);
    return LayoutResult::Ended;
  }
  // When the hook put its parity reads into the request's first step and returns that step, it is
  // already in use, so the tasks begin one step later.
  bool further = r->workRecord && (r->workRecord->parityFlags & kParityReadsInFirstStep) && at == r->steps;
  SEQ_STEP* first = further ? at + 1 : at;
  if (c == MediaCommand::Read) {
    InitSequence(r, first, kStepDispatch);
    SEQ_STEP* last = GenRaid5ReadTaskFromMap(e, first, map, d, taskFlags(r, kTaskFlagsRead));
    // The generator may use several steps, so completion follows the last one it returns. It is
    // added only if the first is still a dispatch step.
    if (first->type == kStepDispatch) InitSequence(r, last + 1, kStepComplete);
    return LayoutResult::Ended;
  }
  // A write runs in three steps: the call of blXORprd, the dispatch of the writes, then
  // completion. With parity reads in step 0 these are steps 1, 2 and 3.
  InitSequence(r, first, kStepCallAndStop);
  first->routine = &blXORprd;
  InitSequence(r, first + 1, kStepDispatch);
  GenRAID5TaskDirectlyFromMap(e, first + 1, map, d, kAtaWrite, taskFlags(r, kTaskFlagsWrite));
  if (first[1].type == kStepDispatch) InitSequence(r, first + 2, kStepComplete);
  return LayoutResult::Ended;
}

// Both mirror entries share their routines and differ only in mode and name. A mode without a row
// makes layoutForMode return null.
const Layout kLayouts[] = {
    {kModeStripe, "stripe", &stripeExtents, &stripeReverse, &stripeTasks},
    {kModeMirror, "mirror", &stripeExtents, &stripeReverse, &mirrorTasks},
    {kModeMirroredStripe, "mirrored stripe", &stripeExtents, &stripeReverse, &mirrorTasks},
    {kModeSpan, "span", &spanExtents, &spanReverse, &spanTasks},
    // The parity layouts' own work supplies their member ranges.
    {kModeParity, "parity on the last member", nullptr, &parityReverse, &parityTasks},
    {kModeRotatingParity, "rotating parity", nullptr, &rotatingParityReverse, &parityTasks},
};

}  // namespace

LayoutGeometry geometryOf(Engine& e, const ARY_DEF& a) {
  LayoutGeometry g;
  g.width = a.width;
  g.block = a.blockSize;
  g.members = a.memberCount;
  for (unsigned i = 0; i < a.memberCount && i < 8; ++i) {
    UCHAR disk = a.members[i].disk;
    // A disk number beyond the table counts as 0 sectors.
    g.memberSectors[i] = disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].usable : 0;
  }
  return g;
}

const Layout* layoutForMode(USHORT mode) {
  for (const Layout& l : kLayouts) {
    if (l.mode == mode) return &l;
  }
  return nullptr;
}

const Layout* layoutOf(const ARY_DEF& a) {
  // A mirror definition can be wider than one column under the same mode: width 2 gives the
  // mirrored stripe entry, width 1 the plain mirror.
  if (a.mode == kModeMirror && a.width > 1) return layoutForMode(kModeMirroredStripe);
  return layoutForMode(a.mode);
}

}  // namespace kalvport
