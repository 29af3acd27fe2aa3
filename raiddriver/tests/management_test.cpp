// The management interface: every control code, well formed and not; the
// newer layouts; the status entries and progress; the console ring and the
// wake-ups; SMART; the create road through the engine; the older layouts'
// pointers into the sender's memory; the enclosure check; the LEDs that
// follow events.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsiport/client_space.h"
#include "raiddriver/engine/array_leds.h"
#include "raiddriver/engine/array_operations.h"
#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/chores.h"
#include "raiddriver/engine/console_ring.h"
#include "raiddriver/engine/enclosure_check.h"
#include "raiddriver/engine/event_log.h"
#include "raiddriver/engine/request_core.h"
#include "raiddriver/miniport/management.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/control_request.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "sim/raid/ata_device.h"
#include "sim/raid/controller.h"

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

// The tables a request must not change when it is refused.
std::vector<UCHAR> tablesOf(Engine& e) {
  std::vector<UCHAR> v;
  auto add = [&v](const auto& t) {
    const auto* p = reinterpret_cast<const UCHAR*>(t.data());
    v.insert(v.end(), p, p + sizeof(t[0]) * t.size());
  };
  add(e.tables.aryDef);
  add(e.tables.aryDef1);
  add(e.tables.blkDisk);
  return v;
}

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
    const std::vector<UCHAR> tables = tablesOf(rig.e());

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
    EXPECT_EQ(tablesOf(rig.e()), tables);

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
    EXPECT_EQ(rig.e().lTaskCount, 0u);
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
  e.later.GetArrayStatus = [&](UCHAR array) { return array == 0 ? word : kNoSuchArray; };
  e.later.GetPercentageForSync = [](UCHAR) { return ULONG(70); };
  e.tables.aryDef[0].capacity = 100000;
  e.tables.aryDef[0].watermark = 40000;   // the rebuild: 40 %
  e.tables.aryDef1[0].watermark = 30000;  // the conversion: 30 % (in units of 256 sectors)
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
  EXPECT_EQ(e.adapters[0].EventHappen, 1);
  for (ULONG i = 0; i < 10; ++i) putConsoleRecord(e, 0, eventOf(0x402, 100 + i).data());
  EXPECT_EQ(consoleCount(rig.h()), 20u);
  std::vector<std::pair<ULONG, ULONG>> expected;
  for (ULONG i = 5; i < 15; ++i) expected.push_back({0x104, i});
  for (ULONG i = 0; i < 10; ++i) expected.push_back({0x402, 100 + i});
  EXPECT_EQ(consoleRecords(rig.h(), 20), expected);
  EXPECT_EQ(consoleCount(rig.h()), 0u);
  EXPECT_EQ(e.adapters[0].EventHappen, 0);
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
  e.adapters[0].EventHappen = e.adapters[1].EventHappen = 1;
  EXPECT_EQ(consoleCount(h), 20u);
  std::vector<std::pair<ULONG, ULONG>> expected;
  for (ULONG i = 0; i < 15; ++i) expected.push_back({0x402, i});
  for (ULONG i = 0; i < 5; ++i) expected.push_back({0x402, 50 + i});
  EXPECT_EQ(consoleRecords(h, 20), expected);
  EXPECT_EQ(consoleCount(h), 5u);
  EXPECT_EQ(e.adapters[0].EventHappen, 0);
  EXPECT_EQ(e.adapters[1].EventHappen, 1);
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
  EXPECT_EQ(e.g_Dpc, nullptr);
  EXPECT_EQ(e.g_EventID, 0xFFFFFFFFu);
  EXPECT_EQ(port.references(dpc), 0u);

  // Now the event wakes it.
  putConsoleRecord(e, 0, eventOf(0x402, 0).data());
  e.adapters[0].EventHappen = 1;
  rig.h().passes(1);
  EXPECT_TRUE(port.eventSignalled(event));
  EXPECT_EQ(gWokenWith.size(), 1u);
  auto forget = controlRequest(60, 0);
  rig.h().run(*forget);
  EXPECT_EQ(e.fast_event, nullptr);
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
  ASSERT_EQ(e.fast_event, firstObject);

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
    EXPECT_EQ(e.g_Dpc, nullptr);
    EXPECT_EQ(e.fast_event, firstObject);
    EXPECT_EQ(forged, 0u);
  }
  EXPECT_EQ(port.references(firstObject), 1u);

  // Unregistering with nothing registered only resets the value.
  e.g_EventID = 5;
  auto none = dpcRequest(134, 0);
  rig.h().run(*none);
  EXPECT_EQ(returnCode(*none), 1u);
  EXPECT_EQ(e.g_EventID, 0xFFFFFFFFu);

  HANDLE second = port.createEvent();
  rig.h().run(*eventRequest(space, second));
  EXPECT_EQ(e.fast_event, port.eventObject(second));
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
    e.adapters[0].Device_Inquiry_Success = c.inquired;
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
    EXPECT_EQ(e.lTaskCount, 0u);
    // A threshold on a free disk is logged, and no disk is taken down.
    EXPECT_EQ(e.tables.blkDisk[3].state, kStateFound | kStateInService);
  }

  Rig rig;
  Engine& e = rig.e();
  e.adapters[0].Device_Inquiry_Success = 1;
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
      {"configuration writes held", [](Engine& e) { e.blMyMomSaidI_AmOldEnoughFor &= UCHAR(~kChoreWrite); }},
      {"the engine not started", [](Engine& e) { e.adapters[0].IsCardInitialize = 0; }},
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
    EXPECT_EQ(rig.e().lTaskCount, 0u);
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
    e.adapters[0].Device_Inquiry_Success = 1;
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
    EXPECT_EQ(e.adapters[0].Device_Inquiry_Success, 0);
    auto again = controlRequest(26, 8);
    rig.h().run(*again);
    EXPECT_EQ(controlData32(*again, 4), 0u);
    EXPECT_EQ(e.lTaskCount, 0u);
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
  platform::scsiport::PortOptions stale;
  stale.staleContiguousMemory = true;
  ImageMachine m({kImageDisk, kImageDisk, kImageDisk, kImageDisk}, stale);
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
  EXPECT_EQ(e.lTaskCount, 0u);
  for (const REQ& slot : m.h().ext(0)->Req) EXPECT_EQ(slot.ownerSrb, nullptr);

  // A creation the operation refuses completes at once and writes nothing.
  auto refused = createMirror(0, 4);
  m.h().run(*refused);
  EXPECT_EQ(refused->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_FALSE(e.tables.aryDef[1].flags & kAryDefined);
  EXPECT_EQ(writesOn(m, 2), "");

  // Without a partition buffer (a crash-dump load has none) the array is
  // made and nothing is written over its first sectors.
  e.gWritePartitialPool = nullptr;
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
  EXPECT_EQ(m.e().lTaskCount, 0u);
}
