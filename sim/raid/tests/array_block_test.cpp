// The blocks the array tool writes: a member block against bytes worked out
// by hand from the block's layout, where the block goes on disks of odd
// geometries, and the definitions it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/raid/array_block.h"

using namespace sim::raid;

namespace {

// The reported 16,383 x 16 x 63 covers only 16,514,064 of the 16,777,216 sectors, so the tests can
// tell a result worked out from the total from one that trusts the reported cylinders.
constexpr DiskIdentity kEightGiB{16383, 16, 63, 16777216};

// The block size is left at its default, which the expected record shows as 2^7 = 128 sectors.
// Index 1 is not zero, so it can be seen in the definition and in the array serial.
ArrayDefinition twoDiskMirror() {
  ArrayDefinition d;
  d.layout = ArrayLayout::Mirror;
  d.index = 1;
  d.members = {{0, 0, kEightGiB}, {1, 0, kEightGiB}};
  return d;
}

TEST(ArrayBlock, AMirrorMemberByteForByte) {
  ArrayDefinition d = twoDiskMirror();
  ArrayPlan p = planArray(d);
  // Position 1 sits on channel 1, so a block that wrongly described member 0 would differ in the
  // disk serial and in the disk's entry.
  ArrayBlock b = memberBlock(d, p, 1, {0x1234, 0x5678});

  ArrayBlock want;
  // The filler counts down from the block's end: byte 0 is 0x00, byte 1 is 0xFF and byte 2047
  // would be 0x01. It has to be laid first, since it must survive wherever no field is written,
  // for example from byte 42, just behind the 24 + 18 bytes of the header.
  for (unsigned i = 0; i < 2048; ++i) want[i] = std::uint8_t((2048 - i) & 0xFF);
  std::memcpy(want.data(), "Tessari Technology, Inc.", 24);
  const std::uint8_t head[] = {0x00, 0x00, 0x02, 0x00,                          // version
                               0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x01, 0x00,  // disk serial: channel 1, device 0
                               0x34, 0x12, 0x78, 0x56, 0x00, 0x00};             // created
  std::memcpy(want.data() + 24, head, sizeof head);
  // Bytes 512-731 are zero where the record sets nothing, such as the unused member entries. The
  // filler resumes at byte 732 with 0x24.
  std::memset(want.data() + 512, 0, 220);
  const std::uint8_t record[] = {
      0x80, 0, 0, 0,
      // the disk's entry: good member at position 1, channel 1, device 0, its serial,
      // no clear, 16,777,089 usable sectors, no rebuild
      0x07, 0x01, 0x01, 0x00, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x81, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
      // the definition: generation 1, flags 0x0F, mode 1, 2 members, block 2^7, width 1, index 1,
      // capacity 16,777,089, geometry 1044 x 255 x 63, array serial (clock, tick, index 1, mode 1)
      0x01, 0x00, 0x0F, 0x01, 0x02, 0x07, 0x01, 0x01, 0x81, 0xFF, 0xFF, 0x00, 0x13, 0x04, 0xFE, 0x3F,
      0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x01, 0x01,
      // members 0 and 1: good, disk index 0, channel, device, serial
      0x07, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00,
      0x07, 0x00, 0x01, 0x00, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x01, 0x00};
  std::memcpy(want.data() + 512, record, sizeof record);
  // The name follows the 28 bytes of head and disk entry, the 24-byte definition and room for
  // eight 12-byte members: 24 + 8 x 12 = 120, so it starts at byte 660 however many members there
  // are.
  std::memcpy(want.data() + 512 + 28 + 120, "Mirror00", 8);
  // The checksum adds the first 511 little-endian dwords modulo 2^32 and replaces the filler in
  // the last four bytes. It must come after every other write to the expected block.
  std::uint32_t sum = 0;
  for (unsigned i = 0; i < 2044; i += 4)
    sum += std::uint32_t(want[i] | want[i + 1] << 8 | want[i + 2] << 16) | std::uint32_t(want[i + 3]) << 24;
  for (unsigned k = 0; k < 4; ++k) want[2044 + k] = std::uint8_t(sum >> (8 * k));

  for (unsigned i = 0; i < 2048; ++i) ASSERT_EQ(b[i], want[i]) << "byte " << i;
}

// The expected place is the start of the last track, (heads x cylinders - 1) x sectors per track,
// and 0 means that the disk has no room for the block.
TEST(ArrayBlock, WhereTheBlockGoes) {
  struct Case {
    const char* name;
    DiskIdentity disk;
    std::uint32_t lba;
  };
  // For the 8 GiB disk, 16,777,216 / (16 x 63) gives 16,644 cylinders and sector 16,777,089; the
  // reported 16,383 would give 16,514,001. The same cylinder count without heads must give 0,
  // because that division would have a zero divisor. In the last case the track starts at sector
  // 4, and the 4 sectors left up to 8 count as too few.
  const Case cases[] = {
      {"an 8 GiB disk: cylinders from the total", kEightGiB, (16 * 16644 - 1) * 63},
      {"a small disk", {100, 16, 63, 100 * 16 * 63}, (16 * 100 - 1) * 63},
      {"no geometry: 255 heads of 63 sectors", {0, 0, 0, 16065 * 3 + 7}, (255 * 3 - 1) * 63},
      {"no sectors per track", {100, 16, 0, 100800}, 0},
      {"no heads", {100, 0, 63, 100800}, 0},
      {"many cylinders and no heads", {0x3FFF, 0, 63, 16777216}, 0},
      {"one track: the block would cover sector 0", {1, 1, 63, 63}, 0},
      {"a geometry larger than the disk", {100, 16, 63, 1000}, 0},
      {"too few sectors behind the last track's start", {2, 1, 4, 8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reservedSectorLba(c.disk), c.lba);
  }
}

TEST(ArrayBlock, CapacitiesAndGeometries) {
  struct Case {
    const char* name;
    ArrayLayout layout;
    unsigned members;
    unsigned block;
    DiskIdentity disk;
    std::uint32_t capacity;
    unsigned width, heads, sectors;
  };
  const DiskIdentity small{100, 16, 63, 100 * 16 * 63};
  // Members can use the sectors below their configuration block: 1,599 x 63 = 100,737. That is
  // odd, so rounding down to whole blocks shows in the capacity.
  const std::uint32_t r = (16 * 100 - 1) * 63;
  // With several data disks each member is cut to whole blocks: 100,737 / 64 = 1,574 blocks, or
  // 100,736 sectors. A span, a two-disk mirror and a one-disk stripe keep the odd sector. Width
  // counts the parity disk although capacity does not, so 3 disks with parity have width 3 and the
  // room of 2.
  const Case cases[] = {
      {"a stripe of 4: whole blocks", ArrayLayout::Stripe, 4, 64, small, r / 64 * 64 * 4, 4, 64, 32},
      {"a mirror of 2: the disk", ArrayLayout::Mirror, 2, 128, small, r, 1, 16, 63},
      {"a mirrored stripe of 4", ArrayLayout::Mirror, 4, 16, small, r / 16 * 16 * 2, 2, 64, 32},
      {"a span of 3: every sector", ArrayLayout::Span, 3, 128, small, r * 3, 3, 64, 32},
      {"a one-disk stripe", ArrayLayout::Stripe, 1, 8, small, r, 1, 16, 63},
      {"a large stripe", ArrayLayout::Stripe, 2, 128, kEightGiB, 16777088 * 2, 2, 255, 63},
      {"a large mirror", ArrayLayout::Mirror, 2, 128, kEightGiB, 16777089, 1, 255, 63},
      // A parity array keeps one block a row for the parity.
      {"parity on the last of 3", ArrayLayout::Parity, 3, 16, small, r / 16 * 16 * 2, 3, 64, 32},
      {"rotating parity over 8", ArrayLayout::RotatingParity, 8, 128, small, r / 128 * 128 * 7, 8, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayDefinition d;
    d.layout = c.layout;
    d.blockSectors = c.block;
    // Filling channels 0-3 before using device 1 keeps even eight members on one controller, which
    // a definition needs in order to be accepted.
    for (unsigned k = 0; k < c.members; ++k) d.members.push_back({std::uint8_t(k % 4), std::uint8_t(k / 4), c.disk});
    ArrayPlan p = planArray(d);
    EXPECT_EQ(p.capacity, c.capacity);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.lastHead + 1u, c.heads);
    EXPECT_EQ(p.sectorsPerTrack, c.sectors);
    // A partial cylinder is dropped: the stripe of 4 has 402,944 sectors, and 402,944 / (64 x 32)
    // gives 196. The plan holds the last head and cylinder counted from 0, hence the + 1.
    EXPECT_EQ(p.lastCylinder + 1u, std::max(1u, c.capacity / (c.heads * c.sectors)));
  }
}

TEST(ArrayBlock, DefinitionsThatAreRefused) {
  const DiskIdentity small{100, 16, 63, 100 * 16 * 63};
  // Each disk gets a channel of its own. With nine, the last is on channel 8, which is no disk
  // position, so the two nine-disk cases also require the count to be checked before the
  // positions.
  auto disks = [&](unsigned n) {
    std::vector<MemberDisk> v;
    for (unsigned k = 0; k < n; ++k) v.push_back({std::uint8_t(k), 0, small});
    return v;
  };
  struct Case {
    const char* name;
    ArrayLayout layout;
    unsigned block;
    std::vector<MemberDisk> members;
    std::string says;
  };
  // The disk that is too small does have room for its configuration block, at (2 x 2 - 1) x 32 =
  // 96, but the 96 sectors below it hold no whole block of 128.
  const Case cases[] = {
      {"no disks", ArrayLayout::Stripe, 128, {}, "1 to 8 member disks, not 0"},
      {"nine disks", ArrayLayout::Stripe, 128, disks(9), "1 to 8 member disks, not 9"},
      {"a mirror of three", ArrayLayout::Mirror, 128, disks(3), "even number of disks"},
      {"a mirror of one", ArrayLayout::Mirror, 128, disks(1), "even number of disks"},
      {"a block of 3", ArrayLayout::Stripe, 3, disks(2), "power of two from 4 to 128 sectors, not 3"},
      {"a block of 2", ArrayLayout::Stripe, 2, disks(2), "power of two from 4 to 128 sectors, not 2"},
      {"a block of 256", ArrayLayout::Stripe, 256, disks(2), "not 256"},
      {"a span with a block", ArrayLayout::Span, 64, disks(2), "a span has no block size"},
      {"one disk twice", ArrayLayout::Stripe, 128, {{0, 0, small}, {0, 0, small}}, "is named twice"},
      {"two controllers", ArrayLayout::Stripe, 128, {{0, 0, small}, {4, 0, small}}, "on one controller"},
      {"no such position", ArrayLayout::Stripe, 128, {{8, 0, small}}, "is not a disk position"},
      {"a disk with no heads", ArrayLayout::Stripe, 128, {{0, 0, {100, 0, 63, 100800}}}, "has no room for a configuration block"},
      {"a disk smaller than a block", ArrayLayout::Stripe, 128, {{0, 0, {2, 2, 32, 128}}}, "is too small"},
      {"parity on two disks", ArrayLayout::Parity, 128, disks(2), "a parity array needs 3 to 8 disks"},
      {"rotating parity on one disk", ArrayLayout::RotatingParity, 16, disks(1),
       "a rotating-parity array needs 3 to 8 disks"},
      {"rotating parity on nine disks", ArrayLayout::RotatingParity, 16, disks(9), "1 to 8 member disks, not 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayDefinition d;
    d.layout = c.layout;
    d.blockSectors = c.block;
    d.members = c.members;
    // The message is checked as well as the type, since every refusal throws the same type and a
    // definition could be refused for another reason than the one its case names.
    try {
      planArray(d);
      ADD_FAILURE() << "taken";
    } catch (const ArrayDefinitionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // An unknown layout name raises the same error type as a bad definition, so one handler can
  // catch both.
  EXPECT_THROW(layoutFromName("raid5"), ArrayDefinitionError);
  ArrayDefinition big;
  big.layout = ArrayLayout::Span;
  for (unsigned k = 0; k < 8; ++k) big.members.push_back({std::uint8_t(k), 0, {0x3FFF, 16, 63, 0xFFFFFFFFu}});
  EXPECT_THROW(planArray(big), ArrayDefinitionError) << "more than 2^32 sectors";
}

}  // namespace
