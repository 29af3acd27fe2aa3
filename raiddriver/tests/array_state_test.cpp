// The evaluation of the arrays' states from their members (healthy,
// degraded, offline, and the events of the changes), and the chore scan
// that runs it, the configuration write and the disk changes.
#include <gtest/gtest.h>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr UCHAR kGood = kStateFound | kStateInService | kStateMember;
constexpr UCHAR kHealthy = kAryDefined | kAryAccessible | kAryReady;

void defineArray(Engine& e, ARY_DEF& d, UCHAR mode, const std::vector<UCHAR>& states, UCHAR flags) {
  d = ARY_DEF{};
  d.flags = flags;
  d.mode = mode;
  d.memberCount = UCHAR(states.size());
  d.width = UCHAR(mode == kModeMirror ? states.size() / 2 : states.size());
  d.watermark = 500;
  for (UCHAR j = 0; j < states.size(); ++j) {
    d.members[j] = {states[j], j, j, 0};
    editTables(e).blkDisk[j] = BLK_DISK{kGood, j, j, 0, {}, 0, 5000, kNoWatermark};
  }
}

TEST(ArrayState, TheEvaluationOfEachArray) {
  struct Case {
    const char* name;
    UCHAR mode;
    std::vector<UCHAR> members;
    UCHAR flagsBefore;
    UCHAR flagsAfter;  // bits 1, 3 and 4
    std::vector<ULONG> logged;
    bool rebuildSearch;
  };
  const UCHAR degraded = kHealthy | kAryDegraded;
  const UCHAR offline = kAryDefined;
  const Case cases[] = {
      {"a healthy mirror", kModeMirror, {7, 7}, kHealthy, kHealthy, {}, false},
      {"a mirror's first loss", kModeMirror, {0x60, 7}, kHealthy, degraded, {kEvArrayDegraded.code}, true},
      {"a mirror still degraded", kModeMirror, {0x60, 7}, degraded, degraded, {}, true},
      {"a mirror whose member is being rebuilt", kModeMirror, {7, 0x27}, degraded, degraded, {}, true},
      {"a four-disk mirror losing 0 and 3", kModeMirror, {0, 7, 7, 0}, degraded, degraded, {}, true},
      {"a four-disk mirror losing 0 and 2", kModeMirror, {0, 7, 0, 7}, degraded, offline, {kEvArrayOffline.code}, false},
      {"a four-disk mirror losing both of a pair, not accessible before", kModeMirror, {0, 7, 0, 7}, kAryDefined, offline,
       {}, false},
      {"a parity array's first loss", kModeRotatingParity, {7, 0x60, 7}, kHealthy, degraded, {kEvArrayDegraded.code}, true},
      {"a parity array's second loss", kModeParity, {7, 0, 0}, degraded, offline, {kEvArrayOffline.code}, false},
      {"a stripe's loss", kModeStripe, {7, 0}, kHealthy, offline, {kEvArrayOffline.code}, false},
      {"a stripe's loss while degraded", kModeStripe, {7, 0}, degraded, offline, {}, false},
      {"a span's loss", kModeSpan, {0, 7, 7}, kHealthy, offline, {kEvArrayOffline.code}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    ARY_DEF& d = editTables(e).aryDef[1];
    defineArray(e, d, c.mode, c.members, c.flagsBefore);
    SetARY_Status(e, 0);
    EXPECT_EQ(d.flags & 0x1B, c.flagsAfter);
    EXPECT_EQ(loggedCodes(e, 0), c.logged);
    if (!c.logged.empty()) {
      EXPECT_EQ(loggedParameters(e, 0, c.logged[0])[0], 1u);
    }
    EXPECT_EQ(bool(e.adapters[0].chores.blChoresToDo & kChoreRebuildSearch), c.rebuildSearch);
    // Only an array with no bad member forgets its rebuild watermark.
    EXPECT_EQ(d.watermark, c.flagsAfter == kHealthy ? kNoWatermark : 500u);
    if (c.mode == kModeMirror) {
      for (UCHAR j = 0; j < d.memberCount; ++j) EXPECT_EQ(d.members[j].partner, p_smMirrorStream(&d, j)->disk);
    }
    // A second evaluation in the same state logs nothing, and a degraded
    // array asks for a rebuild again.
    editAdapterChores(e, 0).blChoresToDo &= UCHAR(~kChoreRebuildSearch);
    unsigned before = GetEventCount(e, 0);
    SetARY_Status(e, 0);
    EXPECT_EQ(GetEventCount(e, 0), before);
    EXPECT_EQ(bool(e.adapters[0].chores.blChoresToDo & kChoreRebuildSearch), c.rebuildSearch);
  }
}

// A conversion target's evaluation leaves its watermark (the conversion's
// progress) alone; an undefined entry only loses its accessible bit.
TEST(ArrayState, ATargetKeepsItsWatermark) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  defineArray(e, editTables(e).aryDef1[0], kModeStripe, {7, 7}, kHealthy);
  editTables(e).aryDef1[2].flags = kAryAccessible | kAryChanged;
  SetARY_Status(e, 1);
  EXPECT_EQ(e.tables.aryDef1[0].flags & 0x1B, kHealthy);
  EXPECT_EQ(e.tables.aryDef1[0].watermark, 500u);
  EXPECT_EQ(e.tables.aryDef1[2].flags, kAryChanged);
}

