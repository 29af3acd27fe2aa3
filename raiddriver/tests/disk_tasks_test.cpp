// Disk tasks: the elevator, mirror load balancing, PRD lists, the return
// and evaluation of tasks, taking a disk down and the polled access.
#include <gtest/gtest.h>

#include <map>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/base/driver_entry_edit.h"
#include "raiddriver/engine/requests/admission_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

// An internal request with a dispatch step at step 0.
struct Job {
  // Tests hang their tasks on step 0, and the stop step behind it ends the sequence if step 0
  // completes. Fatal gtest assertions cannot be used in a constructor, so an exhausted pool throws
  // instead. Nothing here releases the request; a test that needs it back in the pool calls
  // ReleaseInternalREQ.
  explicit Job(Engine& e) : e(e), r(p_rqGenerateREQ(e, 0, 0)) {
    if (!r) throw std::runtime_error("no internal request");
    InitSequence(r, r->steps, kStepDispatch);
    InitSequence(r, r->steps + 1, kStepStop);
  }
  // Builds a disk access without data against step 0 and registers it with the request. Callers
  // clear steps->target when the task is to be reached through a channel queue or a direct return
  // and not through the step.
  DISK_TASK* task(UCHAR channel, UCHAR device, ULONG lba, UCHAR command = 0x20) {
    DISK_TASK* t = p_tkGenerateDiskAccess(e, r->steps, channel, device, command, kTaskFlagsNoData, lba, 1, nullptr);
    RegisterResource(&t->hdr, r, kQueueTasks);
    return t;
  }
  Engine& e;
  REQ* r;
};

// Lists the LBAs waiting on a channel from the head on, the order in which they are served. An
// adapter has four channels, so channel / 4 selects the adapter: channel 1 belongs to adapter 0,
// channel 5 to adapter 1.
std::vector<ULONG> queued(Engine& e, UCHAR channel) {
  std::vector<ULONG> lbas;
  for (POOL_HDR* h = queueHead(e, channelQueue(channel), channel / 4); h; h = h->link)
    lbas.push_back(recordOf<DISK_TASK>(h)->lba);
  return lbas;
}

