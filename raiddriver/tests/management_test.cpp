// The management interface: every control code, well formed and not; the
// newer layouts; the status entries and progress; the console ring and the
// wake-ups; SMART; the create road through the engine; the older layouts'
// pointers into the sender's memory; the enclosure check; the LEDs that
// follow events.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsiport/client_space.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/management/enclosure_check.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/miniport/management.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/control_request.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/raid/ata_device.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/management/console_edit.h"
#include "raiddriver/engine/requests/requests_edit.h"
#include "raiddriver/engine/base/driver_entry_edit.h"
#include "raiddriver/engine/management/console_state_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::ClientSpace;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 20;
constexpr UCHAR kTail = 0x5C;  // what a long request's bytes past its need hold

// Four disks, device 0 of channels 0-3 (disk entries 0-3), free, and a
// mirror of the first two as array 0.
struct Rig {
  explicit Rig(HarnessOptions o = {}) : rig("fake", {{0, 0, kSectors}, {1, 0, kSectors}, {2, 0, kSectors}, {3, 0, kSectors}}, o) {
    for (UCHAR d = 0; d < 4; ++d) rig.defineDisk(d, d, 0, kSectors - 1024);
    rig.defineArray(0, kModeMirror, {0, 1}, kSectors - 1024);
  }
  Engine& e() { return rig.e(); }
  DriverHarness& h() { return rig.h(); }
  FakeController& fake() { return rig.h().fake(); }
  EngineRig rig;
};

// The LED requests the fake was sent, "channel a,b,c".
std::vector<std::string> ledsSent(FakeController& f) {
  std::vector<std::string> leds;
  for (const std::string& l : f.log) {
    if (l.rfind("CAM_CtrlLED", 0) == 0) leds.push_back(l.substr(12));
  }
  return leds;
}

// What a row's well-formed request carries besides zeros.
using Prepare = std::function<void(Rig&, RequestBlock&, ClientSpace&)>;

struct CodeCase {
  ULONG code;
  std::size_t needs;             // data bytes the code reads or writes
  std::optional<ULONG> length;   // its Length field, when not `needs`
  UCHAR status;                  // of the well-formed request
  std::optional<ULONG> answer;   // its ReturnCode; kReturnCodeAsSent: not written; none: not looked at
  Prepare prepare = {};
};

void placeName(RequestBlock& r, ClientSpace& space, std::size_t at, const char* name) {
  writeLe32(controlData(r) + at, space.place({reinterpret_cast<const UCHAR*>(name), std::strlen(name) + 1}));
}

std::vector<CodeCase> everyCode() {
  const ULONG same = kReturnCodeAsSent;
  std::vector<CodeCase> cases = {
      {1, 0, {}, 1, 0x00110001},
      {2, 0, {}, 1, 1},
      {3, 0, {}, 1, 1},
      {4, 544, {}, 1, 544},
      {5, 1528, {}, 1, 1528},
      {6, 408, {}, 1, 408},
      {7, 0, {}, 1, 4},
      {8, 12, {}, 1, same},
      {9, 61, {}, 1, same},
      {10, 16, {}, 1, 16},
      {11, 3, {}, 1, 3},
      {16, 1, {}, 1, 1},
      {17, 0, {}, 1, 1},
      {18, 4, {}, 1, 4},
      {19, 884, {}, 1, 884},
      {20, 4, {}, 1, 4},
      {21, 20, {}, 1, same},
      {22, 4, {}, 1, same},
      {23, 1, {}, 1, same},
      {24, 8, {}, 1, same},
      {25, 18, {}, 1, same,
       [](Rig&, RequestBlock& r, ClientSpace& space) {
         // A mirror of channels 2 and 3 in the older layout: name and disk
         // codes in the sender's memory.
         placeName(r, space, 0, "Pair");
         writeLe32(controlData(r) + 4, kModeMirror);
         controlData(r)[8] = 2;
         const UCHAR codes[] = {4, 6};
         writeLe32(controlData(r) + 12, space.place(codes));
       }},
      {26, 8, {}, 1, same},
      {27, 4, {}, 1, 1},
      {28, 4, {}, 1, same},
      {29, 49, {}, 1, {}},
      {30, 4, {}, 1, 1},
      {31, 4, {}, 1, same},
      {32, 0, {}, 1, same},
      {33, 4, {}, 1, same},
      {34, 1, {}, 1, same},
      {35, 4, {}, 1, same},
      {46, 0, {}, 1, 0},
      {47, 0, {}, 1, same},
      {48, 8, {}, 1, same, [](Rig&, RequestBlock& r, ClientSpace& space) { placeName(r, space, 4, "Renamed"); }},
      {55, 0, {}, 1, same},
      {59, 4, {}, 1, same,
       [](Rig& rig, RequestBlock& r, ClientSpace& space) {
         auto handle = ULONG(reinterpret_cast<std::uintptr_t>(rig.h().port().createEvent()));
         UCHAR bytes[4];
         writeLe32(bytes, handle);
         writeLe32(controlData(r), space.place(bytes));
       }},
      {60, 0, {}, 1, same},
      {61, 1, {}, 1, 100},
      {63, 4, {}, 1, same},
      {66, 0, {}, 1, same},
      {67, 4, {}, 1, same},
      {68, 0, {}, 1, 0},
      {69, 8, {}, 1, 8},
      {134, 8, {}, 1, 1},
      {135, 4, {}, 1, 0},
  };
  // Every other code is no code of the interface.
  for (ULONG c : {0u, 12u, 13u, 14u, 15u, 36u, 40u, 45u, 49u, 50u, 54u, 56u, 57u, 58u, 62u, 64u, 65u, 70u, 100u, 133u,
                  136u, 0x10000u + 1, 0xFFFFFFFFu})
    cases.push_back({c, 0, {}, SRB_STATUS_INVALID_REQUEST, same});
  return cases;
}

// Runs the request; the whole buffer as it came back.
std::vector<UCHAR> runControl(Rig& rig, RequestBlock& r) {
  rig.h().run(r);
  return r.data;
}

}  // namespace

// Each code with a well-formed request, one a byte too short for what the
// code touches (or with its header cut), one longer than it needs, and
// malformed ones (another signature, no header at all): a short or
// malformed request gets a status and changes neither a byte of its buffer
// nor the tables; a long one is answered as the well-formed one, its bytes
// past the need left alone.
TEST(Management, EveryCodeWellFormedShortLongAndMalformed) {
  for (const CodeCase& c : everyCode()) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    Rig rig;
    ClientSpace space;
    auto build = [&](std::size_t bytes) {
      auto r = controlRequest(c.code, c.needs, c.length.value_or(ULONG(c.needs)));
      r->client = &space;
      if (c.prepare) c.prepare(rig, *r, space);
      r->data.resize(kControlHeader + bytes, kTail);
      return r;
    };
    const std::vector<UCHAR> tables = tableBytes(rig.e());

    // Too short by one byte (a code of no data: its header by one byte).
    auto shortOne = build(c.needs);
    shortOne->data.pop_back();
    std::vector<UCHAR> sent = shortOne->data;
    EXPECT_EQ(runControl(rig, *shortOne), sent);
    EXPECT_EQ(shortOne->srb.SrbStatus, SRB_STATUS_ERROR);

    // Another signature, and buffers too small to hold one: not ours.
    auto other = build(c.needs);
    other->data[11] = 'Y';
    sent = other->data;
    EXPECT_EQ(runControl(rig, *other), sent);
    EXPECT_EQ(other->srb.SrbStatus, SRB_STATUS_INVALID_REQUEST);
    for (std::size_t bytes : {std::size_t(0), std::size_t(11)}) {
      auto cut = build(0);
      cut->data.resize(bytes);
      sent = cut->data;
      EXPECT_EQ(runControl(rig, *cut), sent);
      EXPECT_EQ(cut->srb.SrbStatus, SRB_STATUS_INVALID_REQUEST) << bytes;
    }
    EXPECT_EQ(tableBytes(rig.e()), tables);

    auto well = build(c.needs);
    runControl(rig, *well);
    EXPECT_EQ(well->srb.SrbStatus, c.status);
    if (c.answer) {
      EXPECT_EQ(returnCode(*well), *c.answer);
    }

    auto longer = build(c.needs + 300);
    runControl(rig, *longer);
    EXPECT_EQ(longer->srb.SrbStatus, c.status);
    EXPECT_EQ(std::vector<UCHAR>(longer->data.begin() + kControlHeader + c.needs, longer->data.end()),
              std::vector<UCHAR>(300, kTail));
    EXPECT_EQ(rig.e().admission.lTaskCount, 0u);
    EXPECT_TRUE(rig.h().port().refusedObjects().empty());
  }
}

