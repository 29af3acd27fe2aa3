/*
 * Computes member and sector positions by plain division from a shape's mode, width and block
 * size, and builds a matching ARY_DEF for the driver's side of a comparison. locate() relies on
 * parityMember() for the parity layouts, which need a width of at least two.
 */
#include "raiddriver/testing/layout_oracle.h"

#include <stdexcept>

namespace kalvport::testing {

unsigned memberCount(const LayoutShape& s) {
  if (s.mode == 8) return unsigned(s.spanSizes.size());
  return s.mode == 1 ? 2 * s.width : s.width;
}

ARY_DEF definitionOf(const LayoutShape& s) {
  ARY_DEF d{};
  unsigned members = memberCount(s);
  d.mode = UCHAR(s.mode);
  d.memberCount = UCHAR(members);
  d.width = UCHAR(s.mode == 8 ? members : s.width);
  d.blockSize = USHORT(s.block);
  // Counts the halvings down to 1: a block of 128 gives 7.
  for (unsigned b = s.block; b > 1; b /= 2) ++d.log2Block;
  d.stripeSize = USHORT(d.width * s.block);
  d.flags = kAryDefined | kAryAccessible | kAryGeometry | kAryReady;
  d.watermark = kNoWatermark;
  std::uint64_t capacity = 0;
  for (std::uint32_t size : s.spanSizes) capacity += size;
  d.capacity = std::uint32_t(capacity ? capacity : 1u << 24);
  for (unsigned m = 0; m < members; ++m) d.members[m] = {7, UCHAR(m), 0, 0};
  return d;
}

unsigned parityMember(const LayoutShape& s, std::uint32_t x) {
  std::uint32_t dataPerRow = (s.width - 1) * s.block;
  std::uint32_t row = x / dataPerRow;
  // With width 3 and block 128, x = 400 is in row 1, so rotating parity is on member 1.
  return s.mode == 2 ? s.width - 1 : s.width - 1 - row % s.width;
}

MemberSector locate(const LayoutShape& s, std::uint32_t x) {
  if (s.mode == 8) {
    for (unsigned m = 0; m < s.spanSizes.size(); ++m) {
      if (x < s.spanSizes[m]) return {m, x};
      // Sizes 100 and 200 put sector 150 on member 1, sector 50.
      x -= s.spanSizes[m];
    }
    throw std::out_of_range("a sector past the span's members");
  }
  if (s.mode == 2 || s.mode == 4) {
    // n - 1 data blocks a row, the parity block on member p; data columns
    // skip it.
    std::uint32_t dataPerRow = (s.width - 1) * s.block;
    std::uint32_t row = x / dataPerRow, within = x % dataPerRow;
    unsigned column = within / s.block;
    unsigned p = parityMember(s, x);
    // For x = 400 above, within is 144; column 1 meets the parity member and moves to member 2,
    // sector 144.
    return {column < p ? column : column + 1, row * s.block + within % s.block};
  }
  // Stripes and mirrors: rows of width blocks, block k of a row on member k.
  std::uint32_t rowBlocks = s.width * s.block;
  std::uint32_t row = x / rowBlocks, within = x % rowBlocks;
  return {within / s.block, row * s.block + within % s.block};
}

}  // namespace kalvport::testing