TEST(DiskTasks, TheElevatorOrder) {
  struct Task {
    ULONG lba;
    UCHAR device = 0;
    bool configuration = false;
  };
  struct Case {
    const char* name;
    ULONG position;
    std::vector<Task> arrivals;
    std::vector<ULONG> order;
  };
  // The first task sets the direction from the head position; tasks ahead in that direction are
  // sorted into this leg and the rest into a leg running back. From 300, the arrivals 400, 200,
  // 100 and 250 give 400 on the way up, then 250, 200, 100 on the way down. A task at 350 goes
  // before 400 because the head passes it first. Tasks of the other device keep their place and
  // take no part in the comparison.
  const Case cases[] = {
      {"the first fixes the direction: up", 300, {{500}, {100}}, {500, 100}},
      {"the first fixes the direction: down", 300, {{100}, {500}}, {100, 500}},
      {"upward in order", 300, {{400}, {600}, {500}}, {400, 500, 600}},
      {"between the position and the first", 300, {{400}, {200}, {350}}, {350, 400, 200}},
      {"into the downward leg", 300, {{400}, {200}, {100}, {250}}, {400, 250, 200, 100}},
      {"downward in order", 300, {{200}, {100}, {150}}, {200, 150, 100}},
      {"turning up again", 300, {{200}, {100}, {400}, {350}}, {200, 100, 350, 400}},
      {"the other device is stepped over", 300, {{50, 1}, {500}, {400}}, {50, 400, 500}},
      {"a configuration write goes first", 300, {{500}, {100}, {900, 0, true}, {200}}, {900, 500, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    // Head positions are indexed by channel * 2 + device, so entries 2 and 3 are the two devices
    // of channel 1.
    editAdmission(e).wCurrentLBA[2] = c.position;
    editAdmission(e).wCurrentLBA[3] = 0;
    // The mark of a configuration write lies in the request's cdb and not in the task, so the two
    // kinds of task need separate owners.
    Job normal(e), configuration(e);
    configuration.r->cdb[1] = 0x01;  // E0 01
    for (const Task& t : c.arrivals) {
      DISK_TASK* task = (t.configuration ? configuration : normal).task(1, t.device, t.lba);
      // Step lists and channel queues both run through the link in the task's header. Clearing the
      // targets leaves the channel queue as the one list that leads to the task.
      normal.r->steps->target = nullptr;
      configuration.r->steps->target = nullptr;
      PutToSortedDiskQ(e, task, channelQueue(1));
    }
    EXPECT_EQ(queued(e, 1), c.order);
  }
}

struct Mirror {
  // Writes a two-way mirror straight into array entry 0, with disk m on channel m as member m.
  // Both halves start in service and without a watermark, which means valid over their whole
  // length; tests then spoil single fields. The edits stay in the engine's tables after this
  // object is gone.
  explicit Mirror(Engine& e) : e(e) {
    ARY_DEF& d = editTables(e).aryDef[0];
    d = ARY_DEF{};
    d.flags = kAryDefined | kAryAccessible | kAryReady;
    d.mode = kModeMirror;
    d.memberCount = 2;
    d.width = 1;
    for (UCHAR m = 0; m < 2; ++m) {
      d.members[m] = {UCHAR(kStateFound | kStateInService | kStateMember), m, UCHAR(m), 0};
      editTables(e).blkDisk[m] = BLK_DISK{};
      editTables(e).blkDisk[m].state = kStateFound | kStateInService | kStateMember;
      editTables(e).blkDisk[m].channel = m;
      editTables(e).blkDisk[m].position = m;
      editTables(e).blkDisk[m].usable = 1 << 20;
      editTables(e).blkDisk[m].watermark = kNoWatermark;
    }
  }
  ARY_DEF& d() { return editTables(e).aryDef[0]; }
  Engine& e;
};

TEST(DiskTasks, LoadBalancingBetweenMirrorHalves) {
  struct Case {
    const char* name;
    bool usableA, usableB;
    ULONG validA, validB;
    UCHAR queuedA, queuedB;
    std::vector<ULONG> waitingA, waitingB;
    UCHAR expected;  // 0 = A, 1 = B
    ULONG writeBackA = 0;  // a write back after a recovered read waiting on A (class 8), at this LBA
  };
  const ULONG all = kNoWatermark;
  // All cases read LBA 1000 to 1007, so a half must be valid up to 1008: a watermark of 1005 rules
  // it out and 1008 does not. With both channels idle B is taken. With both busy the nearer
  // waiting read wins, then the shorter queue, then A. In the write-back case the reads lie 4000
  // and 2000 away, which gives B, while the tie in queue length or the write back at 1001 would
  // have given A. With neither half usable the answer is still 1, so it does not prove that the
  // half can be read.
  const Case cases[] = {
      {"only A usable", true, false, all, all, 0, 0, {}, {}, 0},
      {"only B usable", false, true, all, all, 0, 0, {}, {}, 1},
      {"neither", false, false, all, all, 0, 0, {}, {}, 1},
      {"A not valid that far", true, true, 1005, all, 3, 3, {}, {}, 1},
      {"B not valid that far", true, true, all, 1005, 3, 3, {}, {}, 0},
      {"valid exactly to the end", true, true, 1008, all, 3, 3, {}, {}, 0},
      {"B's channel idle", true, true, all, all, 0, 0, {}, {}, 1},
      {"A's channel idle", true, true, all, all, 0, 2, {}, {}, 0},
      {"both busy, A has the nearer task", true, true, all, all, 5, 6, {1010}, {5000}, 0},
      {"both busy, B has the nearer task", true, true, all, all, 7, 5, {5000}, {990}, 1},
      // A write back is no read the head is near: only the reads count.
      {"both busy, A's nearer task a write back", true, true, all, all, 5, 5, {5000}, {3000}, 1, 1001},
      {"fewer on A", true, true, all, all, 2, 3, {}, {}, 0},
      {"fewer on B", true, true, all, all, 4, 3, {}, {}, 1},
      {"as many: A", true, true, all, all, 3, 3, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    Mirror m(e);
    // Just the member entry of the array changes; the disk entry stays in service. The choice
    // therefore has to follow the member's state, where 7 is usable and 1 is not.
    m.d().members[0].state = c.usableA ? 7 : 1;
    m.d().members[1].state = c.usableB ? 7 : 1;
    editTables(e).blkDisk[0].watermark = c.validA;
    editTables(e).blkDisk[1].watermark = c.validB;
    // The queue counts are written directly and need not match the few tasks queued below.
    editAdmission(e).bQueueCount[0] = c.queuedA;
    editAdmission(e).bQueueCount[1] = c.queuedB;
    Job j(e);
    for (ULONG lba : c.waitingA) PutToSortedDiskQ(e, j.task(0, 0, lba), channelQueue(0));
    if (c.writeBackA) {
      DISK_TASK* w = j.task(0, 0, c.writeBackA, 0x30);
      w->taskClass = 8;  // the class recovery.cpp gives a write back
      PutToSortedDiskQ(e, w, channelQueue(0));
    }
    for (ULONG lba : c.waitingB) PutToSortedDiskQ(e, j.task(1, 0, lba), channelQueue(1));
    j.r->steps->target = nullptr;
    EXPECT_EQ(chooseMirrorHalf(e, &m.d(), 0, 1000, 8), c.expected);
  }
}

// A mirrored write goes to each half that is in service and valid at its LBA.
TEST(DiskTasks, AMemberNotYetValidAtTheWriteGetsNoCopy) {
  // The write starts at 1000. Unlike a read, which needs the half valid to its end, a write goes
  // to a half whose watermark just reaches its first sector: 1000 gets the copy, 500 does not.
  for (ULONG watermark : {ULONG(500), ULONG(1000), kNoWatermark}) {
    SCOPED_TRACE(watermark);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    Mirror m(e);
    editTables(e).blkDisk[1].watermark = watermark;
    Job j(e);
    // The map is built inside the request's own map area, and its descriptor pointer has to be set
    // by hand because the zeroed map points nowhere.
    auto* map = new (j.r->mapArea) STREAM_MAP{};
    map->count = 1;
    map->desc[0] = &map->area[0];
    map->area[0].lba = 1000;
    map->area[0].sectors = 8;
    ASSERT_TRUE(GenDoubleTaskDirectlyFromMap(e, j.r->steps, map, &m.d(), 0x30, 0x0B));
    std::vector<UCHAR> channels;
    for (POOL_HDR* t = static_cast<POOL_HDR*>(j.r->steps->target); t; t = t->link)
      channels.push_back(recordOf<DISK_TASK>(t)->channel);
    // The order of the two tasks on the step is not part of the rule, so the channels are sorted
    // before the comparison.
    std::sort(channels.begin(), channels.end());
    std::vector<UCHAR> expected = watermark < 1000 ? std::vector<UCHAR>{0} : std::vector<UCHAR>{0, 1};
    EXPECT_EQ(channels, expected);
    // The step's count is the number of returns it waits for. A count of 2 with one copy made
    // would leave it waiting for good.
    EXPECT_EQ(j.r->steps->count, channels.size());
  }
}

// A striped member's list holds exactly the bytes of its units, in order:
// the first chunk, then a unit after each skip.
TEST(DiskTasks, AStripedMembersListCoversItsUnits) {
  unsigned seed = 7;
  // A fixed seed makes each run use the same rounds, so a failing round can be repeated. The
  // result comes from the upper bits because the low bits of such a generator repeat quickly.
  auto next = [&seed](unsigned n) { return seed = seed * 1103515245 + 12345, (seed >> 16) % n; };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The caller's buffer: pieces of any size, each at an address of its own.
    std::vector<SgEntry> sg;
    ULONG total = 0;
    while (total < 512 * 200) {
      ULONG n = 1 + next(12000);
      // Pieces start about 1 MiB apart and hold at most 12,000 bytes, so no two of them touch and
      // each boundary is a real break in the physical addresses.
      sg.push_back({0x100000 * ULONG(sg.size() + 1) + next(4096), n});
      total += n;
    }
    std::vector<UCHAR> list(sg.size() * kSgEntryBytes);
    for (std::size_t i = 0; i < sg.size(); ++i) writeSg(list.data() + i * kSgEntryBytes, sg[i]);
    // Translates a stream offset by walking the pieces. The 0 at the end stands for an offset past
    // the buffer; rounds that run past it are dropped before they are compared.
    auto physicalAt = [&](ULONG offset) {
      for (const SgEntry& s : sg) {
        if (offset < s.Length) return s.Physical + offset;
        offset -= s.Length;
      }
      return ULONG(0);
    };
    // A first chunk of 0 stands for a whole unit. The skip covers the units of the other members
    // in a row: with width 3 and unit 8 it is 2 * 8 * 512 = 8192 bytes.
    ULONG unit = 1 + next(16), first = next(unit + 1), width = 2 + next(3);
    ULONG skip = (width - 1) * unit * 512;
    ULONG start = next(64) * 512;  // where the cursor stands
    ULONG sectors = std::min<ULONG>(1 + next(60), (total - start) / 512 / width);
    STREAM_MAP map{};
    map.sgPosition = list.data();
    map.sgOffset = 0;
    map.sgEnd = list.data() + list.size();
    // Keeps the offset below the length of the current piece by stepping to the next entry as soon
    // as a piece is used up. With pieces of 3000 and 5000 bytes, a start of 3584 ends in the
    // second piece at offset 584. The start is at most 63 * 512 bytes, so the walk cannot leave
    // the list.
    for (ULONG skipped = start; skipped;) {  // move the cursor to `start`
      SgEntry s = readSg(map.sgPosition + 0);
      ULONG n = std::min(s.Length - map.sgOffset, skipped);
      map.sgOffset += n;
      skipped -= n;
      if (map.sgOffset == s.Length) {
        map.sgPosition += kSgEntryBytes;
        map.sgOffset = 0;
      }
    }
    map.skip = skip;
    STREAM_DESC desc{};
    desc.sectors = USHORT(sectors);
    // The expected bytes: offsets of the stream, one run per byte range.
    std::vector<std::pair<ULONG, ULONG>> want;  // (stream offset, bytes)
    // With start 0, unit 8, first 3, width 2 and 12 sectors, the runs are 1536 bytes at 0, then
    // 4096 at 5632, then 512 at 13824. The skip of 4096 bytes is added before each run but the
    // first, and the last run is cut to the sectors left.
    ULONG at = start, left = sectors, chunk = std::min(first ? first : unit, left);
    want.push_back({at, chunk * 512});
    at += chunk * 512;
    ULONG cursorAfterFirst = at;
    left -= chunk;
    while (left) {
      at += skip;
      ULONG n = std::min(unit, left);
      want.push_back({at, n * 512});
      at += n * 512;
      left -= n;
    }
    if (at > total) continue;  // the list is shorter than this member's share
    std::vector<ULONG> expected;  // physical address of every byte
    for (auto [offset, bytes] : want)
      for (ULONG b = 0; b < bytes; ++b) expected.push_back(physicalAt(offset + b));
    std::size_t entries = 0;
    // Counts the places where the next byte is not physically adjacent; the pieces are one more
    // than that. For 10 bytes in two separate pieces it finds one break, hence two entries.
    for (std::size_t i = 0, b = 0; i + 1 < expected.size(); ++i) (void)b, entries += expected[i + 1] != expected[i] + 1;
    if (entries + 1 > kDescriptorPrdEntries) continue;  // more pieces than a list holds
    STREAM_DESC* after = p_PushPRD(&map, &desc, first, unit);
    EXPECT_EQ(after, &desc + 1);
    std::vector<ULONG> got;
    // The list is expanded to single bytes, so the comparison fixes which bytes are moved and in
    // what order, but not how they are split into entries. A list that fills the descriptor
    // without a last mark fails here instead of being read further.
    for (unsigned i = 0; i < kDescriptorPrdEntries; ++i) {
      PrdEntry p = readPrd(desc.prd + i * kPrdEntryBytes);
      for (ULONG b = 0; b < p.ByteCount; ++b) got.push_back(p.Address + b);
      if (p.Flags & kPrdLast) break;
      ASSERT_LT(i + 1, kDescriptorPrdEntries);
    }
    EXPECT_EQ(got, expected);
    // The cursor stands behind the first chunk, where the next member starts.
    ULONG cursor = map.sgOffset;
    // Turns the cursor back into a stream offset: the lengths of all entries already passed plus
    // the offset in the current one.
    for (PUCHAR p = list.data(); p < map.sgPosition; p += kSgEntryBytes) cursor += readSg(p).Length;
    EXPECT_EQ(cursor, cursorAfterFirst);
  }
}

TEST(DiskTasks, ScatterGatherToPrdSplitsAbove64kAndMarksItsLists) {
  DriverHarness h;
  h.start();
  Job j(h.engine());
  UCHAR sg[2 * kSgEntryBytes];
  // 200 sectors are 102,400 bytes. The first piece gives 98,304 and has to be split into 65,536
  // and 32,768, because a PRD entry holds at most 64 KiB; the second piece gives the remaining
  // 4096.
  writeSg(sg, {0x400000, 0x18000});  // 96 KiB in one piece
  writeSg(sg + 8, {0x800000, 0x1000});
  struct Case {
    bool conversion, own;
    UCHAR flag;
  };
  // The own-list mark comes either from a conversion request through SG_ToPRD or from SG_ToPRD1,
  // which gets no request and sets it by itself. It has to be on all the entries, not just the
  // last.
  for (Case c : {Case{false, false, 0}, Case{true, false, kPrdOwnList}, Case{false, true, kPrdOwnList}}) {
    STREAM_DESC d{};
    // The flag is set or cleared explicitly because one request serves all three rounds.
    j.r->flags = c.conversion ? UCHAR(j.r->flags | kReqConversion) : UCHAR(j.r->flags & ~kReqConversion);
    j.r->sgList = sg;
    j.r->sgCount = 2;
    if (c.own) SG_ToPRD1(sg, &d, 200);
    else SG_ToPRD(j.r, sg, &d, 200);
    PrdEntry e0 = readPrd(d.prd), e1 = readPrd(d.prd + 8), e2 = readPrd(d.prd + 16);
    EXPECT_EQ(e0.Address, 0x400000u);
    EXPECT_EQ(e0.ByteCount, 0x10000u);
    EXPECT_EQ(d.prd[4] | d.prd[5], 0);  // 65,536 is written as 0
    EXPECT_EQ(e1.Address, 0x410000u);
    EXPECT_EQ(e1.ByteCount, 0x8000u);
    EXPECT_EQ(e2.Address, 0x800000u);
    EXPECT_EQ(e2.ByteCount, 200u * 512 - 0x18000);
    EXPECT_EQ(e0.Flags, c.flag);
    EXPECT_EQ(e1.Flags, c.flag);
    EXPECT_EQ(e2.Flags, UCHAR(c.flag | kPrdLast));
  }
  // A list shorter than the sectors is a driver fault, not a read past it.
  STREAM_DESC d{};
  // One entry covers 98,304 of the 102,400 bytes, so the function has to notice that the list ends
  // 4096 bytes short.
  j.r->sgCount = 1;
  EXPECT_THROW(SG_ToPRD(j.r, sg, &d, 200), std::logic_error);
}

// What a returned task does, by its status.
class TaskReturn : public ::testing::Test {
 protected:
  TaskReturn() {
    HarnessOptions o;
    o.devices = [](FakeController& f) {
      f.addDevice(0, 0, makeDisk("A", "S0", "F", 16383, 16, 63, 1 << 20));
      f.addDevice(1, 1, makeDisk("B", "S1", "F", 16383, 16, 63, 1 << 20));  // device 1 alone on its channel
      f.addDevice(2, 0, makeDisk("C", "S2", "F", 16383, 16, 63, 1 << 20));
    };
    h = std::make_unique<DriverHarness>(o);
    h->start();
    // The tables are overwritten after start(), so the tests work on a known array. Disk 1 is then
    // moved to device 1 of channel 1, which puts its flags at blDiskFlag[3], while channel 1,
    // device 0 has index 2.
    Mirror m(e());
    editTables(e()).blkDisk[1].channel = 1;
    editTables(e()).blkDisk[1].device = 1;
    editTables(e()).aryDef[0].members[1].channel = 1;
    // Disk 2 is in service but no member of an array, which makes it the spare the later tests
    // look for.
    editTables(e()).blkDisk[2] = BLK_DISK{kStateFound | kStateInService, 0, 2, 0, {}, 0, 1 << 20, kNoWatermark};
  }
  Engine& e() { return h->engine(); }
  std::unique_ptr<DriverHarness> h;
};

TEST_F(TaskReturn, GoodReadsEarnCreditsUpToFive) {
  Job j(e());
  editAdmission(e()).g_Credit[2] = 0;  // channel 1, device 0
  std::vector<UCHAR> credits;
  for (int i = 0; i < 12; ++i) {
    DISK_TASK* t = j.task(1, 0, ULONG(i));
    j.r->steps->target = nullptr;
    t->status = kTaskDone;
    j.r->steps->count = 2;  // keep the program from going on
    ChannelReturn(e(), t);
    credits.push_back(e().admission.g_Credit[2]);
  }
  // Two good reads earn one credit, so the tenth return reaches 5 and the following ones leave it
  // there. Credits are kept per device: entry 0 does not move while channel 1 works.
  EXPECT_EQ(credits, (std::vector<UCHAR>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5}));
  EXPECT_EQ(e().admission.g_Credit[0], 5);  // device code 0 starts with five
}

TEST_F(TaskReturn, SmartStatusIsWrittenAndAThresholdLoggedOncePerDisk) {
  struct Case {
    ULONG registers;
    UCHAR byte;
    bool spare, hotSpareOff;
    unsigned setDowns;
  };
  // The disk answers in its LBA registers: 0xC24F00 means healthy and is reported as 1, 0x2CF400
  // means a threshold was passed and is reported as 2. The disk is taken down for it only when a
  // spare is in service and hot spares are not disabled.
  for (Case c : {Case{0xC24F00, 1, true, false, 0}, Case{0x2CF400, 2, true, false, 1}, Case{0x2CF400, 2, false, false, 0},
                 Case{0x2CF400, 2, true, true, 0}}) {
    SCOPED_TRACE(c.registers);
    // Clearing bit 0x04 lets each case log the threshold anew; left set from an earlier case, it
    // would suppress the entry.
    editTables(e()).blDiskFlag[0] &= UCHAR(~0x04);
    editTables(e()).blkDisk[2].state = c.spare ? (kStateFound | kStateInService) : kStateFound;
    editEntry(e()).DisableHotSpare = c.hotSpareOff;
    unsigned setDowns = 0;
    // SetDown is replaced by a counter, so the disk stays up and the second pass meets the same
    // state as the first.
    held(e()).SetDown = [&](DISK_TASK*, REQ* r) {
      ++setDowns;
      EXPECT_EQ(r->arrayIndex, 0);
    };
    ClearErrorLog(e(), 0);
    for (int twice = 0; twice < 2; ++twice) {
      Job j(e());
      // Array 7 is deliberately wrong. SetDown has to see array 0, the one that disk 0 belongs to,
      // so the index must be worked out from the disk and not taken from the request.
      j.r->arrayIndex = 7;
      DISK_TASK* t = j.task(0, 0, 0, 0xB0);
      t->feature = 0xDA;
      t->lba = c.registers;
      t->status = kTaskDone;
      j.r->steps->count = 2;
      ChannelReturn(e(), t);
      EXPECT_EQ(j.r->data[0], c.byte);
      ReleaseInternalREQ(e(), j.r);
    }
    auto codes = loggedCodes(e(), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x103u), c.byte == 2 ? 1 : 0);
    // The log entry is written once for the two returns, but taking the disk down is asked for on
    // both.
    EXPECT_EQ(setDowns, c.setDowns * 2);
  }
}

