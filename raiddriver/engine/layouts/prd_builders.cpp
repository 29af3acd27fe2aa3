/*
 * Lays PRD lists in two places: inside a member's descriptor, by walking a scatter/gather list
 * into a PrdWriter, and as one-entry lists stacked in the request's map area. The striped builder
 * takes its start from the map and leaves the next member's start there, so members must be built
 * in the order their data lies in the buffer.
 */
#include "raiddriver/engine/layouts/prd_builders.h"

#include <algorithm>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

namespace {

void toPrd(PUCHAR sg, PUCHAR end, STREAM_DESC* desc, ULONG sectors, UCHAR flags) {
  PrdWriter w(desc->prd, kDescriptorPrdEntries, flags);
  SgCursor c{sg, 0, end};
  c.walk(sectors * 512, [&](ULONG physical, ULONG n) { w.add(physical, n); });
  w.finish();
}

}  // namespace

void SG_ToPRD(REQ* r, PUCHAR sg, STREAM_DESC* desc, ULONG sectors) {
  // The end is known only for a walk from the list's first entry. From any other start nothing
  // stops an overrun, so the caller must know that the entries cover the sectors.
  PUCHAR end = sg == r->sgList ? r->sgList + r->sgCount * kSgEntryBytes : nullptr;
  toPrd(sg, end, desc, sectors, (r->flags & kReqConversion) ? kPrdOwnList : 0);
}

void SG_ToPRD1(PUCHAR sg, STREAM_DESC* desc, ULONG sectors) { toPrd(sg, nullptr, desc, sectors, kPrdOwnList); }

PUCHAR p_prdPushOnePRD(REQ* r, ULONG physical, ULONG bytes) {
  if (bytes == 0 || bytes > kPrdPiece) driverFault("a one-entry PRD list of more than 64 KB");
  PUCHAR entry = r->mapArea;
  writePrd(entry, {physical, bytes, 0, kPrdLast});
  r->mapArea += kPrdEntryBytes;
  return entry;
}

PUCHAR p_prdPushOnePRD2(Engine& e, REQ* r, PVOID address, ULONG bytes) {
  ULONG run = 0;
  ULONG physical = wV2P(e, address, &run);
  if (run < bytes) driverFault("a one-entry PRD list over memory that is not contiguous");
  return p_prdPushOnePRD(r, physical, bytes);
}

void PopOnePRD(REQ* r) {
  if (r->mapArea - kPrdEntryBytes < r->mapStart) driverFault("a PRD popped that was never pushed");
  r->mapArea -= kPrdEntryBytes;
}

STREAM_DESC* p_PushPRD(STREAM_MAP* map, STREAM_DESC* desc, ULONG firstSectors, ULONG unitSectors) {
  PrdWriter w(desc->prd, kDescriptorPrdEntries, 0);
  auto add = [&](ULONG physical, ULONG n) { w.add(physical, n); };
  ULONG left = desc->sectors;
  SgCursor c{map->sgPosition, map->sgOffset, map->sgEnd};
  ULONG first = std::min<ULONG>(firstSectors ? firstSectors : unitSectors, left);
  c.walk(first * 512, add);
  left -= first;
  // With 128-sector blocks and a pass starting 28 sectors into one, the first member takes 100
  // sectors and the next member's data starts here. The loop below moves only the local cursor.
  map->sgPosition = c.entry;
  map->sgOffset = c.offset;
  if (left && unitSectors == 0) driverFault("a striped list without its unit");
  while (left) {
    c.walk(map->skip, [](ULONG, ULONG) {});
    ULONG unit = std::min(unitSectors, left);
    c.walk(unit * 512, add);
    left -= unit;
  }
  w.finish();
  return desc + 1;
}

}  // namespace kalvport
