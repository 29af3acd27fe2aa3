/*
 * Manages a controller's transfer buffer and the internal request that a chore event carries from
 * pass to pass. choreRequestForPass makes the request once and resets it for later passes. The
 * CHORE_XOR in its work record must be filled before a step runs blBufxor or blBufxorCheck, which
 * both go through xorSlices: it borrows an XOR record, submits it and puts it back in its queue.
 * When no record is free, retryPassLater gives the resources back and submits the event again,
 * which keeps its request for the next attempt.
 */
#include "raiddriver/engine/chores/chore_buffers.h"

#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/engine_event.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/work_state.h"
#include "raiddriver/engine/base/xor_request.h"
#include "raiddriver/engine/requests/xor_service.h"

namespace kalvport {

namespace {

// Slices 0 to 8 take 9 x 32768 = 294912 bytes, and the 14 sense bytes start right behind them.
constexpr std::size_t kSenseOffset = (kChoreSpareSlice + 1) * kChoreSliceBytes;
static_assert(kSenseOffset + kChoreSenseBytes <= kChoreBufferBytes, "the slices and the sense fit the transfer buffer");

// Clears all eight lists, because xorSlices sets only those it needs and the record may still hold
// an earlier job's pointers. Null when the queue is empty.
XOR_REQUEST* takeXorRecord(Engine& e, REQ* r) {
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueXor, requestAdapter(r));
  if (!h) return nullptr;
  XOR_REQUEST* record = recordOf<XOR_REQUEST>(h);
  for (PUCHAR& list : record->prdList) list = nullptr;
  return record;
}

ENGINE_EVENT* eventOf(SEQ_STEP* s) {
  if (!s->target) driverFault("a chore step without its event");
  return static_cast<ENGINE_EVENT*>(s->target);
}

// The XOR is done before the submit returns, and the program has gone on
// from inside it: the record is free again.
void runXor(Engine& e, SEQ_STEP* s, XOR_REQUEST* record, ULONG bytes) {
  UCHAR a = requestAdapter(requestOf(s));
  s->flags &= UCHAR(~(kStepCompare | kStepEqual | kStepDifferent));
  record->step = s;
  record->length = bytes;
  s->record = record;
  SubmitXORCompute(e, record);
  PutToQ_Top(e, &record->hdr, kQueueXor, a);
}

}  // namespace

void GetSG(PUCHAR entry, ULONG physical, ULONG sectors) { writeSg(entry, {physical, sectors * 512}); }

PUCHAR choreBuffer(Engine& e, UCHAR a) {
  if (a >= kAdapters) return nullptr;
  POOL_HDR* h = queueHead(e, kQueueChore, a);
  return h ? payload(h) : nullptr;
}

PUCHAR choreSlice(Engine& e, UCHAR a, UCHAR k) {
  PUCHAR b = choreBuffer(e, a);
  if (!b || k > kChoreSpareSlice) driverFault("a chore slice without its buffer");
  return b + std::size_t(k) * kChoreSliceBytes;
}

REQ* choreRequestForPass(Engine& e, ENGINE_EVENT* ev, UCHAR subCode) {
  UCHAR a = ev->controller < kAdapters ? ev->controller : 0;
  PUCHAR buffer = choreBuffer(e, a);
  if (!buffer) return nullptr;
  REQ* r = ev->request;
  if (!r) {
    r = p_rqGenerateREQ(e, 1, a);
    if (!r) return nullptr;
    r->senseBuffer = buffer + kSenseOffset;
    r->senseLength = UCHAR(kChoreSenseBytes);
    std::memset(r->senseBuffer, 0, kChoreSenseBytes);
    ev->request = r;
  }
  // The request outlives a pass, so the status and counters of the last one are reset here. The
  // sense bytes are left alone for takeReadErrorHint.
  r->cdb[0] = kOpArrayRequest;
  r->cdb[1] = subCode;
  r->arrayIndex = ev->array;
  r->srbStatus = SRB_STATUS_SUCCESS;
  r->scsiStatus = 0;
  r->data = nullptr;
  r->transferLength = 0;
  r->sgCount = 0;
  r->restarts = 0;
  r->waiter = nullptr;
  r->lockWaitMark = 0;
  // On failure the request stays with the event, and the next pass reuses it.
  if (!InitRequest(e, r)) return nullptr;
  r->mapArea = r->mapStart = reinterpret_cast<PUCHAR>(r->steps + kInternalRequestSteps);
  // The request's own entry describes the transfer buffer, as a chore that
  // moves data through the request's list wants it.
  r->sgList = payload(r->resources[kQueueWork]);
  GetSG(r->sgList, wV2P(e, buffer), ULONG(kChoreBufferBytes / 512));
  return r;
}

bool takeReadErrorHint(REQ* r) {
  if (!r || !r->senseBuffer || r->senseLength < kChoreSenseBytes) return false;
  bool hint = r->senseBuffer[12] == 0x10;
  std::memset(r->senseBuffer, 0, kChoreSenseBytes);
  return hint;
}

void releaseChoreRequest(Engine& e, ENGINE_EVENT* ev) {
  if (!ev->request) return;
  ReleaseInternalREQ(e, ev->request);
  ev->request = nullptr;
}

// The work record goes back with the other resources, so a CHORE_XOR pointer taken earlier is
// stale after this call.
BOOLEAN retryPassLater(Engine& e, ENGINE_EVENT* ev) {
  if (ev->request) ReleaseAllResources(e, ev->request);
  ev->ticks = ev->period;
  SubmitEvent(e, ev);
  return TRUE;
}

CHORE_XOR* choreXorOf(REQ* r) { return workState<CHORE_XOR>(r); }

namespace {

// The XOR of every member slice but `leftOut` into `destination`.
BOOLEAN xorSlices(Engine& e, SEQ_STEP* s, UCHAR leftOut, PUCHAR destination) {
  REQ* r = requestOf(s);
  CHORE_XOR* job = choreXorOf(r);
  XOR_REQUEST* record = takeXorRecord(e, r);
  if (!record) return retryPassLater(e, eventOf(s));
  // Sources are packed without a gap and the destination follows: with four members and leftOut 1,
  // slices 0, 2 and 3 fill lists 0 to 2 and the destination list 3. leftOut must be one of the
  // members, so that eight members give seven sources and the destination still fits the eight
  // lists.
  unsigned n = 0;
  for (UCHAR k = 0; k < job->members && k < 8; ++k) {
    if (k != leftOut) record->prdList[n++] = job->slice[k];
  }
  record->prdList[n] = destination;
  runXor(e, s, record, job->bytes);
  return TRUE;
}

}  // namespace

BOOLEAN blBufxor(Engine& e, SEQ_STEP* s) {
  CHORE_XOR* job = choreXorOf(requestOf(s));
  return xorSlices(e, s, job->target, job->slice[job->target]);
}

BOOLEAN blBufxorCheck(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  CHORE_XOR* job = choreXorOf(r);
  // Both extents must be set before the XOR is submitted: the program goes on from inside the
  // submit, so the compare can run before xorSlices returns.
  r->workRecord->compareList[0] = job->spare;
  r->workRecord->compareList[1] = job->slice[job->parity];
  return xorSlices(e, s, job->parity, job->spare);
}

}  // namespace kalvport
