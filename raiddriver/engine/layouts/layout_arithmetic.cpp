/*
 * Turns a pass's array sectors into one contiguous range per member touched, and a member sector
 * back into its array sector, by integer arithmetic on the geometry alone. The extents functions
 * clear the caller's result before filling it in walk order. The two parity reverses differ only
 * in the parity member they hand to a shared helper.
 */
#include "raiddriver/engine/layouts/layout_arithmetic.h"

#include <algorithm>

namespace kalvport {

// With n = 3, b = 4, lba 6 and count 20, the walk starts on member 1 at offset 2: x = 6, tail = 2,
// share = 4. The extents are {2, 6} on member 1, {0, 8} on member 2 and {4, 6} on member 0.
bool stripeExtents(const LayoutGeometry& g, ULONG lba, ULONG count, PassExtents* out) {
  *out = PassExtents{};
  ULONG n = g.width, b = g.block, s = n * b;
  if (n <= 1) {
    out->count = 1;
    out->extent[0] = {lba, count};
    return true;
  }
  ULONG t = lba % s;
  ULONG first = t / b;
  ULONG row = (lba - t) / n;
  ULONG o = t % b;
  out->firstMember = UCHAR(first);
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
    out->extent[k] = {k == 0 ? row + o : row, c};
    // Members reached after the wrap start one row further down, since the first row held nothing
    // for them.
    if (member == n - 1) row += b;
  }
  out->count = UCHAR(k);
  return true;
}

bool spanExtents(const LayoutGeometry& g, ULONG lba, ULONG count, PassExtents* out) {
  *out = PassExtents{};
  ULONG left = count;
  unsigned k = 0;
  for (unsigned i = 0; i < g.members && i < 8 && left; ++i) {
    ULONG size = g.memberSectors[i];
    if (lba >= size) {
      lba -= size;
      // Only members skipped before the first extent move firstMember.
      if (k == 0) ++out->firstMember;
      continue;
    }
    ULONG n = std::min(left, size - lba);
    out->extent[k++] = {lba, n};
    lba = 0;
    left -= n;
  }
  out->count = UCHAR(k);
  return left == 0;
}

ULONG stripeReverse(const LayoutGeometry& g, unsigned c, ULONG lba) {
  ULONG n = g.width, b = g.block;
  if (!b || !n) return lba;
  ULONG o = lba % b, row = lba - o;
  return o + row * n + b * (c < n ? c : c - n);
}

ULONG spanReverse(const LayoutGeometry& g, unsigned c, ULONG lba) {
  ULONG x = lba;
  for (unsigned i = 0; i < c && i < 8; ++i) x += g.memberSectors[i];
  return x;
}

namespace {

ULONG parityRowReverse(const LayoutGeometry& g, unsigned c, ULONG lba, ULONG parity) {
  ULONG b = g.block, o = lba % b, row = lba - o;
  ULONG base = row * (g.width - 1);
  // Members behind the parity member hold one column less than their index.
  if (c < parity) return o + c * b + base;
  if (c == parity) return c * b + base;
  return o + (c - 1) * b + base;
}

}  // namespace

ULONG parityReverse(const LayoutGeometry& g, unsigned c, ULONG lba) {
  if (!g.block || !g.width) return lba;
  return parityRowReverse(g, c, lba, g.width - 1u);
}

ULONG rotatingParityReverse(const LayoutGeometry& g, unsigned c, ULONG lba) {
  if (!g.block || !g.width) return lba;
  ULONG row = lba - lba % g.block;
  return parityRowReverse(g, c, lba, g.width - 1u - (row / g.block) % g.width);
}

}  // namespace kalvport
