/*
 * Creates, deletes and renames arrays in the engine's tables, and answers status and progress
 * queries about arrays and disks. A creation checks the whole request, builds the definition in a
 * local copy, enters it in the tables, writes the configuration and logs the event; a deletion
 * gives the disks back before it clears the definition. The queries combine the tables with the
 * array's maintenance event and stop flags, so the same array reads differently with its chore
 * running, stopped or absent. While stopped, the check and conversion percentages come from the
 * last value kept.
 */
#include "raiddriver/engine/management/array_operations.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/byte_routines.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/chores/maintenance.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/chores/chore_control.h"

namespace kalvport {

namespace {

constexpr USHORT kMirroredStripe = 0x101;
constexpr ULONG kDefaultBlock = 128;
constexpr ULONG kSmallestBlock = 4;
constexpr ULONG kLargestBlock = 128;
constexpr unsigned kMaxMembers = 8;
constexpr UCHAR kMemberGoodState = kStateFound | kStateInService | kStateMember;

// Takes the mode as the caller asked for it, since a mirrored stripe is stored as a plain mirror
// and could no longer be told apart by its stored mode.
const char* defaultName(ULONG mode) {
  switch (mode) {
    case kModeStripe: return "Stripe00";
    case kModeMirror: return "Mirror00";
    case kMirroredStripe: return "Stripe/Mirror00";
    case kModeParity: return "Distributed";
    case kModeRotatingParity: return "Parity00";
    case kModeSpan: return "Span00";
    default: return "";
  }
}

bool modeAccepted(ULONG mode) {
  return mode == kModeStripe || mode == kModeMirror || mode == kMirroredStripe || mode == kModeParity ||
         mode == kModeRotatingParity || mode == kModeSpan;
}

// Four channels to a controller: channel 5 gives adapter 1.
UCHAR adapterOfDisk(Engine& e, UCHAR disk) { return UCHAR((e.tables.blkDisk[disk].channel & 7) / 4); }

UCHAR firstFreeSlot(Engine& e, UCHAR adapter) {
  // Each adapter owns four slots in a row, so adapter 1 searches 4 to 7. Slot numbers divided by 4
  // give the adapter back, which the configuration writes and log calls below rely on.
  for (UCHAR i = UCHAR(adapter * 4); i < adapter * 4 + 4; ++i) {
    if (!(e.tables.aryDef[i].flags & kAryDefined)) return i;
  }
  return kNoArray;
}

bool powerOfTwo(ULONG n) { return n && !(n & (n - 1)); }

// The disks leave the definition's members: a member in service becomes a
// free disk, any other loses its member mark.
void releaseMembers(Engine& e, const ARY_DEF& d, UCHAR array) {
  for (UCHAR j = 0; j < 8; ++j) {
    const ARY_MEMBER& m = d.members[j];
    if (!m.state || m.disk >= kNoDisk) continue;
    // The definition may name a disk that is no longer its own. One that records another position,
    // is already free or is found in a different array is left alone.
    const BLK_DISK& b = e.tables.blkDisk[m.disk];
    if (b.position != j || b.state == (kStateFound | kStateInService) || bFindAssociatedArray(e, m.disk) != array)
      continue;
    releaseMemberDisk(e, m.disk);
  }
}

ULONG percentOf(std::uint64_t part, std::uint64_t whole) {
  if (!whole) return 0;
  // Under 100 sectors a hundredth is no whole sector.
  std::uint64_t p = whole >= 100 ? part / (whole / 100) : part * 100 / whole;
  // The divisor was rounded down, so the quotient can pass 100: 199 of 199 gives 199 / 1 = 199,
  // cut to 100 here.
  return ULONG(std::min<std::uint64_t>(p, 100));
}

}  // namespace

BOOLEAN CreateArray(Engine& e, const UCHAR* name, const UCHAR* disks, ULONG mode, ULONG count, ULONG blockSize,
                    UCHAR rounded, UCHAR* index) {
  // The no-clear mark travels as a bit in the mode and has to be taken out before the mode is
  // compared with anything.
  bool noClear = mode & kModeNoInitialClear;
  mode &= ~kModeNoInitialClear;
  if (!disks || count == 0 || count > kMaxMembers || !modeAccepted(mode)) return FALSE;
  // From here `stored` decides layout and capacity, while `mode` keeps the request for the member
  // count rules, the rounding and the default name.
  UCHAR stored = mode == kMirroredStripe ? kModeMirror : UCHAR(mode);
  if (isParityMode(stored) && count < 3) return FALSE;
  if (mode == kMirroredStripe && count != 4 && count != 6 && count != 8) return FALSE;
  if (mode == kModeMirror && count % 2 != 0) return FALSE;
  // The disks: distinct free disks of one controller, each with room for a block.
  std::bitset<kNoDisk> seen;
  std::array<ULONG, kMaxMembers> usable{};
  UCHAR adapter = 0;
  for (ULONG j = 0; j < count; ++j) {
    UCHAR disk = disks[j];
    if (!freeDisk(e, disk) || seen[disk]) return FALSE;
    seen[disk] = true;
    if (j == 0) adapter = adapterOfDisk(e, disk);
    if (adapterOfDisk(e, disk) != adapter) return FALSE;
    const BLK_DISK& b = e.tables.blkDisk[disk];
    usable[j] = wReservedSectorLBA(e, b.channel, b.device);
    if (!usable[j]) return FALSE;
  }
  // The block size: only log2 of it is stored, so anything but a power of
  // two would map differently after a restart.
  ULONG block = blockSize == 0 || stored == kModeSpan ? kDefaultBlock : std::max(blockSize, kSmallestBlock);
  // Zero became 128 and 2 was raised to 4 above, so both pass; 48 and 256 are refused.
  if (!powerOfTwo(block) || block > kLargestBlock) return FALSE;
  UCHAR log2Block = 0;
  for (ULONG b = block; b > 1; b >>= 1) ++log2Block;
  // A mirror's width counts its pairs: 6 disks give width 3, with members 3 to 5 holding the
  // copies of 0 to 2.
  UCHAR width = UCHAR(stored == kModeMirror ? count / 2 : count);
  bool roundedFlag = mode != kModeStripe && rounded;
  std::uint64_t smallest = *std::min_element(usable.begin(), usable.begin() + count);
  std::uint64_t capacity = 0;
  if (stored == kModeSpan) {
    for (ULONG j = 0; j < count; ++j) capacity += usable[j];
  } else {
    if (roundedFlag) smallest = smallest / kRoundingUnit * kRoundingUnit;
    // The smallest disk sets every member's share, cut to whole blocks: a stripe of three with
    // 1001 sectors at the least and 128-sector blocks gives 7 x 128 x 3 = 2688. At width 1 there
    // are no rows to fill, so the odd sectors stay usable.
    capacity = width == 1 ? smallest : smallest / block * block * dataMembersOf(stored, width);
  }
  // The sum is held in 64 bits so that a capacity too large for the 32-bit field is refused here,
  // not cut short when stored.
  if (capacity == 0 || capacity > 0xFFFFFFFFu) return FALSE;
  UCHAR slot = firstFreeSlot(e, adapter);
  if (slot == kNoArray) return FALSE;

  // Accepted: the tables change from here on.
  clearArrayChoreControl(e, slot);
  if (index) *index = slot;
  ARY_DEF d{};
  // A given name is copied at its full fixed length, so the caller's buffer must hold
  // kArrayNameBytes bytes even for a short name.
  if (name && name[0]) std::memcpy(d.name, name, kArrayNameBytes);
  else std::strncpy(d.name, defaultName(mode), sizeof d.name);
  d.flags = UCHAR(kAryDefined | (roundedFlag ? kAryRounded : 0));
  d.mode = stored;
  d.memberCount = UCHAR(count);
  d.log2Block = log2Block;
  d.width = width;
  d.index = slot;
  d.capacity = ULONG(capacity);
  Serialize(d.serial, slot, stored);
  d.watermark = kNoWatermark;
  d.blockSize = USHORT(block);
  // At most 8 x 128 = 1024 sectors, so the product fits the 16-bit field.
  d.stripeSize = USHORT(width * block);
  for (ULONG j = 0; j < count; ++j) {
    UCHAR disk = disks[j];
    const BLK_DISK& b = e.tables.blkDisk[disk];
    d.members[j] = {kMemberGoodState, disk, b.channel, b.device};
  }
  if (stored == kModeMirror) {
    // Needs a loop of its own: member 0's partner sits later in the list, and its disk is known
    // only once all members are filled in.
    for (UCHAR j = 0; j < count; ++j) d.members[j].partner = p_smMirrorStream(&d, j)->disk;
  }
  defineNewArray(e, d, usable.data());
  writeConfigurationNow(e, adapter);
  // The clear is given nothing but the slot, so the definition must be in the tables before it
  // starts.
  if (isParityMode(stored) && count > 4 && !noClear) InitRAID5Disk(e, slot);
  logEvent(e, UCHAR(slot / 4), kEvArrayCreated, {slot});
  return TRUE;
}

BOOLEAN DeleteArray(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return FALSE;
  const ARY_DEF& d = e.tables.aryDef[array];
  for (const ARY_MEMBER& m : d.members) {
    if (m.disk < kNoDisk) clearRebuildPause(e, m.disk);
  }
  // Any event in the slot refuses the delete, the maintenance marker included, so no chore is left
  // working on a definition that has gone.
  if (e.chores.p_evMaintenanceEvent[array] || !(d.flags & kAryDefined)) return FALSE;
  bool converting = (d.flags & kAryConverting) && (e.tables.aryDef1[array].flags & kAryDefined);
  // `d` refers to the table entry itself, so the members have to be released while it still lists
  // them. A conversion's target has its own member list and is released too.
  releaseMembers(e, d, array);
  if (converting) releaseMembers(e, e.tables.aryDef1[array], array);
  // A target left behind would still be found as the disks' array.
  clearArrayDefinition(e, array, converting);
  writeConfigurationNow(e, UCHAR(array / 4));
  logEvent(e, UCHAR(array / 4), kEvArrayDeleted, {array});
  return TRUE;
}

BOOLEAN blRenameArray(Engine& e, UCHAR array, const UCHAR* name) {
  // An empty name is refused here, where a creation would fall back to a default one.
  if (array >= e.tables.aryDef.size() || !name || !name[0]) return FALSE;
  const ARY_DEF& d = e.tables.aryDef[array];
  if (!(d.flags & kAryDefined)) return FALSE;
  askConfigurationWrite(e, UCHAR(array / 4));
  renameArray(e, array, name);
  return TRUE;
}

ULONG GetArrayStatus(Engine& e, UCHAR array) { return e.routines().GetArrayStatus(e, array); }

ULONG EngineRoutines::GetArrayStatus(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size() || !(e.tables.aryDef[array].flags & kAryDefined)) return kNoSuchArray;
  UCHAR flags = e.tables.aryDef[array].flags;
  ULONG base = (flags & kAryRounded) ? kArrayRoundedCapacity : 0;
  // Every bit of the kAryFunctional mask must be set; this test comes before any chore is looked
  // at, so a broken array never reports as busy.
  if ((flags & kAryFunctional) != kAryFunctional) return base | kArrayNotFunctional;
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[array];
  if (!ev) {
    // With neither a chore nor a stop, a degraded or converting array still counts as busy, though
    // nothing is working on it.
    if (!e.chores.g_Is_Stop[array])
      return (flags & (kAryDegraded | kAryConverting)) ? base | kArrayBusy : base | kArrayIdle;
    // Paused or stopped by the console: busy until the next chore starts.
    if ((flags & kAryDegraded) && !e.chores.g_Is_RebuildStopArray[array]) return base | kArrayBusy | kArrayRebuildPaused;
    // The order ranks the pauses: a paused rebuild of a degraded array is reported first, then a
    // check, then a conversion.
    if (!e.chores.g_SyncFromBegin[array]) return base | kArrayBusy | kArrayCheckPaused;
    if (flags & kAryConverting) return base | kArrayBusy | kArrayConversionPaused;
    return base | kArrayBusy;
  }
  // The marker is recognised by its address before the flags are read; it holds the slot without
  // saying which chore is meant, so only busy is reported.
  if (ev == Engine::maintenanceMarker() || (ev->flags & kEventStop)) return base | kArrayBusy;
  if (flags & kAryDegraded) return base | kArrayBusy | kArrayRebuilding;
  // The initial clear is reported as a check, as its start event (0x220) is.
  if (ev->type == kEventCheck || ev->type == kEventClear) return base | kArrayBusy | kArrayChecking;
  if (flags & kAryConverting) return base | kArrayBusy | kArrayConverting;
  return base | kArrayBusy;
}

