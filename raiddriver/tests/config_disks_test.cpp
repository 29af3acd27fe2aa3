// The configuration blocks on disks: the start read rebuilds the array
// table from the blocks alone, and the configuration write brings the
// blocks up to date without touching what it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/configuration/config_write.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/chores/chores_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 40;  // 40 cylinders of 16 heads, 63 sectors
constexpr UCHAR kMemberDisk = kStateFound | kStateInService | kStateMember;

BlockArray arrayOf(UCHAR mode, unsigned members, USHORT block = 16) {
  BlockArray a;
  a.mode = mode;
  a.blockSize = block;
  for (unsigned p = 0; p < members; ++p) a.members.push_back({UCHAR(p), 0, kDisk});
  return a;
}

// The start read's result as it stands: no rebuild takes a blank or stale
// disk by itself (the hot spare is off).
EngineSwitches noSpare() {
  EngineSwitches s;
  s.DisableHotSpare = 1;
  return s;
}

void putBlock(ImageMachine& m, unsigned port, const std::vector<UCHAR>& block) {
  m.write(port, reservedLba(m.sectors(port)), block);
}

// The disk entry of the disk on the port (null when none).
const BLK_DISK* diskAt(Engine& e, unsigned port) {
  for (const BLK_DISK& b : e.tables.blkDisk) {
    if ((b.state & kStateFound) && b.channel == port && b.device == 0) return &b;
  }
  return nullptr;
}

// A damage to a block, then the block resealed (so that only the damaged
// field is wrong).
using Damage = std::function<void(std::vector<UCHAR>&)>;
Damage field(std::size_t offset, UCHAR value) {
  return [=](std::vector<UCHAR>& b) {
    b[offset] = value;
    sealBlock(b.data());
  };
}

