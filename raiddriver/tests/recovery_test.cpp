// The recovery decision for a failed dispatch step, over a small fixture of
// array and disk tables: task status, request kind, layout, retries and
// whether the array could do without the disk, to the decision and what
// comes with it (a disk taken down, an event logged, sense loaded, a
// member forced, a read redirected). Also the death and offline tests and
// the read credits.
#include <gtest/gtest.h>

#include <optional>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/recovery.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/requests/admission_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr UCHAR kGood = kStateFound | kStateInService | kStateMember;

enum class Kind { OsRead, OsWrite, Internal, Configuration, ChoreOwn, Check, Conversion };

// Array 0 of the mode over disks 0..n-1 (disk i on channel i), every member
// good and every disk present; disk entries 0-3 exist whatever the mode.
void defineArray(Engine& e, UCHAR mode) {
  UCHAR members = mode == kModeMirror ? 2 : isParityMode(mode) ? 3 : 2;
  ARY_DEF& d = editTables(e).aryDef[0];
  d = ARY_DEF{};
  d.flags = kAryFunctional;
  d.mode = mode;
  d.memberCount = members;
  d.width = mode == kModeMirror ? 1 : members;
  d.blockSize = 128;
  d.log2Block = 7;
  d.stripeSize = USHORT(d.width * 128);
  d.capacity = 1 << 20;
  d.watermark = kNoWatermark;
  for (UCHAR i = 0; i < 4; ++i) {
    editTables(e).blkDisk[i] = BLK_DISK{UCHAR(i < members ? kGood : kStateFound | kStateInService), i, i, 0, {}, 0, 1 << 20,
                                        kNoWatermark};
    editTables(e).blDiskFlag[deviceCode(i, 0)] = kDiskPresent;
  }
  for (UCHAR j = 0; j < members; ++j) d.members[j] = {kGood, j, j, 0};
  if (mode == kModeMirror) d.members[0].partner = 1, d.members[1].partner = 0;
}

// A request of the kind with one failed task on disk 0 (channel 0) in its
// first step, and what the decision did around it.
struct Decision {
  explicit Decision(Kind kind) : e(h.engine()) {
    h.start();
    r = p_rqGenerateREQ(e, 0, 0);
    if (!r) throw std::runtime_error("no request");
    r->arrayIndex = 0;
    r->senseBuffer = sense.data();
    r->senseLength = UCHAR(sense.size());
    switch (kind) {
      case Kind::OsRead: r->flags = 0, r->cdb[0] = 0x28; break;
      case Kind::OsWrite: r->flags = 0, r->cdb[0] = 0x2A; break;
      case Kind::Internal: r->cdb[1] = 0x05; break;
      case Kind::Configuration: r->cdb[1] = 0x01; break;
      case Kind::ChoreOwn: r->cdb[1] = 0x07; break;
      case Kind::Check: r->cdb[1] = 0x09; break;
      case Kind::Conversion: r->flags |= kReqConversion, r->cdb[1] = 0x0A; break;
    }
    s = r->steps;
    InitSequence(r, s, kStepDispatch);
    InitSequence(r, s + 1, kStepComplete);
    if (kind == Kind::ChoreOwn) {
      chore = p_evGenerateEvent(e, 0, 1, 1, kEventRebuild, 36, 0);
      chore->request = r;
    }
    held(e).SetDown = [this](DISK_TASK* task, REQ*) { downs.push_back(task->channel); };
  }
  DISK_TASK* fail(UCHAR channel, UCHAR status, UCHAR command, UCHAR retries) {
    DISK_TASK* t = p_tkGenerateDiskAccess(e, s, channel, 0, command, kTaskFlagsRead, 100, 8, nullptr);
    RegisterResource(&t->hdr, r, kQueueTasks);
    t->status = status;
    t->recovery[0] = retries;
    return t;
  }
  DriverHarness h;
  Engine& e;
  REQ* r = nullptr;
  SEQ_STEP* s = nullptr;
  ENGINE_EVENT* chore = nullptr;
  std::array<UCHAR, 18> sense{};
  std::vector<UCHAR> downs;  // channels of the tasks whose disk was taken down
};