ULONG GetDiskStatus(Engine& e, UCHAR disk, UCHAR* channel, UCHAR* device) {
  if (disk >= kNoDisk) return kDiskNotInUse;
  const BLK_DISK& b = e.tables.blkDisk[disk];
  if (channel) *channel = b.channel;
  if (device) *device = b.device;
  ULONG status = 0;
  // All slots are searched, and the event's own array and member numbers lead to the disk it
  // rebuilds.
  for (UCHAR a = 0; a < e.chores.p_evMaintenanceEvent.size(); ++a) {
    const ENGINE_EVENT* ev = liveMaintenanceEvent(e, a);
    if (!ev || ev->type != kEventRebuild || (ev->flags & kEventStop)) continue;
    if (ev->array < e.tables.aryDef.size() && ev->member < 8 && e.tables.aryDef[ev->array].members[ev->member].disk == disk)
      status |= kDiskRebuildTarget;
  }
  if (!(b.state & kStateFound)) return kDiskNotInUse;
  bool inArray = bFindAssociatedArray(e, disk) != kNoArray;
  switch (b.state & 7) {
    case kStateFound | kStateInService | kStateMember:
      if (inArray) {
        status += kDiskArrayMember | kDiskInArray;
      } else {
        // This query can write to the disk table: a disk marked as a member that no array claims
        // loses the mark here.
        dropMemberMark(e, disk);
        status += kDiskNotInArray | kDiskNotInUse | kDiskInArray;
      }
      break;
    case kStateFound | kStateInService:
      status += kDiskFree | kDiskNotInArray;
      break;
    default:
      status += kDiskNotInUse;
      break;
  }
  // Inside an array this pair of states marks the member under rebuild, the bit setArrayLed picks
  // colour 4 by.
  if ((b.state & (kStateInvalid | kStateInService)) == (kStateInvalid | kStateInService))
    status += inArray ? kDiskBeingRebuilt : kDiskNotInUse;
  return status;
}

