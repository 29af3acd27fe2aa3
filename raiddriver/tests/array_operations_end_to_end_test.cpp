// The array operations end to end, on the simulated chip over image-file
// disks: arrays created, renamed and deleted through the operations (as the
// management interface will call them) are written into the configuration
// blocks, which the simulator's own reader checks, and a restart finds the
// same arrays and their data.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/array_block.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 40;

UCHAR diskOn(ImageMachine& m, unsigned port) { return bFindAssociatedBlock(m.e(), 0, UCHAR(port), 0); }

std::array<UCHAR, kArrayNameBytes> nameOf(const char* text) {
  std::array<UCHAR, kArrayNameBytes> n{};
  std::strncpy(reinterpret_cast<char*>(n.data()), text, n.size());
  return n;
}

// The definition's first 24 bytes and its name, as the tables hold them.
std::vector<UCHAR> definition(Engine& e, UCHAR array) {
  const auto* p = reinterpret_cast<const UCHAR*>(&e.tables.aryDef[array]);
  std::vector<UCHAR> v(24 + kArrayNameBytes);
  std::memcpy(v.data(), p, 24);
  std::memcpy(v.data() + 24, e.tables.aryDef[array].name, kArrayNameBytes);
  return v;
}

TEST(ArrayOperationsEndToEnd, CreateRenameDeleteAndRestart) {
  ImageMachine m({kDisk, kDisk, kDisk, kDisk});
  m.start();
  Engine& e = m.e();
  ASSERT_TRUE(NoArray(e));
  const ULONG R = reservedLba(kDisk);

  // A mirror of ports 0 and 1 with its default name, a stripe of ports 2
  // and 3 with a name of its own.
  UCHAR mirror = 0xEE, stripe = 0xEE;
  UCHAR pair[] = {diskOn(m, 0), diskOn(m, 1)};
  ASSERT_TRUE(CreateArray(e, nullptr, pair, kModeMirror, 2, 0, 0, &mirror));
  auto scratch = nameOf("Scratch");
  UCHAR two[] = {diskOn(m, 2), diskOn(m, 3)};
  ASSERT_TRUE(CreateArray(e, scratch.data(), two, kModeStripe, 2, 32, 0, &stripe));
  EXPECT_EQ(mirror, 0);
  EXPECT_EQ(stripe, 1);
  m.h().passes(2);
  std::vector<UCHAR> data(64 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 31 + (i >> 9));
  for (UCHAR target : {0, 1}) ASSERT_EQ(m.run(target, write10(40, 64), 64 * 512, true, data)->srb.SrbStatus, SRB_STATUS_SUCCESS);
  m.stop();
  for (unsigned p = 0; p < 4; ++p) {
    SCOPED_TRACE("port " + std::to_string(p));
    sim::raid::BlockReading b = blockOn(m, p);
    ASSERT_TRUE(b.valid);
    ASSERT_TRUE(b.member());
    EXPECT_EQ(b.position, p % 2);
    EXPECT_EQ(b.usable, R);
    EXPECT_EQ(b.index, p / 2);
    EXPECT_EQ(b.mode, p < 2 ? kModeMirror : kModeStripe);
    EXPECT_EQ(b.memberCount, 2);
    EXPECT_EQ(b.width, p < 2 ? 1 : 2);
    EXPECT_EQ(b.log2Block, p < 2 ? 7 : 5);
    EXPECT_EQ(b.capacity, p < 2 ? R : R / 32 * 32 * 2);
    EXPECT_EQ(b.name, p < 2 ? "Mirror00" : "Scratch");
    ASSERT_EQ(b.members.size(), 2u);
    for (const sim::raid::StoredMember& k : b.members) EXPECT_EQ(k.state, 0x07);
    EXPECT_EQ(b.members[0].channel, p < 2 ? 0 : 2);
    EXPECT_EQ(b.members[1].channel, p < 2 ? 1 : 3);
  }

  // A restart finds both, with their data.
  m.start();
  auto defined = [&m] { return std::vector<std::vector<UCHAR>>{definition(m.e(), 0), definition(m.e(), 1)}; };
  auto before = defined();
  for (UCHAR target : {0, 1}) {
    auto r = m.run(target, read10(40, 64), 64 * 512, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, data);
  }

  // Renamed: the blocks of its disks carry the new name in a new generation.
  USHORT generation = blockOn(m, 2).generation;
  auto renamed = nameOf("Renamed");
  ASSERT_TRUE(blRenameArray(m.e(), 1, renamed.data()));
  m.h().passes(2);
  m.restart();
  EXPECT_EQ(std::string(m.e().tables.aryDef[1].name), "Renamed");
  EXPECT_EQ(definition(m.e(), 0), before[0]);
  m.stop();
  for (unsigned p : {2u, 3u}) {
    sim::raid::BlockReading b = blockOn(m, p);
    EXPECT_EQ(b.name, "Renamed");
    EXPECT_GT(b.generation, generation);
  }
  EXPECT_EQ(blockOn(m, 0).name, "Mirror00");

  // Deleted: its disks carry free disks' records; the mirror stays.
  m.start();
  ASSERT_TRUE(DeleteArray(m.e(), 1));
  m.h().passes(2);
  m.restart();
  EXPECT_FALSE(m.e().tables.aryDef[1].flags & kAryDefined);
  EXPECT_EQ(definition(m.e(), 0), before[0]);
  for (unsigned p : {2u, 3u}) EXPECT_EQ(m.e().tables.blkDisk[diskOn(m, p)].state, kStateFound | kStateInService);
  auto r = m.run(0, read10(40, 64), 64 * 512, false);
  ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r->data, data);
  m.stop();
  for (unsigned p : {2u, 3u}) {
    SCOPED_TRACE("port " + std::to_string(p));
    sim::raid::BlockReading b = blockOn(m, p);
    ASSERT_TRUE(b.recordValid);
    EXPECT_FALSE(b.member());
    EXPECT_EQ(b.diskState, kStateFound | kStateInService);
    EXPECT_EQ(b.memberCount, 0);
    EXPECT_EQ(b.capacity, 0u);
  }

  // The freed disks take a new array.
  m.start();
  UCHAR again = 0xEE;
  UCHAR freed[] = {diskOn(m, 3), diskOn(m, 2)};
  ASSERT_TRUE(CreateArray(m.e(), nullptr, freed, kModeMirror, 2, 0, 0, &again));
  m.h().passes(2);
  m.restart();
  EXPECT_TRUE(m.e().tables.aryDef[again].flags & kAryReady);
  EXPECT_EQ(m.e().tables.aryDef[again].members[0].channel, 3);
}

