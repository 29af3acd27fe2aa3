/*
 * Points the parity layout hooks at routines that build nothing: the non-data ones return FALSE,
 * the read and write ones fail the request.
 */
#include "raiddriver/engine/interim_layouts.h"

#include "raiddriver/engine/sense.h"

namespace kalvport {

namespace {

// Null tells parityTasks that there is no step to fill; the status loaded here says why.
SEQ_STEP* noParity(REQ* r, ARY_DEF*, STREAM_MAP*) {
  LoadStatus(r, kSenseInternalFailure);
  return nullptr;
}

}  // namespace

void installInterimLayouts(Engine& e) {
  PendingParts& p = e.later;
  p.StripeRaid4ReqNonData = p.StripeRaid5ReqNonData = [](REQ*, ARY_DEF*, STREAM_MAP*) { return BOOLEAN(FALSE); };
  p.StripeRAID4ReadReq = p.StripeRAID4WriteReq = p.StripeRAID5ReadReq = p.StripeRAID5WriteReq = &noParity;
}

}  // namespace kalvport
