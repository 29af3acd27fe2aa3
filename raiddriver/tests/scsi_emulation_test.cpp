// The SCSI command emulation: replies and sense by operation code, bounded
// by the allocation length and the buffer; the tasks each media command
// makes by layout; the commands to every disk; the vendor codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/win/process.h"
#include "platform/win/tests/test_dir.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/base/pool_sizes.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kSectors = 1 << 22;

// Four disks on channels 0-3, entries 0-3.
std::unique_ptr<EngineRig> fourDisks(const std::string& backend) {
  std::vector<RigDisk> disks;
  for (UCHAR c = 0; c < 4; ++c) disks.push_back({c, 0, kSectors});
  auto rig = std::make_unique<EngineRig>(backend, disks);
  for (UCHAR c = 0; c < 4; ++c) rig->defineDisk(c, c, 0, kSectors);
  return rig;
}

struct Reply {
  UCHAR srb, scsi, key, asc, ascq;
  std::vector<UCHAR> data;  // the buffer after the request
};

Reply ask(EngineRig& rig, UCHAR target, std::vector<UCHAR> cdb, ULONG bytes, const std::vector<UCHAR>& out = {},
          UCHAR lun = 0) {
  auto r = RequestBlock::scsi(target, lun, {0x00}, bytes, out.empty() ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);
  std::copy(cdb.begin(), cdb.end(), r->srb.Cdb);
  std::fill(r->data.begin(), r->data.end(), 0xEE);
  std::copy(out.begin(), out.end(), r->data.begin());
  rig.run(*r);
  bool sense = (r->srb.SrbStatus & 0x3F) == SRB_STATUS_ERROR;
  return {r->srb.SrbStatus, r->srb.ScsiStatus, UCHAR(sense ? r->sense[2] : 0), UCHAR(sense ? r->sense[12] : 0),
          UCHAR(sense ? r->sense[13] : 0), r->data};
}

std::size_t written(const std::vector<UCHAR>& data) {
  std::size_t n = data.size();
  while (n && data[n - 1] == 0xEE) --n;
  return n;
}

std::string text(const std::vector<UCHAR>& d, std::size_t at, std::size_t n) {
  return std::string(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at + n));
}