TEST(Recovery, TheDecisionMatrix) {
  struct Case {
    const char* name;
    UCHAR status, command;
    Kind kind;
    UCHAR mode;
    UCHAR retries;
    bool dead;
    UCHAR decision;
    bool down = false;
    std::vector<ULONG> logged = {};
    UCHAR senseKey = 0;  // 0: none loaded
    int redirectedTo = -1;
    int forced = -1;     // the first forced member; 10 + member: the second
    std::function<void(Decision&)> setUp = nullptr;
  };
  const UCHAR kRead = 0x20, kWrite = 0x30;
  const ULONG kEv200 = kEvUnrecoverable.code;
  const Case cases[] = {
      // A time-out is retried three times; the fourth decision handles it.
      {"time-out, stripe read, first", kTaskTimedOut, kRead, Kind::OsRead, kModeStripe, 0, false, 2},
      {"time-out, stripe read, third", kTaskTimedOut, kRead, Kind::OsRead, kModeStripe, 2, false, 2},
      {"time-out, stripe read, fourth", kTaskTimedOut, kRead, Kind::OsRead, kModeStripe, 3, false, 5, false, {kEv200}, 3},
      {"time-out, span read, fourth", kTaskTimedOut, kRead, Kind::OsRead, kModeSpan, 3, false, 5, false, {kEv200}, 3},
      {"time-out, mirror read: the partner serves it", kTaskTimedOut, kRead, Kind::OsRead, kModeMirror, 0, false, 2,
       false, {}, 0, 1},
      {"controller failure, mirror read: the partner", kTaskOtherFailure, kRead, Kind::OsRead, kModeMirror, 0, false, 2,
       false, {}, 0, 1},
      // Its retries used up (on the partner it was sent to, which timed out
      // as well): no half is left to ask, and the read fails as unreadable.
      {"time-out, mirror read, fourth: no route left", kTaskTimedOut, kRead, Kind::OsRead, kModeMirror, 3, false, 5,
       false, {kEv200}, 3},
      // Its step's re-runs used up before its own retries: the partner, by a
      // restart that maps the read anew.
      {"time-out, mirror read, the step's re-runs used up", kTaskTimedOut, kRead, Kind::OsRead, kModeMirror, 0, false,
       3, false, {}, 0, 1, -1, [](Decision& d) { d.s->reruns = kMaxReruns; }},
      // Uncorrectable data.
      {"data error, mirror read", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 2, false, {}, 0, 1},
      {"data error, mirror read, second decision", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 1, false, 2, false,
       {}, 0, 1},
      {"data error, mirror read redirected once already", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 2, false, 5,
       false, {kEv200}, 3},
      {"data error, stripe read", kTaskMediumError, kRead, Kind::OsRead, kModeStripe, 0, false, 5, false, {kEv200}, 3},
      {"data error, the chore's own read", kTaskMediumError, kRead, Kind::ChoreOwn, kModeStripe, 0, false, 4},
      {"data error, parity read: reconstructed", kTaskMediumError, kRead, Kind::OsRead, kModeRotatingParity, 0, false, 3,
       false, {}, 0, -1, 0},
      {"data error, parity read on a degraded array", kTaskMediumError, kRead, Kind::OsRead, kModeParity, 0, true, 5,
       false, {kEv200}, 3},
      // The partner must be able to serve the read.
      {"data error, the partner out of service", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 5, false,
       {kEv200}, 3, -1, -1, [](Decision& d) { editTables(d.e).aryDef[0].members[1].state = kMemberRecoverable; }},
      {"data error, the partner's disk gone", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 5, false,
       {kEv200}, 3, -1, -1, [](Decision& d) { editTables(d.e).blDiskFlag[deviceCode(1, 0)] = 0; }},
      {"data error, the partner names no disk", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 5, false,
       {kEv200}, 3, -1, -1, [](Decision& d) { editTables(d.e).aryDef[0].members[1].disk = kNoDisk; }},
      {"data error, beyond the partner's rebuild", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 5, false,
       {kEv200}, 3, -1, -1, [](Decision& d) { editTables(d.e).blkDisk[1].watermark = 104; }},
      {"data error, within the partner's rebuild", kTaskMediumError, kRead, Kind::OsRead, kModeMirror, 0, false, 2, false,
       {}, 0, 1, -1, [](Decision& d) { editTables(d.e).blkDisk[1].watermark = 108; }},
      // Writes.
      {"write time-out, retried", kTaskTimedOut, kWrite, Kind::OsWrite, kModeMirror, 0, false, 2},
      {"write failure, the array survives", kTaskTimedOut, kWrite, Kind::OsWrite, kModeMirror, 3, false, 3, true,
       {kEvWriteFailure.code}},
      {"write failure, the array would not", kTaskTimedOut, kWrite, Kind::OsWrite, kModeMirror, 3, true, 5, false, {kEv200},
       3},
      {"write fault, retried softly", kTaskOtherFailure, kWrite, Kind::OsWrite, kModeMirror, 0, false, 1},
      {"write fault, the step's re-runs used up", kTaskOtherFailure, kWrite, Kind::OsWrite, kModeMirror, 1, false, 3, true,
       {kEvWriteFailure.code}, 0, -1, -1, [](Decision& d) { d.s->reruns = kMaxReruns; }},
      {"write failure of the chore's own request", kTaskTimedOut, kWrite, Kind::ChoreOwn, kModeMirror, 3, false, 4},
      {"parity write's read: the write is forced", kTaskTimedOut, kRead, Kind::OsWrite, kModeParity, 3, false, 3, false, {},
       0, -1, 10},
      // A read-modify-write too: the restarted write rebuilds the member's old
      // data as a reconstruct-write rather than reading it again.
      {"parity read-modify-write's read: the write is forced", kTaskTimedOut, kRead, Kind::OsWrite, kModeParity, 3, false,
       3, false, {}, 0, -1, 10, [](Decision& d) { d.r->workRecord->writeFlags = kWriteReadModifyWrite; }},
      {"parity write that rebuilt a member already: restarted unmarked", kTaskTimedOut, kRead, Kind::OsWrite, kModeParity,
       3, false, 3, false, {}, 0, -1, -1, [](Decision& d) { d.r->workRecord->writeFlags = kWriteDegraded; }},
      {"parity read, the array dead: offline", kTaskTimedOut, kRead, Kind::OsRead, kModeParity, 3, true, 5, false, {kEv200},
       3},
      // An absent disk.
      {"absent, an operating system's read", kTaskAbsent, kRead, Kind::OsRead, kModeMirror, 0, false, 3},
      {"absent, the check", kTaskAbsent, kRead, Kind::Check, kModeMirror, 0, false, 4},
      {"absent, a conversion", kTaskAbsent, kRead, Kind::Conversion, kModeStripe, 0, false, 5, false, {kEv200}, 3},
      // A device error with registers.
      {"device error, READ VERIFY", kTaskDeviceError, 0x40, Kind::Internal, kModeMirror, 0, false, 5, false,
       {kEvDataError.code}, 3},
      {"device error, SMART", kTaskDeviceError, 0xB0, Kind::Internal, kModeMirror, 0, false, 5},
      // Flushed or cut off with the channel.
      {"flushed, mirror, the disk gone", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 0, false, 3, false, {}, 0, -1, -1,
       [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      // Cut off while its disk stays (the other device of its parallel
      // channel went): sent again, three times at most.
      {"flushed, mirror, the disk present", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 0, false, 2},
      {"flushed, mirror, the disk present, third", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 2, false, 2},
      {"flushed, mirror, the disk present, fourth", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 3, false, 5, false, {},
       4},
      {"flushed, stripe, the disk present", kTaskFlushed, kWrite, Kind::OsWrite, kModeStripe, 0, false, 2},
      // A disk being taken out of service is gone, present or not.
      {"flushed, mirror, the disk being lost", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 0, false, 3, false, {}, 0,
       -1, -1, [](Decision& d) { editTables(d.e).blkDisk[0].state |= kStateLost; }},
      {"flushed, mirror that would die", kTaskFlushed, kRead, Kind::OsRead, kModeMirror, 0, true, 5, false, {}, 4, -1, -1,
       [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      // A parity array goes on without a disk that has gone, as a mirror does.
      {"flushed, parity, the disk gone", kTaskFlushed, kWrite, Kind::OsWrite, kModeRotatingParity, 0, false, 3, false, {}, 0,
       -1, -1, [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      {"flushed, parity, the disk present", kTaskFlushed, kWrite, Kind::OsWrite, kModeParity, 0, false, 2},
      {"flushed, parity that would die", kTaskFlushed, kWrite, Kind::OsWrite, kModeParity, 0, true, 5, false, {}, 4, -1,
       -1, [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      {"flushed, internal, first", kTaskFlushed, kRead, Kind::Internal, kModeMirror, 1, false, 5},
      {"flushed, internal, third", kTaskFlushed, kRead, Kind::Internal, kModeMirror, 2, false, 4},
      {"flushed, configuration, third", kTaskFlushed, kWrite, Kind::Configuration, kModeMirror, 2, false, 7, true},
      {"flushed, internal, disk gone", kTaskFlushed, kRead, Kind::Internal, kModeMirror, 0, false, 4, false, {}, 0, -1, -1,
       [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      {"flushed, configuration, disk gone", kTaskFlushed, kRead, Kind::Configuration, kModeMirror, 0, false, 7, false, {}, 0,
       -1, -1, [](Decision& d) { editTables(d.e).blDiskFlag[0] = 0; }},
      // The configuration read and write.
      {"configuration, disk present, first", kTaskTimedOut, kWrite, Kind::Configuration, kModeMirror, 0, false, 2},
      {"configuration, disk present, third", kTaskTimedOut, kWrite, Kind::Configuration, kModeMirror, 2, false, 0, true},
      {"configuration, disk gone", kTaskTimedOut, kWrite, Kind::Configuration, kModeMirror, 0, false, 7, false, {}, 0, -1, -1,
       [](Decision& d) {
         editTables(d.e).blDiskFlag[0] = kDiskAttached;
       }},
      // A disk in no array fails as a stripe's would.
      {"a read of a disk in no array", kTaskTimedOut, kRead, Kind::OsRead, kModeMirror, 3, false, 5, false, {kEv200}, 3, -1,
       -1, [](Decision& d) {
         d.r->arrayIndex = kNoArray;
         editTables(d.e).aryDef[0] = ARY_DEF{};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decision d(c.kind);
    Engine& e = d.e;
    defineArray(e, c.mode);
    editAdmission(e).g_Credit.fill(0);  // the credit rule has its own test
    held(e).blBecomeDeadIfDiskIsSetDown = [&c](REQ*, DISK_TASK*) { return BOOLEAN(c.dead); };
    DISK_TASK* t = d.fail(0, c.status, c.command, c.retries);
    if (c.command == 0xB0) t->feature = 0xDA;
    if (c.setUp) c.setUp(d);
    EXPECT_EQ(bFindRecoverySolution(e, d.s), c.decision);
    EXPECT_EQ(d.downs.size(), c.down ? 1u : 0u);
    EXPECT_EQ(loggedCodes(e, 0), c.logged);
    EXPECT_EQ(d.sense[2], c.senseKey);
    if (c.senseKey == 3) {
      EXPECT_EQ(d.sense[12], 0x10);
      EXPECT_EQ(d.r->srbStatus, 0x84);
    }
    if (c.senseKey == 4) {
      EXPECT_EQ(d.r->srbStatus, 0x0E);  // cut off by a reset
    }
    if (c.redirectedTo >= 0) {
      EXPECT_EQ(t->channel, c.redirectedTo);
      // The write back to the failing disk follows, then the request ends.
      ASSERT_EQ(d.s[1].type, kStepDispatch);
      DISK_TASK* back = static_cast<DISK_TASK*>(d.s[1].target);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->command, 0x30);
      EXPECT_EQ(back->channel, 0);
      EXPECT_EQ(back->lba, 100u);
      EXPECT_EQ(d.s[2].type, kStepComplete);
    } else {
      EXPECT_EQ(t->channel, 0);
    }
    if (c.forced >= 0) {
      EXPECT_EQ(d.r->parityMark, 1);
      EXPECT_EQ(d.r->forcedMembers[c.forced >= 10 ? 1 : 0], c.forced % 10);
    } else {
      EXPECT_EQ(d.r->parityMark, 0);
    }
    if (c.command == 0xB0) {
      EXPECT_EQ(d.r->data[0], 3);
    }
    if (c.name == std::string("configuration, disk gone")) {
      EXPECT_FALSE(e.tables.blDiskFlag[0] & kDiskAttached);
    }
    if (c.name == std::string("parity read, the array dead: offline")) {
      EXPECT_FALSE(e.tables.aryDef[0].flags & (kAryAccessible | kAryReady));
      EXPECT_FALSE(e.tables.blkDisk[0].state & kStateInService);
    }
  }
}

// The medium error names the array sector of the failed one: on a stripe's
// second member, sector 100 is the array's 228 (blocks of 128).
TEST(Recovery, TheMediumErrorCarriesTheArraysLba) {
  Decision d(Kind::OsRead);
  defineArray(d.e, kModeStripe);
  d.fail(1, kTaskMediumError, 0x20, 0)->state = 0x51;
  EXPECT_EQ(bFindRecoverySolution(d.e, d.s), kFail);
  const UCHAR* lba = d.sense.data() + 3;  // big-endian
  EXPECT_EQ(ULONG(lba[0]) << 24 | ULONG(lba[1]) << 16 | ULONG(lba[2]) << 8 | lba[3], 228u);
  EXPECT_EQ(loggedParameters(d.e, 0, kEvUnrecoverable.code), (std::vector<ULONG>{0, 1, 100, 1, 0x20, 0x51}));
}

// With several failed tasks the first with a final decision decides; a task
// whose disk has no table entry makes any retry a restart.
TEST(Recovery, ATaskOfNoDiskMakesARetryARestart) {
  for (bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "alone" : "before a retried task");
    Decision d(Kind::OsRead);
    defineArray(d.e, kModeStripe);
    held(d.e).blBecomeDeadIfDiskIsSetDown = [](REQ*, DISK_TASK*) { return BOOLEAN(TRUE); };
    if (!alone) d.fail(1, kTaskTimedOut, 0x20, 0);
    d.fail(5, kTaskTimedOut, 0x20, 0);  // channel 5: no disk entry; listed first
    EXPECT_EQ(bFindRecoverySolution(d.e, d.s), kRestart);
  }
}

// Device 0 starts with five read credits: its fifth failed mirror read
// takes it down. Another device has none until it earns them, and is never
// taken down by the rule.
TEST(Recovery, ReadCreditsTakeADiskDownWhenTheyRunOut) {
  struct Case {
    const char* name;
    UCHAR channel;
    bool dead;  // the array cannot spare the disk
    bool down;
  };
  const Case cases[] = {
      {"device 0", 0, false, true},
      {"another device", 1, false, false},
      // Its credits run out all the same, but the array keeps its last disk.
      {"device 0, the array's last disk", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UCHAR channel = c.channel;
    Decision d(Kind::OsRead);
    defineArray(d.e, kModeMirror);
    held(d.e).blBecomeDeadIfDiskIsSetDown = [&c](REQ*, DISK_TASK*) { return BOOLEAN(c.dead); };
    std::vector<UCHAR> decisions;
    for (int i = 0; i < 6 && d.downs.empty(); ++i) {
      d.s->target = nullptr;
      InitSequence(d.r, d.s + 1, kStepComplete);
      d.fail(channel, kTaskMediumError, 0x20, 0);
      editAdmission(d.e).g_Correct[deviceCode(channel, 0)] = 1;
      decisions.push_back(bFindRecoverySolution(d.e, d.s));
      // A credit spent resets the disk's count of reads that went well.
      EXPECT_EQ(d.e.admission.g_Correct[deviceCode(channel, 0)], channel == 0 && i < 5 ? 0 : 1);
    }
    EXPECT_EQ(d.e.admission.g_Credit[deviceCode(channel, 0)], 0);
    if (c.down) {
      EXPECT_EQ(decisions, (std::vector<UCHAR>{2, 2, 2, 2, 3}));
      EXPECT_EQ(d.downs, std::vector<UCHAR>{0});
    } else {
      EXPECT_EQ(decisions, (std::vector<UCHAR>(6, 2)));
      EXPECT_TRUE(d.downs.empty());
    }
  }
}

BOOLEAN checkGoesOn(Engine&, SEQ_STEP*) { return TRUE; }

// A mirror read that the partner serves, beyond the host's plain read: a
// check's read (its program goes on, after the write back, with the step it
// had after its compare and write, for both halves now hold the partner's
// data), and a read whose write back finds no disk task free (the adapter's
// tasks all out): the partner still serves it, the write back is left out
// and the request ends.
TEST(Recovery, TheMirrorPartnersRouteForACheckAndWithoutATaskForTheWriteBack) {
  struct Case {
    const char* name;
    Kind kind;
    bool tasksTaken;
    UCHAR writeBackStep;
  };
  const Case cases[] = {
      {"the check's read", Kind::Check, false, kStepDispatch},
      {"no task for the write back", Kind::OsRead, true, kStepNoOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decision d(c.kind);
    Engine& e = d.e;
    defineArray(e, kModeMirror);
    editAdmission(e).g_Credit.fill(0);
    InitSequence(d.r, d.s + 3, kStepCallAndStop);
    d.s[3].routine = &checkGoesOn;
    DISK_TASK* t = d.fail(0, kTaskMediumError, 0x20, 0);
    std::optional<PoolTaken> taken;
    if (c.tasksTaken) taken.emplace(e, kQueueTasks, 0);
    EXPECT_EQ(bFindRecoverySolution(e, d.s), 2);
    EXPECT_EQ(t->channel, 1) << "sent to the partner";
    EXPECT_EQ(d.s[1].type, c.writeBackStep);
    if (c.writeBackStep == kStepDispatch) {
      DISK_TASK* back = static_cast<DISK_TASK*>(d.s[1].target);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->command, 0x30);
      EXPECT_EQ(back->channel, 0);
    }
    if (c.kind == Kind::Check) {
      EXPECT_EQ(d.s[2].type, kStepCallAndStop);
      EXPECT_EQ(d.s[2].routine, &checkGoesOn);
    } else {
      EXPECT_EQ(d.s[2].type, kStepComplete);
    }
    EXPECT_TRUE(loggedCodes(e, 0).empty());
    EXPECT_EQ(d.sense[2], 0);
  }
}

// The conversion of the stripe in slot 0 to parity over its disks and disk 2.
void toParityOfThree(Engine& e) {
  editTables(e).aryDef1[0] = editTables(e).aryDef[0];
  editTables(e).aryDef1[0].mode = kModeParity;
  editTables(e).aryDef1[0].memberCount = 3;
  editTables(e).aryDef1[0].width = 3;
  editTables(e).aryDef1[0].members[2] = {kGood, 2, 2, 0};
}

// Whether an array can do without a disk, and whether taking the disk down
// would leave a request without its data.
TEST(Recovery, TheOfflineAndDeathTests) {
  struct Case {
    const char* name;
    UCHAR mode;
    std::function<void(Engine&)> change;
    bool conversion;
    bool dead;
  };
  const Case cases[] = {
      {"mirror, partner good", kModeMirror, nullptr, false, false},
      {"mirror, partner out of service", kModeMirror, [](Engine& e) { editTables(e).aryDef[0].members[1].state = 0x60; }, false,
       true},
      {"mirror, partner not valid yet", kModeMirror, [](Engine& e) { editTables(e).aryDef[0].members[1].state = 0x27; }, false,
       true},
      {"mirror, partner's disk being lost", kModeMirror, [](Engine& e) { editTables(e).blkDisk[1].state |= kStateLost; }, false,
       true},
      {"parity, the others good", kModeParity, nullptr, false, false},
      {"parity, another out of service", kModeRotatingParity,
       [](Engine& e) { editTables(e).aryDef[0].members[2].state = 0; }, false, true},
      {"stripe", kModeStripe, nullptr, false, true},
      {"span", kModeSpan, nullptr, false, true},
      {"conversion to a stripe", kModeMirror, [](Engine& e) { editTables(e).aryDef1[0].mode = kModeStripe; }, true, true},
      {"conversion to a mirror, the disk not a source member", kModeMirror,
       [](Engine& e) {
         editTables(e).aryDef1[0] = editTables(e).aryDef[0];
         editTables(e).aryDef[0].members[0].disk = 3;
       },
       true, false},
      {"conversion from a stripe", kModeStripe,
       [](Engine& e) {
         toParityOfThree(e);
       },
       true, true},
      // A source member already out of service: the source does not count
      // on its disk any more, so losing it costs the conversion nothing.
      {"conversion from a stripe, the disk's member out of service", kModeStripe,
       [](Engine& e) {
         toParityOfThree(e);
         editTables(e).aryDef[0].members[0].state = 0;
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decision d(c.conversion ? Kind::Conversion : Kind::OsRead);
    defineArray(d.e, c.mode);
    if (c.conversion) editTables(d.e).aryDef1[0] = editTables(d.e).aryDef[0];
    if (c.change) c.change(d.e);
    DISK_TASK* t = d.fail(0, kTaskTimedOut, 0x20, 0);
    EXPECT_EQ(bool(blBecomeDeadIfDiskIsSetDown(d.e, d.r, t)), c.dead);
    // A request that names no array uses the disk's.
    d.r->arrayIndex = 0x5A;
    EXPECT_EQ(bool(blBecomeDeadIfDiskIsSetDown(d.e, d.r, t)), c.dead);
  }
}

}  // namespace

namespace {

// With the decision itself, loops stay bounded: an operating system's read
// whose disk has no table entry is restarted a few times and then ends as
// cut off; an internal request whose read keeps failing is run again a few
// times and then ends with its failure (a READ VERIFY that fails with the
// device's registers: a medium error).
TEST(Recovery, LoopsThatNeverHelpEnd) {
  EngineRig r("fake", {{0, 0, 1 << 16}});
  r.defineDiskArray(0, 0, 0, 0, 1 << 16);
  r.disks().makeUnreadable(0, 0, 100);
  Engine& e = r.e();
  editTables(e).blkDisk[0].state &= UCHAR(~kStateFound);  // the disk's entry is lost to the lookups
  auto q = mediaRequest(0, read10(100, 1), 512, false);
  r.run(*q);
  EXPECT_EQ(q->srb.SrbStatus, 0x0E);
  EXPECT_EQ(q->srb.ScsiStatus, 0x22);
  EXPECT_EQ(r.disks().commands(0, 0).size(), 1u + kMaxRestarts);

  editTables(e).blkDisk[0].state |= kStateFound;
  REQ* internal = p_rqGenerateREQ(e, 0, 0);
  internal->cdb[1] = 0x05;
  unsigned free = queueLength(e, kQueueRequests, 0);
  SEQ_STEP* s = internal->steps;
  InitSequence(internal, s, kStepDispatch);
  STREAM_DESC desc{};
  desc.lba = 100;
  desc.sectors = 1;
  PrepareDiskAccess(e, s, nullptr, 0, 0x40, kTaskFlagsNoData, &desc);  // READ VERIFY
  InitSequence(internal, s + 1, kStepStop);
  r.h().fake().simDisk(0, 0)->failingCommands.insert(0x40);  // a device error, every time
  auto before = r.disks().commands(0, 0).size();
  StartSequence(e, s);
  r.h().port().advance(1'000'000);
  EXPECT_EQ(queueLength(e, kQueueRequests, 0), free + 1) << "the request ended, back in its pool";
  EXPECT_EQ(internal->srbStatus, 0x84);
  EXPECT_EQ(internal->scsiStatus, 2);
  EXPECT_EQ(r.disks().commands(0, 0).size() - before, 1u + kMaxReruns);
}

}  // namespace
