/*
 * Picks how an array's sectors are mapped and turns a media command into disk tasks for its
 * members. A lookup yields an entry of a constant table, whose functions do the arithmetic on the
 * geometry built here and the task generation. Stripes, spans and mirrors first fill the stream
 * map and then generate tasks from it into the given step; parity reads and writes build their
 * whole program in the request's own step area instead.
 */
#include "raiddriver/engine/layouts/layout_table.h"

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/layouts/layout_arithmetic.h"
#include "raiddriver/engine/layouts/parity_layouts.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/base/work_record.h"

namespace kalvport {

namespace {

bool movesData(MediaCommand c) { return c == MediaCommand::Read || c == MediaCommand::Write; }

// The request's own flag is added only for commands that move data; verify and seek take their
// fixed flags as they are.
UCHAR taskFlags(const REQ* r, UCHAR base) {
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
    case MediaCommand::Verify: return {kAtaReadVerify, kTaskFlagsNoData};
    case MediaCommand::Seek: return {kAtaSeek, kTaskFlagsNoData};
  }
  return {0, 0};
}

// ---- Stripe and span: one task per member range ----

LayoutResult stripeTasks(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  // The mapping has to succeed before tasks are made, because they are generated from the map.
  // Verify and seek have no caller buffer to describe, so they use the variant without data. On
  // failure the step is left untouched.
  if (!(movesData(c) ? StripeReq : StripeReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  GenTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

LayoutResult spanTasks(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  if (!(movesData(c) ? SpanReq : SpanReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  GenTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

// ---- Mirrors: reads from one half by load, writes and verifies to both ----

LayoutResult mirrorTasks(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  if (!(movesData(c) ? StripeReq : StripeReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
  TaskKind k = kindOf(r, c);
  // A verify goes with the writes because each copy has to be checked, while a seek needs only one
  // half.
  if (c == MediaCommand::Read || c == MediaCommand::Seek)
    GenTaskDirectlyFromMapWithLoadBalancing(e, s, map, d, k.command, k.flags);
  else
    GenDoubleTaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
  return LayoutResult::Tasks;
}

// ---- Parity: the parity layouts map the pass and build its whole program ----

LayoutResult parityTasks(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map, MediaCommand c, SEQ_STEP* s) {
  bool rotating = d->mode == kModeRotatingParity;
  // Verify and seek need no parity computed, so they follow the map-then-tasks path of the other
  // layouts and fill the caller's step.
  if (!movesData(c)) {
    if (!(rotating ? StripeRaid5ReqNonData : StripeRaid4ReqNonData)(e, r, d, map)) return LayoutResult::Unmapped;
    TaskKind k = kindOf(r, c);
    GenRAID5TaskDirectlyFromMap(e, s, map, d, k.command, k.flags);
    return LayoutResult::Tasks;
  }
  // Neither the map nor the caller's step is used by these four functions; a successful one
  // returns the start of the request's steps.
  SEQ_STEP* program = c == MediaCommand::Read ? (rotating ? StripeRAID5ReadReq : StripeRAID4ReadReq)(e, r, d, map)
                                              : (rotating ? StripeRAID5WriteReq : StripeRAID4WriteReq)(e, r, d, map);
  // Nothing free to serve the pass with now: the request ends busy and is
  // served again later.
  if (!program) {
    // A null program also comes back when two members are lost, after a medium error has been
    // loaded. Busy is therefore set only while both status fields still show success, so that an
    // error already reported is kept.
    if (r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0) r->scsiStatus = kScsiBusy;
    GoodStatus(e, r);
  }
  return LayoutResult::Ended;
}

// Mirrors share the stripe arithmetic because width counts only their data members. Code that
// calls extents through an entry must first check it for null.
const Layout kLayouts[] = {
    {kModeStripe, "stripe", &stripeExtents, &stripeReverse, &stripeTasks},
    {kModeMirror, "mirror", &stripeExtents, &stripeReverse, &mirrorTasks},
    {kModeMirroredStripe, "mirrored stripe", &stripeExtents, &stripeReverse, &mirrorTasks},
    {kModeSpan, "span", &spanExtents, &spanReverse, &spanTasks},
    // The parity layouts' rows come from parity_arithmetic.h.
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
    // A member whose disk number lies outside the disk table counts as zero sectors, so the span
    // walk passes over it instead of placing data there.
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
  // The stored mode stays 1 for a mirrored stripe, so looking up the raw mode would give the plain
  // mirror's entry.
  if (a.mode == kModeMirror && a.width > 1) return layoutForMode(kModeMirroredStripe);
  return layoutForMode(a.mode);
}

}  // namespace kalvport