// Code 21 announces the newer layouts; codes 4, 10, 24, 25 and 48 take the
// larger one only then, and only with its own Length. Before, code 4
// answers the first controller's four arrays, whatever its Length.
TEST(Management, TheNewerLayoutsNeedTheAnnouncementAndTheirLength) {
  Rig rig;
  Engine& e = rig.e();
  auto announce = [&](ULONG value) {
    auto r = controlRequest(21, 20);
    writeLe32(controlData(*r) + 16, value);
    rig.h().run(*r);
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    return r;
  };
  // What the receiving controller is: its chip index, the family's vendor
  // and the chip's device ID.
  auto reply = announce(1);
  EXPECT_EQ(controlData32(*reply, 0), rig.h().ext(0)->ChipIndex);
  EXPECT_EQ(controlData32(*reply, 4), 0x1FA7u);
  EXPECT_EQ(controlData32(*reply, 8), 0x7300u + rig.h().ext(0)->ChipIndex);
  EXPECT_EQ(controlData32(*reply, 12), 0x7300u + rig.h().ext(0)->ChipIndex);
  EXPECT_EQ(e.console.NewRaidApiExist, 1u);

  struct Case {
    ULONG code, newerLength, newerReply;
    std::size_t olderBytes;
    ULONG olderReply;  // kReturnCodeAsSent: the older layout writes none
  };
  for (Case c : {Case{4, 1088, 1088, 544, 544}, Case{10, 32, 32, 16, 16}, Case{24, 192, 192, 8, kReturnCodeAsSent}}) {
    SCOPED_TRACE(c.code);
    for (ULONG announced : {1u, 0u}) {
      announce(announced);
      for (ULONG length : {c.newerLength, c.newerLength - 1, ULONG(c.olderBytes)}) {
        auto r = controlRequest(c.code, c.newerLength, length);
        std::memset(controlData(*r), kTail, c.newerLength);
        rig.h().run(*r);
        EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
        bool newer = announced == 1 && length == c.newerLength;
        EXPECT_EQ(returnCode(*r), newer ? c.newerReply : c.olderReply) << announced << " " << length;
        // Nothing written past the layout taken.
        std::size_t used = newer ? c.newerLength : c.olderBytes;
        EXPECT_EQ(std::count(controlData(*r) + used, controlData(*r) + c.newerLength, kTail), long(c.newerLength - used));
      }
    }
  }

  // Create and rename: the newer layouts carry the name and disk codes in
  // the request itself, the older ones name them by pointers, which a
  // request with no sender's memory cannot have: refused.
  announce(1);
  auto create = controlRequest(25, 92);
  writeLe32(controlData(*create) + 4, kModeMirror);
  controlData(*create)[8] = 2;
  controlData(*create)[18] = 4;  // channel 2, device 0
  controlData(*create)[19] = 6;
  std::memcpy(controlData(*create) + 26, "Newer", 5);
  rig.h().run(*create);
  EXPECT_EQ(create->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(e.tables.aryDef[1].flags & kAryDefined);
  EXPECT_STREQ(e.tables.aryDef[1].name, "Newer");
  auto rename = controlRequest(48, 72, 76);
  controlData(*rename)[0] = 1;
  std::memcpy(controlData(*rename) + 8, "Renamed", 7);
  rig.h().run(*rename);
  EXPECT_EQ(rename->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_STREQ(e.tables.aryDef[1].name, "Renamed");
  // The same with Length 75: the older layout, whose pointer at 4 names nothing.
  auto older = controlRequest(48, 72, 75);
  controlData(*older)[0] = 1;
  std::memcpy(controlData(*older) + 8, "Other", 5);
  rig.h().run(*older);
  EXPECT_EQ(older->srb.SrbStatus, SRB_STATUS_ERROR);
  EXPECT_STREQ(e.tables.aryDef[1].name, "Renamed");
}

// The status entries (code 10) and the progress (code 61), from each
// array's status word, tested in the order of their states: a paused chore
// before a running one, a rebuild's percent before a conversion's for the
// progress; a state that names no percent keeps the last one reported.
TEST(Management, StatusEntriesAndProgressFollowTheStatusWord) {
  Rig rig;
  Engine& e = rig.e();
  ULONG word = 0;
  held(e).GetArrayStatus = [&](UCHAR array) { return array == 0 ? word : kNoSuchArray; };
  held(e).GetPercentageForSync = [](UCHAR) { return ULONG(70); };
  editTables(e).aryDef[0].capacity = 100000;
  editTables(e).aryDef[0].watermark = 40000;   // the rebuild: 40 %
  editTables(e).aryDef1[0].watermark = 30000;  // the conversion: 30 % (in units of 256 sectors)
  struct Case {
    ULONG word;
    UCHAR state, percent;
    ULONG progress;
  };
  const Case cases[] = {
      {0x0004, 0x00, 0, 100},          {0x0401, 5, 40, 40},  {0x1001, 6, 30, 30}, {0x2001, 7, 70, 70},
      {0x0101, 3, 70, 70},             {0x0201, 2, 40, 40},  {0x0004, 0x00, 40, 100},  // idle: 40 kept
      {0x0801, 4, 30, 30},             {0x0002, 0xFF, 30, 100},                          // not functional
      {0x0001, 0xFF, 30, 100},                                                           // busy, no chore named
      {0x0600, 5, 40, 40},             {0x1200, 6, 30, 40},  {0x2100, 7, 70, 70},
      {kNoSuchArray, 0xFF, 70, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    word = c.word;
    auto status = controlRequest(10, 16);
    rig.h().run(*status);
    EXPECT_EQ(controlData(*status)[0], c.state);
    EXPECT_EQ(controlData(*status)[1], c.percent);
    EXPECT_EQ(controlData(*status)[2], 0);
    EXPECT_EQ(controlData(*status)[3], 0);
    EXPECT_EQ(controlData(*status)[4], 0xFF);  // array 1: undefined
    auto progress = controlRequest(61, 1);
    rig.h().run(*progress);
    EXPECT_EQ(returnCode(*progress), c.progress);
  }
  // An array index past the table is no array.
  auto far = controlRequest(61, 1);
  controlData(*far)[0] = 200;
  rig.h().run(*far);
  EXPECT_EQ(returnCode(*far), 0xFFFFFFFFu);
}

namespace {

// A 44-byte event of `code` whose first parameter is `n`.
std::array<UCHAR, kLogEventBytes> eventOf(ULONG code, ULONG n) {
  std::array<UCHAR, kLogEventBytes> ev{};
  writeLe32(ev.data(), code);
  writeLe32(ev.data() + kEventParameterOffset, n);
  return ev;
}

// Codes 18 and 19: the count, then the records read (code, first parameter).
ULONG consoleCount(DriverHarness& h) {
  auto r = controlRequest(18, 4);
  h.run(*r);
  return controlData32(*r, 0);
}
std::vector<std::pair<ULONG, ULONG>> consoleRecords(DriverHarness& h, ULONG expected) {
  auto r = controlRequest(19, 884);
  std::memset(controlData(*r), kTail, 884);
  h.run(*r);
  EXPECT_EQ(returnCode(*r), 884u);
  EXPECT_EQ(controlData(*r)[0], kTail);  // the count is code 18's, not written here
  std::vector<std::pair<ULONG, ULONG>> got;
  for (ULONG i = 0; i < expected; ++i) {
    const UCHAR* ev = controlData(*r) + 4 + i * kLogEventBytes;
    got.push_back({readLe32(ev), readLe32(ev + kEventParameterOffset)});
  }
  EXPECT_EQ(std::count(controlData(*r) + 4 + expected * kLogEventBytes, controlData(*r) + 884, kTail),
            long(884 - 4 - expected * kLogEventBytes));
  return got;
}

}  // namespace

// The ring holds the 20 latest records unread: once more arrive, the oldest
// go, and the program still reads the rest oldest first. Engine events come
// over with their own fields; what the interface writes itself has time 0.
TEST(Management, TheConsoleRingKeepsTheLatestTwentyInOrder) {
  Rig rig;
  Engine& e = rig.e();
  for (ULONG i = 0; i < 15; ++i) logEvent(e, 0, kEvTaskRetried, {i, 7});
  InformAryDiskStatusChange(e, 0);
  EXPECT_EQ(e.adapters[0].console.EventHappen, 1);
  for (ULONG i = 0; i < 10; ++i) putConsoleRecord(e, 0, eventOf(0x402, 100 + i).data());
  EXPECT_EQ(consoleCount(rig.h()), 20u);
  std::vector<std::pair<ULONG, ULONG>> expected;
  for (ULONG i = 5; i < 15; ++i) expected.push_back({0x104, i});
  for (ULONG i = 0; i < 10; ++i) expected.push_back({0x402, 100 + i});
  EXPECT_EQ(consoleRecords(rig.h(), 20), expected);
  EXPECT_EQ(consoleCount(rig.h()), 0u);
  EXPECT_EQ(e.adapters[0].console.EventHappen, 0);
  consoleRecords(rig.h(), 0);  // nothing left to copy

  // A record of the interface's own: its fields as it wrote them, time 0.
  StopSync(e, 2);
  auto r = controlRequest(19, 884);
  rig.h().run(*r);
  const UCHAR* ev = controlData(*r) + 4;
  EXPECT_EQ(std::vector<ULONG>({readLe32(ev), readLe32(ev + 4), readLe32(ev + 8), readLe32(ev + 12), readLe32(ev + 16),
                                readLe32(ev + 20), readLe32(ev + 24)}),
            (std::vector<ULONG>{0x400, 0, 0, 2, 0, 2, 0}));
}

// With two controllers the count is their sum, at most 20, and a read takes
// the first's records, then the second's up to that count; the second keeps
// what it did not give, and still has something to report.
TEST(Management, TwoControllersShareTheCountOfTwenty) {
  HarnessOptions o;
  o.controllers = 2;
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  for (ULONG i = 0; i < 15; ++i) putConsoleRecord(e, 0, eventOf(0x402, i).data());
  for (ULONG i = 0; i < 10; ++i) putConsoleRecord(e, 1, eventOf(0x402, 50 + i).data());
  editAdapterConsole(e, 0).EventHappen = editAdapterConsole(e, 1).EventHappen = 1;
  EXPECT_EQ(consoleCount(h), 20u);
  std::vector<std::pair<ULONG, ULONG>> expected;
  for (ULONG i = 0; i < 15; ++i) expected.push_back({0x402, i});
  for (ULONG i = 0; i < 5; ++i) expected.push_back({0x402, 50 + i});
  EXPECT_EQ(consoleRecords(h, 20), expected);
  EXPECT_EQ(consoleCount(h), 5u);
  EXPECT_EQ(e.adapters[0].console.EventHappen, 0);
  EXPECT_EQ(e.adapters[1].console.EventHappen, 1);
  expected.clear();
  for (ULONG i = 5; i < 10; ++i) expected.push_back({0x402, 50 + i});
  EXPECT_EQ(consoleRecords(h, 5), expected);
}

namespace {

std::vector<ULONG> gWokenWith;
void programDpc(PKDPC, PVOID, PVOID id, PVOID) { gWokenWith.push_back(*static_cast<ULONG*>(id)); }

ULONG tokenOf(const void* p) { return ULONG(reinterpret_cast<std::uintptr_t>(p)); }

std::unique_ptr<RequestBlock> dpcRequest(ULONG code, ULONG token, ULONG value = 0, ULONG length = 8) {
  auto r = controlRequest(code, 8, length);
  writeLe32(controlData(*r), token);
  writeLe32(controlData(*r) + 4, value);
  return r;
}

std::unique_ptr<RequestBlock> eventRequest(ClientSpace& space, HANDLE handle) {
  auto r = controlRequest(59, 4);
  UCHAR bytes[4];
  writeLe32(bytes, tokenOf(handle));
  writeLe32(controlData(*r), space.place(bytes));
  r->client = &space;
  return r;
}

}  // namespace

// The program registers a deferred call (134) or an event (59); something
// new for it wakes it on the next timer pass and not before, the deferred
// call before the event, once; it unregisters (135, 60), and every
// reference the driver took to its objects is given back.
TEST(Management, TheProgramIsWokenThroughWhatItRegistered) {
  Rig rig;
  Engine& e = rig.e();
  auto& port = rig.h().port();
  ClientSpace space;
  gWokenWith.clear();
  PKDPC dpc = port.createDpc(&programDpc, nullptr);
  HANDLE event = port.createEvent();
  auto registered = dpcRequest(134, tokenOf(dpc), 0xABCD);
  rig.h().run(*registered);
  EXPECT_EQ(returnCode(*registered), 1u);
  EXPECT_EQ(port.references(dpc), 1u);
  auto again = dpcRequest(134, tokenOf(dpc), 0x1111);
  rig.h().run(*again);
  EXPECT_EQ(returnCode(*again), 0u);  // the same one: already registered
  rig.h().run(*eventRequest(space, event));
  EXPECT_EQ(port.references(port.eventObject(event)), 1u);

  logEvent(e, 0, kEvDiskAttached, {3});
  InformAryDiskStatusChange(e, 0);
  port.pump();
  EXPECT_TRUE(gWokenWith.empty());  // only a timer pass wakes it
  rig.h().passes(1);
  EXPECT_EQ(gWokenWith, std::vector<ULONG>{0xABCD});
  EXPECT_FALSE(port.eventSignalled(event));  // the deferred call goes first
  rig.h().passes(2);
  EXPECT_EQ(gWokenWith.size(), 1u);  // nothing new since

  auto other = dpcRequest(135, tokenOf(dpc) + 0x10);
  rig.h().run(*other);
  EXPECT_EQ(returnCode(*other), 0u);
  auto off = dpcRequest(135, tokenOf(dpc));
  rig.h().run(*off);
  EXPECT_EQ(returnCode(*off), 1u);
  EXPECT_EQ(e.console.g_Dpc, nullptr);
  EXPECT_EQ(e.console.g_EventID, 0xFFFFFFFFu);
  EXPECT_EQ(port.references(dpc), 0u);

  // Now the event wakes it.
  putConsoleRecord(e, 0, eventOf(0x402, 0).data());
  editAdapterConsole(e, 0).EventHappen = 1;
  rig.h().passes(1);
  EXPECT_TRUE(port.eventSignalled(event));
  EXPECT_EQ(gWokenWith.size(), 1u);
  auto forget = controlRequest(60, 0);
  rig.h().run(*forget);
  EXPECT_EQ(e.console.fast_event, nullptr);
  EXPECT_FALSE(port.eventSignalled(event));
  EXPECT_EQ(port.references(port.eventObject(event)), 0u);
  EXPECT_TRUE(port.refusedObjects().empty());
}

// Only objects of the system's own are registered, each of its type: a
// value that is no deferred call, an event's object given as one, a handle
// that is no event's, a handle the pointer does not reach; each is refused
// with status 4 and what was registered stays. A second event replaces the
// first, whose reference goes back.
TEST(Management, OnlyTheSystemsObjectsOfTheRightTypeAreRegistered) {
  Rig rig;
  Engine& e = rig.e();
  auto& port = rig.h().port();
  ClientSpace space;
  HANDLE first = port.createEvent();
  rig.h().run(*eventRequest(space, first));
  PKEVENT firstObject = port.eventObject(first);
  ASSERT_EQ(e.console.fast_event, firstObject);

  struct Case {
    const char* what;
    std::function<std::unique_ptr<RequestBlock>()> request;
  };
  ULONG forged = 0;
  const Case cases[] = {
      {"a value no deferred call has", [&] { return dpcRequest(134, 0x12345678, 1); }},
      {"an address of the caller's", [&] { return dpcRequest(134, tokenOf(&forged), 1); }},
      {"an event given as a deferred call", [&] { return dpcRequest(134, tokenOf(firstObject), 1); }},
      {"a Length below 8", [&] { return dpcRequest(134, 0, 0, 7); }},
      {"a handle to a mutex", [&] { return eventRequest(space, port.createMutex()); }},
      {"a handle nothing made", [&] { return eventRequest(space, reinterpret_cast<HANDLE>(0x4444)); }},
      {"a pointer outside the sender's memory",
       [&] {
         auto r = eventRequest(space, first);
         writeLe32(controlData(*r), 0x7FFF0000);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.request();
    rig.h().run(*r);
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(returnCode(*r), kReturnCodeAsSent);
    EXPECT_EQ(e.console.g_Dpc, nullptr);
    EXPECT_EQ(e.console.fast_event, firstObject);
    EXPECT_EQ(forged, 0u);
  }
  EXPECT_EQ(port.references(firstObject), 1u);

  // Unregistering with nothing registered only resets the value.
  editConsole(e).g_EventID = 5;
  auto none = dpcRequest(134, 0);
  rig.h().run(*none);
  EXPECT_EQ(returnCode(*none), 1u);
  EXPECT_EQ(e.console.g_EventID, 0xFFFFFFFFu);

  HANDLE second = port.createEvent();
  rig.h().run(*eventRequest(space, second));
  EXPECT_EQ(e.console.fast_event, port.eventObject(second));
  EXPECT_EQ(port.references(firstObject), 0u);
  EXPECT_EQ(port.references(port.eventObject(second)), 1u);
}

namespace {

// Code 20 for (which, channel, device), byte 3 of its data set to 0x77 first.
std::unique_ptr<RequestBlock> smartRequest(UCHAR which, UCHAR channel, UCHAR device) {
  auto r = controlRequest(20, 4);
  controlData(*r)[0] = which;
  controlData(*r)[1] = channel;
  controlData(*r)[2] = device;
  controlData(*r)[3] = 0x77;
  return r;
}

// A control request outside the port's run, as start I/O hands it over: for
// what only the dispatch decides (no slot free).
struct DirectRequest {
  explicit DirectRequest(std::unique_ptr<RequestBlock> block) : r(std::move(block)) {
    srb = r->srb;
    srb.DataBuffer = r->data.data();
    srb.DataTransferLength = ULONG(r->data.size());
    extension.fill(0);
    srb.SrbExtension = extension.data();
  }
  std::unique_ptr<RequestBlock> r;
  SCSI_REQUEST_BLOCK srb{};
  std::array<UCHAR, 260> extension{};
};

}  // namespace

// A disk's SMART status: refused positions and a switched-off check answer
// 0 at once; a controller that has not been asked for its targets answers
// nothing; otherwise the disk is asked through the engine: 1 healthy, 2 a
// threshold exceeded, 3 a device error or no device (which the engine ends
// at once: the request still completes once). No slot free: busy.
TEST(Management, SmartStatusThroughTheEngine) {
  struct Case {
    const char* what;
    UCHAR which, channel, device;
    bool checkOff, inquired;
    UCHAR byte3;
  };
  const Case cases[] = {
      {"the check switched off", 0, 0, 0, true, true, 0},
      {"which 2", 2, 0, 0, false, true, 0},
      {"channel 8", 0, 8, 0, false, true, 0},
      {"device 2", 1, 0, 2, false, true, 0},
      {"targets not asked for yet", 0, 0, 0, false, false, 0x77},
      {"a controller that was not found", 0, 5, 0, false, true, 0x77},
      {"healthy", 0, 0, 0, false, true, 1},
      {"a threshold exceeded", 1, 3, 0, false, true, 2},
      {"a device error", 0, 2, 0, false, true, 3},
      {"no device there", 0, 0, 1, false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Engine& e = rig.e();
    rig.rig.disks().exceedSmartThreshold(3, 0);
    rig.fake().simDisk(2, 0)->failingCommands.insert(0xB0);
    editRequests(e, 0).Device_Inquiry_Success = c.inquired;
    if (c.checkOff) {
      auto off = controlRequest(23, 1);
      rig.h().run(*off);
      auto read = controlRequest(22, 4);
      rig.h().run(*read);
      EXPECT_EQ(controlData32(*read, 0), 0u);
    }
    auto r = smartRequest(c.which, c.channel, c.device);
    rig.h().run(*r);
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(controlData(*r)[3], c.byte3);
    EXPECT_EQ(returnCode(*r), 4u);
    EXPECT_EQ(rig.h().port().completions().size(), c.checkOff ? 3u : 1u);
    EXPECT_EQ(e.admission.lTaskCount, 0u);
    // A threshold on a free disk is logged, and no disk is taken down.
    EXPECT_EQ(e.tables.blkDisk[3].state, kStateFound | kStateInService);
  }

  Rig rig;
  Engine& e = rig.e();
  editRequests(e, 0).Device_Inquiry_Success = 1;
  slotsInUse(e, 0) = 16;
  DirectRequest busy(smartRequest(0, 0, 0));
  EXPECT_EQ(SRB_IO_ConTrol_Proc(e, rig.h().ext(0), &busy.srb), ControlOutcome::Completed);
  EXPECT_EQ(busy.srb.SrbStatus, SRB_STATUS_BUSY);
  slotsInUse(e, 0) = 0;
}

// A request the engine ends inside its own submission (the engine not
// started, a rename whose configuration write may not run yet) completes
// once, by the engine's return: start I/O leaves it alone.
TEST(Management, AForwardedRequestCompletesOnceEvenWhenTheEngineEndsItAtOnce) {
  struct Case {
    const char* what;
    std::function<void(Engine&)> setUp;
  };
  const Case cases[] = {
      {"configuration writes held", [](Engine& e) { editChores(e).blMyMomSaidI_AmOldEnoughFor &= UCHAR(~kChoreWrite); }},
      {"the engine not started", [](Engine& e) { editRequests(e, 0).IsCardInitialize = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.setUp(rig.e());
    ClientSpace space;
    auto r = controlRequest(48, 8);
    r->client = &space;
    placeName(*r, space, 4, "Once");
    rig.h().run(*r);  // the port driver throws on a second completion
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.h().port().completions().size(), 1u);
    EXPECT_EQ(rig.e().admission.lTaskCount, 0u);
    EXPECT_STREQ(rig.e().tables.aryDef[0].name, "Once");
  }
}

// Deleting: the reply says whether it was done, the request goes through
// the engine, and the controller forgets its targets' inquiry so that the
// system asks again. With no slot for that, the deletion still stands and
// is reported (a retry would find nothing to delete and say it failed).
TEST(Management, ADeletionIsReportedWithOrWithoutASlot) {
  for (bool slotFree : {true, false}) {
    SCOPED_TRACE(slotFree ? "a slot free" : "no slot free");
    Rig rig;
    Engine& e = rig.e();
    editRequests(e, 0).Device_Inquiry_Success = 1;
    auto r = controlRequest(26, 8);
    if (slotFree) {
      rig.h().run(*r);
      EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_EQ(controlData32(*r, 4), 1u);
    } else {
      slotsInUse(e, 0) = 16;
      DirectRequest d(std::move(r));
      EXPECT_EQ(SRB_IO_ConTrol_Proc(e, rig.h().ext(0), &d.srb), ControlOutcome::Completed);
      EXPECT_EQ(d.srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_EQ(readLe32(d.r->data.data() + kControlHeader + 4), 1u);
      slotsInUse(e, 0) = 0;
      rig.h().port().runUntilComplete();
    }
    EXPECT_FALSE(e.tables.aryDef[0].flags & kAryDefined);
    EXPECT_EQ(e.adapters[0].requests.Device_Inquiry_Success, 0);
    auto again = controlRequest(26, 8);
    rig.h().run(*again);
    EXPECT_EQ(controlData32(*again, 4), 0u);
    EXPECT_EQ(e.admission.lTaskCount, 0u);
  }
}

namespace {

constexpr ULONG kImageDisk = 1008 * 40;

std::unique_ptr<RequestBlock> announcement() {
  auto r = controlRequest(21, 20);
  writeLe32(controlData(*r) + 16, 1);
  return r;
}

// Code 25 in the newer layout: a mirror of the disk codes, with a name.
std::unique_ptr<RequestBlock> createMirror(UCHAR first, UCHAR second, const char* name = "") {
  auto r = controlRequest(25, 92);
  writeLe32(controlData(*r) + 4, kModeMirror);
  controlData(*r)[8] = 2;
  controlData(*r)[18] = first;
  controlData(*r)[19] = second;
  std::memcpy(controlData(*r) + 26, name, std::strlen(name));
  return r;
}

bool isWrite(const sim::raid::DiskCommand& c) { return c.code == 0xCA || c.code == 0x35; }

// Where on the disk of `port` the writes went, in order: 'b' the
// configuration block, 'p' the first two sectors.
std::string writesOn(ImageMachine& m, unsigned port) {
  std::string s;
  for (const sim::raid::DiskCommand& c : m.chip().disk(port)->commands()) {
    if (!isWrite(c)) continue;
    if (c.lba >= reservedLba(kImageDisk)) {
      if (s.empty() || s.back() != 'b') s += 'b';
    } else if (c.lba == 0 && c.count == 2) {
      s += 'p';
    } else {
      s += '?';
    }
  }
  return s;
}

}  // namespace

// The create road: the array is made, the request waits in the engine
// behind the configuration write the creation started, then writes zeros
// over the new array's first two sectors (an old partition table), and
// completes once with status 1 and every slot free. Made from a buffer of
// memory the system does not clear, the zeros are still zeros.
TEST(Management, ACreationWaitsForItsBlocksThenClearsTheNewArraysFirstSectors) {
  ImageMachine m({kImageDisk, kImageDisk, kImageDisk, kImageDisk});
  m.staleContiguousMemory = true;
  const std::vector<UCHAR> oldTable(1024, 0xE7);
  for (unsigned p = 0; p < 4; ++p) m.write(p, 0, oldTable);
  m.start();
  Engine& e = m.e();
  m.h().run(*announcement());
  auto create = createMirror(0, 2);  // channels 0 and 1, device 0
  m.h().run(*create);
  EXPECT_EQ(create->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(m.h().port().completions().size(), 2u);
  ASSERT_TRUE(e.tables.aryDef[0].flags & kAryDefined);
  EXPECT_STREQ(e.tables.aryDef[0].name, "Mirror00");  // an empty name: the layout's own
  for (unsigned p : {0u, 1u}) {
    EXPECT_EQ(writesOn(m, p), "bp") << p;
    EXPECT_EQ(m.read(p, 0, 2), std::vector<UCHAR>(1024, 0)) << p;
  }
  EXPECT_EQ(m.read(2, 0, 2), oldTable);
  EXPECT_EQ(e.admission.lTaskCount, 0u);
  for (const REQ& slot : m.h().ext(0)->Req) EXPECT_EQ(slot.ownerSrb, nullptr);

  // A creation the operation refuses completes at once and writes nothing.
  auto refused = createMirror(0, 4);
  m.h().run(*refused);
  EXPECT_EQ(refused->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(e.tables.aryDef[1].flags & kAryDefined);
  EXPECT_EQ(writesOn(m, 2), "");

  // Without a partition buffer (a crash-dump load has none) the array is
  // made and nothing is written over its first sectors.
  editEntry(e).gWritePartitialPool = nullptr;
  auto bare = createMirror(4, 6);
  m.h().run(*bare);
  EXPECT_EQ(bare->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(e.tables.aryDef[1].flags & kAryDefined);
  EXPECT_EQ(writesOn(m, 2), "b");
  EXPECT_EQ(m.read(2, 0, 2), oldTable);
}

// Two creations at once: each keeps its own state in its slot, so each new
// array has its first sectors cleared.
TEST(Management, TwoCreationsAtOnceEachClearTheirArray) {
  ImageMachine m({kImageDisk, kImageDisk, kImageDisk, kImageDisk});
  const std::vector<UCHAR> oldTable(1024, 0xE7);
  for (unsigned p = 0; p < 4; ++p) m.write(p, 0, oldTable);
  m.start();
  m.h().run(*announcement());
  auto first = createMirror(0, 2, "First");
  auto second = createMirror(4, 6, "Second");
  m.h().port().submit(0, *first);
  m.h().port().submit(0, *second);
  ASSERT_TRUE(m.h().port().runUntilComplete());
  EXPECT_EQ(first->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(second->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_STREQ(m.e().tables.aryDef[0].name, "First");
  EXPECT_STREQ(m.e().tables.aryDef[1].name, "Second");
  for (unsigned p = 0; p < 4; ++p) {
    EXPECT_EQ(m.read(p, 0, 2), std::vector<UCHAR>(1024, 0)) << p;
    EXPECT_NE(writesOn(m, p).find('p'), std::string::npos) << p;
  }
  EXPECT_EQ(m.e().admission.lTaskCount, 0u);
}

// A creation that finds no request slot free on its controller makes
// nothing and comes back busy: an array made then could not have its first
// sectors cleared, and would show the old partition table. Sent again once
// a slot is free, it is made and cleared.
TEST(Management, ACreationWithNoSlotFreeIsRefusedBusyAndMadeWhenSentAgain) {
  ImageMachine m({kImageDisk, kImageDisk, kImageDisk, kImageDisk});
  const std::vector<UCHAR> oldTable(1024, 0xE7);
  for (unsigned p = 0; p < 4; ++p) m.write(p, 0, oldTable);
  m.start();
  Engine& e = m.e();
  m.h().run(*announcement());
  slotsInUse(e, 0) = 16;
  DirectRequest refused(createMirror(0, 2));
  EXPECT_EQ(SRB_IO_ConTrol_Proc(e, m.h().ext(0), &refused.srb), ControlOutcome::Completed);
  EXPECT_EQ(refused.srb.SrbStatus, SRB_STATUS_BUSY);
  slotsInUse(e, 0) = 0;
  m.h().port().runUntilComplete();
  for (const ARY_DEF& d : e.tables.aryDef) EXPECT_FALSE(d.flags & kAryDefined);
  for (unsigned p : {0u, 1u}) EXPECT_EQ(writesOn(m, p), "") << p;

  auto again = createMirror(0, 2);
  m.h().run(*again);
  EXPECT_EQ(again->srb.SrbStatus, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(e.tables.aryDef[0].flags & kAryDefined);
  for (unsigned p : {0u, 1u}) {
    EXPECT_EQ(writesOn(m, p), "bp") << p;
    EXPECT_EQ(m.read(p, 0, 2), std::vector<UCHAR>(1024, 0)) << p;
  }
  EXPECT_EQ(e.admission.lTaskCount, 0u);
}

// The older layouts name the new array's name and disk codes, and a new
// name, by pointers into the sender's memory: they are read from there, a
// name up to its NUL or 64 bytes; a pointer (or a name running) outside
// that memory gets status 4, and nothing changes.
TEST(Management, TheOlderLayoutsPointersReachOnlyTheSendersMemory) {
  struct Case {
    const char* what;
    std::function<void(RequestBlock&, ClientSpace&)> pointers;
    UCHAR status;
    const char* name;  // of the array made (null: none)
  };
  const UCHAR codes[] = {4, 6};
  const Case cases[] = {
      {"both in its memory",
       [&](RequestBlock& r, ClientSpace& s) {
         placeName(r, s, 0, "Mine");
         writeLe32(controlData(r) + 12, s.place(codes));
       },
       SRB_STATUS_SUCCESS, "Mine"},
      {"a name of 64 bytes and no NUL",
       [&](RequestBlock& r, ClientSpace& s) {
         std::vector<UCHAR> name(64, 'N');
         writeLe32(controlData(r), s.place(name));
         writeLe32(controlData(r) + 12, s.place(codes));
       },
       SRB_STATUS_SUCCESS, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
      {"a name that runs out of its region",
       [&](RequestBlock& r, ClientSpace& s) {
         std::vector<UCHAR> name(10, 'N');
         writeLe32(controlData(r), s.place(name));
         writeLe32(controlData(r) + 12, s.place(codes));
       },
       SRB_STATUS_ERROR, nullptr},
      {"a name pointer into the gap",
       [&](RequestBlock& r, ClientSpace& s) {
         placeName(r, s, 0, "Mine");
         writeLe32(controlData(r), controlData32(r, 0) + ClientSpace::kPage);
         writeLe32(controlData(r) + 12, s.place(codes));
       },
       SRB_STATUS_ERROR, nullptr},
      {"a null name pointer",
       [&](RequestBlock& r, ClientSpace& s) { writeLe32(controlData(r) + 12, s.place(codes)); }, SRB_STATUS_ERROR,
       nullptr},
      {"one disk code too few in its region",
       [&](RequestBlock& r, ClientSpace& s) {
         placeName(r, s, 0, "Mine");
         writeLe32(controlData(r) + 12, s.place(std::span<const UCHAR>(codes, 1)));
       },
       SRB_STATUS_ERROR, nullptr},
      {"a kernel address for the disk codes",
       [&](RequestBlock& r, ClientSpace& s) {
         placeName(r, s, 0, "Mine");
         writeLe32(controlData(r) + 12, 0xC0001000);
       },
       SRB_STATUS_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ClientSpace space;
    auto r = controlRequest(25, 18);
    r->client = &space;
    writeLe32(controlData(*r) + 4, kModeMirror);
    controlData(*r)[8] = 2;
    c.pointers(*r, space);
    std::vector<UCHAR> before = tableBytes(rig.e());
    rig.h().run(*r);
    EXPECT_EQ(r->srb.SrbStatus, c.status);
    if (c.name) {
      EXPECT_EQ(std::string(rig.e().tables.aryDef[1].name, 64).c_str(), std::string(c.name));
    } else {
      EXPECT_EQ(tableBytes(rig.e()), before);
      EXPECT_FALSE(rig.h().port().refusedClientCopies().empty());
    }
  }

  // A rename through a pointer outside the sender's memory changes nothing.
  Rig rig;
  ClientSpace space;
  auto rename = controlRequest(48, 8);
  rename->client = &space;
  writeLe32(controlData(*rename) + 4, ClientSpace::kFirstAddress + 8 * ClientSpace::kPage);
  rig.h().run(*rename);
  EXPECT_EQ(rename->srb.SrbStatus, SRB_STATUS_ERROR);
  EXPECT_STREQ(rig.e().tables.aryDef[0].name, "");
}

// The adapter extension goes out whole, except that the register window
// is given as the bus places it (what its PCI configuration shows), not
// as the driver's own mapping of it.
TEST(Management, TheAdapterExtensionGivesTheWindowNotTheDriversMapping) {
  Rig rig;
  auto& port = rig.h().port();
  auto r = controlRequest(5, 1528);
  rig.h().run(*r);
  ASSERT_EQ(returnCode(*r), 1528u);
  ASSERT_EQ(port.mapCalls().size(), 1u);
  const ULONG window = port.mapCalls()[0].physical;
  EXPECT_EQ(controlData32(*r, 12), window);
  EXPECT_NE(controlData32(*r, 12), port.mapCalls()[0].linear);
  std::vector<UCHAR> expected(rig.e().adapters[0].found.g_AdapterExtension.bytes().begin(),
                              rig.e().adapters[0].found.g_AdapterExtension.bytes().end());
  writeLe32(expected.data() + 12, window);
  EXPECT_EQ(std::vector<UCHAR>(controlData(*r), controlData(*r) + 1528), expected);
  // Another Length, or a controller that was not found: nothing copied.
  for (auto [length, controller] : {std::pair<ULONG, ULONG>{1527, 0}, {1528, 1}, {1528, 0xFFFFFFFF}}) {
    auto other = controlRequest(5, 1528, length);
    writeLe32(controlData(*other), controller);
    rig.h().run(*other);
    EXPECT_EQ(other->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(returnCode(*other), kReturnCodeAsSent);
    EXPECT_EQ(controlData32(*other, 12), 0u);
  }
}

namespace {

struct Readings {
  SHORT temperature[3] = {70, 70, 70};  // half degrees
  ULONG fan[3] = {3000, 3000, 3000};
  ULONG v5 = 5000, v12 = 12000;
  UCHAR noDrive = 0;
};

std::array<UCHAR, boxstatus::kBytes> statusOf(const Readings& r) {
  std::array<UCHAR, boxstatus::kBytes> s{};
  s[boxstatus::kNoDrive] = r.noDrive;
  for (unsigned i = 0; i < 3; ++i) {
    writeLe16(s.data() + boxstatus::temperature(i), USHORT(r.temperature[i]));
    writeLe32(s.data() + boxstatus::fan(i), r.fan[i]);
  }
  writeLe32(s.data() + boxstatus::kMillivolts3V3, 3300);
  writeLe32(s.data() + boxstatus::kMillivolts5V, r.v5);
  writeLe32(s.data() + boxstatus::kMillivolts12V, r.v12);
  return s;
}

// The rig with an enclosure of `kind` on the channel.
void enclose(Rig& rig, UCHAR channel, UCHAR kind, const Readings& r = {}) {
  rig.fake().setEnclosure(channel, UCHAR(0x10 + channel));
  rig.fake().BOXConfig(channel)->Kind = kind;
  rig.fake().BOXConfig(channel)->Flags = BOX_MONITOR;
  rig.fake().setEnclosureStatus(channel, statusOf(r));
}

// The records in the ring now, as (code, channel, value), taken as read.
std::vector<std::array<ULONG, 3>> ringNow(Engine& e) { return consoleRing(e); }

}  // namespace

// Each group out of its limits raises its alarm once, and again only after
// a reading back within them. Temperatures are signed half degrees whose
// bit 0 does not count (104 and 105 alike, 103 not hot); fans that were
// never seen running raise nothing; the supplies' limits are inclusive.
// Every channel checked adds its 0x401.
TEST(Management, TheEnclosureCheckAlarmsOnceUntilAReadingIsBackInRange) {
  Rig rig;
  Engine& e = rig.e();
  enclose(rig, 0, BOX_KIND_SINGLE);
  ringNow(e);
  using Alarm = std::array<ULONG, 3>;
  struct Step {
    const char* what;
    Readings r;
    std::vector<Alarm> alarms;
  };
  auto with = [](auto change) {
    Readings r;
    change(r);
    return r;
  };
  const Step steps[] = {
      {"fans slow before any was seen running", with([](Readings& r) { r.fan[0] = 2400; }), {}},
      {"12 V at 11039", with([](Readings& r) { r.v12 = 11039; }), {{0x302, 0, 11039}}},
      {"12 V still low", with([](Readings& r) { r.v12 = 11039; }), {}},
      {"12 V at 11040 again", with([](Readings& r) { r.v12 = 11040; }), {}},
      {"12 V at 12961", with([](Readings& r) { r.v12 = 12961; }), {{0x302, 0, 12961}}},
      {"5 V at 4749", with([](Readings& r) { r.v5 = 4749; }), {{0x303, 0, 4749}}},
      {"5 V at 5250", with([](Readings& r) { r.v5 = 5250; }), {}},
      {"5 V at 5251", with([](Readings& r) { r.v5 = 5251; }), {{0x303, 0, 5251}}},
      {"fans at 2500", with([](Readings& r) { r.fan[0] = 2500; }), {}},
      {"fan 1 at 2499", with([](Readings& r) { r.fan[0] = 2499; }), {{0x301, 0, 2499}}},
      {"fan 1 still slow", with([](Readings& r) { r.fan[0] = 2499; }), {}},
      {"fans 2 and 3 slow: not counted on this kind", with([](Readings& r) { r.fan[1] = r.fan[2] = 100; }), {}},
      {"temperature 103", with([](Readings& r) { r.temperature[0] = 103; }), {}},
      {"temperature 104", with([](Readings& r) { r.temperature[0] = 104; }), {{0x300, 0, 104}}},
      {"temperature 105", with([](Readings& r) { r.temperature[0] = 105; }), {}},
      {"temperature 103 again", with([](Readings& r) { r.temperature[0] = 103; }), {}},
      {"temperature 105 after", with([](Readings& r) { r.temperature[0] = 105; }), {{0x300, 0, 105}}},
      {"temperature 100", with([](Readings& r) { r.temperature[0] = 100; }), {}},
      {"below freezing: cold, not hot", with([](Readings& r) { r.temperature[0] = -40; }), {}},
      {"temperature 104 after the cold", with([](Readings& r) { r.temperature[0] = 104; }), {{0x300, 0, 104}}},
      {"temperatures 2 and 3 hot: not counted on this kind", with([](Readings& r) { r.temperature[1] = 200; }), {}},
      {"the bay empty: readings not looked at", with([](Readings& r) {
         r.noDrive = 1;
         r.v12 = 0;
         r.v5 = 0;
       }), {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    rig.fake().setEnclosureStatus(0, statusOf(s.r));
    CheckEnclosureStatus(e, 0);
    std::vector<Alarm> expected = {{0x401, 0, 0}};
    expected.insert(expected.end(), s.alarms.begin(), s.alarms.end());
    EXPECT_EQ(ringNow(e), expected);
    EXPECT_EQ(e.adapters[0].console.EventHappen, 0);  // read just now
  }
  // The enclosure record the program reads was refreshed by each check.
  EXPECT_EQ(e.console.enclosureInfo[enclosureinfo::kStatusByte1], 1);
  EXPECT_EQ(e.console.enclosureInfo[enclosureinfo::kKind], 0x13);

  // Two enclosures: a 0x401 each; a channel without one is not read.
  enclose(rig, 2, BOX_KIND_SINGLE);
  rig.fake().setEnclosureStatus(0, statusOf({}));
  CheckEnclosureStatus(e, 0);
  EXPECT_EQ(ringNow(e), (std::vector<Alarm>{{0x401, 0, 0}, {0x401, 0, 0}}));
  EXPECT_EQ(rig.fake().count("CAM_Get_Enclosure_Status 1"), 0u);
}

// A four-bay enclosure with a monitor chip counts all three sensors of a
// kind and lights its global LED: colour 3 all four groups good, 2 at most
// two good or two sensors hot or slow, else 4; and it ends the check of the
// controller: a later channel's enclosure is not read.
TEST(Management, AFourBayEnclosureLightsItsGlobalLedAndEndsTheCheck) {
  struct Case {
    const char* what;
    std::function<void(Readings&)> change;
    UCHAR colour;
  };
  const Case cases[] = {
      {"all good", [](Readings&) {}, 3},
      {"12 V out", [](Readings& r) { r.v12 = 13000; }, 4},
      {"12 V and 5 V out", [](Readings& r) { r.v12 = r.v5 = 1; }, 2},
      {"temperature 2 hot", [](Readings& r) { r.temperature[1] = 120; }, 4},
      {"temperatures 2 and 3 hot", [](Readings& r) { r.temperature[1] = r.temperature[2] = 120; }, 2},
      {"fans 2 and 3 slow", [](Readings& r) { r.fan[1] = r.fan[2] = 1000; }, 2},
      {"fan 3 slow", [](Readings& r) { r.fan[2] = 1000; }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Engine& e = rig.e();
    enclose(rig, 0, BOX_KIND_FOUR_MONITOR);
    enclose(rig, 1, BOX_KIND_SINGLE, [] {
      Readings bad;
      bad.v12 = 1;
      return bad;
    }());
    CheckEnclosureStatus(e, 0);  // the fans seen running
    ringNow(e);
    rig.fake().log.clear();
    Readings r;
    c.change(r);
    rig.fake().setEnclosureStatus(0, statusOf(r));
    CheckEnclosureStatus(e, 0);
    EXPECT_EQ(ledsSent(rig.fake()), std::vector<std::string>{"0 " + std::to_string(c.colour) + ",2,4"});
    EXPECT_EQ(rig.fake().count("CAM_Get_Enclosure_Status 1"), 0u);
    auto records = ringNow(e);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& a) { return a[0] == 0x401; }), 1);
  }
}

// Another kind of enclosure lights its bay from the array of its disk: a
// bay of a healthy array shows colour 4 while a group is out and the
// array's own LEDs once all are good; a disk of no array counts as healthy;
// an array that is busy gets its LEDs back only when all are good.
TEST(Management, AnEnclosureOfAnotherKindLightsItsBayFromItsArray) {
  struct Case {
    const char* what;
    UCHAR channel;
    bool good, busy;
    std::vector<std::string> leds;
  };
  const Case cases[] = {
      {"a member, a group out", 0, false, false, {"0 4,255,2"}},
      {"a member, all good: the array's LEDs", 0, true, false, {"0 3,255,2", "1 3,255,2"}},
      {"a free disk, a group out", 2, false, false, {"2 4,255,2"}},
      {"a free disk, all good", 2, true, false, {}},
      {"a busy array, a group out", 0, false, true, {}},
      {"a busy array, all good", 0, true, true, {"0 4,255,2", "1 4,255,2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Engine& e = rig.e();
    // Channel 1, the mirror's other bay, has an enclosure without readings:
    // it is lit with its array, never checked itself.
    rig.fake().setEnclosure(1, 0x11);
    Readings r;
    if (!c.good) r.v5 = 4000;
    enclose(rig, c.channel, BOX_KIND_SINGLE, r);
    if (c.busy) editTables(e).aryDef[0].flags |= kAryDegraded;  // busy: a rebuild is due
    CheckEnclosureStatus(e, 0);  // the fans seen running
    rig.fake().log.clear();
    CheckEnclosureStatus(e, 0);
    EXPECT_EQ(ledsSent(rig.fake()), c.leds);
  }
}

// What the driver does for each engine event it hands to the program: the
// LEDs of a disk's bay (device 0 of a channel with an enclosure only) or of
// an array's bays, the array whose chore a shutdown must stop, and the
// flags that make the timer report a chore's progress.
TEST(Management, EachEngineEventHasItsFollowUp) {
  struct Case {
    EventCode code;
    ULONG index;
    std::vector<std::string> leds;
    UCHAR rebuildFlag;         // RebulidFlag after it (from 0x77)
    UCHAR rebuilding, syncing;  // Device_Rebuild and Device_Sync after it (from 9 each)
  };
  const std::vector<std::string> arrayIdle = {"0 3,255,2", "1 3,255,2"};
  const Case cases[] = {
      {kEvDiskLost, 0, {"0 2,255,2", "0 0,255,1"}, 0x77, 9, 9},
      {kEvDiskLost, 4, {}, 0x77, 9, 9},  // device 1 of channel 0
      {kEvDiskLost, 2, {}, 0x77, 9, 9},  // a channel without an enclosure
      {kEvDiskAttached, 1, {"1 3,255,2", "1 1,255,1"}, 0x77, 9, 9},
      {kEvSmartThreshold, 0, {"0 4,255,2"}, 0x77, 9, 9},
      {kEvArrayOffline, 0, arrayIdle, 0, 9, 9},
      {kEvArrayDegraded, 0, arrayIdle, 0, 9, 9},
      {kEvArrayDeleted, 0, {}, 0x77, 0, 0},
      {kEvRebuildStarted, 0, arrayIdle, 0, 1, 9},
      {kEvRebuildStartedItself, 0, arrayIdle, 0, 1, 9},
      {kEvRebuildResumed, 0, arrayIdle, 0, 1, 9},
      {kEvRebuildStopped, 0, arrayIdle, 0xFF, 0, 9},
      {kEvRebuildStopped, 9, {}, 0xFF, 0, 9},
      {kEvRebuildAborted, 9, {}, 0xFF, 0, 9},
      {kEvRebuildCompleted, 0, arrayIdle, 0xFF, 0, 9},
      {kEvRebuildPaused, 0, arrayIdle, 0, 9, 9},
      {kEvRebuildPaused, 9, {}, 9, 9, 9},
      {kEvCheckStarted, 0, arrayIdle, 0, 9, 1},
      {kEvCheckResumed, 0, arrayIdle, 0, 9, 1},
      {kEvCheckStopped, 0, arrayIdle, 0xFF, 9, 0},
      {kEvCheckStopped, 9, {}, 0xFF, 9, 0},
      {kEvCheckPaused, 0, arrayIdle, 0, 9, 9},
      {kEvCheckCompleted, 0, arrayIdle, 0xFF, 9, 0},
      {kEvCheckAborted, 0, arrayIdle, 0xFF, 9, 0},
      {kEvArrayCreated, 0, {}, 0x77, 9, 9},
      {kEvTaskRetried, 0, {}, 0x77, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("0x" + std::to_string(c.code.code) + " " + std::to_string(c.index));
    Rig rig;
    Engine& e = rig.e();
    rig.rig.defineDisk(4, 0, 1, kSectors - 1024);  // device 1 of channel 0
    rig.fake().setEnclosure(0, 0x10);
    rig.fake().setEnclosure(1, 0x11);
    AdapterConsole& a = editAdapterConsole(e, 0);
    a.RebulidFlag = 0x77;
    a.Device_Rebuild = a.Device_Sync = 9;
    rig.fake().log.clear();
    logEvent(e, 0, c.code, {c.index});
    InformAryDiskStatusChange(e, 0);
    EXPECT_EQ(ledsSent(rig.fake()), c.leds);
    EXPECT_EQ(a.RebulidFlag, c.rebuildFlag);
    EXPECT_EQ(a.Device_Rebuild, c.rebuilding);
    EXPECT_EQ(a.Device_Sync, c.syncing);
    EXPECT_EQ(rig.fake().count("CAM_EnumEnclosure"), c.code.code == 0x101 ? 4u : 0u);
    EXPECT_EQ(ConsoleEventCount(e), 1u);
  }
}

// An array's bays by its status word: healthy and idle colour 3; not
// working colour 2 and the activity LED in mode 0; busy colour 4, and
// while it rebuilds colour 4 only on the bay of the disk being rebuilt.
TEST(Management, AnArraysBaysShowItsState) {
  struct Case {
    const char* what;
    ULONG status;
    bool secondRebuilt;
    std::vector<std::string> leds;
  };
  const Case cases[] = {
      {"healthy", kArrayIdle, false, {"0 3,255,2", "1 3,255,2"}},
      {"not working", kArrayNotFunctional, false, {"0 2,255,2", "0 0,255,1", "1 2,255,2", "1 0,255,1"}},
      {"busy", kArrayBusy | kArrayChecking, false, {"0 4,255,2", "1 4,255,2"}},
      {"rebuilding its second", kArrayBusy | kArrayRebuilding, true, {"0 3,255,2", "1 4,255,2"}},
      {"no such array", kNoSuchArray, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Engine& e = rig.e();
    rig.fake().setEnclosure(0, 0x10);
    rig.fake().setEnclosure(1, 0x11);
    rig.fake().setEnclosure(2, 0x12);  // a free disk's bay: never lit with the array
    if (c.secondRebuilt) {
      editTables(e).blkDisk[1].state = kStateFound | kStateInService | kStateMember | kStateInvalid;
      editTables(e).aryDef[0].members[1].state = 0x27;
    }
    held(e).GetArrayStatus = [&](UCHAR array) { return array == 0 ? c.status : kNoSuchArray; };
    rig.fake().log.clear();
    setArrayLed(e, 0);
    EXPECT_EQ(ledsSent(rig.fake()), c.leds);
  }
}

// The older enclosure reply: a position's item from the enclosure record
// and a fresh status read; a channel or device past the table answers 0 and
// touches nothing.
TEST(Management, TheOlderEnclosureReplyAnswersItemByItem) {
  Rig rig;
  Engine& e = rig.e();
  Readings r;
  r.temperature[0] = -6;
  r.fan[0] = 4321;
  r.v5 = 5010;
  r.v12 = 11990;
  enclose(rig, 3, BOX_KIND_SINGLE, r);
  rig.fake().BOXConfig(3)->Flags = BOX_MONITOR | BOX_CAPABILITY;
  auto ask = [&](UCHAR item, UCHAR channel, UCHAR device) {
    auto q = controlRequest(24, 8);
    controlData(*q)[0] = item;
    controlData(*q)[1] = channel;
    controlData(*q)[2] = device;
    rig.h().run(*q);
    EXPECT_EQ(q->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(returnCode(*q), kReturnCodeAsSent);
    return controlData32(*q, 4);
  };
  EXPECT_EQ(ask(1, 3, 0), 0xFFFFFFFFu);  // the fans not seen running yet
  CheckEnclosureStatus(e, 0);
  struct Case {
    UCHAR item, channel, device;
    ULONG answer;
  };
  for (Case c : {Case{0, 3, 0, 18}, Case{1, 3, 0, 4321}, Case{2, 3, 0, 0xFFFFFFFA}, Case{3, 3, 0, 5010},
                 Case{4, 3, 1, 11990}, Case{5, 3, 0, 76}, Case{6, 3, 0, 3}, Case{200, 3, 1, 3},
                 Case{0, 2, 0, 0xFFFFFFFF}, Case{1, 2, 1, 0xFFFFFFFF}, Case{2, 2, 0, 0xFFFFFFFF},
                 Case{3, 2, 1, 0xFFFFFFFF}, Case{4, 2, 0, 0xFFFFFFFF}, Case{5, 2, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.item) + " " + std::to_string(c.channel) + "." + std::to_string(c.device));
    EXPECT_EQ(ask(c.item, c.channel, c.device), c.answer);
  }
  const auto before = e.console.gEnclosure;
  for (auto [channel, device] : {std::pair<UCHAR, UCHAR>{8, 0}, {255, 1}, {3, 2}, {0, 255}}) {
    EXPECT_EQ(ask(0, channel, device), 0u);
    EXPECT_EQ(ask(6, channel, device), 0u);
  }
  EXPECT_EQ(e.console.gEnclosure, before);
}

// Code 63 switches the write cache of every present disk, on (SET FEATURES
// 0x02) or off (0x82), and the rates and switches read back as set.
TEST(Management, WriteCachesRatesAndSwitches) {
  Rig rig;
  Engine& e = rig.e();
  for (auto [on, feature] : {std::pair<ULONG, UCHAR>{1, 0x02}, {0, 0x82}}) {
    rig.fake().submissions.clear();
    auto r = controlRequest(63, 4);
    writeLe32(controlData(*r), on);
    rig.h().run(*r);
    std::vector<std::string> sent;
    for (const TASK_QUE& t : rig.fake().submissions) {
      if (t.Command == 0xEF) sent.push_back(std::to_string(t.Channel) + "." + std::to_string(t.Device) + " " +
                                            std::to_string(t.Features));
    }
    const std::string f = std::to_string(feature);
    EXPECT_EQ(sent, (std::vector<std::string>{"0.0 " + f, "1.0 " + f, "2.0 " + f, "3.0 " + f}));
  }
  auto set = [&](ULONG code, std::size_t at, UCHAR value) {
    auto r = controlRequest(code, 4);
    controlData(*r)[at] = value;
    rig.h().run(*r);
    return returnCode(*r);
  };
  auto byte3 = [&](ULONG code) {
    auto r = controlRequest(code, 4);
    rig.h().run(*r);
    return controlData(*r)[3];
  };
  EXPECT_EQ(set(16, 0, 3), 0u);  // above 2: refused
  EXPECT_EQ(set(16, 0, 2), 1u);
  auto rate = controlRequest(17, 0);
  rig.h().run(*rate);
  EXPECT_EQ(returnCode(*rate), 2u);
  EXPECT_EQ(set(27, 3, 200), 1u);
  EXPECT_EQ(byte3(28), 200);
  EXPECT_EQ(set(30, 3, 7), 1u);
  EXPECT_EQ(byte3(31), 7);
  set(34, 0, 1);
  EXPECT_EQ(e.entry.DisableHotSpare, 1);
  auto spare = controlRequest(35, 4);
  rig.h().run(*spare);
  EXPECT_EQ(controlData32(*spare, 0), 1u);
}

// A check of an array that is rebuilding or not working is refused with a
// record for the program; of a healthy one it starts. Pause and stop reach
// the chore. An array index past the table does nothing.
TEST(Management, ChoresStartPauseAndStopThroughTheirCodes) {
  Rig rig;
  Engine& e = rig.e();
  std::vector<std::pair<UCHAR, UCHAR>> paused;
  held(e).Stoppauserebuild_sync_conv = [&](UCHAR array, UCHAR stop) { paused.push_back({array, stop}); };
  auto send = [&](ULONG code, UCHAR array, ULONG sub) {
    auto r = controlRequest(code, 61);
    controlData(*r)[0] = array;
    writeLe32(controlData(*r) + 8, sub);
    rig.h().run(*r);
    EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  };
  editTables(e).aryDef[0].flags &= UCHAR(~kAryReady);  // not working
  send(8, 0, 0);
  EXPECT_EQ(ringNow(e), (std::vector<std::array<ULONG, 3>>{{0x400, 0, 0}}));
  EXPECT_EQ(e.chores.p_evMaintenanceEvent[0], nullptr);
  editTables(e).aryDef[0].flags |= kAryReady;
  send(8, 0, 5);
  EXPECT_NE(e.chores.p_evMaintenanceEvent[0], nullptr);
  EXPECT_TRUE(ringNow(e).empty());
  send(8, 0, 3);
  send(9, 0, 4);
  send(29, 0, 3);
  send(8, 0, 9);  // no such sub-code
  send(8, 8, 3);  // no such array
  send(9, 200, 4);
  EXPECT_EQ(paused, (std::vector<std::pair<UCHAR, UCHAR>>{{0, 0}, {0, 1}, {0, 0}}));
  EXPECT_TRUE(ringNow(e).empty());
}

namespace {

// Runs the decoder written from the records' layouts over the files; its
// output lines.
std::vector<std::string> decodeRecords(const std::vector<std::string>& files) {
  std::string command = "python3 '" SD_SOURCE_DIR "/raiddriver/tests/decode_management_records.py'";
  for (const std::string& f : files) command += " '" + f + "'";
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(pclose(p), 0) << command;
  return lines;
}

std::string saved(const std::filesystem::path& dir, const char* name, const RequestBlock& r) {
  std::filesystem::path path = dir / name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(r.data.data(), 1, r.data.size(), f);
  std::fclose(f);
  return path.string();
}

}  // namespace

// The replies, read by a decoder written from the records' layouts alone
// (not the driver's code): the header, the array and disk tables, console
// records and the enclosure records carry what the tables hold.
TEST(Management, TheWireRecordsDecodeFromTheirLayoutsAlone) {
  Rig rig;
  Engine& e = rig.e();
  ARY_DEF& d = editTables(e).aryDef[0];
  d.generation = 3;
  d.lastCylinder = 1023;
  d.lastHead = 15;
  d.sectorsPerTrack = 63;
  for (UCHAR i = 0; i < 8; ++i) d.serial[i] = UCHAR(0xA0 + i);
  std::strcpy(d.name, "Wire");
  Readings r;
  r.temperature[1] = -6;
  r.fan[0] = 70000;  // only the low 16 bits go out
  r.v5 = 5026;
  r.v12 = 12038;
  enclose(rig, 1, BOX_KIND_SINGLE, r);
  CheckEnclosureStatus(e, 0);
  ringNow(e);
  logEvent(e, 0, kEvDiskLost, {3});
  logEvent(e, 0, kEvRebuildCompleted, {0, 2, 100});
  InformAryDiskStatusChange(e, 0);
  std::vector<ULONG> times;
  for (POOL_HDR* h = queueHead(e, kQueueLog, 0); h; h = h->link) {
    const LOG_RECORD* l = recordOf<LOG_RECORD>(h);
    if (readLe32(l->event)) times.push_back(readLe32(l->event + 4));
  }
  ASSERT_EQ(times.size(), 2u);

  rig.h().run(*announcement());
  auto arrays = controlRequest(4, 1088);
  auto disks = controlRequest(6, 408);
  auto events = controlRequest(19, 884);
  auto enclosures = controlRequest(24, 192);
  for (auto* q : {arrays.get(), disks.get(), events.get(), enclosures.get()}) rig.h().run(*q);

  std::string pattern = (std::filesystem::temp_directory_path() / "kalvport-wire-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path dir = pattern;
  auto lines = decodeRecords({saved(dir, "arrays", *arrays), saved(dir, "disks", *disks),
                              saved(dir, "events", *events), saved(dir, "enclosures", *enclosures)});
  std::filesystem::remove_all(dir);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  SCOPED_TRACE(all);
  const ULONG capacity = kSectors - 1024;
  const std::string c = std::to_string(capacity);
  EXPECT_TRUE(has("header_length=28 signature=KALVARIX timeout=10 code=4 return_code=1088 length=1088"));
  EXPECT_TRUE(has("array=0 generation=3 flags=0x0f mode=1 members=2 log2block=7 width=1 index=0 capacity=" + c +
                  " geometry=1023/15/63 serial=a0a1a2a3a4a5a6a7 watermark=0xffffffff block=128 stripe=128"
                  " member=7/0/0/0,7/1/1/0,0/0/0/0,0/0/0/0,0/0/0/0,0/0/0/0,0/0/0/0,0/0/0/0 name=Wire clear=0"
                  " reserved=00000000000000"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("array=", 0) == 0; }),
            8);
  EXPECT_TRUE(has("disk=0 state=0x07 position=0 channel=0 device=0 serial=0000000000000000 clear=0 usable=" + c +
                  " watermark=0xffffffff"));
  EXPECT_TRUE(has("disk=3 state=0x03 position=0 channel=3 device=0 serial=0000000000000000 clear=0 usable=" + c +
                  " watermark=0xffffffff"));
  EXPECT_TRUE(has("header_length=28 signature=KALVARIX timeout=10 code=19 return_code=884 length=884"));
  EXPECT_TRUE(has("event=0 code=0x100 time=" + std::to_string(times[0]) +
                  " reserved=0 kind=1 severity=0 parameters=3,0,0,0,0,0"));
  EXPECT_TRUE(has("event=1 code=0x215 time=" + std::to_string(times[1]) +
                  " reserved=0 kind=3 severity=2 parameters=0,2,100,0,0,0"));
  EXPECT_TRUE(has("channel=1 record=0x11 kind=0x13 flags=0x04 zero=0 temperatures=70,-6,70 fans=4464,3000,3000"
                  " zero2=0 5v=5026 12v=12038 status1=0 status0=0"));
  EXPECT_TRUE(has("channel=2 record=0xff kind=0xff flags=0x00 zero=0 temperatures=0,0,0 fans=0,0,0 zero2=0 5v=0 12v=0"
                  " status1=0 status0=0"));
}