// What an outside decoder makes of bytes we answer.
std::string decode(const std::string& program, const std::vector<std::string>& args, const std::vector<UCHAR>& bytes) {
  TestDir dir;
  {
    std::ofstream hex(dir.path() / "in.hex");
    for (UCHAR b : bytes) {
      char t[4];
      std::snprintf(t, sizeof t, "%02x ", b);
      hex << t;
    }
    hex << "\n";
  }
  std::vector<std::string> a = args;
  for (std::string& s : a) {
    if (s.find("@") != std::string::npos) s.replace(s.find("@"), 1, (dir.path() / "in.hex").string());
  }
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(program, a, dir.path(), &error, dir.path() / "out.txt");
  if (!p) return "cannot start " + program + " (sg3-utils is needed)";
  p->wait(std::chrono::seconds(60));
  std::ifstream in(dir.path() / "out.txt");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ScsiEmulation : public ::testing::TestWithParam<std::string> {};

// The commands each of the disks 0-3 received since `before` (a list per
// channel), as the engine sent them.
using Seen = std::vector<std::vector<std::pair<UCHAR, ULONG>>>;
Seen commandsSince(EngineRig& rig, const Seen& before) {
  Seen now(4);
  for (UCHAR c = 0; c < 4; ++c) {
    auto all = rig.disks().commands(c, 0);
    std::size_t from = before.empty() ? 0 : before[c].size();
    now[c].assign(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
  }
  return now;
}
Seen allCommands(EngineRig& rig) { return commandsSince(rig, {}); }
// The command each disk got last since `before` (0: none).
std::vector<UCHAR> lastCommands(EngineRig& rig, const Seen& before) {
  std::vector<UCHAR> got;
  for (auto& list : commandsSince(rig, before)) got.push_back(list.empty() ? 0 : list.back().first);
  return got;
}

TEST(Sense, SenseDataFollowsTheBufferLength) {
  struct Case {
    unsigned entry;
    UCHAR length;
    std::vector<UCHAR> expected;
  };
  const Case cases[] = {
      {2, 0, {}},
      {2, 2, {0xF0, 0}},
      {2, 3, {0xF0, 0, 5}},
      {4, 7, {0xF0, 0, 2, 0, 0, 0, 0}},
      {4, 8, {0xF0, 0, 2, 0, 0, 0, 0, 6}},
      {8, 13, {0xF0, 0, 4, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x44}},
      {8, 14, {0xF0, 0, 4, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x44, 0}},
      {11, 18, {0xF0, 0, 3, 0x12, 0x34, 0x56, 0x78, 6, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0}},
      {11, 6, {0xF0, 0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<UCHAR> sense(c.length + 2, 0xEE);
    REQ r{};
    r.senseBuffer = c.length ? sense.data() : nullptr;
    r.senseLength = c.length;
    LoadStatus(&r, c.entry, 0x12345678);
    sense.resize(c.length);
    EXPECT_EQ(sense, c.expected) << c.entry << "/" << int(c.length);
    EXPECT_EQ(r.srbStatus, bSenseCodes[c.entry].SrbStatus);
  }
  // An outside decoder reads our fixed-format sense.
  std::vector<UCHAR> sense(18);
  REQ r{};
  r.senseBuffer = sense.data();
  r.senseLength = 18;
  LoadStatus(&r, kSenseMediumError, 0x00ABCDEF);
  std::string out = decode("/usr/bin/sg_decode_sense", {"--file=@"}, sense);
  EXPECT_NE(out.find("Medium Error"), std::string::npos) << out;
  EXPECT_NE(out.find("Id CRC or ECC error"), std::string::npos) << out;  // ASC 0x10
  EXPECT_NE(out.find("0xabcdef"), std::string::npos) << out;
  LoadStatus(&r, kSenseLunNotSupported);
  out = decode("/usr/bin/sg_decode_sense", {"--file=@"}, sense);
  EXPECT_NE(out.find("Illegal Request"), std::string::npos) << out;
  EXPECT_NE(out.find("Logical unit not supported"), std::string::npos) << out;
}

TEST_P(ScsiEmulation, InquiryOfEachMode) {
  auto rig = fourDisks(GetParam());
  struct Case {
    UCHAR mode, members;
    const char* product;
  };
  for (Case c : {Case{kModeStripe, 2, "2+0 Stripe/RAID0"}, Case{kModeMirror, 2, "1X2 Mirror/RAID1"},
                 Case{kModeParity, 3, "3 Disk RAID3    "}, Case{kModeRotatingParity, 4, "4 Disk RAID5    "},
                 Case{kModeSpan, 2, "2+0 Span        "}}) {
    SCOPED_TRACE(int(c.mode));
    std::vector<UCHAR> disks;
    for (UCHAR d = 0; d < c.members; ++d) disks.push_back(d);
    rig->defineArray(1, c.mode, disks, 1000);
    Reply r = ask(*rig, 1, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r.data[4], 32);
    EXPECT_EQ(text(r.data, 8, 8), "Tessari ");
    EXPECT_EQ(text(r.data, 16, 16), c.product);
    EXPECT_EQ(text(r.data, 32, 4), "1.10");
  }
  // An outside decoder reads the standard data.
  rig->defineArray(1, kModeStripe, {0, 1}, 1000);
  Reply r = ask(*rig, 1, {0x12, 0, 0, 0, 36, 0}, 36);
  std::string out = decode("/usr/bin/sg_inq", {"--inhex=@", "-p", "sinq"}, r.data);
  EXPECT_NE(out.find("Peripheral device type: disk"), std::string::npos) << out;
  EXPECT_NE(out.find("Vendor identification: Tessari"), std::string::npos) << out;
  EXPECT_NE(out.find("Product identification: 2+0 Stripe/RAID0"), std::string::npos) << out;
  EXPECT_NE(out.find("Product revision level: 1.10"), std::string::npos) << out;
  EXPECT_NE(out.find("version=0x02"), std::string::npos) << out;
}

TEST_P(ScsiEmulation, InquiryIsBoundedByItsAllocationAndItsBuffer) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0, 1}, 1000);
  struct Case {
    UCHAR allocation;
    ULONG buffer;
    std::size_t bytes;
    int byte4;  // -1: not written
  };
  for (Case c : {Case{48, 96, 48, 44}, Case{36, 96, 36, 32}, Case{5, 96, 5, 1}, Case{4, 96, 4, -1}, Case{0, 96, 0, -1},
                 Case{255, 96, 48, 44}, Case{255, 10, 10, 6}}) {
    SCOPED_TRACE(int(c.allocation));
    Reply r = ask(*rig, 0, {0x12, 0, 0, 0, c.allocation, 0}, c.buffer);
    EXPECT_EQ(r.srb, SRB_STATUS_SUCCESS);
    EXPECT_EQ(written(r.data), c.bytes);
    if (c.byte4 >= 0) {
      EXPECT_EQ(r.data[4], c.byte4);
    }
  }
}

// The member page: each member's disk state, place and usable size, and
// the model text from IDENTIFY (a polled access on the disk).
TEST_P(ScsiEmulation, TheMemberPageDescribesEachMember) {
  auto rig = fourDisks(GetParam());
  ARY_DEF& d = rig->defineArray(0, kModeStripe, {2, 3}, 1000);
  d.members[1].state = 0;  // not found: an empty entry
  Reply r = ask(*rig, 0, {0x12, 1, 0xC0, 0, 240, 0}, 240);
  ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data[1], 0xC0);
  EXPECT_EQ(r.data[3], 0xEC);
  EXPECT_EQ(r.data[4], 2);
  const UCHAR* m0 = r.data.data() + 6;
  EXPECT_EQ(m0[0], rig->e().tables.blkDisk[2].state);
  EXPECT_EQ(m0[1], 2);
  EXPECT_EQ(m0[2], 0);
  EXPECT_EQ(ULONG(m0[4]) << 24 | ULONG(m0[5]) << 16 | ULONG(m0[6]) << 8 | m0[7], kSectors);
  // IDENTIFY's model text is stored with each word's bytes swapped.
  EXPECT_EQ(text(r.data, 6 + 8, 8), "iS miDks");  // "Sim Disk"
  const UCHAR* m1 = r.data.data() + 6 + 28;
  EXPECT_TRUE(std::all_of(m1, m1 + 28, [](UCHAR b) { return b == 0; }));
  EXPECT_EQ(rig->disks().commands(2, 0).back().first, 0xEC);  // IDENTIFY, polled
  for (UCHAR allocation : {UCHAR(200), UCHAR(239)}) {
    Reply refused = ask(*rig, 0, {0x12, 1, 0xC0, 0, allocation, 0}, 240);
    EXPECT_EQ(refused.key, 5);
    EXPECT_EQ(refused.asc, 0x24);
  }
  Reply other = ask(*rig, 0, {0x12, 1, 0x80, 0, 240, 0}, 240);
  EXPECT_EQ(other.asc, 0x24);
}