ULONG RebuildPercentStatus(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return 0;
  const ARY_DEF& d = e.tables.aryDef[array];
  return percentOf(d.watermark, d.capacity);
}

ULONG GetPercentageForSync(Engine& e, UCHAR array) { return e.routines().GetPercentageForSync(e, array); }

ULONG EngineRoutines::GetPercentageForSync(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return 0;
  // A stopped check may have no event left to take a position from, so the last percentage kept
  // stands in.
  if (e.chores.g_Is_Stop_Sync[array]) return e.chores.lastSyncPercent[array];
  const ARY_DEF& d = e.tables.aryDef[array];
  const ENGINE_EVENT* ev = liveMaintenanceEvent(e, array);
  if (!ev || (ev->type != kEventCheck && ev->type != kEventClear)) return 100;
  if (isParityMode(d.mode) || isMirrorMode(d.mode))
    return keepSyncPercent(e, array, checkPercentAt(d, ev->position, ev->limit));
  return 100;
}

ULONG checkPercentAt(const ARY_DEF& d, ULONG position, ULONG limit) {
  ULONG data = dataMembersOf(d.mode, d.width);
  if (isParityMode(d.mode) && limit != 0xFFFFFFFF) return percentOf(position, limit);
  // A parity check moves in member sectors, so the capacity is divided among the data members:
  // 3000000 sectors over 3 make 1000000, and position 250000 is 25 percent. A limit other than
  // 0xFFFFFFFF was already used as the whole above.
  if (isParityMode(d.mode) && data) return percentOf(position, d.capacity / data);
  if (isMirrorMode(d.mode)) return percentOf(position, d.capacity);
  return 100;
}

ULONG GetPecentageForConversion_Expansion(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return 0;
  if (e.chores.g_Is_Stop[array]) return e.chores.lastConversionPercent[array];
  // Counted in units of 256 sectors; an array of less than one unit in sectors.
  std::uint64_t done = e.tables.aryDef1[array].watermark, whole = e.tables.aryDef[array].capacity;
  ULONG percent;
  // The target definition's watermark is set against the current array's capacity: 128000 of
  // 512000 sectors is 500 x 100 / 2000 = 25. The test also keeps a capacity under 256 sectors from
  // dividing by zero.
  if (whole >> 8) percent = ULONG(std::min<std::uint64_t>(100, (done >> 8) * 100 / (whole >> 8)));
  else percent = percentOf(done, whole);
  return keepConversionPercent(e, array, percent);
}

}  // namespace kalvport
