/*
 * Rewrites command blocks in place and supplies the handlers that settle a request at once,
 * loading a sense status where needed and starting its step program at kStepComplete. The interim
 * tables built from them serve INQUIRY alone.
 */
#include "raiddriver/scsi/cdb.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "raiddriver/engine/engine.h"
#include "raiddriver/engine/sequence.h"
#include "raiddriver/scsi/inquiry_data.h"
#include "raiddriver/scsi/sense.h"

namespace kalvport {

// Its own inverse, with cdbSwapped toggled to tell which order the block is in. Address bytes 00
// 01 02 03 become 03 02 01 00.
void SwapEndian10(REQ* r) {
  std::swap(r->cdb[2], r->cdb[5]);
  std::swap(r->cdb[3], r->cdb[4]);
  std::swap(r->cdb[7], r->cdb[8]);
  r->cdbSwapped ^= 1;
}

void ConvertTo10(REQ* r) {
  UCHAR* c = r->cdb;
  // Every field is read before any is written, because the two layouts overlap: 08 01 02 03 10
  // becomes 28 00 00 01 02 03 00 00 10.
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

namespace {

// The pseudo device's INQUIRY: standard data under the pseudo name, and
// every present disk's block counted as not valid.
void interimInquiry(Engine& e, REQ* r) {
  if (r->cdb[1] & 1) {  // vital product data: the pseudo device has no members to describe
    InvalidSubOpcode(e, r);
    return;
  }
  for (UCHAR& flag : e.blDiskFlag) {
    if (flag & 1) flag |= 2;
  }
  // A copy, so the shared page keeps its own product name.
  std::array<UCHAR, kInquiryBytes> page = bStandardInquiryPage;
  page[kProductOffset] = '0';
  std::memcpy(page.data() + kProductOffset + 1, kPseudoProductName, 15);
  std::size_t n = std::min<std::size_t>({r->cdb[4], kInquiryBytes, r->transferLength});
  if (n > 4) page[4] = UCHAR(n - 4);
  if (r->data && n) std::memcpy(r->data, page.data(), n);
  LoadStatus(r, kSenseSuccess);
  InitSequence(r, r->steps, kStepComplete);
}

}  // namespace

void installInterimHandlers(Engine& e) {
  // The fill has to come first, or it would wipe the INQUIRY entry.
  e.SCSI_Request.fill(&InvalidOpcode);
  e.SCSI_Request[0x12] = &interimInquiry;
  e.ArrayRequest.fill(&InvalidSubOpcode);
  e.ControllerRequest.fill(&InvalidSubOpcode);
}

}  // namespace kalvport
