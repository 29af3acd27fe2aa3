// READ, WRITE, VERIFY, SEEK and WRITE AND VERIFY: the definition of the
// range (the conversion target below its watermark), the segmentation, and
// the layout table's entry for the array, which maps the pass and makes its
// disk tasks.
#include <new>

#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/layouts/layout_table.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/stream_map.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/scsi/handlers.h"

namespace kalvport {

namespace {

using Command = MediaCommand;

void finish(Engine& e, REQ* r, unsigned entry) {
  LoadStatus(r, entry);
  GoodStatus(e, r);
}

// Which definition maps the range: the conversion target below its
// watermark, the array's own above it.
const ARY_DEF* definitionFor(Engine& e, REQ* r, Command c, bool mayConvert) {
  const ARY_DEF* d = &e.tables.aryDef[r->arrayIndex];
  if (!mayConvert || !(d->flags & kAryConverting)) {
    if (c != Command::Verify && r->workRecord) r->workRecord->definitionSelector = 0;
    return d;
  }
  bool target = readLe32(r->cdb + 2) < e.tables.aryDef1[r->arrayIndex].watermark;
  if (c != Command::Verify && r->workRecord) r->workRecord->definitionSelector = target ? 1 : 0;
  return target ? &e.tables.aryDef1[r->arrayIndex] : d;
}

void media(Engine& e, REQ* r, Command c, bool mayConvert) {
  if (r->arrayIndex >= e.tables.aryDef.size()) return finish(e, r, kSenseNoArray);
  SwapEndian10(r);
  if (c == Command::Seek) writeLe16(r->cdb + 7, 1);
  ULONG count = readLe16(r->cdb + 7);
  bool data = c == Command::Read || c == Command::Write;
  // The buffer must hold what the command moves.
  if (data && std::uint64_t(count) * 512 > (r->data ? r->transferLength : 0)) return finish(e, r, kSenseInvalidField);
  const ARY_DEF* d = definitionFor(e, r, c, mayConvert);
  if (!blEvalSegment(e, d, r)) return GoodStatus(e, r);  // its status is set
  // The array is marked as having writes outstanding before any disk write
  // of the pass is made: until it is, the pass waits (it ends busy, as when
  // the task pool runs out) or fails.
  if (c == Command::Write) {
    switch (noteArrayWrite(e, r->arrayIndex)) {
      case WriteMarkAnswer::Go:
        break;
      case WriteMarkAnswer::Wait:
        r->srbStatus = SRB_STATUS_SUCCESS;
        r->scsiStatus = kScsiBusy;
        return GoodStatus(e, r);
      case WriteMarkAnswer::Refused:
        return finish(e, r, kSenseInternalFailure);
    }
  }
  SEQ_STEP* s = r->steps;
  InitSequence(r, s, kStepDispatch);
  auto* map = new (r->mapArea) STREAM_MAP{};
  if (r->sgList && r->sgCount) map->sgEnd = r->sgList + r->sgCount * kSgEntryBytes;
  const Layout* layout = layoutOf(*d);
  // A layout this engine does not map.
  if (!layout) return finish(e, r, kSenseInternalFailure);
  switch (layout->tasks(e, r, d, map, c, s)) {
    case LayoutResult::Ended:
      return;
    case LayoutResult::Unmapped:
      return finish(e, r, kSenseInternalFailure);
    case LayoutResult::Tasks:
      break;
  }
  if (s->type != kStepDispatch) return;  // the task pool ran out: the request ends busy
  if (!s->count) return GoodStatus(e, r);  // nothing to verify
  InitSequence(r, s + 1, kStepComplete);
}

}  // namespace

// Which command forms reach which stage. Before these handlers (the chore
// scan, the conversion's window for parked requests, the write-back buffer
// manager) a request carries the form the system sent. The handlers rewrite
// it before it goes on: READ(6), WRITE(6) and SEEK(6) become their 10-byte
// forms (ConvertTo10), WRITE AND VERIFY becomes WRITE(10). From here on (the
// range locks, the layouts and their disk tasks, the recovery of a failed
// task) only READ(10), WRITE(10), VERIFY and SEEK(10) are seen; the write
// marks' look at the requests in flight meets both. Every write test goes
// through isWriteCommand, which knows all the forms, so it holds on either
// side of the rewrite.
void Read10(Engine& e, REQ* r) { media(e, r, Command::Read, true); }
void Write10(Engine& e, REQ* r) { media(e, r, Command::Write, true); }
// WRITE AND VERIFY writes exactly as WRITE(10) does: through the same layouts
// (parity kept) and the conversion's choice, with the ATA write command.
void WriteVerify(Engine& e, REQ* r) {
  r->cdb[0] = kOpWrite10;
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
