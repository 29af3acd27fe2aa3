/*
 * Keeps the record of which disk belongs to which array, and builds the working array table from
 * the stored definitions at start. InitConfigStruct must run first: it empties one adapter's share
 * of the shared tables and points p_lunDef into the start request's buffer. blInitLUN_Data then
 * judges the definitions collected there by their members' states, moves them into array slots and
 * lets an interrupted conversion resume. Adapter a owns channels and array slots 4a to 4a+3, so
 * one adapter's start read must leave the other's entries alone. The lookups and survival checks
 * work on the same tables.
 */
#include "raiddriver/engine/configuration/arrays.h"

#include "raiddriver/engine/chores/conversion.h"

#include <cstring>

#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"
#include "raiddriver/engine/chores/chore_control.h"

namespace kalvport {

namespace {

// The lowest matching slot wins. Without definedOnly, a member record still marked found counts
// even in a slot whose array is not defined.
UCHAR findIn(const std::array<ARY_DEF, 8>& table, UCHAR disk, bool definedOnly) {
  for (UCHAR i = 0; i < table.size(); ++i) {
    if (definedOnly && !(table[i].flags & kAryDefined)) continue;
    for (const ARY_MEMBER& m : table[i].members) {
      if ((m.state & kStateFound) && m.disk == disk) return i;
    }
  }
  return kNoArray;
}

// A span's definition, whose members each hold their part whatever the
// capacity, against the members' usable sectors together; true while a
// member is missing (the definition is not usable then anyway).
bool spanHoldsItsCapacity(Engine& e, const UCHAR* lun) {
  // 64 bits wide, since the sum of several members' 32-bit sector counts could wrap and make a
  // sound span look too small.
  std::uint64_t held = 0;
  for (unsigned m = 0; m < lun[kLunMemberCount] && m < 8; ++m) {
    const UCHAR* member = lun + kLunMembers + m * kLunMemberBytes;
    if (!(member[0] & kStateFound) || member[1] >= kNoDisk) return true;
    held += e.tables.blkDisk[member[1]].usable;
  }
  return readLe32(lun + kLunCapacity) <= held;
}

// A definition the members cannot hold makes no array: its disks are free.
void dropDefinition(Engine& e, PUCHAR lun) {
  // With the member bit gone, freeDisk can accept these disks again, provided nothing else rules
  // them out.
  for (unsigned m = 0; m < lun[kLunMemberCount] && m < 8; ++m) {
    const UCHAR* member = lun + kLunMembers + m * kLunMemberBytes;
    if ((member[0] & kStateFound) && member[1] < kNoDisk) editTables(e).blkDisk[member[1]].state &= UCHAR(~kStateMember);
  }
  // Both placement passes of blInitLUN_Data ask for the registered flag, so clearing it keeps the
  // definition out of the array table.
  lun[kLunFlags] &= UCHAR(~(kLunRegistered | kLunUsable));
}

bool someArrayConverts(Engine& e) {
  for (const ARY_DEF& d : e.tables.aryDef) {
    if ((d.flags & kAryDefined) && (d.flags & kAryConverting)) return true;
  }
  return false;
}

bool inService(UCHAR state) { return state & kStateInService; }
bool valid(UCHAR state) { return !(state & kStateInvalid); }

// The survival of mirror pairs over member states.
template <typename State>
BOOLEAN pairsHold(UCHAR width, State state) {
  // Member j pairs with member j + width; the second bound keeps a large width from reaching past
  // the eight member records.
  for (UCHAR j = 0; j < width && j + width < 8; ++j) {
    UCHAR a = state(j), b = state(UCHAR(j + width));
    // Two disks in service hold the pair whatever their invalid bits say; a lone survivor must
    // also be valid, being the only copy left. With width 2 the pairs are 0/2 and 1/3: losing
    // members 0 and 1 is survived if 2 and 3 are valid, losing 0 and 2 is not.
    bool holds = (inService(a) && inService(b)) || (inService(a) != inService(b) && valid(inService(a) ? a : b));
    if (!holds) return FALSE;
  }
  return TRUE;
}

}  // namespace

// The current layout is asked first. A disk that belongs only to the layout being converted to is
// found in aryDef1, which is consulted only while some array converts.
UCHAR bFindAssociatedArray(Engine& e, UCHAR disk) {
  UCHAR found = findIn(e.tables.aryDef, disk, false);
  if (found != kNoArray || !someArrayConverts(e)) return found;
  return findIn(e.tables.aryDef1, disk, true);
}

// Searches from `first` upwards, so a caller can pass the last hit plus one to go on; kNoDisk
// means no further entry.
UCHAR bFindAssociatedBlock(Engine& e, UCHAR first, UCHAR channel, UCHAR device) {
  for (UCHAR i = first; i < kNoDisk; ++i) {
    const BLK_DISK& b = e.tables.blkDisk[i];
    if ((b.state & kStateFound) && b.channel == channel && b.device == device) return i;
  }
  return kNoDisk;
}

// Needs both the device's present flag and the table entry's found and in-service bits, as the
// entry alone may describe a disk that no longer answers.
bool diskInService(Engine& e, UCHAR disk) {
  if (disk >= kNoDisk) return false;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  bool here = e.tables.blDiskFlag[deviceCode(b.channel, b.device)] & kDiskPresent;
  return here && (b.state & (kStateFound | kStateInService)) == (kStateFound | kStateInService);
}

bool freeDisk(Engine& e, UCHAR disk) {
  return diskInService(e, disk) &&
         !(e.tables.blkDisk[disk].state & (kStateMember | kStateInvalid | kStateLost | kStateReturned));
}

BOOLEAN NoArray(Engine& e) {
  for (const ARY_DEF& d : e.tables.aryDef) {
    if (d.flags & kAryDefined) return FALSE;
  }
  return TRUE;
}

// An array counts as invalid here when it is defined but neither accessible nor ready; having just
// one of the two flags is enough to pass.
BOOLEAN blInvalidArray(Engine& e, UCHAR disk) {
  if (disk >= kNoDisk || !(e.tables.blkDisk[disk].state & kStateFound)) return FALSE;
  for (const ARY_DEF& d : e.tables.aryDef) {
    if (!(d.flags & kAryDefined) || (d.flags & (kAryAccessible | kAryReady))) continue;
    for (const ARY_MEMBER& m : d.members) {
      if ((m.state & kStateFound) && m.disk == disk) return TRUE;
    }
  }
  return FALSE;
}

// A chore on any array of either adapter is enough; it need not be the chore of the array this
// disk belongs to.
BOOLEAN blRebuild_SourceError(Engine& e, UCHAR disk) {
  bool chore = false;
  for (ENGINE_EVENT* ev : e.chores.p_evMaintenanceEvent) chore = chore || ev;
  return chore && blInvalidArray(e, disk) ? TRUE : FALSE;
}

// Sectors of data in one full stripe of the conversion's target layout. Parity takes one member's
// block out of each row: 4 members with 128-sector blocks give 3 * 128 = 384. A member count of 0
// gives 0 instead of wrapping below zero.
ULONG getTargetStripeSize(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef1.size()) return 0;
  const ARY_DEF& t = e.tables.aryDef1[array];
  ULONG members = isParityMode(t.mode) ? (t.memberCount ? t.memberCount - 1u : 0u) : t.width;
  return members * t.blockSize;
}

