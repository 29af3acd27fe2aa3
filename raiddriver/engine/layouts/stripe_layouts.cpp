#include "raiddriver/engine/layouts/stripe_layouts.h"

#include <algorithm>
#include <array>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/layouts/layout_arithmetic.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

namespace {

STREAM_DESC* descriptor(STREAM_MAP* map, unsigned k) {
  map->desc[k] = &map->area[k];
  return map->desc[k];
}

void startMap(REQ* r, STREAM_MAP* map) {
  map->sgPosition = r->sgList;
  map->sgOffset = 0;
  map->sgEnd = r->sgList && r->sgCount ? r->sgList + r->sgCount * kSgEntryBytes : nullptr;
  map->skip = 0;
  map->count = 0;
  map->firstMember = 0;
}

ULONG memberSize(Engine& e, const ARY_DEF* a, unsigned member) {
  UCHAR disk = a->members[member].disk;
  return disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].usable : 0;
}

// The descriptors of the pass's member ranges, as the layout's arithmetic
// places them.
void placeExtents(STREAM_MAP* map, const PassExtents& x) {
  map->firstMember = x.firstMember;
  map->count = x.count;
  for (unsigned k = 0; k < x.count; ++k) {
    STREAM_DESC* d = descriptor(map, k);
    d->lba = x.extent[k].lba;
    d->sectors = USHORT(x.extent[k].sectors);
  }
}

// The stripe arithmetic's member ranges of the request's pass in the map.
void stripeMap(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map) {
  startMap(r, map);
  PassExtents x;
  stripeExtents(geometryOf(e, *a), r->passLba, r->passSectors, &x);
  ULONG covered = 0;
  for (unsigned k = 0; k < x.count; ++k) covered += x.extent[k].sectors;
  if (covered != r->passSectors) driverFault("a stripe walk that leaves sectors unmapped");
  placeExtents(map, x);
}

}  // namespace

BOOLEAN StripeReq(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map) {
  stripeMap(e, r, a, map);
  ULONG b = a->blockSize, s = a->stripeSize;
  if (a->width <= 1) {
    SG_ToPRD(r, r->sgList, map->desc[0], r->passSectors);
    return TRUE;
  }
  // Each member's share of the buffer: its first chunk up to its block's
  // end, then a block after every other member's.
  map->skip = (s - b) * 512;
  ULONG o = (r->passLba % s) % b;
  for (unsigned k = 0; k < map->count; ++k) p_PushPRD(map, map->desc[k], k == 0 ? b - o : b, b);
  return TRUE;
}

BOOLEAN StripeReqNonData(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map) {
  stripeMap(e, r, a, map);
  return TRUE;
}

namespace {

// The span arithmetic's member ranges in the map, PRD lists too when asked.
BOOLEAN spanMap(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map, bool data) {
  startMap(r, map);
  PassExtents x;
  bool whole = spanExtents(geometryOf(e, *a), r->passLba, r->passSectors, &x);
  placeExtents(map, x);
  if (data) {
    for (unsigned k = 0; k < map->count; ++k)
      p_PushPRD(map, map->desc[k], map->desc[k]->sectors, map->desc[k]->sectors);
  }
  return whole ? TRUE : FALSE;
}

}  // namespace

BOOLEAN SpanReq(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map) { return spanMap(e, r, a, map, true); }

BOOLEAN SpanReqNonData(Engine& e, REQ* r, const ARY_DEF* a, STREAM_MAP* map) { return spanMap(e, r, a, map, false); }

ULONG wReverseSpan(Engine& e, const ARY_DEF* a, UCHAR disk, ULONG lba) {
  unsigned c = disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].position : 0;
  return spanReverse(geometryOf(e, *a), c, lba);
}

ULONG wReverseStripe(Engine& e, const ARY_DEF* a, UCHAR disk, ULONG lba) {
  unsigned c = disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].position : 0;
  const Layout* layout = layoutOf(*a);
  if (!layout) layout = layoutForMode(kModeStripe);  // any other mode counts its rows as a stripe does
  return layout->reverse(geometryOf(e, *a), c, lba);
}

ULONG SectorsInMemberLists(Engine& e, const REQ* r, const ARY_DEF* a, ULONG lba, ULONG count, std::size_t room) {
  std::array<std::size_t, 8> used{};
  std::size_t entry = 0;  // the scatter/gather cursor
  ULONG offset = 0;
  ULONG done = 0;
  bool span = a->mode == kModeSpan;
  ULONG b = a->blockSize, s = a->stripeSize;
  // A span member's start in the array.
  ULONG spanMember = 0, spanStart = 0;
  while (done < count) {
    ULONG x = lba + done, member = 0, chunk = count - done;
    if (span) {
      while (spanMember < a->memberCount && x >= spanStart + memberSize(e, a, spanMember))
        spanStart += memberSize(e, a, spanMember++);
      if (spanMember >= a->memberCount || spanMember >= 8) return done;
      member = spanMember;
      chunk = std::min(chunk, spanStart + memberSize(e, a, spanMember) - x);
    } else if (a->width > 1) {
      member = (x % s) / b;
      chunk = std::min(chunk, b - x % b);
    }
    // Each piece of the list within the chunk is one PRD entry of the member.
    ULONG bytes = chunk * 512, walked = 0;
    while (walked < bytes) {
      if (entry >= r->sgCount) return done + walked / 512;
      ULONG length = readSg(r->sgList + entry * kSgEntryBytes).Length;
      if (used[member] == room) return done + walked / 512;
      ++used[member];
      ULONG n = std::min(length - offset, bytes - walked);
      walked += n;
      offset += n;
      if (offset == length) {
        ++entry;
        offset = 0;
      }
    }
    done += chunk;
  }
  return count;
}

}  // namespace kalvport
