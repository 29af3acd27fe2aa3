// The parity layouts' address arithmetic, pure: where a pass's sectors lie
// row by row, from an array's geometry alone.
//
// n members (all of them: n - 1 carry data in each row), block b sectors,
// D = (n - 1) x b data sectors a row. Array sector x lies in row r = x / D,
// data column c = (x mod D) / b, at offset o = x mod b of the column's
// block; every member's block of row r starts at member sector r x b. The
// row's parity block is on member p: the last member (parity on one
// member), or n - 1 - (r mod n) (rotating parity). Column c lies on member
// c when c < p, else on member c + 1.
#pragma once

#include "raiddriver/engine/layouts/layout_table.h"

namespace kalvport {

// The rows one pass of a READ or WRITE touches at most: the pass cut keeps
// every parity pass within it (and within one partial row).
inline constexpr unsigned kMaxParityRows = 8;

// In-block sectors [from, to).
struct BlockRange {
  ULONG from = 0;
  ULONG to = 0;
  bool empty() const { return to <= from; }
  ULONG sectors() const { return empty() ? 0 : to - from; }
};

// One stripe row of a pass.
struct ParityRowPlan {
  ULONG row = 0;     // the stripe row
  ULONG base = 0;    // the member sector where every member's block of the row starts
  UCHAR parity = 0;  // the row's parity member
  BlockRange part[8];      // by member: the pass's sectors in its block (none on the parity member)
  ULONG passOffset[8]{};   // by member: the pass's sectors before part[member]
  BlockRange hull;         // from the first to the last in-block offset the pass touches in the row
};

struct ParityPass {
  UCHAR width = 0;
  ULONG block = 0;
  UCHAR rows = 0;
  ParityRowPlan row[kMaxParityRows];
};

// The parity member of rotating parity for the row of array sector `lba`:
// n - 1 - ((lba / stripeData) mod n). `stripeData` is the row's data
// sectors, (width - 1) x block: the row number needs the data, not the
// whole stripe.
UCHAR bGetPStream(ULONG lba, ULONG stripeData, UCHAR width, ULONG block);
// The parity member of stripe row `row`.
UCHAR parityMemberOfRow(const LayoutGeometry& g, bool rotating, ULONG row);
inline UCHAR memberOfColumn(UCHAR column, UCHAR parity) { return column < parity ? column : UCHAR(column + 1); }
// The stripe rows that [lba, lba + count) touches.
ULONG parityRowsOf(const LayoutGeometry& g, ULONG lba, ULONG count);
// The rows of [lba, lba + count); false when it touches more than
// kMaxParityRows of them, or the geometry is no parity layout's.
bool parityPass(const LayoutGeometry& g, bool rotating, ULONG lba, ULONG count, ParityPass* out);

}  // namespace kalvport
