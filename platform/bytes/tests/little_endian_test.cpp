// Little-endian fields: the byte order of each width, the offsets, and the
// bounds that no read or write may cross.
#include "platform/bytes/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

using namespace platform::bytes;

namespace {

// The bytes rise from 0x01, so a swapped order or a wrong offset shows in the number. The closing
// 0x89 and 0xFF have their top bit set and would reveal a sign extension.
TEST(LittleEndian, EachWidthPutsItsLowestByteFirst) {
  const std::vector<std::uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x89, 0xFF};
  EXPECT_EQ(readLe16(b, 0), 0x0201u);
  EXPECT_EQ(readLe16(b, 8), 0xFF89u) << "the top bit survives";
  EXPECT_EQ(readLe32(b, 1), 0x05040302u);
  EXPECT_EQ(readLe32(b, 6), 0xFF890807u);
  EXPECT_EQ(readLe64(b, 0), 0x0807060504030201u);
  EXPECT_EQ(readLe64(b, 2), 0xFF89080706050403u);
  // Three bytes have no wrapper of their own: 08 89 FF gives 0xFF8908, the last byte on top.
  EXPECT_EQ(readLe(b, 7, 3), 0xFF8908u);
  EXPECT_EQ(readLe(b, 9, 1), 0xFFu);
  // Offset 10 equals the size, and zero bytes remain for a field of zero bytes, so the check
  // passes.
  EXPECT_EQ(readLe(b, 10, 0), 0u) << "nothing at the very end is still inside";
}

// Goes through the std::byte overloads, which view the same memory as unsigned bytes and so meet
// the same bounds check.
TEST(LittleEndian, BuffersOfStdByteReadTheSame) {
  const std::array<std::byte, 6> b = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03},
                                      std::byte{0x04}, std::byte{0x05}, std::byte{0xF6}};
  EXPECT_EQ(readLe16(b, 4), 0xF605u);
  EXPECT_EQ(readLe32(b, 2), 0xF6050403u);
  // Three bytes are left at offset 3, one too few for 32 bits.
  EXPECT_THROW(readLe32(b, 3), std::out_of_range);
  EXPECT_THROW(readLe16(std::span<const std::byte>(b).first(1), 0), std::out_of_range);
}

TEST(LittleEndian, WritesLayTheBytesDownAndReadBack) {
  struct Case {
    std::size_t at, width;
    std::uint64_t value;
    std::vector<std::uint8_t> expected;  // the buffer of 10 bytes of 0xEE after the write
  };
  // The 0xEE bytes around a field show a write that spills past its width or lands at a wrong
  // offset.
  const Case cases[] = {
      {0, 2, 0xBEEF, {0xEF, 0xBE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {8, 2, 0x0100, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x01}},
      {3, 4, 0x80000001, {0xEE, 0xEE, 0xEE, 0x01, 0x00, 0x00, 0x80, 0xEE, 0xEE, 0xEE}},
      {2, 8, 0x0123456789ABCDEF, {0xEE, 0xEE, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b(10, 0xEE);
    // The width picks the one wrapper that runs; the narrowing casts lose nothing, as the values
    // fit their widths.
    if (c.width == 2) writeLe16(b, c.at, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) writeLe32(b, c.at, static_cast<std::uint32_t>(c.value));
    if (c.width == 8) writeLe64(b, c.at, c.value);
    EXPECT_EQ(b, c.expected) << c.width << " bytes at " << c.at;
    EXPECT_EQ(readLe(b, c.at, c.width), c.value);
  }
}

TEST(LittleEndian, AFieldOutsideItsSpanThrowsAndTouchesNothing) {
  // Added to a width of 4 this wraps round to 3, which a test of the sum against the size would
  // accept. The check compares the offset with the size first.
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t size, at, width;
  };
  const Case cases[] = {
      {4, 1, 4},      // one byte past the end
      {4, 4, 2},      // starts at the end
      {4, 5, 0},      // starts past the end, even with nothing to read
      {0, 0, 1},      // an empty span
      {8, kHuge, 4},  // an offset whose sum with the width wraps around
      {8, 6, 8},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b(c.size, 0x5A);
    const std::vector<std::uint8_t> before = b;
    EXPECT_THROW(readLe(b, c.at, c.width), std::out_of_range) << c.size << " " << c.at << " " << c.width;
    // The cases of width 0 and 1 have no wrapper and exercise readLe alone.
    if (c.width == 2) {
      EXPECT_THROW(readLe16(b, c.at), std::out_of_range);
      EXPECT_THROW(writeLe16(b, c.at, 0), std::out_of_range);
    }
    if (c.width == 4) {
      EXPECT_THROW(readLe32(b, c.at), std::out_of_range);
      EXPECT_THROW(writeLe32(b, c.at, 0), std::out_of_range);
    }
    if (c.width == 8) {
      EXPECT_THROW(readLe64(b, c.at), std::out_of_range);
      EXPECT_THROW(writeLe64(b, c.at, 0), std::out_of_range);
    }
    // The bounds are checked before the first byte is stored, so a refused write is never half
    // done.
    EXPECT_EQ(b, before) << "a refused write leaves every byte as it was";
  }
  std::array<std::uint8_t, 16> wide{};
  // Sixteen bytes would hold the field, so it is the width limit that throws here, not the bounds.
  EXPECT_THROW(readLe(wide, 0, 9), std::out_of_range) << "no number is wider than 64 bits";
}

}  // namespace
