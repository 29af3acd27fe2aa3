// The configuration block's bytes: the default block against an
// expectation written from the block's layout, byte for byte, and the
// identity checks against damaged blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "raiddriver/engine/configuration/config_block.h"

using namespace kalvport;

namespace {

using Block = std::array<UCHAR, 2048>;

// The block as its layout describes it, built here without the codec.
Block expectedDefaultBlock() {
  Block b;
  // The filler goes in first because the later writes overlay it. It counts down, so byte 513
  // holds the low byte of 1535 (0x5FF), which is 0xFF.
  for (unsigned i = 0; i < 2048; ++i) b[i] = UCHAR((2048 - i) & 0xFF);
  const char* signature = "Tessari Technology, Inc.";
  // Exactly 24 characters, with no terminating zero: the version begins at byte 24.
  std::memcpy(b.data(), signature, 24);
  const UCHAR head[] = {0x00, 0x00, 0x02, 0x00,                          // version 0x00020000
                        0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x02, 0x01,  // serial: clock, tick, channel 2, device 1
                        0x34, 0x12, 0x78, 0x56, 0x00, 0x00};             // created
  // The 18 bytes fill 24 to 41: version at 24, serial at 28, creation stamp at 36.
  std::memcpy(b.data() + 24, head, sizeof head);
  b[512] = 0x80;
  b[516] = 0x03;  // present, in service
  b[518] = 0x02;
  b[519] = 0x01;
  // The serial is stored twice, in the block's head and again at offset 4 of the disk entry, which
  // starts at 516.
  std::memcpy(b.data() + 520, head + 4, 8);
  const UCHAR usable[] = {0x81, 0xFF, 0xFF, 0x00};  // 16,777,089
  std::memcpy(b.data() + 532, usable, 4);
  // The entry's watermark, at its offset 20. Bytes 528 to 531, between the serial and the usable
  // size, keep their filler.
  std::memset(b.data() + 536, 0xFF, 4);
  // The checksum comes last because it covers all that precedes it: 511 little-endian words, added
  // modulo 2^32 and stored in the final four bytes.
  unsigned sum = 0;
  for (unsigned i = 0; i < 2044; i += 4) sum += unsigned(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | unsigned(b[i + 3]) << 24);
  for (unsigned k = 0; k < 4; ++k) b[2044 + k] = UCHAR(sum >> (8 * k));
  return b;
}

// These must agree with the bytes in the expected head, and the serial's last two bytes with the
// channel 2 and device 1 passed to the builder.
const UCHAR kSerial[8] = {0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x02, 0x01};
const UCHAR kCreated[6] = {0x34, 0x12, 0x78, 0x56, 0x00, 0x00};

TEST(ConfigBlock, TheDefaultBlockByteForByte) {
  Block got{};
  buildDefaultBlock(got.data(), kSerial, kCreated, 2, 1, 16777089);
  Block want = expectedDefaultBlock();
  for (unsigned i = 0; i < 2048; ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
  // What the default block leaves as filler.
  EXPECT_EQ(got[513], 0xFF);
  // Filler again: 2048 - 514 is 1534, or 0x5FE, so its low byte is 0xFE.
  EXPECT_EQ(got[514], 0xFE);
  EXPECT_EQ(got[515], 0xFD);
  EXPECT_EQ(got[517], 0xFB) << "the position";
  EXPECT_EQ(got[528] | got[529] << 8 | got[530] << 16 | unsigned(got[531]) << 24, 0xEDEEEFF0u);
  EXPECT_EQ(got[542], 0xE2) << "the stored definition's flags: not defined";
  EXPECT_EQ(checkBlock(got.data()), BlockFault::None);
  BLK_DISK d = diskEntryOf(got.data() + 516);
  EXPECT_EQ(d.state, 3);
  // The position was left as filler, so decoding returns 0xFB rather than a member number.
  EXPECT_EQ(d.position, 0xFB);
  EXPECT_EQ(d.usable, 16777089u);
  EXPECT_EQ(d.watermark, 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(d.serial, kSerial, 8), 0);
}

TEST(ConfigBlock, TheDiskEntryRoundTrips) {
  BLK_DISK d{};
  // Distinct values per field make a swapped field or a wrong byte order show up in the stored
  // bytes.
  d.state = 0xA7;
  d.position = 3;
  d.channel = 6;
  d.device = 1;
  for (unsigned i = 0; i < 8; ++i) d.serial[i] = UCHAR(0x10 + i);
  d.clearProgress = 0x01020304;
  d.usable = 0x0A0B0C0D;
  d.watermark = 12345;
  UCHAR stored[24];
  TranslateBlock(d, stored);
  // Four single bytes, the serial, then three little-endian numbers; 12345 is 0x3039 and so ends
  // as 0x39, 0x30, 0, 0.
  const UCHAR want[24] = {0xA7, 3, 6, 1, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0x39, 0x30, 0, 0};
  EXPECT_EQ(std::memcmp(stored, want, 24), 0);
  BLK_DISK back = diskEntryOf(stored);
  EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
}

TEST(ConfigBlock, WhichBlocksAreTaken) {
  // The damage is applied after the builder has sealed the block, so the checksum no longer fits
  // unless the damage calls sealBlock itself.
  auto sealed = [](void (*damage)(Block&)) {
    Block b;
    buildDefaultBlock(b.data(), kSerial, kCreated, 2, 1, 1000);
    damage(b);
    return b;
  };
  struct Case {
    const char* name;
    Block block;
    bool readOk;
    BlockFault fault;
  };
  // The cases also fix which fault is reported first. A failed read wins over intact contents, and
  // a bad signature over the checksum it also spoils. Resealing isolates the version, where only
  // the upper half counts: 0x0002FFFF passes, 0x00030000 does not. An empty sector's zero checksum
  // matches its zero sum, yet the signature is what gets reported.
  const Case cases[] = {
      {"a default block", sealed([](Block&) {}), true, BlockFault::None},
      {"a failed read", sealed([](Block&) {}), false, BlockFault::ReadFailed},
      {"the signature's last letter", sealed([](Block& b) { b[23] = ','; }), true, BlockFault::Signature},
      {"the signature's first letter, resealed", sealed([](Block& b) { b[0] = 't'; sealBlock(b.data()); }), true, BlockFault::Signature},
      {"a byte of the record", sealed([](Block& b) { b[600] ^= 1; }), true, BlockFault::Checksum},
      {"a byte of the last filler", sealed([](Block& b) { b[2043] ^= 0x80; }), true, BlockFault::Checksum},
      {"the checksum itself", sealed([](Block& b) { b[2047] ^= 1; }), true, BlockFault::Checksum},
      {"version 0x0002FFFF", sealed([](Block& b) { b[24] = b[25] = 0xFF; sealBlock(b.data()); }), true, BlockFault::None},
      {"version 0x00030000", sealed([](Block& b) { b[26] = 3; sealBlock(b.data()); }), true, BlockFault::Version},
      {"version 0x00010000", sealed([](Block& b) { b[26] = 1; sealBlock(b.data()); }), true, BlockFault::Version},
      {"an empty sector", Block{}, true, BlockFault::Signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkBlock(c.block.data(), c.readOk), c.fault);
  }
}

}  // namespace
