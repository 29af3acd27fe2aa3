// The layouts' address arithmetic, pure: the member ranges of a pass and the
// way back from a member sector, from an array's geometry alone.
//
// Stripes and mirrors: block b sectors, width n data members, stripe row
// S = n x b; array sector x lies on member (x mod S) / b at member sector
// (x / S) x b + x mod b. A mirror's member n + k holds the copy of member k.
// Spans concatenate their members' usable sectors in member order. Parity
// layouts keep n - 1 data blocks a row and the row's parity block on its
// parity member: the last one, or for rotating parity one further back each
// row.
#pragma once

#include "raiddriver/engine/layouts/layout_table.h"

namespace kalvport {

bool stripeExtents(const LayoutGeometry& g, ULONG lba, ULONG count, PassExtents* out);
bool spanExtents(const LayoutGeometry& g, ULONG lba, ULONG count, PassExtents* out);

ULONG stripeReverse(const LayoutGeometry& g, unsigned member, ULONG lba);
ULONG spanReverse(const LayoutGeometry& g, unsigned member, ULONG lba);
ULONG parityReverse(const LayoutGeometry& g, unsigned member, ULONG lba);
ULONG rotatingParityReverse(const LayoutGeometry& g, unsigned member, ULONG lba);

}  // namespace kalvport
