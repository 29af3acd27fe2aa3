// The array tool's blocks and the driver's codec check each other: what the
// tool writes from the block's layout decodes, with the driver's own
// routines, to the definition that was asked for; its identity sector and
// filler are the driver's default block's; and the driver, started on disks
// that carry them, serves the arrays they define.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/configuration/config_read.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/testing/image_machine.h"
#include "sim/raid/array_block.h"
#include "sim/raid/described_arrays.h"

using namespace kalvport;
namespace raid = sim::raid;

namespace {

// One cylinder is 16 * 63 = 1008 sectors and 200000 / 1008 is 198.4, so the 198 whole cylinders
// cover 199584 sectors and the last 416 fall outside the geometry.
constexpr ULONG kDisk = 200000;  // sectors: 16 heads, 63 sectors, 198 cylinders

raid::DiskIdentity identity(ULONG sectors) {
  raid::DiskConfig d;
  d.sectors = sectors;
  return raid::identityOf(d);
}

struct Layout {
  const char* name;
  raid::ArrayLayout layout;
  unsigned members;
  unsigned block;
};
const Layout kLayouts[] = {
    {"a two-disk mirror", raid::ArrayLayout::Mirror, 2, 128},
    {"a two-disk stripe in blocks of 4", raid::ArrayLayout::Stripe, 2, 4},
    {"a three-disk stripe in blocks of 32", raid::ArrayLayout::Stripe, 3, 32},
    {"a four-disk stripe in blocks of 128", raid::ArrayLayout::Stripe, 4, 128},
    {"a four-disk mirrored stripe in blocks of 16", raid::ArrayLayout::Mirror, 4, 16},
    {"a three-disk span", raid::ArrayLayout::Span, 3, 128},
    {"a one-disk stripe", raid::ArrayLayout::Stripe, 1, 64},
    {"a three-disk parity on the last member in blocks of 16", raid::ArrayLayout::Parity, 3, 16},
    {"a four-disk rotating parity in blocks of 128", raid::ArrayLayout::RotatingParity, 4, 128},
};

raid::ArrayDefinition definitionOf(const Layout& l, std::uint8_t index) {
  raid::ArrayDefinition d;
  d.layout = l.layout;
  d.blockSectors = l.block;
  d.index = index;
  d.name = std::string("Tool ") + l.name;
  // Only ever shortens: taking the smaller of the two sizes keeps resize from padding a short name
  // with null characters, which would then fail the comparison with the decoded name.
  d.name.resize(std::min<std::size_t>(d.name.size(), 64));
  // Member k sits on channel k, which the decoding test relies on when it expects channel and
  // position to be equal.
  for (unsigned k = 0; k < l.members; ++k) d.members.push_back({std::uint8_t(k), 0, identity(kDisk)});
  return d;
}

TEST(ArrayTool, ItsBlocksDecodeWithTheDriversCodec) {
  // One fixed stamp goes into every memberBlock call of this test, including those that rebuild
  // another member's block for the serial comparison.
  const raid::Stamp stamp{0xBEEF, 0x0421};
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    raid::ArrayDefinition d = definitionOf(l, 2);
    raid::ArrayPlan p = raid::planArray(d);
    for (unsigned k = 0; k < l.members; ++k) {
      SCOPED_TRACE(k);
      raid::ArrayBlock b = raid::memberBlock(d, p, k, stamp);
      // Asserted rather than expected, because the checks that follow decode fields out of this
      // block and mean nothing if it is not sound.
      ASSERT_EQ(checkBlock(b.data()), BlockFault::None);
      BLK_DISK disk = diskEntryOf(b.data() + kBlockRecord + kRecordDisk);
      EXPECT_EQ(disk.state, kStateFound | kStateInService | kStateMember);
      EXPECT_EQ(disk.position, k);
      EXPECT_EQ(disk.channel, k);
      // The whole cylinders less one track of 63 sectors: 199584 - 63 = 199521.
      EXPECT_EQ(disk.usable, (16 * 198 - 1) * 63u);
      EXPECT_EQ(disk.watermark, 0xFFFFFFFFu);
      EXPECT_EQ(std::memcmp(disk.serial, b.data() + kBlockSerial, 8), 0);

      PUCHAR lun = b.data() + kBlockRecord + kRecordLun;
      EXPECT_TRUE(lunDefSound(lun));
      EXPECT_TRUE(memberFits(lun, b.data() + kBlockRecord + kRecordDisk, disk.usable));
      ARY_DEF a;
      TranslateLUN_ToArray(lun, a);
      EXPECT_EQ(a.generation, 1);
      EXPECT_EQ(a.flags, kAryDefined | kAryAccessible | kAryGeometry | kAryReady);
      EXPECT_EQ(a.mode, UCHAR(l.layout));
      EXPECT_EQ(a.memberCount, l.members);
      EXPECT_EQ(a.blockSize, l.block);
      // A mirror's width counts only half its members, so four mirrored disks in blocks of 16 give
      // width 2 and a stripe of 32 sectors. Parity members do count: four disks with rotating
      // parity in blocks of 128 give width 4 and a stripe of 512.
      EXPECT_EQ(a.width, l.layout == raid::ArrayLayout::Mirror ? l.members / 2 : l.members);
      EXPECT_EQ(a.stripeSize, a.width * l.block);
      EXPECT_EQ(a.index, 2);
      EXPECT_EQ(a.capacity, p.capacity);
      // strnlen bounds the read, since a name of the full 64 characters would leave no room for a
      // terminator.
      EXPECT_EQ(std::string(a.name, strnlen(a.name, 64)), d.name);
      for (unsigned m = 0; m < l.members; ++m) {
        EXPECT_EQ(a.members[m].state, 7);
        EXPECT_EQ(a.members[m].channel, m);
        // Each block carries the entries of all members, not just its own disk's, so the serial at
        // byte 4 of entry m is compared with the one in member m's own block.
        const UCHAR* stored = lun + kLunMembers + m * kLunMemberBytes;
        EXPECT_EQ(std::memcmp(stored + 4, raid::memberBlock(d, p, m, stamp).data() + kBlockSerial, 8), 0)
            << "the member's serial is its disk's";
      }

      // The identity sector and the filler around the record are those of
      // the driver's default block for the same disk.
      UCHAR serial[8], created[6];
      // The default block is built from this block's own serial and creation bytes, so the
      // comparison tests everything around them in the identity sector.
      std::memcpy(serial, b.data() + kBlockSerial, 8);
      std::memcpy(created, b.data() + kBlockCreated, 6);
      std::array<UCHAR, kRsvdSectorBytes> def{};
      buildDefaultBlock(def.data(), serial, created, UCHAR(k), 0, disk.usable);
      EXPECT_EQ(std::memcmp(def.data(), b.data(), 512), 0);
      // Compares bytes 732 to 2043; those from 512 to 731 and from 2044 on are left out.
      EXPECT_EQ(std::memcmp(def.data() + 732, b.data() + 732, 2044 - 732), 0);
    }
  }
}

