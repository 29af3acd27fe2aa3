// The layout table's address arithmetic against the independent layout
// oracle, over every mode, every width the mode takes and every block size:
// the member ranges of passes at the edges of blocks and rows, and the way
// back from every member sector of the first rows.
#include <gtest/gtest.h>

#include <map>

#include "raiddriver/engine/layouts/layout_table.h"
#include "raiddriver/engine/layouts/parity_arithmetic.h"
#include "raiddriver/testing/layout_oracle.h"

namespace kalvport {
namespace {

using testing::LayoutShape;
using testing::locate;

struct ModeCase {
  USHORT mode;        // the table's mode
  unsigned stored;    // the mode the array stores (0x101 is stored as 1)
  unsigned minWidth, maxWidth;
};
constexpr ModeCase kModes[] = {
    {kModeStripe, 0, 1, 8}, {kModeMirror, 1, 1, 1},        {kModeMirroredStripe, 1, 2, 4},
    {kModeSpan, 8, 1, 8},   {kModeParity, 2, 3, 8},        {kModeRotatingParity, 4, 3, 8},
};
constexpr unsigned kBlocks[] = {4, 8, 16, 32, 64, 128};

LayoutShape shapeOf(const ModeCase& m, unsigned width, unsigned block) {
  LayoutShape s{m.stored, width, block, {}};
  // Span members of different sizes, none a multiple of another.
  if (m.stored == 8)
    for (unsigned k = 0; k < width; ++k) s.spanSizes.push_back(97 + 61 * k);
  return s;
}

LayoutGeometry geometry(const LayoutShape& s) {
  LayoutGeometry g;
  g.width = UCHAR(s.mode == 8 ? s.spanSizes.size() : s.width);
  g.block = s.block;
  g.members = UCHAR(testing::memberCount(s));
  for (unsigned k = 0; k < s.spanSizes.size(); ++k) g.memberSectors[k] = s.spanSizes[k];
  return g;
}

// A parity pass's rows against the oracle: every sector of the pass lies in
// its row's part of the member the oracle names, at the pass offset and
// member sector the oracle gives; the parts hold nothing else, the parity
// member none; each row's hull spans its parts.
void passRowsAgree(const LayoutShape& shape, const LayoutGeometry& g, ULONG lba, ULONG count) {
  SCOPED_TRACE("LBA " + std::to_string(lba) + ", " + std::to_string(count));
  ULONG data = (shape.width - 1) * shape.block;
  ParityPass pass;
  bool fits = (lba + count - 1) / data - lba / data + 1 <= kMaxParityRows;
  ASSERT_EQ(parityPass(g, shape.mode == 4, lba, count, &pass), fits);
  if (!fits) return;
  ASSERT_EQ(pass.rows, (lba + count - 1) / data - lba / data + 1);
  ULONG covered = 0;
  for (unsigned k = 0; k < pass.rows; ++k) {
    const ParityRowPlan& row = pass.row[k];
    EXPECT_EQ(row.row, lba / data + k);
    EXPECT_EQ(row.base, row.row * shape.block);
    EXPECT_EQ(row.parity, testing::parityMember(shape, row.row * data));
    EXPECT_TRUE(row.part[row.parity].empty());
    ULONG lo = ~0u, hi = 0;
    for (unsigned m = 0; m < shape.width; ++m) {
      const BlockRange& part = row.part[m];
      covered += part.sectors();
      for (ULONG o = part.from; o < part.to; ++o) {
        ULONG x = lba + row.passOffset[m] + (o - part.from);
        testing::MemberSector at = testing::locate(shape, x);
        ASSERT_EQ(at.member, m) << "array sector " << x;
        ASSERT_EQ(at.sector, row.base + o) << "array sector " << x;
      }
      if (!part.empty()) {
        lo = std::min(lo, part.from);
        hi = std::max(hi, part.to);
      }
    }
    EXPECT_EQ(row.hull.from, lo);
    EXPECT_EQ(row.hull.to, hi);
  }
  EXPECT_EQ(covered, count) << "every sector of the pass, once";
}

// Where the parity lies, as the layouts' definitions give it.
TEST(LayoutTable, TheParityMembersOfTheRows) {
  // Rotating parity over 4 members in blocks of 128 (384 data sectors a
  // row): rows 0-4 on members 3, 2, 1, 0, 3; LBA 384 (row 1, column 0) on
  // member 0, LBA 640 (row 1, column 2) on member 3.
  LayoutGeometry rotating{4, 128, 4, {}};
  const UCHAR expected[] = {3, 2, 1, 0, 3};
  for (ULONG r = 0; r < 5; ++r) {
    EXPECT_EQ(bGetPStream(r * 384, 384, 4, 128), expected[r]) << "row " << r;
    EXPECT_EQ(parityMemberOfRow(rotating, true, r), expected[r]) << "row " << r;
  }
  ParityPass pass;
  ASSERT_TRUE(parityPass(rotating, true, 384, 1, &pass));
  EXPECT_EQ(pass.row[0].part[0].sectors(), 1u);
  ASSERT_TRUE(parityPass(rotating, true, 640, 1, &pass));
  EXPECT_EQ(pass.row[0].part[3].sectors(), 1u);
  EXPECT_EQ(pass.row[0].base, 128u);
  // Parity on the last of 3: member 2 in every row; column 1 is member 1.
  LayoutGeometry last{3, 16, 3, {}};
  for (ULONG r = 0; r < 5; ++r) EXPECT_EQ(parityMemberOfRow(last, false, r), 2) << "row " << r;
  ASSERT_TRUE(parityPass(last, false, 3 * 32 + 16, 4, &pass));
  EXPECT_EQ(pass.row[0].part[1].sectors(), 4u);
  // A row counted in whole stripes would be a row of the wrong size.
  EXPECT_THROW(bGetPStream(640, 512, 4, 128), std::logic_error);
}

TEST(LayoutTable, EachArrayFindsItsEntry) {
  for (const ModeCase& m : kModes) {
    ARY_DEF d = testing::definitionOf(shapeOf(m, m.minWidth, 16));
    const Layout* l = layoutOf(d);
    ASSERT_NE(l, nullptr) << m.mode;
    EXPECT_EQ(l->mode, m.mode);
    EXPECT_EQ(layoutForMode(m.mode), l);
    EXPECT_NE(l->reverse, nullptr);
    EXPECT_NE(l->tasks, nullptr);
  }
  ARY_DEF other = testing::definitionOf(shapeOf(kModes[0], 2, 16));
  other.mode = 3;
  EXPECT_EQ(layoutOf(other), nullptr) << "a mode the engine does not map";
}

TEST(LayoutTable, TheArithmeticAgreesWithTheOracle) {
  for (const ModeCase& m : kModes) {
    for (unsigned width = m.minWidth; width <= m.maxWidth; ++width) {
      for (unsigned block : kBlocks) {
        LayoutShape shape = shapeOf(m, width, block);
        SCOPED_TRACE("mode " + std::to_string(m.mode) + ", width " + std::to_string(width) + ", block " +
                     std::to_string(block));
        const Layout& layout = *layoutForMode(m.mode);
        LayoutGeometry g = geometry(shape);
        bool span = m.stored == 8, parity = m.stored == 2 || m.stored == 4;
        ULONG row = span ? 0 : (parity ? width - 1 : width) * block;
        ULONG capacity = span ? 0 : 64 * row;
        for (std::uint32_t size : shape.spanSizes) capacity += size;

        // The way back, from every member sector of the first rows (a
        // mirror's copies too).
        ULONG sectors = span ? capacity : 3 * row;
        for (ULONG x = 0; x < sectors; ++x) {
          testing::MemberSector at = locate(shape, x);
          ASSERT_EQ(layout.reverse(g, at.member, at.sector), x) << "sector " << x;
          if (m.stored == 1) {
            ASSERT_EQ(layout.reverse(g, at.member + width, at.sector), x) << "copy of sector " << x;
          }
        }
        if (parity) {
          // A parity sector maps to the start of its row's column.
          for (ULONG r = 0; r < 3; ++r) {
            unsigned p = testing::parityMember(shape, r * row);
            EXPECT_EQ(layout.reverse(g, p, r * block + block / 2), p * block + r * row) << "row " << r;
          }
        }

        // The member ranges of passes at the edges of blocks and rows.
        std::vector<ULONG> starts = {0, 1, block - 1, block, block + 1};
        std::vector<ULONG> counts = {1, block - 1, block, block + 1};
        if (!layout.extents) {
          EXPECT_TRUE(parity) << "only the parity layouts hold a pass row by row";
          for (ULONG v : {row - 1, row, row + block + 1, 7 * row + 3}) starts.push_back(v);
          for (ULONG v : {row - 1, row, row + 1, 2 * row + 3, 5 * row + block / 2}) counts.push_back(v);
          for (ULONG lba : starts) {
            for (ULONG count : counts) passRowsAgree(shape, g, lba, count);
          }
          continue;
        }
        if (!span) {
          for (ULONG v : {row - 1, row, row + block + 1, 7 * row + 3}) starts.push_back(v);
          for (ULONG v : {row - 1, row, row + 1, 2 * row + 3, 5 * row + block / 2}) counts.push_back(v);
        } else {
          starts.push_back(shape.spanSizes[0] - 1);
          counts.push_back(capacity / 2);
        }
        for (ULONG lba : starts) {
          for (ULONG count : counts) {
            if (count == 0 || lba + count > capacity) continue;
            std::map<unsigned, MemberExtent> want;
            for (ULONG x = lba; x < lba + count; ++x) {
              testing::MemberSector at = locate(shape, x);
              MemberExtent& w = want[at.member];
              if (w.sectors == 0) w.lba = at.sector;
              ASSERT_EQ(at.sector, w.lba + w.sectors);
              ++w.sectors;
            }
            PassExtents got;
            ASSERT_TRUE(layout.extents(g, lba, count, &got)) << "LBA " << lba << ", " << count;
            ASSERT_EQ(got.count, want.size()) << "LBA " << lba << ", " << count;
            for (unsigned k = 0; k < got.count; ++k) {
              unsigned member = span ? got.firstMember + k : (got.firstMember + k) % width;
              ASSERT_TRUE(want.count(member)) << "LBA " << lba << ", " << count << ": member " << member;
              EXPECT_EQ(got.extent[k].lba, want[member].lba) << "LBA " << lba << ", " << count << ": member " << member;
              EXPECT_EQ(got.extent[k].sectors, want[member].sectors)
                  << "LBA " << lba << ", " << count << ": member " << member;
            }
          }
        }
        if (span) {
          PassExtents past;
          EXPECT_FALSE(layout.extents(g, capacity - 1, 2, &past)) << "a pass past the span's members";
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalvport
