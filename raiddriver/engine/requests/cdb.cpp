#include "raiddriver/engine/requests/cdb.h"

#include <utility>

#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"

namespace kalvport {

void SwapEndian10(REQ* r) {
  std::swap(r->cdb[2], r->cdb[5]);
  std::swap(r->cdb[3], r->cdb[4]);
  std::swap(r->cdb[7], r->cdb[8]);
  r->cdbSwapped ^= 1;
}

// A 10-byte form's operation code is its 6-byte form's with bit 5 set.
static_assert((kOpRead6 | 0x20) == kOpRead10 && (kOpWrite6 | 0x20) == kOpWrite10 && (kOpSeek6 | 0x20) == kOpSeek10);

void ConvertTo10(REQ* r) {
  UCHAR* c = r->cdb;
  UCHAR lun = c[1] & 0xE0, lbaHigh = c[1] & 0x1F, lbaMid = c[2], lbaLow = c[3], length = c[4];
  c[0] |= 0x20;
  c[1] = lun;
  c[2] = 0;
  c[3] = lbaHigh;
  c[4] = lbaMid;
  c[5] = lbaLow;
  c[6] = 0;
  c[7] = 0;
  c[8] = length;
  // SCSI counts a length of 0 as 256 blocks (a seek moves none).
  if (length == 0 && (c[0] == kOpRead10 || c[0] == kOpWrite10)) c[7] = 1;
}

void InvalidOpcode(Engine&, REQ* r) {
  LoadStatus(r, kSenseInvalidOpcode);
  InitSequence(r, r->steps, kStepComplete);
}

void InvalidSubOpcode(Engine&, REQ* r) {
  LoadStatus(r, kSenseInvalidField);
  InitSequence(r, r->steps, kStepComplete);
}

void GoodStatus(Engine&, REQ* r) { InitSequence(r, r->steps, kStepComplete); }

}  // namespace kalvport