// The partner lies one width away, in either direction: with width 2, member 0 gives 2 and member
// 3 gives 1. Callers must expect null when the partner would fall outside the eight records.
const ARY_MEMBER* p_smMirrorStream(const ARY_DEF* d, UCHAR j) {
  UCHAR w = d->width;
  UCHAR partner = j < w ? UCHAR(j + w) : UCHAR(j - w);
  return partner < 8 ? &d->members[partner] : nullptr;
}

ARY_MEMBER* p_smMirrorStream(ARY_DEF* d, UCHAR j) {
  return const_cast<ARY_MEMBER*>(p_smMirrorStream(static_cast<const ARY_DEF*>(d), j));
}

BOOLEAN blNonOverlappedARY_Failure(const ARY_DEF* d) {
  return pairsHold(d->width, [d](UCHAR j) { return d->members[j].state; });
}

// The same test on a stored definition, before it becomes an ARY_DEF; the first byte of each
// member record is its state.
BOOLEAN blNonOverlappedFailure(const UCHAR* lun) {
  return pairsHold(lun[kLunWidth], [lun](UCHAR j) { return lun[kLunMembers + j * kLunMemberBytes]; });
}

void SetMappingMode(Engine& e) {
  for (ARY_DEF& d : editTables(e).aryDef) {
    // Geometry is worked out once per array and then kept, because a host that has addressed the
    // array by cylinder, head and sector would find its data elsewhere if it changed.
    if (!(d.flags & kAryDefined) || (d.flags & kAryGeometry)) continue;
    d.flags |= kAryGeometry;
    ULONG n = d.capacity, heads = 0, sectors = 0;
    // 0xFC000 is 1024 * 16 * 63, the most that 16 heads reach within 1024 cylinders. The limits
    // below double with the heads: 2,000,000 sectors get 32 heads, 2016 sectors a cylinder and 992
    // cylinders.
    if (d.width == 1 && n > 0xFC000) {
      sectors = 63;
      heads = n <= 0x1F8000 ? 32 : n <= 0x3F0000 ? 64 : n <= 0x7E0000 ? 128 : 255;
    } else if (d.width == 1) {
      // The first member disk's own geometry; a disk that reports none counts
      // as 16 heads of 63 sectors.
      UCHAR disk = d.members[0].disk;
      if (disk < kNoDisk) {
        const BLK_DISK& b = e.tables.blkDisk[disk];
        const DEV_INFO& info = e.adapterLayer.DeviceInfo[deviceCode(b.channel, b.device)];
        heads = info.Heads;
        sectors = info.SectorsPerTrack;
      }
      if (!heads) heads = 16;
      if (!sectors) sectors = 63;
      while (n / (heads * sectors) > 1024 && heads < 128) heads *= 2;
    } else {
      // Each limit is again 1024 cylinders of the geometry chosen, for instance 1024 * 64 * 32 =
      // 0x200000.
      if (n <= 0x200000) heads = 64, sectors = 32;
      else if (n <= 0x400000) heads = 128, sectors = 32;
      else if (n <= 0x900000) heads = 192, sectors = 48;
      else heads = 255, sectors = 63;
    }
    USHORT hs = USHORT(heads * sectors);
    ULONG cylinders = hs ? n / hs : 0;
    if (cylinders == 0) cylinders = 1;  // an array smaller than one cylinder still has one
    d.sectorsPerTrack = UCHAR(sectors);
    // Heads and cylinders are stored as the highest number, not the count, so 255 heads become
    // 254. The minimum of one cylinder above keeps the next subtraction from wrapping to 65535.
    d.lastHead = UCHAR(heads - 1);
    d.lastCylinder = USHORT(cylinders - 1);
  }
}