// Mirrored stripes of four, six and eight members on the eight disks of a
// parallel chip: each is made over its disks, holds what is written in
// both halves where the layout puts them, and is found again with its data
// at the next start. Any other count is refused.
TEST(ArrayOperationsEndToEnd, MirroredStripesOfFourSixAndEightMembers) {
  constexpr ULONG kSmall = 1008 * 4;
  constexpr ULONG kMirroredStripe = 0x101;
  for (unsigned count : {2u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(std::to_string(count) + " members");
    const bool accepted = count % 2 == 0 && count >= 4;
    ImageMachine m(std::vector<ULONG>(8, kSmall), {}, sim::raid::ChipKind::Parallel);
    m.start();
    std::vector<UCHAR> disks;
    for (unsigned k = 0; k < count; ++k) disks.push_back(bFindAssociatedBlock(m.e(), 0, m.slot(k).channel, m.slot(k).device));
    UCHAR index = 0xEE;
    ASSERT_EQ(bool(CreateArray(m.e(), nullptr, disks.data(), kMirroredStripe, count, 16, 0, &index)), accepted);
    if (!accepted) {
      EXPECT_TRUE(NoArray(m.e()));
      continue;
    }
    const ARY_DEF& d = m.e().tables.aryDef[index];
    EXPECT_EQ(d.mode, kModeMirror);
    EXPECT_EQ(d.width, count / 2);
    const ULONG capacity = d.capacity;
    EXPECT_EQ(capacity, reservedLba(kSmall) / 16 * 16 * (count / 2));
    m.h().passes(2);
    Model model(capacity);
    std::mt19937 rng(count);
    for (ULONG lba = 0; lba < capacity; lba += 128)
      writeAndModel(m, model, lba, randomBytes(rng, std::min<ULONG>(128, capacity - lba) * 512));
    ASSERT_FALSE(HasFatalFailure());
    m.restart();
    EXPECT_EQ(m.e().tables.aryDef[index].width, count / 2);
    readsBackEqual(m, model, capacity);
    m.stop();
    LayoutShape shape{kModeMirror, count / 2, 16, {}};
    for (ULONG x = 0; x < capacity; x += 5) {
      MemberSector at = locate(shape, x);
      std::vector<UCHAR> got = m.read(at.member, at.sector, 1);
      ASSERT_TRUE(model.holds(x, got)) << "array sector " << x << " on member " << at.member;
      ASSERT_EQ(m.read(at.member + count / 2, at.sector, 1), got) << "its copy";
    }
  }
}

// A disk that carries the block of a free disk (as a machine's description
// makes it) is the driver's own free disk: known by its block, which the
// driver keeps; a blank disk is free too, but its block is not the
// driver's until an array takes it. Both take an array.
TEST(ArrayOperationsEndToEnd, AFreeDisksBlockIsTheDriversOwn) {
  ImageMachine m({kDisk, kDisk});
  sim::raid::DiskIdentity identity{16383, 16, 63, kDisk};
  sim::raid::ArrayBlock block = sim::raid::freeDiskBlock(0, 0, identity, {0x1234, 0x5678});
  m.write(0, reservedLba(kDisk), std::vector<UCHAR>(block.begin(), block.end()));
  m.start();
  Engine& e = m.e();
  for (unsigned p = 0; p < 2; ++p) {
    SCOPED_TRACE("port " + std::to_string(p));
    UCHAR disk = diskOn(m, p);
    ASSERT_LT(disk, kNoDisk);
    EXPECT_EQ(e.tables.blkDisk[disk].state, kStateFound | kStateInService);
    EXPECT_EQ(bool(e.tables.blDiskFlag[deviceCode(UCHAR(p), 0)] & kDiskBlockInvalid), p == 1);
  }
  EXPECT_EQ(e.tables.blkDisk[diskOn(m, 0)].serial[0], 0x34) << "its identity is the block's";
  UCHAR pair[] = {diskOn(m, 0), diskOn(m, 1)};
  ASSERT_TRUE(CreateArray(e, nullptr, pair, kModeMirror, 2, 0, 0, nullptr));
  m.h().passes(2);
  m.stop();
  for (unsigned p = 0; p < 2; ++p) EXPECT_TRUE(blockOn(m, p).member()) << p;
}

}  // namespace