TEST(ConfigDisks, TheStartReadRebuildsTheArrayFromTheBlocks) {
  struct Case {
    const char* name;
    BlockArray array;
    std::vector<int> generations;  // per member; 0: the member's disk is blank
    UCHAR flagsWanted;             // of array 0 (0: not defined)
    std::vector<bool> members;     // per port: the disk is a member
    USHORT generation;             // one more than found when a lost member was written back
  };
  auto mirror = arrayOf(kModeMirror, 2, 128);
  const UCHAR healthy = kAryDefined | kAryAccessible | kAryReady;
  const UCHAR degraded = healthy | kAryDegraded;
  const Case cases[] = {
      {"a stripe of two, both members", arrayOf(kModeStripe, 2), {1, 1}, healthy, {true, true}, 1},
      {"a stripe of four", arrayOf(kModeStripe, 4, 4), {3, 3, 3, 3}, healthy, {true, true, true, true}, 3},
      {"a mirror, its copy missing", mirror, {1, 0}, degraded, {true, false}, 2},
      {"a mirror, its first member missing", mirror, {0, 1}, degraded, {false, true}, 2},
      {"a mirror of generations 7 and 5", mirror, {7, 5}, degraded, {true, false}, 8},
      {"a mirror of generations 5 and 7", mirror, {5, 7}, degraded, {false, true}, 8},
      {"a stripe with a member missing: defined, not accessible", arrayOf(kModeStripe, 2), {1, 0}, kAryDefined,
       {true, false}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageMachine m(std::vector<ULONG>(c.array.members.size(), kDisk), noSpare());
    for (unsigned k = 0; k < c.array.members.size(); ++k) {
      if (!c.generations[k]) continue;
      BlockArray a = c.array;
      a.generation = USHORT(c.generations[k]);
      putBlock(m, k, memberBlock(a, k));
    }
    m.start();
    Engine& e = m.e();
    const ARY_DEF& d = e.tables.aryDef[0];
    EXPECT_EQ(d.flags & (healthy | kAryDegraded), c.flagsWanted);
    EXPECT_EQ(d.mode, c.array.mode);
    EXPECT_EQ(d.memberCount, c.array.members.size());
    EXPECT_EQ(d.blockSize, c.array.blockSize);
    EXPECT_EQ(d.capacity, fullCapacity(c.array));
    EXPECT_EQ(std::memcmp(d.serial, arraySerial(c.array).data(), 8), 0);
    EXPECT_EQ(d.generation, c.generation);
    for (unsigned p = 0; p < c.members.size(); ++p) {
      SCOPED_TRACE("port " + std::to_string(p));
      const BLK_DISK* b = diskAt(e, p);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(bool(b->state & kStateMember), c.members[p]);
      EXPECT_EQ(b->usable, reservedLba(kDisk));
      if (c.members[p]) {
        EXPECT_EQ(b->position, p);
        EXPECT_EQ(std::memcmp(b->serial, diskSerial(c.array, p).data(), 8), 0);
        EXPECT_EQ(d.members[p].state & 3, 3);
      } else {
        EXPECT_NE(d.members[p].state & 3, 3) << "the member is missing";
      }
    }
    for (unsigned i = 1; i < e.tables.aryDef.size(); ++i)
      EXPECT_FALSE(e.tables.aryDef[i].flags & kAryDefined) << "array " << i;
  }
}

// Blocks that are not ours, or whose definition the engine cannot map,
// build no array; each disk comes up free.
TEST(ConfigDisks, NoArrayFromAnInvalidBlock) {
  struct Case {
    const char* name;
    BlockArray array;
    Damage damage;
    bool blockTaken;  // the block itself is ours (only its definition is not)
  };
  const std::size_t lun = 512 + 28, disk = 512 + 4;
  auto stripe = arrayOf(kModeStripe, 2);
  const Case cases[] = {
      {"another system's signature", stripe, field(5, 'x'), false},
      {"a wrong checksum", stripe, [](std::vector<UCHAR>& b) { b[lun + 8] ^= 1; }, false},
      {"version 3", stripe, field(26, 3), false},
      {"no members", stripe, field(lun + 4, 0), true},
      {"nine members", stripe, field(lun + 4, 9), true},
      {"a position past the member count", stripe, field(disk + 1, 2), true},
      {"mode 3", stripe, field(lun + 3, 3), true},
      {"mode 16", stripe, field(lun + 3, 16), true},
      {"a stripe's width not its member count", stripe, field(lun + 6, 1), true},
      {"a mirror of the full width", arrayOf(kModeMirror, 2), field(lun + 6, 2), true},
      {"a block of 2 sectors", stripe, field(lun + 5, 1), true},
      {"a block of 256 sectors", stripe, field(lun + 5, 8), true},
      {"a width of 0", stripe, field(lun + 6, 0), true},
      {"a capacity of 0", stripe,
       [](std::vector<UCHAR>& b) {
         writeLe32(b.data() + 512 + 28 + 8, 0);
         sealBlock(b.data());
       },
       true},
      {"a mirror of three members", arrayOf(kModeMirror, 2), field(lun + 4, 3), true},
      // Three members, two wide: a capacity its members' share would hold
      // in that width, so that only the width is wrong.
      {"parity narrower than its members", arrayOf(kModeParity, 3),
       [](std::vector<UCHAR>& b) {
         b[512 + 28 + 6] = 2;
         writeLe32(b.data() + 512 + 28 + 8, readLe32(b.data() + 512 + 28 + 8) / 2);
         sealBlock(b.data());
       },
       true},
      {"a definition not marked registered", stripe,
       [](std::vector<UCHAR>& b) {
         b[512 + 28 + 2] &= UCHAR(~kLunRegistered);
         sealBlock(b.data());
       },
       true},
      // Parity needs three members; a definition of two (its capacity what
      // two such members hold, one of data) is no layout the engine maps.
      {"a parity definition of two members", arrayOf(kModeParity, 3),
       [](std::vector<UCHAR>& b) {
         b[512 + 28 + 4] = 2;
         b[512 + 28 + 6] = 2;
         writeLe32(b.data() + 512 + 28 + 8, readLe32(b.data() + 512 + 28 + 8) / 2);
         sealBlock(b.data());
       },
       true},
      {"a capacity beyond the members", stripe,
       [](std::vector<UCHAR>& b) {
         writeLe32(b.data() + 512 + 28 + 8, 2 * reservedLba(kDisk) + 1024);
         sealBlock(b.data());
       },
       true},
      // Each member of a span holds its part whatever the capacity: only
      // the members together can tell.
      {"a span's capacity beyond its members together", arrayOf(kModeSpan, 2, 128),
       [](std::vector<UCHAR>& b) {
         writeLe32(b.data() + 512 + 28 + 8, 2 * reservedLba(kDisk) + 1);
         sealBlock(b.data());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageMachine m(std::vector<ULONG>(c.array.members.size(), kDisk));
    std::vector<std::vector<UCHAR>> written;
    for (unsigned k = 0; k < c.array.members.size(); ++k) {
      written.push_back(memberBlock(c.array, k));
      c.damage(written.back());
      putBlock(m, k, written.back());
    }
    m.start();
    Engine& e = m.e();
    for (const ARY_DEF& d : e.tables.aryDef) EXPECT_FALSE(d.flags & kAryDefined);
    for (unsigned p = 0; p < c.array.members.size(); ++p) {
      const BLK_DISK* b = diskAt(e, p);
      ASSERT_NE(b, nullptr);
      EXPECT_FALSE(b->state & kStateMember);
      EXPECT_EQ(bool(e.tables.blDiskFlag[p * 2] & kDiskBlockInvalid), !c.blockTaken);
    }
    // A block that is not ours stays as it is, whatever the engine writes.
    auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
    if (!c.blockTaken) {
      for (unsigned p = 0; p < c.array.members.size(); ++p) {
        EXPECT_EQ(m.read(p, reservedLba(kDisk), 4), written[p]) << "port " << p;
      }
    }
  }
}

// The write of an update: sectors R+1 to R+3 only, the generation of the
// changed array one higher, the disks' entries and the definition as the
// tables hold them; a restart reads the same array back.
// A stripe of three disks in blocks of 32, stored in generation 41, started.
std::unique_ptr<ImageMachine> stripeOfThree() {
  BlockArray a = arrayOf(kModeStripe, 3, 32);
  a.generation = 41;
  auto m = std::make_unique<ImageMachine>(std::vector<ULONG>{kDisk, kDisk, kDisk});
  for (unsigned k = 0; k < 3; ++k) putBlock(*m, k, memberBlock(a, k));
  m->start();
  return m;
}

TEST(ConfigDisks, AnUpdateRewritesTheRecordOnlyAndARestartReadsItBack) {
  auto machine = stripeOfThree();
  ImageMachine& m = *machine;
  const ULONG R = reservedLba(kDisk);
  std::vector<std::vector<UCHAR>> before;
  for (unsigned p = 0; p < 3; ++p) before.push_back(m.read(p, R, 4));
  std::memcpy(editTables(m.e()).aryDef[0].name, "Renamed", 8);
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  ASSERT_EQ(save->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(m.e().tables.aryDef[0].generation, 42);
  EXPECT_FALSE(m.e().tables.aryDef[0].flags & kAryChanged);
  std::vector<UCHAR> table(24);
  std::memcpy(table.data(), &m.e().tables.aryDef[0], 24);
  for (unsigned p = 0; p < 3; ++p) {
    SCOPED_TRACE("port " + std::to_string(p));
    std::vector<UCHAR> after = m.read(p, R, 4);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 512, before[p].begin())) << "sector R never changes";
    EXPECT_EQ(checkBlock(after.data()), BlockFault::None);
    EXPECT_EQ(readLe16(after.data() + 540), 42);
    EXPECT_EQ(std::memcmp(after.data() + 660, "Renamed", 8), 0);
    EXPECT_EQ(after[516] & kMemberDisk, kMemberDisk);
    EXPECT_EQ(after[517], p);
    // Every write of the block went to R + 1.
    const auto& disk = *m.h().hw().controllers()[0]->disk(p, 0);
    for (const auto& k : disk.commands()) {
      bool write = k.code == 0x30 || k.code == 0xCA || k.code == 0x35;
      if (write && k.lba >= R) {
        EXPECT_EQ(k.lba, R + 1);
      }
    }
  }
  m.restart();
  EXPECT_EQ(std::memcmp(&m.e().tables.aryDef[0], table.data(), 24), 0) << "the same definition, from the disks alone";
  EXPECT_EQ(std::memcmp(m.e().tables.aryDef[0].name, "Renamed", 8), 0);
  for (unsigned p = 0; p < 3; ++p) EXPECT_EQ(m.e().tables.aryDef[0].members[p].state, 7);
}

// A disk whose block names another disk's serial than the one the engine
// knows it by (a disk replaced behind the engine's back) is never written:
// the write ends with a hardware error, and the other disks get their
// update all the same.
TEST(ConfigDisks, AWriteLeavesTheBlockOfAReplacedDiskAlone) {
  auto machine = stripeOfThree();
  ImageMachine& m = *machine;
  const ULONG R = reservedLba(kDisk);
  const std::vector<UCHAR> before = m.read(1, R, 4);
  const BLK_DISK* replaced = diskAt(m.e(), 1);
  ASSERT_NE(replaced, nullptr);
  const_cast<BLK_DISK*>(replaced)->serial[0] ^= 0x5A;
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  EXPECT_NE(save->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(save->sense.size() > 2 ? save->sense[2] & 0x0F : 0, 0x04) << "a hardware error";
  EXPECT_EQ(m.read(1, R, 4), before);
  for (unsigned p : {0u, 2u}) EXPECT_EQ(readLe16(m.read(p, R, 4).data() + 540), 42) << "port " << p;
}

// A disk that refuses the write of its block (a device fault on the
// block's sectors): the configuration write ends with a hardware error
// rather than success, and the other disks get their update all the same.
TEST(ConfigDisks, ABlockWriteTheDiskRefusesEndsInError) {
  auto machine = stripeOfThree();
  ImageMachine& m = *machine;
  const ULONG R = reservedLba(kDisk);
  m.disk(1)->faults.writeFaults.push_back({R + 1, 3});
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  EXPECT_NE(save->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(save->sense.size() > 2 ? save->sense[2] & 0x0F : 0, 0x04) << "a hardware error";
  for (unsigned p : {0u, 2u}) EXPECT_EQ(readLe16(m.read(p, R, 4).data() + 540), 42) << "port " << p;
}

// A rebuild watermark on the disks means something only on a disk being
// rebuilt: a good member's low one (in a block altered or left behind) is
// ignored at the start, so that writes reach both halves; a member being
// rebuilt keeps its own, and its rebuild resumes by itself from there (the
// sectors below it are left as they are).
TEST(ConfigDisks, TheStartReadKeepsAWatermarkOnlyForADiskBeingRebuilt) {
  struct Case {
    const char* name;
    UCHAR state;  // of member 1, in its disk entry and in the definition
    ULONG stored;
    bool resumes;
  };
  const Case cases[] = {
      {"a good member's low watermark", kMemberDisk, 6, false},
      {"a member being rebuilt", 0x27, 50, true},
  };
  constexpr std::size_t kEntry = 512 + 4;        // the record's disk entry
  constexpr std::size_t kMembers = 512 + 28 + 24;  // the definition's members
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockArray a = arrayOf(kModeMirror, 2, 128);
    ImageMachine m({kDisk, kDisk}, noSpare());
    for (unsigned k = 0; k < 2; ++k) {
      std::vector<UCHAR> b = memberBlock(a, k);
      b[kMembers + 12] = c.state;
      if (k == 1) {
        b[kEntry] = c.state;
        writeLe32(b.data() + kEntry + 20, c.stored);
      }
      sealBlock(b.data());
      putBlock(m, k, b);
    }
    const std::vector<UCHAR> marker(64 * 512, 0x77);  // what the copy held; the first member holds zeros
    m.write(1, 0, marker);
    m.start();
    const BLK_DISK* copy = diskAt(m.e(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->watermark, kNoWatermark);
    auto log = loggedCodes(m.e(), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), kEvRebuildStartedItself.code), c.resumes ? 1 : 0);
    EXPECT_EQ(m.read(1, 49, 1), std::vector<UCHAR>(512, 0x77)) << "below the kept watermark: never rewritten";
    EXPECT_EQ(m.read(1, 50, 1), std::vector<UCHAR>(512, c.resumes ? 0 : 0x77)) << "from it on: rebuilt";
    std::vector<UCHAR> data(4 * 512, 0x5C);
    auto w = m.run(0, write10(100, 4), 4 * 512, true, data);
    ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
    m.stop();
    EXPECT_EQ(m.read(0, 100, 4), data);
    EXPECT_EQ(m.read(1, 100, 4), data) << "a member in service (again) gets every write";
  }
}

// A member of an array that is defined but cannot be served keeps its
// block: neither the pseudo device's view of free disks nor a write
// replaces it with a fresh one (an update of its record may follow).
TEST(ConfigDisks, AMemberOfAnArrayNotReadyKeepsItsBlock) {
  BlockArray a = arrayOf(kModeStripe, 2);
  ImageMachine m({kDisk, kDisk});
  putBlock(m, 0, memberBlock(a, 0));  // member 1's disk is blank
  m.start();
  const ULONG R = reservedLba(kDisk);
  std::vector<UCHAR> before = m.read(0, R, 4);
  auto inquiry = m.run(0, {0x12, 0, 0, 0, 36, 0}, 36, false);
  ASSERT_EQ(inquiry->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  std::vector<UCHAR> after = m.read(0, R, 4);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 512, before.begin())) << "the same identity";
  EXPECT_EQ(after[516] & kMemberDisk, kMemberDisk);
  EXPECT_EQ(std::memcmp(after.data() + 540 + 16, arraySerial(a).data(), 8), 0) << "the same array";
  m.restart();
  EXPECT_TRUE(m.e().tables.aryDef[0].flags & kAryDefined) << "the array is still there for its missing member";
}

// A disk whose state says its definition is kept in its block only (bit 3)
// joins that definition, which enters no table: no array comes up, and the
// disks are there, present and in service.
TEST(ConfigDisks, ADefinitionKeptInTheBlockOnlyMakesNoArray) {
  BlockArray a = arrayOf(kModeStripe, 2);
  ImageMachine m({kDisk, kDisk});
  for (unsigned k = 0; k < 2; ++k) {
    std::vector<UCHAR> block = memberBlock(a, k);
    block[512 + 4] |= 0x08;
    sealBlock(block.data());
    putBlock(m, k, block);
  }
  m.start();
  Engine& e = m.e();
  for (const ARY_DEF& d : e.tables.aryDef) EXPECT_FALSE(d.flags & kAryDefined);
  for (unsigned p = 0; p < 2; ++p) {
    const BLK_DISK* b = diskAt(e, p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->state & (kStateFound | kStateInService), kStateFound | kStateInService);
  }
  auto r = m.run(0, read10(0, 8), 8 * 512u, false);
  EXPECT_NE(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "no array to read";
}

// Disks of five arrays on one controller, which holds four (disks brought
// from other machines): the definition read fifth makes no array, and its
// disk is left alone: it is in no array and no free disk, and neither its
// block nor its data is written, also when the configuration blocks are
// written after the start.
TEST(ConfigDisks, AFifthArrayOnOneControllerMakesNoArrayAndItsDiskIsLeftAlone) {
  ImageMachine m(std::vector<ULONG>(5, kDisk), noSpare(), sim::raid::ChipKind::Parallel);
  std::vector<BlockArray> arrays;
  for (unsigned k = 0; k < 5; ++k) {
    BlockArray a = oneDiskStripe(k, {m.slot(k).channel, m.slot(k).device, kDisk});
    m.write(k, reservedLba(kDisk), memberBlock(a, 0));
    m.write(k, 0, std::vector<UCHAR>(64 * 512, UCHAR(0xA0 + k)));
    arrays.push_back(a);
  }
  std::vector<std::vector<UCHAR>> before;
  for (unsigned k = 0; k < 5; ++k) before.push_back(m.read(k, 0, kDisk));
  m.start();
  Engine& e = m.e();
  unsigned defined = 0;
  for (const ARY_DEF& d : e.tables.aryDef) defined += (d.flags & kAryDefined) ? 1 : 0;
  EXPECT_EQ(defined, 4u);
  // The disk whose array was not taken: no entry of the disk table, or one
  // that is no free disk a rebuild or a new array could take.
  int left = -1;
  for (unsigned k = 0; k < 5; ++k) {
    bool named = false;
    for (const ARY_DEF& d : e.tables.aryDef) named = named || ((d.flags & kAryDefined) && std::string(d.name) == arrays[k].name);
    if (!named) left = int(k);
  }
  ASSERT_GE(left, 0);
  for (const BLK_DISK& b : e.tables.blkDisk) {
    if ((b.state & kStateFound) && b.channel == m.slot(unsigned(left)).channel && b.device == m.slot(unsigned(left)).device) {
      EXPECT_FALSE(b.state & kStateInService) << "the fifth array's disk is no free disk";
    }
  }
  // A write of every block, as a rename asks for.
  std::memcpy(editTables(e).aryDef[0].name, "Renamed", 8);
  editTables(e).aryDef[0].flags |= kAryChanged;
  editAdapterChores(e, 0).blChoresToDo |= kChoreWrite;
  m.h().passes(4);
  m.stop();
  EXPECT_EQ(m.read(unsigned(left), 0, kDisk), before[unsigned(left)]) << "disk " << left << " untouched";
}

// A rebuild asked for onto a disk just put back, before the chore scan has
// given it its fresh block: the block keeps the rebuild (the disk's state,
// the member it rebuilds, its watermark), so the rebuild goes on over the
// new identity and its end puts that member back in service, rather than
// being dropped with a block that names a free disk, or ending on member 0.
TEST(ConfigDisks, ARebuildOntoADiskJustAttachedSurvivesItsFreshBlock) {
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  ImageMachine m({kDisk, kDisk}, noSpare());
  for (unsigned k = 0; k < 2; ++k) putBlock(m, k, memberBlock(a, k));
  m.start();
  Engine& e = m.e();
  m.chip().unplug(1);
  m.h().passes(2);
  std::vector<UCHAR> data(16 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 13 + 5);
  ASSERT_EQ(m.run(0, write10(3000, 16), 16 * 512u, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  m.chip().plug(1);
  m.h().port().advance(200000);  // the disk is back; no chore scan yet
  ASSERT_TRUE(StartRebuild(e, 0, 1, 0));
  for (unsigned i = 0; i < 10 && (e.tables.aryDef[0].flags & kAryDegraded); ++i) m.h().passes(1);
  EXPECT_FALSE(e.tables.aryDef[0].flags & kAryDegraded) << "the rebuild ran to its end";
  EXPECT_EQ(e.tables.aryDef[0].members[1].state, kMemberGood);
  EXPECT_EQ(m.read(1, 3000, 16), data) << "the rebuilt half holds what was written while it was out";
  m.h().passes(2);  // the chore scan records the end on the disks
  m.restart();
  const ARY_DEF& d = m.e().tables.aryDef[0];
  EXPECT_EQ(d.flags & (kAryFunctional | kAryDegraded), kAryFunctional) << "whole after a restart";
  ASSERT_LT(d.members[1].disk, kNoDisk);
  EXPECT_EQ(m.e().tables.blkDisk[d.members[1].disk].channel, 1) << "the rebuilt member is the disk put back";
}

// A disk that its entry calls a member but no array lists is written as a
// free disk, never with another array's definition.
TEST(ConfigDisks, AMemberWithoutItsArrayIsWrittenAsAFreeDisk) {
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  ImageMachine m({kDisk, kDisk});
  for (unsigned k = 0; k < 2; ++k) putBlock(m, k, memberBlock(a, k));
  m.start();
  Engine& e = m.e();
  // The array loses its copy's entry; the disk still says "member".
  ARY_MEMBER& copy = editTables(e).aryDef[0].members[1];
  copy.disk = kNoDisk;
  copy.state = 0;
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  std::vector<UCHAR> block = m.read(1, reservedLba(kDisk), 4);
  EXPECT_EQ(checkBlock(block.data()), BlockFault::None);
  EXPECT_FALSE(block[516] & kStateMember);
  EXPECT_TRUE(std::all_of(block.begin() + 540, block.begin() + 732, [](UCHAR b) { return b == 0; }))
      << "no definition in a free disk's record";
}

// Only the arrays of the adapter whose disks are written take a new
// generation and lose their "changed" mark.
TEST(ConfigDisks, AWriteChangesOnlyItsOwnAdaptersArrays) {
  HarnessOptions o;
  o.controllers = 2;
  EngineRig rig("fake", {{0, 0, kDisk}, {4, 0, kDisk}}, o);
  Engine& e = rig.e();
  rig.defineDisk(0, 0, 0, reservedLba(kDisk));
  rig.defineDisk(1, 4, 0, reservedLba(kDisk));
  for (UCHAR i : {0, 4}) {
    ARY_DEF& d = rig.defineArray(i, kModeStripe, {UCHAR(i / 4)}, 1000);
    d.generation = 9;
    d.flags |= kAryChanged;
  }
  SEQ_STEP* last = p_sqInsertWriteConfigSeq(e, 0, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(requestOf(last)->cdb[1], 1) << "a configuration request goes first on its channels";
  StartSequence(e, requestOf(last)->steps);
  rig.h().passes(1);
  EXPECT_EQ(e.tables.aryDef[0].generation, 10);
  EXPECT_FALSE(e.tables.aryDef[0].flags & kAryChanged);
  EXPECT_EQ(e.tables.aryDef[4].generation, 9);
  EXPECT_TRUE(e.tables.aryDef[4].flags & kAryChanged) << "still to be written by its own adapter";
}

// A disk whose geometry leaves no last track is neither read nor written at
// its partition sectors.
TEST(ConfigDisks, NoBlockOverADiskWithoutAGeometry) {
  HarnessOptions o;
  o.readConfiguration = true;
  o.devices = [](FakeController& f) {
    f.addSimDisk(0, 0, makeDisk("Flat", "F0", "1", 16383, 0, 63, kDisk));
    f.addSimDisk(1, 0, makeDisk("Flat", "F1", "1", 100, 16, 0, kDisk));
  };
  EngineRig rig("fake", {}, o);
  auto save = mediaRequest(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  rig.run(*save);
  for (UCHAR ch : {0, 1}) {
    EXPECT_TRUE(rig.h().fake().simDisk(ch, 0)->commands.empty()) << "channel " << int(ch);
  }
}

// The largest block a stored definition may give is 128 sectors: a larger
// one builds no array even when its members hold the capacity it names (a
// small capacity here, so that nothing else in the definition is wrong).
TEST(ConfigDisks, TheStartReadRefusesABlockOver128Sectors) {
  struct Case {
    const char* name;
    UCHAR log2;
    bool defined;
  };
  const std::size_t log2Block = 512 + 28 + 5;
  for (const Case& c : {Case{"a block of 128 sectors", 7, true}, Case{"a block of 256 sectors", 8, false},
                        Case{"a block of 4096 sectors", 12, false}}) {
    SCOPED_TRACE(c.name);
    BlockArray a = arrayOf(kModeStripe, 2, 128);
    a.capacity = 2 * 4096 * 2;  // two rows of the largest block tried
    ImageMachine m({kDisk, kDisk});
    for (unsigned k = 0; k < 2; ++k) {
      std::vector<UCHAR> block = memberBlock(a, k);
      field(log2Block, c.log2)(block);
      putBlock(m, k, block);
    }
    m.start();
    Engine& e = m.e();
    EXPECT_EQ(bool(e.tables.aryDef[0].flags & kAryDefined), c.defined);
    if (c.defined) {
      EXPECT_EQ(e.tables.aryDef[0].blockSize, 1u << c.log2);
    }
    for (unsigned p = 0; p < 2; ++p) {
      const BLK_DISK* b = diskAt(e, p);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(bool(b->state & kStateMember), c.defined) << "port " << p;
    }
  }
}

// Disks moved to the other controller of a machine of two carry their
// array's index of the controller they came from: the start read takes the
// array into the same place among its new controller's four, and it is
// served there with its data.
TEST(ConfigDisks, DisksMovedToTheOtherControllerBringTheirArray) {
  struct Case {
    const char* name;
    UCHAR storedIndex, firstChannel, slot;
  };
  const Case cases[] = {
      {"from the second controller to the first", 6, 0, 2},
      {"from the first controller to the second", 1, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockArray a;
    a.index = c.storedIndex;
    a.mode = kModeMirror;
    for (UCHAR k = 0; k < 2; ++k) a.members.push_back({UCHAR(c.firstChannel + k), 0, kDisk});
    std::vector<UCHAR> data(16 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 11 + i / 512 + c.slot);
    HarnessOptions o;
    o.controllers = 2;
    o.readConfiguration = true;
    EngineRig rig("fake", {{c.firstChannel, 0, kDisk}, {UCHAR(c.firstChannel + 1), 0, kDisk}}, o, [&](DiskBackend& d) {
      writeBlocks(d, a);
      d.write(c.firstChannel, 0, 300, 16, data.data());
      d.write(UCHAR(c.firstChannel + 1), 0, 300, 16, data.data());
    });
    rig.h().passes(3);  // the start read runs on
    Engine& e = rig.e();
    for (UCHAR i = 0; i < 8; ++i) EXPECT_EQ(bool(e.tables.aryDef[i].flags & kAryDefined), i == c.slot) << "slot " << int(i);
    const ARY_DEF& d = e.tables.aryDef[c.slot];
    EXPECT_EQ(d.index, c.slot);
    EXPECT_EQ(d.flags & (kAryFunctional | kAryDegraded), kAryFunctional);
    auto r = mediaRequest(UCHAR(c.slot % 4), read10(300, 16), 16 * 512, false);
    rig.run(*r, c.slot / 4);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, data);
  }
}

// Blocks of one mirror out of step: the definition the first disk carries
// lists the second half out of service, while the second disk's own block
// still calls it a member (it missed the write that took it out), or the
// second disk's record is not marked valid. Either way the mirror comes up
// on its first half alone, reads give the first half's data, never the
// stale half's, and the stale half is no member of it.
TEST(ConfigDisks, AHalfWhoseBlockIsOutOfStepIsNoMember) {
  enum class Stale { ListedOutOfService, RecordNotValid };
  for (Stale how : {Stale::ListedOutOfService, Stale::RecordNotValid}) {
    SCOPED_TRACE(how == Stale::ListedOutOfService ? "listed out of service" : "its record not valid");
    BlockArray a = arrayOf(kModeMirror, 2, 128);
    ImageMachine m({kDisk, kDisk}, noSpare());
    std::vector<UCHAR> first = memberBlock(a, 0), second = memberBlock(a, 1);
    if (how == Stale::ListedOutOfService) {
      first[kBlockRecord + kRecordLun + kLunMembers + kLunMemberBytes] = 0x04;  // a member, neither found nor in service
      sealBlock(first.data());
    } else {
      second[kBlockRecord] &= UCHAR(~kRecordValid);
      sealBlock(second.data());
    }
    putBlock(m, 0, first);
    putBlock(m, 1, second);
    m.write(0, 200, std::vector<UCHAR>(32 * 512, 0x11));
    m.write(1, 200, std::vector<UCHAR>(32 * 512, 0xEE));  // the stale half's older data
    m.start();
    const ARY_DEF& d = m.e().tables.aryDef[0];
    ASSERT_EQ(d.flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
    EXPECT_FALSE(d.members[1].state & kStateInService);
    const BLK_DISK* stale = diskAt(m.e(), 1);
    EXPECT_TRUE(!stale || !(stale->state & kStateMember)) << "the stale half is no member";
    for (unsigned i = 0; i < 4; ++i) {
      auto r = m.run(0, read10(200, 32), 32 * 512, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
      EXPECT_EQ(r->data, std::vector<UCHAR>(32 * 512, 0x11)) << "read " << i;
    }
  }
}

// On a machine with no array a disk pulled and put back is left as it was:
// there is nothing to rebuild onto it, so it gets no fresh identity.
TEST(ConfigDisks, ADiskPutBackWithNoArrayDefinedKeepsItsBlock) {
  ImageMachine m({kDisk, kDisk}, noSpare());
  const ULONG R = reservedLba(kDisk);
  m.start();
  m.h().passes(2);
  m.stop();
  const std::vector<UCHAR> before = m.read(1, R, 4);
  m.start();
  m.chip().unplug(1);
  m.h().passes(2);
  m.chip().plug(1);
  m.h().passes(4);
  m.stop();
  EXPECT_EQ(m.read(1, R, 4), before);
}

}  // namespace

// A block whose record copies another serial than the disk's own identity
// (a damaged block: the driver writes both the same) still comes up in its
// array, and a configuration write then updates it like any other, so the
// array comes up whole again after a restart with its data.
TEST(ConfigDisks, AMemberWhoseRecordNamesAnotherSerialIsUpdatedAndKept) {
  BlockArray a = arrayOf(kModeStripe, 2);
  ImageMachine m({kDisk, kDisk});
  for (unsigned k = 0; k < 2; ++k) {
    std::vector<UCHAR> block = memberBlock(a, k);
    if (k == 1) field(kBlockSerial + 2, UCHAR(block[kBlockSerial + 2] ^ 1))(block);
    putBlock(m, k, block);
  }
  m.start();
  ASSERT_TRUE(m.e().tables.aryDef[0].flags & kAryReady);
  std::vector<UCHAR> data(64 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 7 + i / 512);
  ASSERT_EQ(m.run(0, write10(0, 64), 64 * 512, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  auto save = m.run(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  EXPECT_EQ(save->srb.SrbStatus, SRB_STATUS_SUCCESS);
  m.restart();
  ASSERT_TRUE(m.e().tables.aryDef[0].flags & kAryReady) << "both members are still the array's";
  auto back = m.run(0, read10(0, 64), 64 * 512, false);
  ASSERT_EQ(back->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(back->data, data);
}

// Only a disk under rebuild has a rebuild watermark: a member whose entry
// is valid but carries one (a damaged record) still gets every write of its
// healthy mirror, so both halves hold the same data. And a disk under
// rebuild is a mirror member under rebuild even where the definition calls
// the member good: the mirror's rebuild resumes by itself and brings the
// good half over what the copy held, and reads come from the good half.
TEST(ConfigDisks, AMirrorHalfsRebuildStateFollowsItsDisk) {
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  ImageMachine m({kDisk, kDisk}, noSpare());
  putBlock(m, 0, memberBlock(a, 0));
  std::vector<UCHAR> block = memberBlock(a, 1);
  block[kBlockRecord + kRecordDisk + kDiskState] |= kStateInvalid;
  writeLe32(block.data() + kBlockRecord + kRecordDisk + kDiskWatermark, 0);
  sealBlock(block.data());
  putBlock(m, 1, block);
  std::vector<UCHAR> old(64 * 512, 0x5A);  // what the copy held before its rebuild began
  m.write(1, 100, old);
  m.start();
  auto log = loggedCodes(m.e(), 0);
  EXPECT_NE(std::find(log.begin(), log.end(), kEvRebuildStartedItself.code), log.end()) << "resumed as a rebuild";
  EXPECT_NE(std::find(log.begin(), log.end(), kEvRebuildCompleted.code), log.end());
  const ARY_DEF& d = m.e().tables.aryDef[0];
  EXPECT_EQ(d.flags & (kAryReady | kAryDegraded), kAryReady);
  EXPECT_EQ(m.read(1, 100, 64), std::vector<UCHAR>(64 * 512)) << "the good half over the copy";
  for (unsigned i = 0; i < 4; ++i) {
    auto r = m.run(0, read10(100, 64), 64 * 512, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, std::vector<UCHAR>(64 * 512)) << "read " << i << " comes from the good half";
  }
}

TEST(ConfigDisks, AValidMemberIgnoresAStoredWatermark) {
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  ImageMachine m({kDisk, kDisk});
  for (unsigned k = 0; k < 2; ++k) {
    std::vector<UCHAR> block = memberBlock(a, k);
    if (k == 1) {
      writeLe32(block.data() + kBlockRecord + kRecordDisk + kDiskWatermark, 0);
      sealBlock(block.data());
    }
    putBlock(m, k, block);
  }
  m.start();
  const ARY_DEF& d = m.e().tables.aryDef[0];
  ASSERT_EQ(d.flags & (kAryReady | kAryDegraded), kAryReady) << "a healthy mirror";
  std::vector<UCHAR> data(64 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 13 + i / 512);
  ASSERT_EQ(m.run(0, write10(100, 64), 64 * 512, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  m.stop();
  EXPECT_EQ(m.read(0, 100, 64), data);
  EXPECT_EQ(m.read(1, 100, 64), data) << "the copy got the write too";
}

// A disk joins the definition already registered for its array (its copy of
// the same generation may say otherwise): that definition must fit the
// disk, or the disk is a free one. Here the copy's own record names a small
// capacity that its small disk holds, the array's holds more.
TEST(ConfigDisks, ADiskTooSmallForTheDefinitionItJoinsIsFree) {
  const ULONG small = 1008 * 20;
  BlockArray a = arrayOf(kModeMirror, 2, 128);
  ImageMachine m({kDisk, small});
  putBlock(m, 0, memberBlock(a, 0));
  std::vector<UCHAR> block = memberBlock(a, 1);
  writeLe32(block.data() + kBlockRecord + kRecordDisk + kDiskUsable, reservedLba(small));
  writeLe32(block.data() + kBlockRecord + kRecordLun + kLunCapacity, 1000);
  sealBlock(block.data());
  putBlock(m, 1, block);
  m.start();
  const ARY_DEF& d = m.e().tables.aryDef[0];
  EXPECT_EQ(d.capacity, reservedLba(kDisk));
  EXPECT_EQ(d.flags & (kAryReady | kAryDegraded), kAryReady | kAryDegraded) << "its copy is missing";
  const BLK_DISK* copy = diskAt(m.e(), 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->state & kStateMember);
  std::vector<UCHAR> data(16 * 512, 0x3C);
  auto w = m.run(0, write10(d.capacity - 16, 16), 16 * 512, true, data);
  EXPECT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
  m.stop();
  const ULONG r = reservedLba(small);
  std::vector<UCHAR> after = m.read(1, r, 4);
  EXPECT_EQ(checkBlock(after.data()), BlockFault::None);
  EXPECT_FALSE(after[kBlockRecord + kRecordDisk + kDiskState] & kStateMember) << "written as a free disk";
  EXPECT_EQ(m.read(1, r + 5, small - r - 5), std::vector<UCHAR>((small - r - 5) * 512)) << "nothing past its block";
}
