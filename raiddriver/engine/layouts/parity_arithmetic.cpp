/*
 * Works out, for each stripe row a pass touches, which member holds parity and which in-block
 * sectors the pass covers on the others. The pass is intersected with every data column of the
 * row, and the results are stored by member rather than by column. Callers must check the result,
 * since a pass over too many rows is refused.
 */
#include "raiddriver/engine/layouts/parity_arithmetic.h"

#include <algorithm>

namespace kalvport {

UCHAR bGetPStream(ULONG lba, ULONG stripeData, UCHAR width, ULONG block) {
  // A caller that passes the whole stripe would count rows of the wrong size.
  if (width < 2 || stripeData == 0 || stripeData != ULONG(width - 1) * block)
    driverFault("a parity row of another size than its array's");
  return UCHAR(width - 1 - (lba / stripeData) % width);
}

UCHAR parityMemberOfRow(const LayoutGeometry& g, bool rotating, ULONG row) {
  return rotating ? UCHAR(g.width - 1 - row % g.width) : UCHAR(g.width - 1);
}

ULONG parityRowsOf(const LayoutGeometry& g, ULONG lba, ULONG count) {
  // Without the count test, an empty pass at sector 0 would wrap below zero in the last-sector
  // term.
  if (g.width < 2 || !g.block || !count) return 0;
  ULONG data = (g.width - 1u) * g.block;
  return (lba + count - 1) / data - lba / data + 1;
}

bool parityPass(const LayoutGeometry& g, bool rotating, ULONG lba, ULONG count, ParityPass* out) {
  *out = ParityPass{};
  if (g.width < 3 || g.width > 8 || !g.block) return false;
  ULONG rows = parityRowsOf(g, lba, count);
  if (rows > kMaxParityRows) return false;
  const ULONG b = g.block, data = (g.width - 1u) * b;
  out->width = g.width;
  out->block = b;
  out->rows = UCHAR(rows);
  const ULONG end = lba + count;
  for (ULONG k = 0; k < rows; ++k) {
    ParityRowPlan& p = out->row[k];
    p.row = lba / data + k;
    p.base = p.row * b;
    p.parity = parityMemberOfRow(g, rotating, p.row);
    const ULONG rowStart = p.row * data;
    bool any = false;
    for (UCHAR c = 0; c + 1u < g.width; ++c) {
      // The column's block holds array sectors [first, first + b).
      ULONG first = rowStart + c * b;
      ULONG from = std::max(first, lba), to = std::min(first + b, end);
      if (from >= to) continue;
      UCHAR m = memberOfColumn(c, p.parity);
      p.part[m] = {from - first, to - first};
      p.passOffset[m] = from - lba;
      // The hull can be wider than the pass: with n = 3, b = 8, lba 6 and count 4, the parts are
      // [6, 8) and [0, 2), so the hull is [0, 8). The first part must set it outright, or the
      // default zero would pin its start.
      p.hull.from = any ? std::min(p.hull.from, from - first) : from - first;
      p.hull.to = any ? std::max(p.hull.to, to - first) : to - first;
      any = true;
    }
  }
  return true;
}

}  // namespace kalvport
