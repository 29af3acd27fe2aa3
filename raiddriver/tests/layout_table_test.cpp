// The layout table's address arithmetic against the independent layout
// oracle, over every mode, every width the mode takes and every block size:
// the member ranges of passes at the edges of blocks and rows, and the way
// back from every member sector of the first rows.
#include <gtest/gtest.h>

#include <map>

#include "raiddriver/engine/layout_table.h"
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
        if (!layout.extents) {
          EXPECT_TRUE(parity) << "only the parity layouts' own work supplies their ranges";
          continue;
        }
        std::vector<ULONG> starts = {0, 1, block - 1, block, block + 1};
        std::vector<ULONG> counts = {1, block - 1, block, block + 1};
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