TEST(ArrayTool, TheDriverServesTheArraysItDefines) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    kalvport::testing::ImageMachine m(std::vector<ULONG>(l.members, kDisk));
    raid::ArrayDefinition d = definitionOf(l, 1);
    raid::ArrayPlan p = raid::planArray(d);
    raid::Stamp stamp = raid::stampNow();  // one array: one serial on all its members
    for (unsigned k = 0; k < l.members; ++k) {
      raid::ArrayBlock b = raid::memberBlock(d, p, k, stamp);
      // The blocks must be on the disks before start(), as the driver takes its arrays from what
      // it finds there.
      m.write(k, p.reserved[k], std::vector<UCHAR>(b.begin(), b.end()));
    }
    m.start();
    // Slot 1 is the index given to definitionOf above, and the same number addresses the array in
    // the commands below.
    const ARY_DEF& a = m.e().tables.aryDef[1];
    ASSERT_TRUE(a.flags & kAryDefined);
    EXPECT_EQ(a.flags & (kAryAccessible | kAryReady), kAryAccessible | kAryReady);
    EXPECT_EQ(a.capacity, p.capacity);
    EXPECT_EQ(a.blockSize, l.block);
    // Only the low three bits are compared here, where the decoding test wants the state to be
    // exactly 7.
    for (unsigned k = 0; k < l.members; ++k) EXPECT_EQ(a.members[k].state & 7, 7) << "member " << k;

    // A write of the array's last sectors reads back, and READ CAPACITY
    // reports the last sector.
    std::vector<UCHAR> data(2 * 512);
    // The cast keeps the low byte: with 2 members, byte 37 is 37 * 7 + 2 = 261, stored as 5.
    // Adding the member count gives arrays of different sizes different data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 7 + l.members);
    // Two sectors from here end exactly at the array's end: a capacity of 1000 gives sectors 998
    // and 999.
    ULONG lba = p.capacity - 2;
    // WRITE(10), with the address in bytes 2 to 5, high byte first, and a count of 2 sectors,
    // which matches the 1024 bytes of data.
    auto w = m.run(1, {0x2A, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, 0, 2, 0}, 1024, true, data);
    // The mask drops the two top bits, which flag a frozen queue and valid sense data beside the
    // status proper.
    ASSERT_EQ(w->srb.SrbStatus & 0x3F, SRB_STATUS_SUCCESS);
    auto r = m.run(1, {0x28, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, 0, 2, 0}, 1024, false);
    ASSERT_EQ(r->srb.SrbStatus & 0x3F, SRB_STATUS_SUCCESS);
    EXPECT_EQ(r->data, data);
    auto c = m.run(1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false);
    // The first four bytes of the answer hold the address of the last sector, high byte first,
    // hence one less than the capacity.
    ULONG last = ULONG(c->data[0]) << 24 | ULONG(c->data[1]) << 16 | ULONG(c->data[2]) << 8 | c->data[3];
    EXPECT_EQ(last, p.capacity - 1);
  }
}

}  // namespace
