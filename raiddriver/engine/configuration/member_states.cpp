#include "raiddriver/engine/configuration/member_states.h"

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/requests/task_completion.h"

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
  if (m.state & kStateInService) {
    d.flags |= kAryChanged;
    askConfigurationWrite(e, adapterOfArray(array));
  }
  m.state = kMemberMissing;
  bool recoverable = false;
  if (isMirrorMode(d.mode) && !target) {
    ARY_MEMBER* partner = p_smMirrorStream(&d, j);
    recoverable = partner && inServiceAndValid(partner->state);
    if (!recoverable && partner && partner->state == kMemberRecoverable) partner->state = kMemberMissing;
  } else if (isParityMode(d.mode)) {
    recoverable = true;
    for (UCHAR i = 0; i < d.width && i < 8; ++i) {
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

}  // namespace

void raiseConfigurationWrite(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  if (e.adapters[a].chores.blChoresToDo & kChoreWriting)
    askConfigurationWriteAgain(e, a);
  else
    askConfigurationWrite(e, a);
}

void InsertSegment(Engine& e, UCHAR array, UCHAR member, UCHAR disk, UCHAR event) {
  bool haveDisk = disk < kNoDisk;
  BLK_DISK* b = haveDisk ? &e.tables.blkDisk[disk] : nullptr;
  switch (event) {
    case kSegmentLost: {
      if (haveDisk) {
        channelFlag(e, b->channel) &= UCHAR(~kChannelBusy);
        if (b->state & kStateInService) {
          if (b->state & kStateMember) {
            array = bFindAssociatedArray(e, disk);
            member = b->position;
            b->watermark = 0;
          } else {
            array = kNoArray;
          }
          b->usable = 0;
          b->state = kStateFound;
          raiseConfigurationWrite(e, adapterOfDisk(e, disk));
        }
      }
      if (array < e.tables.aryDef.size() && member < e.tables.aryDef[array].memberCount && member < 8) {
        loseMember(e, e.tables.aryDef[array], array, member, false);
        if (converting(e, array) && member < e.tables.aryDef1[array].memberCount)
          loseMember(e, e.tables.aryDef1[array], array, member, true);
      }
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
        ARY_MEMBER& m = e.tables.aryDef[array].members[member];
        m.state = UCHAR((m.state & ~kStateInvalid) | kStateFound | kStateInService);
        e.tables.aryDef[array].flags |= kAryChanged;
      }
      if (haveDisk) closingSteps(e, array);
      return;
    case kSegmentRebuildStart:
      if (!haveDisk || array >= e.tables.aryDef.size() || member >= 8) return;
      if (b->state != kMemberRebuilding) {
        b->state = kMemberRebuilding;
        b->position = member;
        e.tables.aryDef[array].members[member].disk = disk;
        e.tables.aryDef[array].members[member].state = kMemberRebuilding;
        e.tables.aryDef[array].flags |= kAryChanged;
        askConfigurationWrite(e, adapterOfDisk(e, disk));
      }
      b->watermark = 0;
      closingSteps(e, array);
      return;
    case kSegmentAdded:
      if (haveDisk && !(b->state & kStateMember)) {
        b->state |= kStateMember;
        b->watermark = kNoWatermark;
        b->position = member;
      }
      if (array < e.tables.aryDef.size() && member < 8) {
        e.tables.aryDef[array].members[member].state = kMemberGood;
        e.tables.aryDef[array].members[member].disk = disk;
      }
      return;
    default:
      return;
  }
}

}  // namespace kalvport
