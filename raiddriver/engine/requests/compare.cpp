/*
 * Starts the comparison of two buffers described by PRD lists and chooses where the sequence goes
 * on afterwards. Both compare routines fill an XOR_REQUEST through beginCompare and submit it;
 * they differ in where the lists and the record come from. The step's flags carry the result to
 * XORReturn.
 */
#include "raiddriver/engine/requests/compare.h"

#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/requests/xor_service.h"
#include "raiddriver/engine/requests/requests_edit.h"

namespace kalvport {

namespace {

// The old result flags are cleared because a step can run more than once, and the unused list
// pointers because the record is reused.
void beginCompare(SEQ_STEP* s, XOR_REQUEST* record, PUCHAR first, PUCHAR second) {
  s->flags = UCHAR((s->flags & ~(kStepEqual | kStepDifferent)) | kStepCompare);
  for (PUCHAR& list : record->prdList) list = nullptr;
  record->prdList[0] = first;
  record->prdList[1] = second;
  record->step = s;
  s->record = record;
}

}  // namespace

BOOLEAN HardWareCompare(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  PUCHAR first = r->mapStart;
  if (!first) driverFault("a compare without its lists");
  // The second list begins right behind the first: after three entries, that is 3 * kPrdEntryBytes
  // further on.
  PUCHAR second = first + GetSGCount(first) * kPrdEntryBytes;
  // Each adapter has a single record of this kind, so two of these compares must not overlap.
  XOR_REQUEST* record = &editRequests(e, requestAdapter(r)).CompareRecord;
  beginCompare(s, record, first, second);
  SubmitXOR(e, record);
  return TRUE;
}

BOOLEAN HardWareCompareForRaid5(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  WORK_RECORD* w = r->workRecord;
  if (!w || !w->compareList[0] || !w->compareList[1]) driverFault("a parity compare without its extents");
  UCHAR a = requestAdapter(r);
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueXor, a);
  if (!h) driverFault("no compare record free");
  XOR_REQUEST* record = recordOf<XOR_REQUEST>(h);
  for (PUCHAR list : {w->compareList[0], w->compareList[1]}) {
    // A byte count of 0 in a PRD entry means 65,536; setting byte 6 spells it out as 0x10000.
    if (list[4] == 0 && list[5] == 0) list[6] = 1;  // a first entry of 65,536 bytes
  }
  beginCompare(s, record, w->compareList[0], w->compareList[1]);
  SubmitXOR(e, record);
  // The record returns to the pool directly after the submission, so nothing may use it from here
  // on.
  PutToQ_Top(e, &record->hdr, kQueueXor, a);
  return TRUE;
}

void XORReturn(Engine& e, SEQ_STEP* s) { e.routines().XORReturn(e, s); }

void EngineRoutines::XORReturn(Engine& e, SEQ_STEP* s) {
  if (!s) return;
  bool equalCompare = (s->flags & kStepCompare) && (s->flags & kStepEqual);
  StartSequence(e, equalCompare ? s + 2 : s + 1);
}

}  // namespace kalvport
