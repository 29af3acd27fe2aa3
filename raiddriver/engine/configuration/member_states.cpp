/*
 * A disk's loss, return or rebuild is turned into the states of its member and array.
 * InsertSegment enters one event into the disk entry and the member, and loseMember decides
 * whether redundancy can still restore a loss. evaluateArrays then derives the array flags afresh
 * from the members, and passes missing members back to InsertSegment without a disk. Blocks are
 * not written here: changed arrays are marked with kAryChanged, and writes and rebuild searches
 * are only asked for.
 */
#include "raiddriver/engine/configuration/member_states.h"

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/configuration/table_changes.h"

namespace kalvport {

namespace {

bool inServiceAndValid(UCHAR state) { return (state & (kStateInService | kStateInvalid)) == kStateInService; }

UCHAR adapterOfDisk(Engine& e, UCHAR disk) { return UCHAR((e.tables.blkDisk[disk].channel & 7) / 4); }
UCHAR adapterOfArray(UCHAR array) { return UCHAR(array / 4); }

// A lost member: recoverable from redundancy, or missing. A member that was
// recoverable only through the one now lost is missing too, so that no
// rebuild can start on an array that has lost its redundancy.
void loseMember(Engine& e, ARY_DEF& d, UCHAR array, UCHAR j, bool target) {
  ARY_MEMBER& m = d.members[j];
  // evaluateArrays reports a missing member again on every pass. Only a member still in service
  // marks the array changed, so repeated reports do not ask for another write each time.
  if (m.state & kStateInService) {
    d.flags |= kAryChanged;
    askConfigurationWrite(e, adapterOfArray(array));
  }
  m.state = kMemberMissing;
  bool recoverable = false;
  // A mirror member of a conversion target is never made recoverable here; a parity member of one
  // can be.
  if (isMirrorMode(d.mode) && !target) {
    ARY_MEMBER* partner = p_smMirrorStream(&d, j);
    recoverable = partner && inServiceAndValid(partner->state);
    if (!recoverable && partner && partner->state == kMemberRecoverable) partner->state = kMemberMissing;
  } else if (isParityMode(d.mode)) {
    recoverable = true;
    for (UCHAR i = 0; i < d.width && i < 8; ++i) {
      // Member j itself is left out, so a repeated report keeps a single lost member recoverable.
      // With width 3 and member 0 already recoverable, losing member 1 fails this test at member
      // 0, and both end as missing.
      if (i != j && !inServiceAndValid(d.members[i].state)) recoverable = false;
    }
    if (!recoverable) {
      for (UCHAR i = 0; i < d.width && i < 8; ++i) {
        if (d.members[i].state == kMemberRecoverable) d.members[i].state = kMemberMissing;
      }
    }
  }
  if (recoverable) {
    m.state = kMemberRecoverable;
    askRebuildSearch(e, adapterOfArray(array));
  }
}

bool converting(Engine& e, UCHAR array) {
  return array < e.tables.aryDef.size() && (e.tables.aryDef[array].flags & kAryConverting) &&
         (e.tables.aryDef1[array].flags & kAryDefined);
}

void closingSteps(Engine& e, UCHAR array) {
  SetARY_Status(e, 0);
  if (converting(e, array)) SetARY_Status(e, 1);
}

constexpr UCHAR kLowFlags = kAryAccessible | kAryReady | kAryDegraded;  // 0x1A
constexpr UCHAR kHealthy = kAryAccessible | kAryReady;                  // 0x0A

}  // namespace

void evaluateArrays(Engine& e, UCHAR selector) {
  std::array<ARY_DEF, 8>& table = selector == 0 ? editTables(e).aryDef : editTables(e).aryDef1;
  for (UCHAR i = 0; i < table.size(); ++i) {
    ARY_DEF& d = table[i];
    if (!(d.flags & kAryDefined)) {
      d.flags &= UCHAR(~kAryAccessible);
      continue;
    }
    // The old flags are kept because they are rebuilt from nothing below, and comparing old with
    // new is what limits the log to changes of state.
    UCHAR old = d.flags & kLowFlags;
    d.flags &= UCHAR(~kLowFlags);
    // A converting array whose target is not known (no record of it was
    // found at start) holds sectors of two layouts: it stays offline.
    if (selector == 0 && (d.flags & kAryConverting) && !(e.tables.aryDef1[i].flags & kAryDefined)) {
      d.flags |= UCHAR(old & kAryGeometry);
      continue;
    }
    unsigned bad = 0;
    for (UCHAR j = 0; j < d.memberCount && j < 8; ++j) {
      ARY_MEMBER& m = d.members[j];
      if (isMirrorMode(d.mode)) {
        ARY_MEMBER* partner = p_smMirrorStream(&d, j);
        if (partner) m.partner = partner->disk;
      }
      if ((m.state & 3) != 3) {
        ++bad;
        // Disk 16 names no disk: the loss changes the member only.
        InsertSegment(e, i, j, kNoDisk, kSegmentLost);
      } else if (m.state & kStateInvalid) {
        ++bad;
      }
    }
    UCHAR controller = UCHAR(i / 4);
    if (bad == 0) {
      if (selector == 0) d.watermark = kNoWatermark;
      d.flags |= kHealthy;
      continue;
    }
    // One bad member is tolerated in a mode with any of its low three bits set; two or more need a
    // mirror whose failures do not overlap. A healthy parity array (0x0A) losing one member
    // becomes 0x1A and is logged as degraded; the next pass sees 0x1A and logs nothing. A second
    // loss clears all three bits and logs offline once, since the following pass no longer finds
    // it accessible.
    bool tolerated = (bad == 1 && (d.mode & 7)) || (bad >= 2 && (d.mode & kModeMirror) && blNonOverlappedARY_Failure(&d));
    if (tolerated) {
      if (old == kHealthy) logEvent(e, controller, kEvArrayDegraded, {i});
      d.flags |= kLowFlags;
      askRebuildSearch(e, controller);
    } else if ((bad == 1 && old == kHealthy) || (bad >= 2 && (old & kAryAccessible))) {
      logEvent(e, controller, kEvArrayOffline, {i});
    }
  }
}

void raiseConfigurationWrite(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  if (e.adapters[a].chores.blChoresToDo & kChoreWriting)
    askConfigurationWriteAgain(e, a);
  else
    askConfigurationWrite(e, a);
}

void InsertSegment(Engine& e, UCHAR array, UCHAR member, UCHAR disk, UCHAR event) {
  bool haveDisk = disk < kNoDisk;
  BLK_DISK* b = haveDisk ? &editTables(e).blkDisk[disk] : nullptr;
  switch (event) {
    case kSegmentLost: {
      if (haveDisk) {
        setChannelBusy(e, b->channel, false);
        if (b->state & kStateInService) {
          if (b->state & kStateMember) {
            // For a disk in service the caller's array and member are replaced by the disk's own,
            // looked up while its entry still says it is a member. A free disk gets no array, so
            // the arguments passed in cannot mark a member lost.
            array = bFindAssociatedArray(e, disk);
            member = b->position;
            b->watermark = 0;
          } else {
            array = kNoArray;
          }
          b->usable = 0;
          // The entry stays found but out of service, which lets bFindSpareBlock give it back to a
          // disk attached at the same position.
          b->state = kStateFound;
          raiseConfigurationWrite(e, adapterOfDisk(e, disk));
        }
      }
      if (array < e.tables.aryDef.size() && member < e.tables.aryDef[array].memberCount && member < 8) {
        loseMember(e, editTables(e).aryDef[array], array, member, false);
        if (converting(e, array) && member < e.tables.aryDef1[array].memberCount)
          loseMember(e, editTables(e).aryDef1[array], array, member, true);
      }
      // Losses entered by evaluateArrays carry no disk, so they start no new status pass from
      // inside the running one.
      if (haveDisk) closingSteps(e, array);
      return;
    }
    case kSegmentInService:
      if (haveDisk) {
        if (b->state & kStateMember) {
          b->watermark = kNoWatermark;
          array = bFindAssociatedArray(e, disk);
          member = b->position;
        }
        b->state = UCHAR((b->state & ~kStateInvalid) | kStateFound | kStateInService);
        askConfigurationWrite(e, adapterOfDisk(e, disk));
      }
      if (array < e.tables.aryDef.size() && member < 8) {
        ARY_MEMBER& m = editTables(e).aryDef[array].members[member];
        m.state = UCHAR((m.state & ~kStateInvalid) | kStateFound | kStateInService);
        editTables(e).aryDef[array].flags |= kAryChanged;
      }
      if (haveDisk) closingSteps(e, array);
      return;
    case kSegmentRebuildStart:
      if (!haveDisk || array >= e.tables.aryDef.size() || member >= 8) return;
      // A repeated start on a disk already rebuilding asks for no write and leaves the member
      // alone, but still puts the watermark back to 0.
      if (b->state != kMemberRebuilding) {
        b->state = kMemberRebuilding;
        b->position = member;
        editTables(e).aryDef[array].members[member].disk = disk;
        editTables(e).aryDef[array].members[member].state = kMemberRebuilding;
        editTables(e).aryDef[array].flags |= kAryChanged;
        askConfigurationWrite(e, adapterOfDisk(e, disk));
      }
      b->watermark = 0;
      closingSteps(e, array);
      return;
    case kSegmentAdded:
      // Adding a member neither marks the array changed nor asks for a write or a status pass; a
      // caller that needs them has to see to them. A disk that is already a member keeps its
      // position and watermark.
      if (haveDisk && !(b->state & kStateMember)) {
        b->state |= kStateMember;
        b->watermark = kNoWatermark;
        b->position = member;
      }
      if (array < e.tables.aryDef.size() && member < 8) {
        editTables(e).aryDef[array].members[member].state = kMemberGood;
        editTables(e).aryDef[array].members[member].disk = disk;
      }
      return;
    default:
      return;
  }
}

}  // namespace kalvport