// The pseudo device shows the disks as free; a member of an array that is
// defined but not ready keeps its block.
TEST_P(ScsiEmulation, ThePseudoDeviceMarksOnlyFreeDisksAsWithoutBlock) {
  auto rig = fourDisks(GetParam());
  ARY_DEF& broken = rig->defineArray(2, kModeMirror, {2, 3}, 1000);
  broken.flags = kAryDefined;
  Reply r = ask(*rig, 0, {0x12, 0, 0, 0, 36, 0}, 36);
  ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(text(r.data, 16, 16), "0+0 Pseudo      ");
  Engine& e = rig->e();
  EXPECT_TRUE(e.tables.blDiskFlag[0] & 2);
  EXPECT_TRUE(e.tables.blDiskFlag[2] & 2);
  EXPECT_FALSE(e.tables.blDiskFlag[4] & 2);
  EXPECT_FALSE(e.tables.blDiskFlag[6] & 2);
}

TEST_P(ScsiEmulation, CapacityAndRequestSense) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0}, 1000000);
  Reply cap = ask(*rig, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(cap.data, (std::vector<UCHAR>{0x00, 0x0F, 0x42, 0x3F, 0x00, 0x00, 0x02, 0x00}));
  Reply shortCap = ask(*rig, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4);
  EXPECT_EQ(shortCap.data, (std::vector<UCHAR>{0x00, 0x0F, 0x42, 0x3F}));
  Reply sense = ask(*rig, 0, {0x03, 0, 0, 0, 255, 0}, 64);
  EXPECT_EQ(written(sense.data), 32u);
  EXPECT_TRUE(std::all_of(sense.data.begin(), sense.data.begin() + 32, [](UCHAR b) { return b == 0; }));
  Reply small = ask(*rig, 0, {0x03, 0, 0, 0, 18, 0}, 8);
  EXPECT_EQ(written(small.data), 8u);
}

TEST_P(ScsiEmulation, ModeSense) {
  auto rig = fourDisks(GetParam());
  ARY_DEF& d = rig->defineArray(0, kModeStripe, {0, 1}, 0x900001);
  d.flags &= UCHAR(~kAryGeometry);
  SetMappingMode(rig->e());
  editChores(rig->e()).blMyMomSaidI_AmOldEnoughFor = 0x1F;
  editChores(rig->e()).blBackgroundMaintenance = 0;
  struct Case {
    const char* name;
    std::vector<UCHAR> cdb;
    ULONG buffer;
    UCHAR key, asc;
    std::vector<UCHAR> head;  // the reply's first bytes
  };
  const Case cases[] = {
      {"(6) all pages: too long", {0x1A, 0, 0x3F, 0, 255, 0}, 255, 5, 0x24, {}},
      {"(6) the user page", {0x1A, 0, 0x21, 0, 255, 0}, 255, 0, 0, {251, 0, 0, 0, 0xA1, 0xF6}},
      {"(6) geometry", {0x1A, 0, 0x20, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x20, 6, 0x02, 0x4A, 0xFE, 63, 1, 0}},
      {"(6) geometry, changeable", {0x1A, 0, 0x60, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x20, 6, 0, 0, 0, 0, 0, 0}},
      {"(6) switches", {0x1A, 0, 0x22, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x22, 6, 0x1F, 0, 0, 0, 0, 0}},
      {"(6) switches, changeable", {0x1A, 0, 0x62, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x22, 6, 1, 0, 0, 0, 0, 0}},
      {"(6) switches, default", {0x1A, 0, 0xA2, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x22, 6, 0, 0, 0, 0, 0, 0}},
      {"(6) switches, saved", {0x1A, 0, 0xE2, 0, 12, 0}, 12, 0, 0, {11, 0, 0, 0, 0x22, 6, 0x1F, 0, 0, 0, 0, 0}},
      {"(6) allocation below 4", {0x1A, 0, 0x22, 0, 3, 0}, 12, 5, 0x24, {}},
      {"(6) no such page", {0x1A, 0, 0x08, 0, 12, 0}, 12, 5, 0x24, {}},
      {"(10) all pages", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0x02, 0x00, 0}, 512, 0, 0, {0x01, 0x0E, 0, 0, 0, 0, 0, 0, 0x20, 6}},
      {"(10) allocation below 8", {0x5A, 0, 0x22, 0, 0, 0, 0, 0, 7, 0}, 512, 5, 0x24, {}},
      {"(10) a page that does not fit stays out", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 30, 0}, 512, 0, 0,
       {0x01, 0x0E, 0, 0, 0, 0, 0, 0, 0x20, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = ask(*rig, 0, c.cdb, c.buffer);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.asc, c.asc);
    if (!c.head.empty()) {
      EXPECT_EQ(std::vector<UCHAR>(r.data.begin(), r.data.begin() + std::ptrdiff_t(c.head.size())), c.head);
    }
  }
  // All three pages, in table order, in 8 + 264 bytes.
  Reply all = ask(*rig, 0, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0x02, 0x00, 0}, 512);
  EXPECT_EQ(all.data[8], 0x20);
  EXPECT_EQ(all.data[16], 0xA1);
  EXPECT_EQ(all.data[16 + 248], 0x22);
  EXPECT_TRUE(std::all_of(all.data.begin() + 8 + 264, all.data.end(), [](UCHAR b) { return b == 0; }));
  // An allocation larger than the buffer writes no more than the buffer.
  Reply bounded = ask(*rig, 0, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0x02, 0x00, 0}, 100);
  EXPECT_EQ(bounded.data.size(), 100u);
  EXPECT_EQ(bounded.data[8], 0x20);
}