void InitRAID_EngineData(Engine& e, ULONG, ULONG, UCHAR a) {
  // Adapters that are not there count as configured from the outset, since no start read will ever
  // finish for them.
  for (UCHAR missing = e.entry.g_TotalAdapterNum; missing < kAdapters; ++missing) editConfiguration(e, missing).blConfigDoneFlag = 1;
  // Chore control is not divided by adapter, so it is cleared with adapter 0 only; clearing it for
  // the other as well would wipe chores already known.
  if (a == 0) {
    clearChoreControl(e);
  }
  CreateEnginePools(e, a);  // the lists, the range locks and the task pool pointer
  ClearErrorLog(e, a);
}

void InitConfigStruct(Engine& e, REQ* r, UCHAR a) {
  POOL_HDR* buffer = r ? r->resources[kQueueData] : nullptr;
  if (!buffer) driverFault("a start read without its data buffer");
  // The definition table lies inside the request's data buffer, so the pointer is good only as
  // long as the request keeps that buffer.
  editConfiguration(e, a).p_lunDef = payload(buffer);
  std::memset(editConfiguration(e, a).p_lunDef, 0, kLunTableBytes);
  UCHAR first = 0;
  // Disk entries are grouped by adapter. The adapter's run begins at the first entry that is
  // unused or already its own: with five disks of adapter 0 in entries 0 to 4, adapter 1 begins at
  // 5.
  for (UCHAR i = 0; i < kNoDisk; ++i) {
    const BLK_DISK& b = e.tables.blkDisk[i];
    if (!(b.state & kStateFound) || b.channel / 4 == a) {
      first = i;
      break;
    }
  }
  editTables(e).bBlk = first;
  for (UCHAR i = first; i < kNoDisk; ++i) {
    BLK_DISK& b = editTables(e).blkDisk[i];
    // The other adapter's disks may follow this run, and their registrations must survive.
    if ((b.state & kStateFound) && b.channel / 4 != a) break;
    b.state = 0;
  }
  editConfiguration(e, a).bLUN = UCHAR(a * 4);
  for (unsigned i = a * 4u; i < a * 4u + 4; ++i) {
    editTables(e).aryDef[i] = ARY_DEF{};
    editTables(e).aryDef1[i] = ARY_DEF{};
  }
}