// The chore scan: a write of the operating system lets configuration writes
// go; while the configuration is being read a request waits; a write asked
// for while one ran is made when it ends; disk losses become the members'
// states.
TEST(ArrayState, TheChoreScan) {
  HarnessOptions o;
  // A disk whose requests the fake holds: a configuration write waits on it.
  o.devices = [](FakeController& f) { f.addDevice(0, 0, makeDisk("A", "S", "F", 16383, 16, 63, 1 << 20)); };
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  editTables(e).blkDisk[0] = BLK_DISK{kStateFound | kStateInService, 0, 0, 0, {}, 0, 1 << 19, kNoWatermark};
  editTables(e).blDiskFlag[0] = kDiskPresent;

  // Held back until the operating system writes.
  editChores(e).blMyMomSaidI_AmOldEnoughFor = UCHAR(0x1F & ~kChoreWrite);
  editAdapterChores(e, 0).blChoresToDo = kChoreWrite;
  REQ* read = p_rqGenerateREQ(e, 1, 0);
  read->flags = 0;
  read->cdb[0] = 0x28;
  read->arrayIndex = kNoArray;
  EXPECT_EQ(blGetSomebodyElseToDoIt(e, read), 0);
  EXPECT_EQ(e.adapters[0].chores.blChoresToDo & kChoreWrite, kChoreWrite) << "no write yet";
  // The write starts, and the request that let it go waits for its end.
  read->cdb[0] = 0x2A;
  EXPECT_EQ(blGetSomebodyElseToDoIt(e, read), 1);
  EXPECT_TRUE(e.chores.blMyMomSaidI_AmOldEnoughFor & kChoreWrite);
  EXPECT_FALSE(e.adapters[0].chores.blChoresToDo & kChoreWrite);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreWriting) << "the write runs";
  EXPECT_EQ(e.adapters[0].configuration.blConfigDoneFlag, 0);
  EXPECT_EQ(p_GetFromQ_Top(e, kQueueParked, 0), &read->hdr);

  // While it runs the evaluation waits.
  editAdapterChores(e, 0).blChoresToDo |= kChoreEvaluate;
  EXPECT_EQ(blGetSomebodyElseToDoIt(e, UCHAR(0)), 1);
  EXPECT_TRUE(e.adapters[0].chores.blChoresToDo & kChoreEvaluate);

  // Once it has ended: the arrays are evaluated, and a write asked for
  // meanwhile runs.
  unsigned evaluations = 0;
  held(e).SetARY_Status = [&](UCHAR) { ++evaluations; };
  editConfiguration(e, 0).blConfigDoneFlag = 1;
  editAdapterChores(e, 0).g_UpdateResverd = 1;
  EXPECT_EQ(blGetSomebodyElseToDoIt(e, UCHAR(0)), 1);
  EXPECT_EQ(evaluations, 1u);
  EXPECT_EQ(e.adapters[0].chores.g_UpdateResverd, 0);
  EXPECT_EQ(e.adapters[0].configuration.blConfigDoneFlag, 0) << "the repeated write runs";
  EXPECT_FALSE(e.adapters[0].chores.blChoresToDo & kChoreEvaluate);
}

TEST(ArrayState, TheScanTurnsDiskChangesIntoMemberStates) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  defineArray(e, editTables(e).aryDef[0], kModeMirror, {7, 7}, kHealthy);
  editTables(e).blkDisk[0].state |= kStateLost;
  editAdapterChores(e, 0).blChoresToDo = kChoreDiskChanges;
  blGetSomebodyElseToDoIt(e, UCHAR(0));
  EXPECT_EQ(e.tables.aryDef[0].members[0].state, kMemberRecoverable);
  EXPECT_EQ(e.tables.blkDisk[0].state, kStateFound);
  EXPECT_EQ(e.tables.aryDef[0].flags & 0x1B, kHealthy | kAryDegraded);
  EXPECT_EQ(loggedCodes(e, 0), std::vector<ULONG>{kEvArrayDegraded.code});
}

}  // namespace