TEST_P(ScsiEmulation, ModeSelect) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0, 1}, 1000);
  Engine& e = rig->e();
  std::vector<UCHAR> switches6 = {0, 0, 0, 0, 0x22, 6, 0x07, 0x01, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<UCHAR> cdb;
    std::vector<UCHAR> list;
    UCHAR key, asc;
  };
  const Case cases[] = {
      {"(6) the switches", {0x15, 0x10, 0, 0, 12, 0}, switches6, 0, 0},
      {"(6) geometry is read only", {0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 0, 0x20, 6, 0, 0, 0, 0, 0, 0}, 4, 0x44},
      {"(6) a block descriptor", {0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 8, 0x22, 6, 0, 0, 0, 0, 0, 0}, 5, 0x26},
      {"(6) a wrong page length", {0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 0, 0x22, 5, 0, 0, 0, 0, 0, 0}, 5, 0x26},
      {"(6) an unknown page", {0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 0, 0x08, 6, 0, 0, 0, 0, 0, 0}, 5, 0x26},
      {"(6) a page cut short", {0x15, 0x10, 0, 0, 10, 0}, {0, 0, 0, 0, 0x22, 6, 0, 0, 0, 0}, 5, 0x26},
      {"(6) two bytes left over", {0x15, 0x10, 0, 0, 14, 0}, {0, 0, 0, 0, 0x22, 6, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0x26},
      {"(6) a length below 4", {0x15, 0x10, 0, 0, 3, 0}, {0, 0, 0}, 5, 0x24},
      {"(6) a length beyond the buffer: the buffer is the list", {0x15, 0x10, 0, 0, 200, 0}, switches6, 0, 0},
      {"(10) the switches", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0x22, 6, 0x05, 0x02, 0, 0, 0, 0}, 0, 0},
      {"(10) a block descriptor", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, {0, 0, 0, 0, 0, 0, 0, 8, 0x22, 6, 0, 0, 0, 0, 0, 0}, 5, 0x26},
      {"(10) a length below 8", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 7, 0}, {0, 0, 0, 0, 0, 0, 0}, 5, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = ask(*rig, 0, c.cdb, ULONG(c.list.size()), c.list);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.asc, c.asc);
  }
  EXPECT_EQ(e.chores.blMyMomSaidI_AmOldEnoughFor, 0x05);
  EXPECT_EQ(e.chores.blBackgroundMaintenance, 0x02);
}

