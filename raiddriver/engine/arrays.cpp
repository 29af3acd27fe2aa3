/*
 * Finds which array or disk block a device belongs to by scanning the engine's tables, where the
 * first match wins and kNoArray or kNoDisk means none.
 */
#include "raiddriver/engine/arrays.h"

namespace kalvport {

namespace {

UCHAR findIn(const std::array<ARY_DEF, 8>& table, UCHAR disk, bool definedOnly) {
  for (UCHAR i = 0; i < table.size(); ++i) {
    if (definedOnly && !(table[i].flags & kAryDefined)) continue;
    for (const ARY_MEMBER& m : table[i].members) {
      if ((m.state & kStateFound) && m.disk == disk) return i;
    }
  }
  return kNoArray;
}

}  // namespace

UCHAR bFindAssociatedArray(Engine& e, UCHAR disk) {
  UCHAR found = findIn(e.aryDef, disk, false);
  if (found != kNoArray) return found;
  // The second table is searched only while some defined array is converting, and there only
  // defined entries count.
  for (const ARY_DEF& d : e.aryDef) {
    if ((d.flags & kAryDefined) && (d.flags & kAryConverting)) return findIn(e.aryDef1, disk, true);
  }
  return kNoArray;
}

// To find further matches, the caller passes the index after the last hit as first.
UCHAR bFindAssociatedBlock(Engine& e, UCHAR first, UCHAR channel, UCHAR device) {
  for (UCHAR i = first; i < kNoDisk; ++i) {
    const BLK_DISK& b = e.blkDisk[i];
    if ((b.state & kStateFound) && b.channel == channel && b.device == device) return i;
  }
  return kNoDisk;
}

ULONG getTargetStripeSize(Engine& e, UCHAR array) {
  if (array >= e.aryDef1.size()) return 0;
  const ARY_DEF& t = e.aryDef1[array];
  // Parity takes one member's share: 4 members with blocks of 128 give 3 * 128 = 384. A member
  // count of 0 gives 0 instead of wrapping.
  ULONG members = isParityMode(t.mode) ? (t.memberCount ? t.memberCount - 1u : 0u) : t.width;
  return members * t.blockSize;
}

}  // namespace kalvport