TEST_F(TaskReturn, FailuresAreLoggedAndTheTaskGoesBackToItsStep) {
  struct Case {
    const char* name;
    UCHAR status;
    bool present;
    UCHAR statusAfter;
    std::vector<ULONG> codes;
  };
  // A time-out on a disk no longer present is turned into a flushed task and not logged, since it
  // says nothing new about the disk. A flushed task on a present disk is not logged either.
  const Case cases[] = {
      {"time-out on a present disk", kTaskTimedOut, true, kTaskTimedOut, {0x106}},
      {"time-out on an absent disk", kTaskTimedOut, false, kTaskFlushed, {}},
      {"uncorrectable data", kTaskMediumError, true, kTaskMediumError, {0x105}},
      {"channel failed", kTaskFlushed, true, kTaskFlushed, {}},
      {"other", kTaskOtherFailure, true, kTaskOtherFailure, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrorLog(e(), 0);
    if (c.present)
      editTables(e()).blDiskFlag[0] |= 1;
    else
      editTables(e()).blDiskFlag[0] &= UCHAR(~1);
    Job j(e());
    DISK_TASK* t = j.task(0, 0, 1234);
    j.r->steps->target = nullptr;
    // With two returns outstanding, this one leaves the step open, so the failed task can still be
    // inspected on it.
    j.r->steps->count = 2;
    // Bit 0x80 marks the channel as busy. The return has to clear it, or no further task would be
    // started there.
    editTables(e()).blDiskFlag[0] |= 0x80;
    t->status = c.status;
    t->state = 0x51;
    ChannelReturn(e(), t);
    EXPECT_EQ(t->status, c.statusAfter);
    EXPECT_EQ(loggedCodes(e(), 0), c.codes);
    EXPECT_TRUE(j.r->steps->flags & kStepFailed);
    EXPECT_EQ(j.r->steps->target, &t->hdr);
    EXPECT_FALSE(e().tables.blDiskFlag[0] & 0x80);
    if (c.status == kTaskMediumError) {
      // The first parameter is the LBA of the failed task and the fourth is its state byte.
      EXPECT_EQ(loggedParameters(e(), 0, 0x105), (std::vector<ULONG>{1234, 0, 0, 0x51, 0, 0}));
    }
    // Presence is restored for the next case, and the request goes back to the pool so that the
    // loop does not drain it.
    editTables(e()).blDiskFlag[0] |= 1;
    ReleaseInternalREQ(e(), j.r);
  }
}

// After a failure the channel is restarted whenever work waits on it, also
// when only its device 1 is present; a channel failure does not restart it.
TEST_F(TaskReturn, AFailedTaskRestartsItsChannelWhenWorkWaits) {
  for (UCHAR status : {kTaskOtherFailure, kTaskFlushed}) {
    SCOPED_TRACE(int(status));
    auto& fake = h->fake();
    std::size_t submitted = fake.submissions.size();
    Job j(e()), other(e());
    DISK_TASK* failed = j.task(1, 1, 10);
    j.r->steps->target = nullptr;
    j.r->steps->count = 2;
    DISK_TASK* waiting = other.task(1, 1, 20);
    other.r->steps->target = nullptr;
    PutToSortedDiskQ(e(), waiting, channelQueue(1));
    // The busy bit of a channel is kept in the flags of its device 0, index 2 for channel 1, even
    // though both tasks here are for device 1.
    editTables(e()).blDiskFlag[2] |= 0x80;
    failed->status = status;
    ChannelReturn(e(), failed);
    bool restarted = fake.submissions.size() == submitted + 1;
    // A flushed task reports that the channel itself failed, and sending it more work would fail
    // in the same way; the waiting task stays queued.
    EXPECT_EQ(restarted, status != kTaskFlushed);
    if (restarted) {
      EXPECT_EQ(fake.submissions.back().LbaLow, 20u);
      EXPECT_TRUE(e().tables.blDiskFlag[2] & 0x80);
      // The restarted task is completed so that the next round starts with the channel free.
      fake.complete(fake.accepted.back(), 0);
    } else {
      EXPECT_EQ(queued(e(), 1), std::vector<ULONG>{20});
      p_GetFromQ_Top(e(), channelQueue(1), 0);
    }
  }
}

TEST_F(TaskReturn, ATaskTheControllerRefusesWaitsInItsQueue) {
  h->fake().acceptSubmissions = false;
  Job j(e());
  DISK_TASK* t = j.task(0, 0, 77);
  j.r->steps->target = nullptr;
  PutToSortedDiskQ(e(), t, channelQueue(0));
  editTables(e()).blDiskFlag[0] |= 0x80;
  RestartChannel(e(), 0);
  EXPECT_EQ(queued(e(), 0), std::vector<ULONG>{77});
  EXPECT_FALSE(e().tables.blDiskFlag[0] & 0x80);
  // A refused submission puts the task back and clears the busy bit, but the head position has
  // already moved to the task's LBA and stays there.
  EXPECT_EQ(e().admission.wCurrentLBA[0], 77u);
}

TEST_F(TaskReturn, TakingADiskDown) {
  ENGINE_EVENT* rebuild = p_evGenerateEvent(e(), 0, 1, 1, kEventRebuild, 36, 0);
  Job j(e());
  DISK_TASK* waiting = j.task(1, 1, 5);
  j.r->steps->target = nullptr;
  // A count of 1 makes the waiting task the last one outstanding. Its return therefore completes
  // the step and reaches bFindRecoverySolution, where the order of events is observed.
  j.r->steps->count = 1;
  PutToSortedDiskQ(e(), waiting, channelQueue(1));
  // The task that waited comes back with its disk gone already and the loss
  // raised, so that its request is mapped anew without the disk.
  bool goneWhenBack = false;
  // Runs in the middle of SetDiskDown. If the waiting task were flushed before the presence bit
  // was cleared and the chore raised, its request would be mapped onto the lost disk again.
  held(e()).bFindRecoverySolution = [&](SEQ_STEP*) {
    goneWhenBack = !(e().tables.blDiskFlag[3] & 1) && (e().adapters[0].chores.blChoresToDo & 1);
    return UCHAR(0xFF);
  };
  unsigned scans = 0;
  // The null request shows that the scan is started for adapter 0 as a whole and not on behalf of
  // a caller; it has to be asked for just once.
  held(e()).blGetSomebodyElseToDoIt = [&](REQ* r, UCHAR a) {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(a, 0);
    ++scans;
    return UCHAR(1);
  };
  SetDiskDown(e(), nullptr, 1);
  EXPECT_TRUE(rebuild->flags & kEventStop);
  EXPECT_TRUE(e().tables.blkDisk[1].state & kStateLost);
  EXPECT_TRUE(queued(e(), 1).empty());
  EXPECT_EQ(waiting->status, kTaskFlushed);
  EXPECT_TRUE(goneWhenBack);
  EXPECT_FALSE(e().tables.blDiskFlag[3] & 1);
  EXPECT_TRUE(e().adapters[0].chores.blChoresToDo & 1);
  EXPECT_EQ(loggedCodes(e(), 0), std::vector<ULONG>{0x100});
  EXPECT_EQ(loggedParameters(e(), 0, 0x100)[0], 1u);
  EXPECT_EQ(scans, 1u);
}

TEST_F(TaskReturn, TheSpareSearch) {
  struct Case {
    UCHAR state;
    ULONG usable, size;
    UCHAR channel;
    UCHAR adapter;
    UCHAR expected;
  };
  // A result of 16 means no spare. A disk qualifies when it is in service without being a member
  // (3, not 7 or 1), holds at least the size asked for (1000 passes, 999 does not) and sits on a
  // channel of the same adapter: channel 5 serves adapter 1, channel 2 does not.
  for (Case c : {Case{3, 1000, 1000, 2, 0, 2}, Case{3, 999, 1000, 2, 0, 16}, Case{7, 5000, 1000, 2, 0, 16},
                 Case{1, 5000, 1000, 2, 0, 16}, Case{3, 5000, 1000, 2, 1, 16}, Case{3, 5000, 1000, 5, 1, 2}}) {
    editTables(e()).blkDisk[2] = BLK_DISK{c.state, 0, c.channel, 0, {}, 0, c.usable, kNoWatermark};
    EXPECT_EQ(bFindSpare1(e(), c.size, c.adapter), c.expected) << int(c.state) << " " << c.usable;
  }
}

}  // namespace