// Page 0x21 lives in the reserved area of every disk with a valid block.
TEST_P(ScsiEmulation, TheUserPageIsWrittenToEveryValidDiskAndReadBack) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0, 1}, 1000);
  Engine& e = rig->e();
  editTables(e).blDiskFlag[4] |= 2;  // disk 2's block is not valid: left alone
  std::vector<UCHAR> list(4 + 248, 0);
  list[4] = 0x21;
  list[5] = 0xF6;
  for (unsigned i = 0; i < 246; ++i) list[6 + i] = UCHAR(i + 1);
  Reply w = ask(*rig, 0, {0x15, 0x10, 0, 0, UCHAR(list.size()), 0}, ULONG(list.size()), list);
  ASSERT_EQ(w.srb, SRB_STATUS_SUCCESS);
  for (UCHAR disk : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(disk));
    std::vector<UCHAR> sector(512);
    ULONG lba = wReservedSectorLBA(e, disk, 0) + 4;
    rig->disks().read(disk, 0, lba, 1, sector.data());
    bool wrote = disk != 2;
    EXPECT_EQ(std::equal(sector.begin(), sector.begin() + 246, list.begin() + 6), wrote);
  }
  Reply r = ask(*rig, 0, {0x1A, 0, 0x21, 0, 252, 0}, 252);
  ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(r.data.begin() + 6, r.data.begin() + 252, list.begin() + 6));
  // With no disk task, internal request or internal data buffer free (the
  // pools are shared with every request of the adapter) the page cannot be
  // stored: refused, and nothing written.
  for (unsigned pool : {kQueueTasks, kQueueRequests, kQueueData}) {
    SCOPED_TRACE(pool);
    PoolTaken taken(e, pool, 0);
    std::vector<UCHAR> other = list;
    other[6] ^= 0xFF;
    Reply refused = ask(*rig, 0, {0x15, 0x10, 0, 0, UCHAR(other.size()), 0}, ULONG(other.size()), other);
    EXPECT_EQ(refused.key, 5);
    EXPECT_EQ(refused.asc, 0x26);
    EXPECT_EQ(queueLength(e, pool, 0), 0u) << "nothing kept";
    // Nor can it be read: the sense is refused as the select is, never a
    // page of nothing answered as success. Its changeable mask needs no disk.
    struct Sense {
      const char* name;
      std::vector<UCHAR> cdb;
      ULONG length;
      UCHAR key, asc;
    };
    const Sense senses[] = {
        {"(6) the page", {0x1A, 0, 0x21, 0, 252, 0}, 252, 5, 0x26},
        {"(10) the page", {0x5A, 0, 0x21, 0, 0, 0, 0, 1, 0, 0}, 256, 5, 0x26},
        {"(10) every page", {0x5A, 0, 0x3F, 0, 0, 0, 0, 1, 0x20, 0}, 288, 5, 0x26},
        {"(6) the changeable mask", {0x1A, 0, 0x61, 0, 252, 0}, 252, 0, 0},
    };
    for (const Sense& c : senses) {
      SCOPED_TRACE(c.name);
      Reply sensed = ask(*rig, 0, c.cdb, c.length);
      EXPECT_EQ(sensed.srb == SRB_STATUS_SUCCESS, c.key == 0);
      EXPECT_EQ(sensed.key, c.key);
      EXPECT_EQ(sensed.asc, c.asc);
    }
    EXPECT_EQ(queueLength(e, pool, 0), 0u) << "nothing kept";
    taken.give();
    std::vector<UCHAR> sector(512);
    rig->disks().read(0, 0, wReservedSectorLBA(e, 0, 0) + 4, 1, sector.data());
    EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 246, list.begin() + 6)) << "the page as it was";
  }
  // A disk that fails its write fails the page.
  rig->disks().hang(1, 0);
  Reply failed = ask(*rig, 0, {0x15, 0x10, 0, 0, UCHAR(list.size()), 0}, ULONG(list.size()), list);
  EXPECT_EQ(failed.key, 5);
  EXPECT_EQ(failed.asc, 0x26);
  // A page no disk with a valid block can read is not had either.
  rig->disks().hang(0, 0);
  rig->disks().hang(3, 0);
  Reply unread = ask(*rig, 0, {0x1A, 0, 0x21, 0, 252, 0}, 252);
  EXPECT_EQ(unread.key, 5);
  EXPECT_EQ(unread.asc, 0x26);
}

