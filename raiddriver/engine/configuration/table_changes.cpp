/*
 * Carries out named edits of the array and disk tables through editTables. aryDef holds the arrays
 * and aryDef1, under the same index, their conversion targets. A conversion goes from
 * startConversionTarget through setConversionWatermark to replaceArrayByTarget and
 * closeConversion; one found at start is resumed or adopted instead. Callers must pass array, disk
 * and device codes that lie within the tables.
 */
#include "raiddriver/engine/configuration/table_changes.h"

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"

namespace kalvport {

namespace {

// The writable entry of a definition of the tables: the array's or its
// conversion target's.
ARY_DEF& definition(Engine& e, const ARY_DEF& d) {
  // Finds the entry by address, not by index, so d must refer into aryDef or aryDef1 itself; a
  // copy matches neither range and ends in driverFault.
  ArrayTables& t = editTables(e);
  for (auto* table : {&t.aryDef, &t.aryDef1}) {
    if (&d >= table->data() && &d < table->data() + table->size()) return (*table)[std::size_t(&d - table->data())];
  }
  driverFault("a definition outside the tables");
}

}  // namespace

void markArrayChanged(Engine& e, UCHAR array) { editTables(e).aryDef[array].flags |= kAryChanged; }

void markArraysChanged(Engine& e, UCHAR adapter) {
  // Four slots belong to each adapter: adapter 1 covers 4 to 7. Undefined slots are left alone.
  for (UCHAR i = UCHAR(adapter * 4); i < adapter * 4 + 4; ++i) {
    ARY_DEF& d = editTables(e).aryDef[i];
    if (d.flags & kAryDefined) d.flags |= kAryChanged;
  }
}

void setArrayOffline(Engine& e, UCHAR array) {
  editTables(e).aryDef[array].flags &= UCHAR(~(kAryAccessible | kAryReady));
}

void setMemberState(Engine& e, UCHAR array, UCHAR member, UCHAR state) {
  editTables(e).aryDef[array].members[member].state = state;
}

void setClearState(Engine& e, UCHAR array, UCHAR state) { editTables(e).aryDef[array].clearState = state; }

void defineNewArray(Engine& e, const ARY_DEF& definition, const ULONG* usable) {
  ArrayTables& t = editTables(e);
  ARY_DEF& d = t.aryDef[definition.index];
  d = definition;
  // A member's place in the definition becomes its disk's position, and usable is indexed the same
  // way.
  for (UCHAR j = 0; j < d.memberCount && j < 8; ++j) {
    BLK_DISK& b = t.blkDisk[d.members[j].disk];
    t.blDiskFlag[deviceCode(b.channel, b.device)] |= kDiskBlockInvalid;  // its next block is built fresh
    b.state = d.members[j].state;
    b.position = j;
    b.usable = usable[j];
    b.watermark = kNoWatermark;
  }
  SetMappingMode(e);
  // Added last, once the member disks' entries and the mapping are in place; the copy above would
  // overwrite flags set before it.
  d.flags |= kAryAccessible | kAryReady | kAryChanged;
}

void clearArrayDefinition(Engine& e, UCHAR array, bool withTarget) {
  editTables(e).aryDef[array] = ARY_DEF{};
  if (withTarget) editTables(e).aryDef1[array] = ARY_DEF{};
}

void renameArray(Engine& e, UCHAR array, const UCHAR* name) {
  ARY_DEF& d = editTables(e).aryDef[array];
  d.flags |= kAryChanged;
  std::memcpy(d.name, name, sizeof d.name);
}

void setRebuildWatermark(Engine& e, UCHAR array, UCHAR disk, ULONG position) {
  // The disk's entry goes first because takeRebuildWatermark reads it back to derive the array's.
  setDiskWatermark(e, disk, position);
  takeRebuildWatermark(e, array, disk);
}

void setDiskWatermark(Engine& e, UCHAR disk, ULONG watermark) { editTables(e).blkDisk[disk].watermark = watermark; }

void takeRebuildWatermark(Engine& e, UCHAR array, UCHAR disk) {
  ARY_DEF& d = editTables(e).aryDef[array];
  d.watermark = wReverseStripe(e, &d, disk, e.tables.blkDisk[disk].watermark);
}

void lowerRebuildWatermark(Engine& e, const ARY_DEF& of, UCHAR disk, ULONG lba) {
  ARY_DEF& d = definition(e, of);
  editTables(e).blkDisk[disk].watermark = lba;
  // The disk's mark is set outright, but the definition's only falls: at 1000, a converted value
  // of 800 lowers it and 1200 leaves it.
  d.watermark = std::min(d.watermark, wReverseStripe(e, &d, disk, lba));
}

void startConversionTarget(Engine& e, UCHAR array, const ARY_DEF& target) {
  editTables(e).aryDef[array].flags |= kAryConverting;
  editTables(e).aryDef1[array] = target;
}

void setConversionWatermark(Engine& e, UCHAR array, ULONG watermark) {
  editTables(e).aryDef1[array].watermark = watermark;
}

void takeHeldWindow(Engine& e, UCHAR array) { editTables(e).aryDef1[array].reserved[0] = 0; }

void replaceArrayByTarget(Engine& e, UCHAR array) {
  ARY_DEF& s = editTables(e).aryDef[array];
  ARY_DEF& t = editTables(e).aryDef1[array];
  // Copied before the 0xFF mark below, so the array keeps the target's real clear state. The index
  // is then set to this slot, and kAryGeometry cleared so that the geometry is translated anew.
  s = t;
  s.index = array;
  s.flags &= UCHAR(~kAryGeometry);
  s.flags |= kAryChanged;
  t.clearState = 0xFF;
}

void closeConversion(Engine& e, UCHAR array) {
  ARY_DEF& d = editTables(e).aryDef[array];
  d.flags &= UCHAR(~kAryConverting);
  d.watermark = kNoWatermark;
  editTables(e).aryDef1[array] = ARY_DEF{};
}

void adoptConvertedDefinition(Engine& e, UCHAR array, const ARY_DEF& t) {
  ARY_DEF& d = editTables(e).aryDef[array];
  // Saved before the copy overwrites it; the higher one is kept, so 7 here against 3 in the target
  // gives 7.
  USHORT generation = d.generation;
  d = t;
  d.index = array;
  d.generation = std::max<USHORT>(d.generation, generation);
  d.flags = UCHAR((d.flags & ~(kAryConverting | kAryGeometry)) | kAryChanged);
  d.watermark = kNoWatermark;
  editTables(e).aryDef1[array] = ARY_DEF{};
}

void resumeConversionTarget(Engine& e, UCHAR array, const ARY_DEF& t) {
  ARY_DEF& d = editTables(e).aryDef[array];
  editTables(e).aryDef1[array] = t;
  // With three source members, slots 3 to 7 are blanked; the added disks stay listed in the target
  // just stored.
  for (UCHAR j = d.memberCount; j < 8; ++j) d.members[j] = ARY_MEMBER{};
}

void setDiskOutOfService(Engine& e, UCHAR disk) { editTables(e).blkDisk[disk].state &= UCHAR(~kStateInService); }

void markDiskLost(Engine& e, UCHAR disk) {
  BLK_DISK& b = editTables(e).blkDisk[disk];
  b.state |= kStateLost;
  editTables(e).blDiskFlag[deviceCode(b.channel, b.device)] &= UCHAR(~kDiskPresent);
}

void setClearProgress(Engine& e, UCHAR disk, ULONG position) { editTables(e).blkDisk[disk].clearProgress = position; }

void dropMemberMark(Engine& e, UCHAR disk) { editTables(e).blkDisk[disk].state &= UCHAR(~kStateMember); }

void placeTargetMember(Engine& e, UCHAR disk, UCHAR member, bool good) {
  BLK_DISK& b = editTables(e).blkDisk[disk];
  // Only a disk whose low three state bits are exactly found and in service gets the mark. The
  // next test sees the new mark, so such a disk takes the position at once; one marked before
  // takes it even when good is false.
  if (good && (b.state & 7) == (kStateFound | kStateInService)) b.state |= kStateMember;
  if (b.state & kStateMember) b.position = member;
}

void releaseMemberDisk(Engine& e, UCHAR disk) {
  BLK_DISK& b = editTables(e).blkDisk[disk];
  editTables(e).blDiskFlag[deviceCode(b.channel, b.device)] |= kDiskLeftArray;
  // The assignment drops every other state bit, the member mark included; a disk out of service
  // loses the mark alone.
  if (b.state & kStateInService) b.state = kStateFound | kStateInService;
  else b.state &= UCHAR(~kStateMember);
  b.watermark = kNoWatermark;
}

void clearDiskFlags(Engine& e) { editTables(e).blDiskFlag.fill(0); }

void setDiskPresent(Engine& e, UCHAR code, bool present) {
  UCHAR& flag = editTables(e).blDiskFlag[code];
  flag = UCHAR(present ? flag | kDiskPresent : flag & ~kDiskPresent);
}

void invalidateDiskBlock(Engine& e, UCHAR code) { editTables(e).blDiskFlag[code] |= kDiskBlockInvalid; }

void markSmartLogged(Engine& e, UCHAR code) { editTables(e).blDiskFlag[code] |= kDiskSmartLogged; }

void clearDiskAttached(Engine& e, UCHAR code) { editTables(e).blDiskFlag[code] &= UCHAR(~kDiskAttached); }

void setChannelBusy(Engine& e, UCHAR channel, bool busy) {
  // Device 0's flag byte speaks for the whole channel, so device 1's entry is not touched.
  UCHAR& flag = editTables(e).blDiskFlag[deviceCode(channel, 0)];
  flag = UCHAR(busy ? flag | kChannelBusy : flag & ~kChannelBusy);
}

}  // namespace kalvport
