/*
 * Array definitions are converted field by field between ARY_DEF and a little-endian record, with
 * one header codec shared by both directions. The directions are not exact inverses: the writer
 * leaves member byte 1 at 0, while the reader takes a found member's disk index from it. An entry
 * read straight back would therefore name disk 0 for its found members. Derived sizes are computed
 * on reading, not stored.
 */
#include "raiddriver/engine/configuration/lun_def.h"

#include <cstring>

#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

PUCHAR lunEntry(Engine& e, UCHAR adapter, unsigned i) {
  if (adapter >= kAdapters || !e.adapters[adapter].configuration.p_lunDef || i >= kLunTableEntries) driverFault("no LUN table entry");
  return e.adapters[adapter].configuration.p_lunDef + i * kLunDefBytes;
}

void headToBytes(const ARY_DEF& a, PUCHAR p) {
  writeLe16(p + 0, a.generation);
  p[2] = a.flags;
  p[3] = a.mode;
  p[4] = a.memberCount;
  p[5] = a.log2Block;
  p[6] = a.width;
  p[7] = a.index;
  writeLe32(p + 8, a.capacity);
  writeLe16(p + 12, a.lastCylinder);
  p[14] = a.lastHead;
  p[15] = a.sectorsPerTrack;
  std::memcpy(p + 16, a.serial, 8);
}

void headFromBytes(const UCHAR* p, ARY_DEF& a) {
  a.generation = readLe16(p + 0);
  a.flags = p[2];
  a.mode = p[3];
  a.memberCount = p[4];
  a.log2Block = p[5];
  a.width = p[6];
  a.index = p[7];
  a.capacity = readLe32(p + 8);
  a.lastCylinder = readLe16(p + 12);
  a.lastHead = p[14];
  a.sectorsPerTrack = p[15];
  std::memcpy(a.serial, p + 16, 8);
}

void TranslateArrayToLUN(Engine& e, const ARY_DEF& a, PUCHAR lun) {
  std::memset(lun, 0, kLunDefBytes);
  headToBytes(a, lun);
  lun[kLunFlags] &= UCHAR(~kAryChanged);
  lun[kLunClearState] = a.clearState;
  for (unsigned i = 0; i < a.memberCount && i < 8; ++i) {
    PUCHAR m = lun + kLunMembers + i * kLunMemberBytes;
    m[0] = a.members[i].state;
    // A member without a usable disk keeps its state byte only, its other bytes staying 0 from the
    // memset. The test also keeps the blkDisk index in range.
    if (!(a.members[i].state & kStateFound) || a.members[i].disk >= kNoDisk) continue;
    const BLK_DISK& b = e.tables.blkDisk[a.members[i].disk];
    m[2] = b.channel;
    m[3] = b.device;
    std::memcpy(m + 4, b.serial, 8);
  }
  std::memcpy(lun + kLunName, a.name, sizeof a.name);
}

void TranslateLUN_ToArray(PUCHAR lun, ARY_DEF& a) {
  a = ARY_DEF{};
  headFromBytes(lun, a);
  // A log2Block of 7 gives blocks of 128, and with width 3 a stripe of 384. From 16 up the size
  // would not fit a USHORT, so both become 0.
  a.blockSize = a.log2Block < 16 ? USHORT(1u << a.log2Block) : 0;
  a.stripeSize = USHORT(a.blockSize * a.width);
  a.watermark = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const UCHAR* m = lun + kLunMembers + i * kLunMemberBytes;
    // A member whose disk was not found names no disk: its stored disk
    // index is 0, which is another disk's.
    a.members[i] = {m[0], (m[0] & kStateFound) ? m[1] : kNoDisk, m[2], m[3]};
  }
  std::memcpy(a.name, lun + kLunName, sizeof a.name);
  a.clearState = lun[kLunClearState];
  // Cleared in the stored entry after the header was copied, so the array's own flags keep the
  // bit.
  lun[kLunFlags] &= UCHAR(~kLunRegistered);
}

}  // namespace kalvport
