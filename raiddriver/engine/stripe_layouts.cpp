#include "raiddriver/engine/stripe_layouts.h"

#include <algorithm>
#include <array>

#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/prd_builders.h"
#include "raiddriver/engine/sg_entry.h"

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

// A pass on one member: the array LBA unchanged.
STREAM_DESC* oneMember(REQ* r, STREAM_MAP* map) {
  STREAM_DESC* d = descriptor(map, 0);
  d->lba = r->passLba;
  d->sectors = r->passSectors;
  map->count = 1;
  map->firstMember = 0;
  return d;
}

ULONG memberSize(Engine& e, const ARY_DEF* a, unsigned member) {
  UCHAR disk = a->members[member].disk;
  return disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].usable : 0;
}

// The span walk: members before the pass are skipped, then each member
// gives what the pass needs of it from its sector `lba` (0 after the first).
template <typename Piece>
BOOLEAN spanWalk(Engine& e, REQ* r, ARY_DEF* a, STREAM_MAP* map, Piece piece) {
  startMap(r, map);
  ULONG lba = r->passLba, left = r->passSectors;
  unsigned k = 0;
  for (unsigned i = 0; i < a->memberCount && i < 8 && left; ++i) {
    ULONG size = memberSize(e, a, i);
    if (lba >= size) {
      lba -= size;
      if (k == 0) ++map->firstMember;
      continue;
    }
    ULONG n = std::min(left, size - lba);
    STREAM_DESC* d = descriptor(map, k++);
    d->lba = lba;
    d->sectors = USHORT(n);
    piece(d, n);
    lba = 0;
    left -= n;
  }
  map->count = UCHAR(k);
  return left == 0 ? TRUE : FALSE;
}

}  // namespace

BOOLEAN StripeReq(Engine&, REQ* r, ARY_DEF* a, STREAM_MAP* map) {
  startMap(r, map);
  ULONG lba = r->passLba, count = r->passSectors;
  ULONG n = a->width, b = a->blockSize, s = a->stripeSize;
  if (n == 1) {
    SG_ToPRD(r, r->sgList, oneMember(r, map), count);
    return TRUE;
  }
  map->skip = (s - b) * 512;
  ULONG t = lba % s;
  ULONG first = t / b;
  ULONG row = (lba - t) / n;
  ULONG o = t % b;
  map->firstMember = UCHAR(first);
  // A walk length over the members and each member's share of full rows.
  ULONG l, h;
  if (count <= 2 * s) {
    l = count;
    h = 0;
  } else {
    l = s + count % s;
    h = (count / s - 1) * b;
  }
  if (l >= s) {
    l -= s;
    h += b;
  }
  l += o;
  ULONG left = count;
  for (unsigned j = 0; j < n && left; ++j) {
    ULONG member = (first + j) % n;
    if (j > 0 && member == 0) row += b;  // the walk wraps into the next row
    STREAM_DESC* d = descriptor(map, j);
    ULONG c = std::min(l, b);
    if (j == 0) {
      d->lba = row + o;
      if (l > s) c += l - s;  // the tail reaches the first member again
      l -= c;
      c -= o;
    } else {
      d->lba = row;
      l -= c;
    }
    c += h;
    d->sectors = USHORT(c);
    left -= c;
    p_PushPRD(map, d, j == 0 ? b - o : b, b);
    map->count = UCHAR(j + 1);
  }
  if (left) driverFault("a stripe walk that leaves sectors unmapped");
  return TRUE;
}

BOOLEAN StripeReqNonData(Engine&, REQ* r, ARY_DEF* a, STREAM_MAP* map) {
  startMap(r, map);
  ULONG lba = r->passLba, count = r->passSectors;
  ULONG n = a->width, b = a->blockSize, s = a->stripeSize;
  if (n == 1) {
    oneMember(r, map);
    return TRUE;
  }
  ULONG t = lba % s;
  ULONG first = t / b;
  ULONG row = (lba - t) / n;
  ULONG o = t % b;
  map->firstMember = UCHAR(first);
  // x: the first row from the start sector to the row's end; then full
  // rows (a share of them per member) and a tail row.
  ULONG x = t > 0 ? s - t : 0, tail = 0, share = 0;
  if (x >= count) {
    x = count;
  } else {
    ULONG rest = count - x;
    if (rest < s) {
      tail = rest;
    } else {
      tail = rest % s;
      share = (rest - tail) / n;
    }
  }
  unsigned k = 0;
  for (; k < n; ++k) {
    ULONG member = (first + k) % n;
    ULONG c = std::min(x, k == 0 ? b - o : b);
    x -= c;
    c += share;
    if (tail > member * b) c += std::min(tail - member * b, b);
    if (c == 0) break;
    STREAM_DESC* d = descriptor(map, k);
    d->lba = k == 0 ? row + o : row;
    d->sectors = USHORT(c);
    if (member == n - 1) row += b;
  }
  map->count = UCHAR(k);
  return TRUE;
}

BOOLEAN SpanReq(Engine& e, REQ* r, ARY_DEF* a, STREAM_MAP* map) {
  return spanWalk(e, r, a, map, [map](STREAM_DESC* d, ULONG n) { p_PushPRD(map, d, n, n); });
}

BOOLEAN SpanReqNonData(Engine& e, REQ* r, ARY_DEF* a, STREAM_MAP* map) {
  return spanWalk(e, r, a, map, [](STREAM_DESC*, ULONG) {});
}

ULONG wReverseSpan(Engine& e, const ARY_DEF* a, UCHAR disk, ULONG lba) {
  unsigned c = disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].position : 0;
  ULONG x = lba;
  for (unsigned i = 0; i < c && i < 8; ++i) x += memberSize(e, a, i);
  return x;
}

ULONG wReverseStripe(Engine& e, const ARY_DEF* a, UCHAR disk, ULONG lba) {
  if (a->mode == kModeSpan) return wReverseSpan(e, a, disk, lba);
  ULONG c = disk < e.tables.blkDisk.size() ? e.tables.blkDisk[disk].position : 0;
  ULONG n = a->width, b = a->blockSize;
  if (!b || !n) return lba;
  ULONG o = lba % b, row = lba - o;
  if (!isParityMode(a->mode)) return o + row * n + b * (c < n ? c : c - n);
  // The row's parity member: the last one, or rotating backwards row by row.
  ULONG p = a->mode == kModeParity ? n - 1 : n - 1 - (row / b) % n;
  ULONG base = row * (n - 1);
  if (c < p) return o + c * b + base;
  if (c == p) return c * b + base;
  return o + (c - 1) * b + base;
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
