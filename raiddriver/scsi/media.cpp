// READ, WRITE, VERIFY, SEEK and WRITE AND VERIFY: the definition of the
// range (the conversion target below its watermark), the segmentation, the
// layout's map and the disk tasks by mode.
#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/cdb.h"
#include "raiddriver/engine/disk_tasks.h"
#include "raiddriver/engine/pending_calls.h"
#include "raiddriver/engine/range_locks.h"
#include "raiddriver/engine/sense.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/engine/sg_entry.h"
#include "raiddriver/engine/stream_map.h"
#include "raiddriver/engine/stripe_layouts.h"
#include "raiddriver/scsi/handlers.h"

#include <new>

namespace kalvport {

namespace {

enum class Command { Read, Write, Verify, Seek };

constexpr UCHAR kAtaRead = 0x20;
constexpr UCHAR kAtaWrite = 0x30;
constexpr UCHAR kAtaVerify = 0x40;
constexpr UCHAR kAtaSeek = 0x70;

void finish(Engine& e, REQ* r, unsigned entry) {
  LoadStatus(r, entry);
  GoodStatus(e, r);
}

// Which definition maps the range: the conversion target below its
// watermark, the array's own above it.
ARY_DEF* definitionFor(Engine& e, REQ* r, Command c, bool mayConvert) {
  ARY_DEF* d = &e.tables.aryDef[r->arrayIndex];
  if (!mayConvert || !(d->flags & kAryConverting)) {
    if (c != Command::Verify && r->workRecord) r->workRecord->definitionSelector = 0;
    return d;
  }
  bool target = readLe32(r->cdb + 2) < e.tables.aryDef1[r->arrayIndex].watermark;
  if (c != Command::Verify && r->workRecord) r->workRecord->definitionSelector = target ? 1 : 0;
  return target ? &e.tables.aryDef1[r->arrayIndex] : d;
}

UCHAR taskFlags(const REQ* r, UCHAR base) {
  return UCHAR(base | ((r->flags & kReqTaskFlag) ? kTaskFlagFromRequest : 0));
}

// The parity layouts return the step the tasks go to, or nothing: then the
// range cannot be served now (busy), unless the layout ended the request.
void parityData(Engine& e, REQ* r, ARY_DEF* d, STREAM_MAP* map, Command c) {
  PendingParts& p = e.later;
  bool rotating = d->mode == kModeRotatingParity;
  SEQ_STEP* at = c == Command::Read ? (rotating ? p.StripeRAID5ReadReq : p.StripeRAID4ReadReq)(r, d, map)
                                    : (rotating ? p.StripeRAID5WriteReq : p.StripeRAID4WriteReq)(r, d, map);
  if (!at) {
    if (r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0) r->scsiStatus = kScsiBusy;
    GoodStatus(e, r);
    return;
  }
  bool further = r->workRecord && (r->workRecord->parityFlags & kParityReadsInFirstStep) && at == r->steps;
  SEQ_STEP* s = further ? at + 1 : at;
  if (c == Command::Read) {
    InitSequence(r, s, kStepDispatch);
    SEQ_STEP* last = GenRaid5ReadTaskFromMap(e, s, map, d, taskFlags(r, kTaskFlagsRead));
    if (s->type == kStepDispatch) InitSequence(r, last + 1, kStepComplete);
    return;
  }
  InitSequence(r, s, kStepCallAndStop);
  s->routine = &blXORprd;
  InitSequence(r, s + 1, kStepDispatch);
  GenRAID5TaskDirectlyFromMap(e, s + 1, map, d, kAtaWrite, taskFlags(r, kTaskFlagsWrite));
  if (s[1].type == kStepDispatch) InitSequence(r, s + 2, kStepComplete);
}

void media(Engine& e, REQ* r, Command c, bool mayConvert) {
  if (r->arrayIndex >= e.tables.aryDef.size()) return finish(e, r, kSenseNoArray);
  SwapEndian10(r);
  if (c == Command::Seek) writeLe16(r->cdb + 7, 1);
  ULONG count = readLe16(r->cdb + 7);
  bool data = c == Command::Read || c == Command::Write;
  // The buffer must hold what the command moves.
  if (data && std::uint64_t(count) * 512 > (r->data ? r->transferLength : 0)) return finish(e, r, kSenseInvalidField);
  ARY_DEF* d = definitionFor(e, r, c, mayConvert);
  if (!blEvalSegment(e, d, r)) return GoodStatus(e, r);  // its status is set
  SEQ_STEP* s = r->steps;
  InitSequence(r, s, kStepDispatch);
  auto* map = new (r->mapArea) STREAM_MAP{};
  if (r->sgList && r->sgCount) map->sgEnd = r->sgList + r->sgCount * kSgEntryBytes;
  bool parity = isParityMode(d->mode);
  PendingParts& p = e.later;
  if (parity && data) return parityData(e, r, d, map, c);
  BOOLEAN mapped;
  if (d->mode == kModeSpan) mapped = (data ? SpanReq : SpanReqNonData)(e, r, d, map);
  else if (parity && c == Command::Verify)
    mapped = (d->mode == kModeRotatingParity ? p.StripeRaid5ReqNonData : p.StripeRaid4ReqNonData)(r, d, map);
  else mapped = (data ? StripeReq : StripeReqNonData)(e, r, d, map);
  if (!mapped) return finish(e, r, kSenseInternalFailure);  // a layout this engine does not map
  bool mirror = isMirrorMode(d->mode);
  switch (c) {
    case Command::Read:
      if (mirror) GenTaskDirectlyFromMapWithLoadBalancing(e, s, map, d, kAtaRead, taskFlags(r, kTaskFlagsRead));
      else GenTaskDirectlyFromMap(e, s, map, d, kAtaRead, taskFlags(r, kTaskFlagsRead));
      break;
    case Command::Write:
      if (mirror) GenDoubleTaskDirectlyFromMap(e, s, map, d, kAtaWrite, taskFlags(r, kTaskFlagsWrite));
      else GenTaskDirectlyFromMap(e, s, map, d, kAtaWrite, taskFlags(r, kTaskFlagsWrite));
      break;
    case Command::Verify:
      if (mirror) GenDoubleTaskDirectlyFromMap(e, s, map, d, kAtaVerify, kTaskFlagsNoData);
      else if (parity) GenRAID5TaskDirectlyFromMap(e, s, map, d, kAtaVerify, kTaskFlagsNoData);
      else GenTaskDirectlyFromMap(e, s, map, d, kAtaVerify, kTaskFlagsNoData);
      break;
    case Command::Seek:
      if (mirror) GenTaskDirectlyFromMapWithLoadBalancing(e, s, map, d, kAtaSeek, kTaskFlagsNoData);
      else GenTaskDirectlyFromMap(e, s, map, d, kAtaSeek, kTaskFlagsNoData);
      break;
  }
  if (s->type != kStepDispatch) return;  // the task pool ran out: the request ends busy
  if (!s->count) return GoodStatus(e, r);  // nothing to verify
  InitSequence(r, s + 1, kStepComplete);
}

}  // namespace

void Read10(Engine& e, REQ* r) { media(e, r, Command::Read, true); }
void Write10(Engine& e, REQ* r) { media(e, r, Command::Write, true); }
// WRITE AND VERIFY writes exactly as WRITE(10) does: through the same layouts
// (parity kept) and the conversion's choice, with the ATA write command.
void WriteVerify(Engine& e, REQ* r) {
  r->cdb[0] = 0x2A;
  media(e, r, Command::Write, true);
}
void Verify(Engine& e, REQ* r) { media(e, r, Command::Verify, true); }
void Seek10(Engine& e, REQ* r) { media(e, r, Command::Seek, false); }

void Read6(Engine& e, REQ* r) {
  ConvertTo10(r);
  Read10(e, r);
}
void Write6(Engine& e, REQ* r) {
  ConvertTo10(r);
  Write10(e, r);
}
void Seek6(Engine& e, REQ* r) {
  ConvertTo10(r);
  Seek10(e, r);
}

}  // namespace kalvport
