#include "raiddriver/engine/interim_layouts.h"

#include <algorithm>

#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/prd_builders.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/engine/sg_entry.h"
#include "raiddriver/engine/stream_map.h"
#include "raiddriver/scsi/sense.h"

namespace kalvport {

namespace {

bool movesData(UCHAR op) { return op == 0x28 || op == 0x2A || op == 0x2E; }

// The range check and the cut of a pass, without range locks.
BOOLEAN evalSegment(ARY_DEF* d, REQ* r) {
  ULONG lba = readLe32(r->cdb + 2);
  ULONG count = readLe16(r->cdb + 7);
  r->passLba = lba;
  r->passSectors = USHORT(count);
  if (count == 0) {
    LoadStatus(r, kSenseInvalidField);
    return FALSE;
  }
  if (count > d->capacity || lba > d->capacity - count) {
    LoadStatus(r, kSenseOutOfRange);
    return FALSE;
  }
  bool parity = isParityMode(d->mode);
  USHORT width = d->width;
  USHORT limit = USHORT(parity ? (width - 1) * (r->cdb[0] == 0x2F ? 512 : 256) : width * 256);
  ULONG pass = std::min<ULONG>(count, limit ? limit : 1);
  if (movesData(r->cdb[0])) pass = std::min(pass, SectorsInSgEntries(r, ULONG(kDescriptorPrdEntries)));
  if (pass == 0) pass = 1;
  if (pass < count) {
    r->flags |= kReqPartial;
    r->passSectors = USHORT(pass);
    writeLe32(r->cdb + 2, lba + pass);
    writeLe16(r->cdb + 7, USHORT(count - pass));
  }
  return TRUE;
}

bool onOneMember(const ARY_DEF* d) {
  return d->mode == kModeSpan ? d->memberCount == 1 : d->width == 1 && !isParityMode(d->mode);
}

STREAM_DESC* oneDescriptor(REQ* r, STREAM_MAP* map) {
  map->count = 1;
  map->firstMember = 0;
  map->desc[0] = &map->area[0];
  map->area[0].lba = r->passLba;
  map->area[0].sectors = r->passSectors;
  return &map->area[0];
}

BOOLEAN mapData(REQ* r, ARY_DEF* d, STREAM_MAP* map) {
  if (!onOneMember(d)) return FALSE;
  SG_ToPRD(r, r->sgList, oneDescriptor(r, map), r->passSectors);
  return TRUE;
}

BOOLEAN mapNonData(REQ* r, ARY_DEF* d, STREAM_MAP* map) {
  if (!onOneMember(d)) return FALSE;
  oneDescriptor(r, map);
  return TRUE;
}

SEQ_STEP* noParity(REQ* r, ARY_DEF*, STREAM_MAP*) {
  LoadStatus(r, kSenseInternalFailure);
  return nullptr;
}

}  // namespace

void installInterimLayouts(Engine& e) {
  PendingParts& p = e.later;
  p.blEvalSegment = &evalSegment;
  p.StripeReq = p.SpanReq = &mapData;
  p.StripeReqNonData = p.SpanReqNonData = &mapNonData;
  p.StripeRaid4ReqNonData = p.StripeRaid5ReqNonData = [](REQ*, ARY_DEF*, STREAM_MAP*) { return BOOLEAN(FALSE); };
  p.StripeRAID4ReadReq = p.StripeRAID4WriteReq = p.StripeRAID5ReadReq = p.StripeRAID5WriteReq = &noParity;
}

}  // namespace kalvport