BOOLEAN blInitLUN_Data(Engine& e, SEQ_STEP* step) {
  // Definitions go only into their own adapter's four slots: one in another
  // adapter's slot would be addressed through that adapter.
  UCHAR a = step ? requestAdapter(requestOf(step)) : e.admission.g_AdapterId;
  const unsigned first = a * 4u, last = first + 4;
  for (unsigned k = 0; k < kLunTableEntries; ++k) {
    PUCHAR lun = lunEntry(e, a, k);
    UCHAR& flags = lun[kLunFlags];
    if (!(flags & kLunRegistered)) {
      flags &= UCHAR(~kLunUsable);
      continue;
    }
    // Checked before the member count, because a span can have every member good and still claim
    // more sectors than they hold.
    if (lun[kLunMode] == kModeSpan && !spanHoldsItsCapacity(e, lun)) {
      dropDefinition(e, lun);
      continue;
    }
    flags &= UCHAR(~(kLunUsable | kAryReady));
    unsigned notGood = 0;
    // Only a state byte of exactly 7 counts as good; an additional bit makes the member count
    // against the array just as a missing one does.
    for (unsigned m = 0; m < lun[kLunMemberCount] && m < 8; ++m) notGood += lun[kLunMembers + m * kLunMemberBytes] != 7;
    UCHAR mode = lun[kLunMode];
    // One bad member is tolerated in modes with bit 0 or 1 set; several only with bit 0 set and
    // every mirror pair still holding. Otherwise the definition stays registered but not usable,
    // and is placed last.
    if (notGood == 0) flags |= kLunUsable;
    else if (notGood == 1 && (mode & 0x03)) flags |= kLunUsable | kLunDegraded;
    else if (notGood >= 2 && (mode & 0x01) && blNonOverlappedFailure(lun)) flags |= kLunUsable | kLunDegraded;
  }
  auto registered = [](const UCHAR* lun) { return (lun[kLunFlags] & kLunRegistered) != 0; };
  auto usable = [](const UCHAR* lun) { return (lun[kLunFlags] & kLunUsable) != 0; };
  auto firstFree = [&]() -> unsigned {
    for (unsigned i = first; i < last; ++i) {
      if (!(e.tables.aryDef[i].flags & kAryDefined)) return i;
    }
    return kNoArray;
  };
  // Each definition into the slot of its own index, while that is free.
  for (unsigned i = first; i < last; ++i) {
    if (e.tables.aryDef[i].flags & kAryDefined) continue;
    for (unsigned k = 0; k < kLunTableEntries; ++k) {
      PUCHAR lun = lunEntry(e, a, k);
      // If two usable definitions claim the same index, the one earlier in the table gets the slot
      // and the other is left to the next pass.
      if (registered(lun) && usable(lun) && lun[kLunArrayIndex] == i) {
        TranslateLUN_ToArray(lun, editTables(e).aryDef[i]);
        break;
      }
    }
  }
  // Those displaced, then those that are not usable.
  for (bool wantUsable : {true, false}) {
    // Usable definitions choose first, so a broken array cannot take the last slot from a working
    // one. No list is kept of what was placed above; the flags alone decide what is still to go.
    for (unsigned k = 0; k < kLunTableEntries; ++k) {
      PUCHAR lun = lunEntry(e, a, k);
      if (!registered(lun) || usable(lun) != wantUsable) continue;
      unsigned own = lun[kLunArrayIndex];
      // An unusable array keeps its own number if that slot is free. An index outside the
      // adapter's range, such as 1 on adapter 1 with slots 4 to 7, goes to the lowest free slot.
      unsigned slot = (!wantUsable && own >= first && own < last && !(e.tables.aryDef[own].flags & kAryDefined))
                          ? own
                          : firstFree();
      if (slot == kNoArray) continue;  // no free slot: dropped
      TranslateLUN_ToArray(lun, editTables(e).aryDef[slot]);
      // The definition still carries its old index, while code such as readFromFirstCopy uses
      // `index` to find the array's slot.
      editTables(e).aryDef[slot].index = UCHAR(slot);
    }
  }
  // Conversions are looked at only once all slots are settled, as they are tracked by slot number.
  CheckIfNeedConversion(e);
  if (e.writeBack.BUF_CACHE) PbmHandDevices(e);
  return TRUE;
}

void CheckIfNeedConversion(Engine& e) {
  const UCHAR needed = kAryDefined | kAryAccessible | kAryGeometry;
  std::array<bool, kAdapters> resumed{};
  for (unsigned i = 0; i < e.tables.aryDef.size(); ++i) {
    ARY_DEF& d = editTables(e).aryDef[i];
    // An array whose chore is known already was decided at its own start read.
    if ((d.flags & needed) != needed || !(d.flags & kAryConverting) || e.chores.p_evMaintenanceEvent[i]) continue;
    // One conversion of a controller resumes; another one found converting
    // has no target to resume to and stays offline.
    if (resumed[i / 4]) {
      // Without these two flags blInvalidArray reports the array's disks.
      d.flags &= UCHAR(~(kAryAccessible | kAryReady));
      continue;
    }
    // Only a resume that succeeds uses up the adapter's turn. If arrays 4 and 6 both convert and 4
    // resumes, 6 goes offline; if 4 fails to resume, 6 gets its try.
    resumed[i / 4] = resumeConversion(e, UCHAR(i));
  }
}

}  // namespace kalvport