// SMART through the mode pages: page 0x23 names the disk, MODE SELECT(10)
// sends the SMART command to it; only a channel and device that exist.
TEST_P(ScsiEmulation, SmartThroughTheModePages) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0, 1}, 1000);
  Engine& e = rig->e();
  Reply chosen = ask(*rig, 0, {0x5A, 0, 0x23, 0, 0, 0, 0, 0, 8, 0}, 8, {2, 0});
  ASSERT_EQ(chosen.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(e.scsi.g_IsSMARTCommand, 1);
  EXPECT_EQ(chosen.data[1], 6);
  Seen before = allCommands(*rig);
  Reply smart = ask(*rig, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 8, {0xD9, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(smart.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(lastCommands(*rig, before), (std::vector<UCHAR>{0, 0, 0xB0, 0}));
  if (GetParam() == "fake") {
    const TASK_QUE& q = rig->h().fake().submissions.back();
    EXPECT_EQ(q.Features, 0xD9);
    EXPECT_EQ(q.LbaLow, 0xC24F00u);
  }
  // SMART on again, then the status: healthy, then a threshold exceeded.
  Reply on = ask(*rig, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 8, {0xD8, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(on.srb, SRB_STATUS_SUCCESS);
  Reply status = ask(*rig, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 8, {0xDA, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(status.data[0], 1);
  rig->disks().exceedSmartThreshold(2, 0);
  status = ask(*rig, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 8, {0xDA, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(status.data[0], 2);
  auto codes = loggedCodes(e, 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x103u), 1);
  struct Bad {
    UCHAR channel, device;
  };
  for (Bad b : {Bad{8, 0}, Bad{200, 0}, Bad{4, 0}, Bad{0, 2}}) {  // channel 4 is on an adapter not found
    SCOPED_TRACE(int(b.channel));
    Reply refused = ask(*rig, 0, {0x5A, 0, 0x23, 0, 0, 0, 0, 0, 8, 0}, 8, {b.channel, b.device});
    EXPECT_EQ(refused.key, 5);
    EXPECT_EQ(refused.asc, 0x26);
    EXPECT_EQ(e.scsi.g_IsSMARTCommand, 0);
  }
  // A member whose array cannot spare it stays, though free disks could
  // stand in: taken out, it would take the stripe with it.
  ASSERT_EQ(ask(*rig, 0, {0x5A, 0, 0x23, 0, 0, 0, 0, 0, 8, 0}, 8, {0, 0}).srb, SRB_STATUS_SUCCESS);
  rig->disks().exceedSmartThreshold(0, 0);
  status = ask(*rig, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 8, {0xDA, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(status.data[0], 2);
  codes = loggedCodes(e, 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x103u), 2);
  UCHAR member = bFindAssociatedBlock(e, 0, 0, 0);
  ASSERT_LT(member, kNoDisk);
  EXPECT_FALSE(e.tables.blkDisk[member].state & kStateLost);
  EXPECT_EQ(e.tables.aryDef[0].members[0].disk, member);
  Reply read = ask(*rig, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8 * 512);
  EXPECT_EQ(read.srb, SRB_STATUS_SUCCESS);
}

TEST_P(ScsiEmulation, VendorCodes) {
  auto rig = fourDisks(GetParam());
  struct Case {
    UCHAR op, sub;
    UCHAR srb, asc;
  };
  for (Case c : {Case{0xE0, 13, 0x84, 0x24}, Case{0xE0, 8, 1, 0}, Case{0xE0, 9, 1, 0}, Case{0xE0, 11, 1, 0},
                 Case{0xE0, 4, 1, 0}, Case{0xE0, 12, 1, 0}, Case{0xE1, 0, 1, 0}, Case{0xE1, 1, 1, 0},
                 Case{0xE1, 3, 0x84, 0x24}, Case{0x60, 0, 0x84, 0x20}}) {
    Reply r = ask(*rig, 2, {c.op, c.sub, 0, 0, 0, 0}, 0);  // a target without an array: vendor codes still reach it
    EXPECT_EQ(r.srb, c.srb) << int(c.op) << "/" << int(c.sub);
    EXPECT_EQ(r.asc, c.asc) << int(c.op) << "/" << int(c.sub);
  }
}

// The tasks of each media command, by layout: the ATA command, its flags
// and the disks it goes to. WRITE AND VERIFY writes as WRITE(10) does.
TEST_P(ScsiEmulation, TheTasksOfEachMediaCommand) {
  struct Case {
    const char* name;
    UCHAR mode;
    std::vector<UCHAR> disks;
    UCHAR op;
    std::vector<UCHAR> commands;  // per disk 0-3: the ATA command it got (0: none)
    UCHAR flags;
  };
  const Case cases[] = {
      {"stripe read", kModeStripe, {1}, 0x28, {0, 0x20, 0, 0}, 0x0F},
      {"stripe write", kModeStripe, {1}, 0x2A, {0, 0x30, 0, 0}, 0x0B},
      {"stripe write and verify", kModeStripe, {1}, 0x2E, {0, 0x30, 0, 0}, 0x0B},
      {"stripe verify", kModeStripe, {1}, 0x2F, {0, 0x40, 0, 0}, 0x02},
      {"stripe seek", kModeStripe, {1}, 0x2B, {0, 0x70, 0, 0}, 0x02},
      {"mirror read: one half", kModeMirror, {1, 2}, 0x28, {0, 0, 0x20, 0}, 0x0F},
      {"mirror write: both halves", kModeMirror, {1, 2}, 0x2A, {0, 0x30, 0x30, 0}, 0x0B},
      {"mirror write and verify", kModeMirror, {1, 2}, 0x2E, {0, 0x30, 0x30, 0}, 0x0B},
      {"mirror verify: both halves", kModeMirror, {1, 2}, 0x2F, {0, 0x40, 0x40, 0}, 0x02},
      {"span read", kModeSpan, {3}, 0x28, {0, 0, 0, 0x20}, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = fourDisks(GetParam());
    rig->defineArray(0, c.mode, c.disks, 100000);
    Seen before = allCommands(*rig);
    std::size_t submitted = GetParam() == "fake" ? rig->h().fake().submissions.size() : 0;
    bool data = c.op == 0x28 || c.op == 0x2A || c.op == 0x2E;
    std::vector<UCHAR> cdb = {c.op, 0, 0, 0, 0x10, 0, 0, 0, 8, 0};
    Reply r = ask(*rig, 0, cdb, data ? 4096 : 0, c.op == 0x28 || !data ? std::vector<UCHAR>{} : std::vector<UCHAR>(4096, 7));
    ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
    std::vector<UCHAR> got = lastCommands(*rig, before);
    for (auto& list : commandsSince(*rig, before)) {
      for (auto [command, lba] : list) EXPECT_EQ(lba, 0x1000u) << int(command);
    }
    if (GetParam() == "fake") {
      for (std::size_t i = submitted; i < rig->h().fake().submissions.size(); ++i) {
        const TASK_QUE& q = rig->h().fake().submissions[i];
        EXPECT_EQ(q.Count, c.op == 0x2B ? 1 : 8);
        EXPECT_EQ(bool(q.Flags & TQ_DMA), data);
      }
    }
    EXPECT_EQ(got, c.commands);
  }
}

// A VERIFY of a span that lies on one member is cut into passes of what
// one disk task carries (256 sectors), not of 256 for every member.
TEST_P(ScsiEmulation, ALongVerifyOfASpanIsCutIntoTasksOneDiskTakes) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeSpan, {0, 1}, 2 * kSectors);
  Seen before = allCommands(*rig);
  Reply r = ask(*rig, 0, {0x2F, 0, 0, 0, 0, 100, 0, 0x09, 0x00, 0}, 0);  // 2,304 sectors from 100
  ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS);
  Seen seen = commandsSince(*rig, before);
  std::vector<ULONG> verified;
  for (auto [command, lba] : seen[0])
    if (command == 0x40) verified.push_back(lba);
  std::vector<ULONG> expected;
  for (ULONG lba = 100; lba < 100 + 2304; lba += 256) expected.push_back(lba);
  EXPECT_EQ(verified, expected);
  EXPECT_TRUE(seen[1].empty()) << "the second member is not reached";
}

// The data lands on the disks of its layout and comes back; a two-disk
// mirror keeps both copies.
TEST_P(ScsiEmulation, AWriteAndReadRoundTripPerLayout) {
  for (UCHAR mode : {kModeStripe, kModeMirror, kModeSpan}) {
    SCOPED_TRACE(int(mode));
    auto rig = fourDisks(GetParam());
    std::vector<UCHAR> disks = mode == kModeMirror ? std::vector<UCHAR>{0, 1} : std::vector<UCHAR>{0};
    rig->defineArray(0, mode, disks, kSectors);
    std::vector<UCHAR> data(100 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 7 + mode);
    Reply w = ask(*rig, 0, write10(1234, 100), ULONG(data.size()), data);
    ASSERT_EQ(w.srb, SRB_STATUS_SUCCESS);
    for (UCHAR disk : disks) {
      std::vector<UCHAR> onDisk(data.size());
      rig->disks().read(disk, 0, 1234, 100, onDisk.data());
      EXPECT_EQ(onDisk, data) << int(disk);
    }
    Reply rd = ask(*rig, 0, read10(1234, 100), ULONG(data.size()));
    EXPECT_EQ(rd.data, data);
  }
}

// Every command that writes goes through the parity layouts: WRITE(10),
// WRITE(6) and WRITE AND VERIFY(10) put each sector where the layout's
// formulas (the independent oracle) place it and keep every row's XOR at
// zero; READ(10) and READ(6) give the data back; VERIFY and SEEK run.
TEST_P(ScsiEmulation, EveryWriteCommandKeepsTheParityLayoutsParity) {
  constexpr USHORT kBlock = 8;
  for (UCHAR mode : {kModeParity, kModeRotatingParity}) {
    SCOPED_TRACE(int(mode));
    auto rig = fourDisks(GetParam());
    rig->defineArray(0, mode, {0, 1, 2}, 30000, kBlock);
    LayoutShape shape{mode, 3, kBlock, {}};
    struct Write {
      std::vector<UCHAR> cdb;
      ULONG lba;
      USHORT count;
    };
    const Write writes[] = {
        {write10(5, 20), 5, 20},
        {{0x0A, 0, 0, 40, 9, 0}, 40, 9},
        {{0x2E, 0, 0, 0, 0, 60, 0, 0, 17, 0}, 60, 17},
    };
    std::vector<UCHAR> all(100 * 512, 0);
    for (const Write& w : writes) {
      std::vector<UCHAR> data(w.count * 512u);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 13 + w.lba + mode);
      Reply r = ask(*rig, 0, w.cdb, ULONG(data.size()), data);
      ASSERT_EQ(r.srb, SRB_STATUS_SUCCESS) << int(w.cdb[0]);
      std::copy(data.begin(), data.end(), all.begin() + std::ptrdiff_t(w.lba) * 512);
      for (ULONG x = w.lba; x < w.lba + w.count; ++x) {
        MemberSector at = locate(shape, x);
        std::vector<UCHAR> onDisk(512);
        rig->disks().read(UCHAR(at.member), 0, at.sector, 1, onDisk.data());
        ASSERT_TRUE(std::equal(onDisk.begin(), onDisk.end(), all.begin() + std::ptrdiff_t(x) * 512))
            << "command " << int(w.cdb[0]) << ", array sector " << x;
      }
    }
    // The rows the writes touched: the XOR of each row's three blocks is zero.
    for (ULONG row = 0; row * 2 * kBlock < 100; ++row) {
      std::vector<UCHAR> x(kBlock * 512u, 0), block(kBlock * 512u);
      for (UCHAR member = 0; member < 3; ++member) {
        rig->disks().read(member, 0, row * kBlock, kBlock, block.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] ^= block[i];
      }
      EXPECT_EQ(std::count(x.begin(), x.end(), 0), std::ptrdiff_t(x.size())) << "row " << row;
    }
    Reply rd = ask(*rig, 0, read10(0, 100), 100 * 512);
    EXPECT_EQ(rd.data, all);
    Reply rd6 = ask(*rig, 0, {0x08, 0, 0, 40, 9, 0}, 9 * 512);
    EXPECT_TRUE(std::equal(rd6.data.begin(), rd6.data.end(), all.begin() + 40 * 512));
    EXPECT_EQ(ask(*rig, 0, {0x2F, 0, 0, 0, 0, 3, 0, 0, 90, 0}, 0).srb, SRB_STATUS_SUCCESS);
    EXPECT_EQ(ask(*rig, 0, {0x2B, 0, 0, 0, 0, 77, 0, 0, 0, 0}, 0).srb, SRB_STATUS_SUCCESS);
  }
}

TEST_P(ScsiEmulation, SixByteCommands) {
  auto rig = fourDisks(GetParam());
  rig->defineArray(0, kModeStripe, {0}, kSectors);
  std::vector<UCHAR> data(4 * 512, 0x5C);
  Seen before = allCommands(*rig);
  Reply w = ask(*rig, 0, {0x0A, 0x1F, 0xFF, 0xFF, 4, 0}, ULONG(data.size()), data);
  ASSERT_EQ(w.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(commandsSince(*rig, before)[0], (std::vector<std::pair<UCHAR, ULONG>>{{0x30, 0x1FFFFF}}));
  std::vector<UCHAR> onDisk(data.size());
  rig->disks().read(0, 0, 0x1FFFFF, 4, onDisk.data());
  EXPECT_EQ(onDisk, data);
  // SEEK(6) moves one sector's worth of seek.
  before = allCommands(*rig);
  Reply seek = ask(*rig, 0, {0x0B, 0, 0x20, 0, 0, 0}, 0);
  ASSERT_EQ(seek.srb, SRB_STATUS_SUCCESS);
  EXPECT_EQ(commandsSince(*rig, before)[0], (std::vector<std::pair<UCHAR, ULONG>>{{0x70, 0x2000}}));
}

// A READ(6) or WRITE(6) of length 0 moves 256 blocks (SCSI's rule): the
// whole write lands, nothing is reported done that was not.
TEST_P(ScsiEmulation, ASixByteWriteOfLengthZeroMoves256Blocks) {
  // (128 KiB: above the port's maximum, so the port lets it through here.)
  HarnessOptions o;
  o.port.checkAddresses = false;
  EngineRig wide(GetParam(), {{0, 0, kSectors}}, o);
  wide.defineDiskArray(0, 0, 0, 0, kSectors);
  std::vector<UCHAR> big(256 * 512);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = UCHAR(i / 512 + 1);
  Reply w256 = ask(wide, 0, {0x0A, 0, 0x10, 0, 0, 0}, ULONG(big.size()), big);
  ASSERT_EQ(w256.srb, SRB_STATUS_SUCCESS);
  std::vector<UCHAR> landed(big.size());
  wide.disks().read(0, 0, 0x1000, 256, landed.data());
  EXPECT_EQ(landed, big);
}

// START STOP UNIT and SYNCHRONIZE CACHE address the array's good members,
// the free disks and the members of broken arrays; FLUSH CACHE where the disk
// takes it, STANDBY IMMEDIATE elsewhere.
TEST_P(ScsiEmulation, StartStopAndSynchronizeCacheAddressTheirDisks) {
  auto rig = fourDisks(GetParam());
  Engine& e = rig->e();
  rig->defineArray(0, kModeMirror, {0, 1}, 1000);
  ARY_DEF& broken = rig->defineArray(1, kModeStripe, {2}, 1000);
  broken.flags = kAryDefined;
  editAdapterLayer(e).DeviceInfo[2].Flags &= UCHAR(~DEV_ATA5);  // disk 1 takes no cache flush
  auto commands = [&](std::vector<UCHAR> cdb) {
    Seen before = allCommands(*rig);
    Reply r = ask(*rig, 0, cdb, 0);
    EXPECT_EQ(r.srb, SRB_STATUS_SUCCESS);
    return lastCommands(*rig, before);
  };
  EXPECT_EQ(commands({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), (std::vector<UCHAR>{0xE7, 0xE0, 0, 0}));
  EXPECT_EQ(commands({0x1B, 0, 0, 0, 1, 0}), (std::vector<UCHAR>{0x70, 0x70, 0x70, 0x70}));
  EXPECT_EQ(commands({0x1B, 0, 0, 0, 0, 0}), (std::vector<UCHAR>{0xE0, 0xE0, 0xE0, 0xE0}));
  editAdapterLayer(e).DeviceInfo[2].Flags &= UCHAR(~DEV_ATA5);  // the wake-up after the stop read the devices again
  // No disk qualifies: the request ends at once.
  editTables(e).aryDef[0].members[0].state = 0x60;
  editTables(e).aryDef[0].members[1].state = 0x60;
  EXPECT_EQ(commands({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), (std::vector<UCHAR>{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ScsiEmulation, ::testing::ValuesIn(diskBackendNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
