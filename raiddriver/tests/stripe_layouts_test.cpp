// The stripe, mirror and span layouts against the independent layout
// oracle: each descriptor's member, LBA and count, and the PRD list of each
// member covering exactly that member's bytes of the caller's buffer, in
// order; the reverse mapping as the inverse of the forward one; and the
// pass cut that keeps each member's list within one task's PRD list.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

// Builds a definition for the hand-written cases. The span sizes reach only the definition here; a
// test that maps a span must also write them to the usable sizes in the engine's tables.
ARY_DEF array(UCHAR mode, unsigned width, unsigned block, std::vector<std::uint32_t> spanSizes = {}) {
  return definitionOf(LayoutShape{mode, width, block, std::move(spanSizes)});
}

// A caller's buffer described by scatter/gather entries at distinct
// physical places, cut at arbitrary byte boundaries.
struct Buffer {
  // The same pieces held twice: `list` is the encoded form that a request points to, `entries` the
  // plain form that the expected runs are worked out from.
  std::vector<UCHAR> list;
  std::vector<SgEntry> entries;
  Buffer(std::vector<ULONG> lengths, std::mt19937* random = nullptr) {
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      // Bases lie 16 MiB apart, with a random shift below 64 KiB. The pieces used here are at most
      // 512 KiB, so no two touch, and addRun cannot hide a piece boundary by joining across it.
      ULONG base = ULONG(0x1000000 * (i + 1)) + (random ? (*random)() % 0x10000 : 0);
      entries.push_back({base, lengths[i]});
    }
    list.resize(entries.size() * kSgEntryBytes);
    for (std::size_t i = 0; i < entries.size(); ++i) writeSg(list.data() + i * kSgEntryBytes, entries[i]);
  }
  // The physical pieces of `bytes` at `offset`, in order.
  template <typename Take>
  void pieces(std::size_t offset, std::size_t bytes, Take take) const {
    for (const SgEntry& s : entries) {
      if (!bytes) return;
      // Whole entries before the offset are skipped, and once the first piece is taken the offset
      // is zero. With entries of 1000 and 600 bytes, offset 512 for 512 bytes gives 488 bytes from
      // the first and 24 from the start of the second.
      if (offset >= s.Length) {
        offset -= s.Length;
        continue;
      }
      std::size_t n = std::min<std::size_t>(s.Length - offset, bytes);
      take(ULONG(s.Physical + offset), ULONG(n));
      bytes -= n;
      offset = 0;
    }
    // Running out of entries is an error in the test's own set-up, so it throws rather than
    // returning a short expectation.
    if (bytes) throw std::out_of_range("past the buffer");
  }
};

// The request keeps a bare pointer into the buffer's list, so the buffer must outlive it. A null
// buffer leaves the list pointer null and the count zero.
REQ request(ULONG lba, ULONG count, Buffer* buffer) {
  REQ r{};
  r.passLba = lba;
  r.passSectors = USHORT(count);
  if (buffer) {
    r.sgList = buffer->list.data();
    r.sgCount = UCHAR(buffer->entries.size());
  }
  return r;
}

// Byte runs, neighbours joined.
using Runs = std::vector<std::pair<ULONG, ULONG>>;
// Joining makes two lists comparable however they were split: the expected side is built sector by
// sector, while the engine may describe the same bytes in one entry.
void addRun(Runs& runs, ULONG address, ULONG bytes) {
  if (!runs.empty() && runs.back().first + runs.back().second == address) runs.back().second += bytes;
  else runs.emplace_back(address, bytes);
}

struct Share {
  ULONG lba = 0;
  ULONG sectors = 0;
  Runs runs;
};

// What each member must receive of the pass, from the oracle.
std::map<unsigned, Share> expectedShares(const LayoutShape& shape, ULONG lba, ULONG count, const Buffer* buffer) {
  // Members the pass doesn't touch get no entry, so the size of this map is also the number of
  // descriptors expected.
  std::map<unsigned, Share> shares;
  for (ULONG x = lba; x < lba + count; ++x) {
    MemberSector at = locate(shape, x);
    Share& s = shares[at.member];
    // The first sector seen fixes the member's LBA, and later ones must follow it without a gap.
    // For width 2, block 4, LBA 2 and 10 sectors, member 0 gets its sectors 2 to 7 (array 2-3 and
    // 8-11) and member 1 gets 0 to 3.
    if (s.sectors == 0) s.lba = at.sector;
    EXPECT_EQ(at.sector, s.lba + s.sectors) << "the member's sectors are contiguous";
    ++s.sectors;
    if (!buffer) continue;
    buffer->pieces(std::size_t(x - lba) * 512, 512, [&](ULONG p, ULONG n) { addRun(s.runs, p, n); });
  }
  return shares;
}

Runs prdRuns(const STREAM_DESC& d, bool* marked) {
  Runs runs;
  *marked = false;
  // Reading stops at the entry flagged last or at the descriptor's capacity, so a list without the
  // flag can't run off the end. `marked` tells the caller which of the two happened.
  for (unsigned i = 0; i < kDescriptorPrdEntries; ++i) {
    PrdEntry p = readPrd(d.prd + i * kPrdEntryBytes);
    addRun(runs, p.Address, p.ByteCount);
    if (p.Flags & kPrdLast) {
      *marked = true;
      break;
    }
  }
  return runs;
}

void expectMap(const STREAM_MAP& map, const ARY_DEF& d, const std::map<unsigned, Share>& want, bool data) {
  // Equal counts, membership in `want` and no repeats together prove that the descriptors cover
  // exactly the expected members.
  ASSERT_EQ(map.count, want.size());
  unsigned width = d.mode == kModeSpan ? d.memberCount : d.width;
  std::map<unsigned, bool> seen;
  for (unsigned k = 0; k < map.count; ++k) {
    // Descriptors are in walk order from firstMember and wrap past the last member. A span wraps
    // at its member count, the other modes at the stripe width.
    unsigned member = (map.firstMember + k) % width;
    SCOPED_TRACE("descriptor " + std::to_string(k) + ", member " + std::to_string(member));
    ASSERT_TRUE(want.count(member));
    EXPECT_FALSE(seen[member]);
    seen[member] = true;
    const Share& s = want.at(member);
    const STREAM_DESC& got = *map.desc[k];
    EXPECT_EQ(got.lba, s.lba);
    EXPECT_EQ(got.sectors, s.sectors);
    // The non-data variants are held only to the member, LBA and count; their PRD lists are not
    // looked at.
    if (!data) continue;
    bool marked = false;
    EXPECT_EQ(prdRuns(got, &marked), s.runs);
    EXPECT_TRUE(marked);
  }
}

TEST(StripeLayouts, TheWorkedCases) {
  struct Case {
    const char* name;
    UCHAR mode;
    unsigned width, block, members;
    std::vector<ULONG> spanSizes;
    ULONG lba, count;
    std::vector<std::tuple<unsigned, ULONG, ULONG>> descriptors;  // member, LBA, sectors in walk order
  };
  // For width 3, block 8, LBA 20 lies 4 sectors into block 2, so member 2 takes 4 sectors at LBA
  // 4; the other 6 start block 3, which is member 0's second row at LBA 8. The four-disk mirror
  // expects two descriptors, since the map names data members and not their copies.
  const Case cases[] = {
      {"width 2, block 4, LBA 2, 10 sectors", kModeStripe, 2, 4, 2, {}, 2, 10, {{0, 2, 6}, {1, 0, 4}}},
      {"width 2, block 4, LBA 6, 4 sectors", kModeStripe, 2, 4, 2, {}, 6, 4, {{1, 2, 2}, {0, 4, 2}}},
      {"width 1: the array LBA unchanged", kModeStripe, 1, 128, 1, {}, 777, 200, {{0, 777, 200}}},
      {"a two-disk mirror is width 1", kModeMirror, 1, 128, 2, {}, 5000, 64, {{0, 5000, 64}}},
      {"starting on the last member wraps to the next row", kModeStripe, 3, 8, 3, {}, 20, 10, {{2, 4, 4}, {0, 8, 6}}},
      {"four-disk mirror, two data members", kModeMirror, 2, 16, 4, {}, 40, 30, {{0, 24, 14}, {1, 16, 16}}},
      {"a span from member 0 into member 1", kModeSpan, 0, 0, 3, {100, 200, 300}, 90, 30, {{0, 90, 10}, {1, 0, 20}}},
      {"a span wholly in member 2", kModeSpan, 0, 0, 3, {100, 200, 300}, 350, 40, {{2, 50, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each case keeps one case's table edits out of the next.
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    ARY_DEF d = array(c.mode, c.width, c.block, c.spanSizes);
    for (unsigned m = 0; m < c.spanSizes.size(); ++m) editTables(e).blkDisk[m].usable = c.spanSizes[m];
    Buffer b({c.count * 512});
    REQ r = request(c.lba, c.count, &b);
    // Both variants must yield the same descriptors; mirrors go through the stripe functions.
    for (bool data : {true, false}) {
      STREAM_MAP map{};
      BOOLEAN ok = c.mode == kModeSpan ? (data ? SpanReq : SpanReqNonData)(e, &r, &d, &map)
                                       : (data ? StripeReq : StripeReqNonData)(e, &r, &d, &map);
      ASSERT_TRUE(ok);
      ASSERT_EQ(map.count, c.descriptors.size());
      unsigned width = c.mode == kModeSpan ? c.members : c.width;
      for (unsigned k = 0; k < map.count; ++k) {
        auto [member, lba, sectors] = c.descriptors[k];
        EXPECT_EQ((map.firstMember + k) % width, member) << k;
        EXPECT_EQ(map.desc[k]->lba, lba) << k;
        EXPECT_EQ(map.desc[k]->sectors, sectors) << k;
      }
    }
  }
}

// Random widths, blocks, positions, lengths and buffer pieces: the maps
// equal what the oracle derives from the layout's definition.
TEST(StripeLayouts, TheMappingsAgreeWithTheOracle) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  for (unsigned round = 0; round < 2000; ++round) {
    unsigned kind = random() % 3;
    UCHAR mode = kind == 0 ? kModeStripe : kind == 1 ? kModeMirror : kModeSpan;
    // A mirror of width 4 already occupies eight disks, since the copies sit on a second set of
    // the same width.
    unsigned width = mode == kModeMirror ? 1 + random() % 4 : 1 + random() % 8;
    unsigned block = 4u << (random() % 6);
    LayoutShape shape{mode, width, block, {}};
    ULONG capacity = 2'000'000;
    if (mode == kModeSpan) {
      capacity = 0;
      for (unsigned m = 0; m < width; ++m) {
        ULONG size = 1 + random() % 3000;
        // The harness is shared by all rounds, so entries at or above this round's width can still
        // hold sizes from earlier spans.
        editTables(e).blkDisk[m].usable = size;
        shape.spanSizes.push_back(size);
        capacity += size;
      }
    }
    ARY_DEF d = definitionOf(shape);
    ULONG count = 1 + random() % 256;
    // A small span can be shorter than the pass drawn. Clamping keeps the modulus below at least 1
    // and the pass inside the array.
    if (count > capacity) count = capacity;
    ULONG lba = random() % (capacity - count + 1);
    // The buffer in one to six pieces, cut at any byte.
    std::vector<ULONG> cuts;
    ULONG total = count * 512, left = total;
    unsigned pieces = 1 + random() % 6;
    for (unsigned p = 1; p < pieces && left > 1; ++p) {
      // Taking at most left - 1 bytes leaves at least one for the final piece, so no entry is
      // empty and the lengths add up to the total.
      ULONG n = 1 + random() % (left - 1);
      cuts.push_back(n);
      left -= n;
    }
    cuts.push_back(left);
    Buffer b(cuts, &random);
    REQ r = request(lba, count, &b);
    SCOPED_TRACE("round " + std::to_string(round) + ": mode " + std::to_string(mode) + ", width " +
                 std::to_string(width) + ", block " + std::to_string(block) + ", LBA " + std::to_string(lba) +
                 ", count " + std::to_string(count) + ", pieces " + std::to_string(cuts.size()));
    auto want = expectedShares(shape, lba, count, &b);
    STREAM_MAP map{};
    ASSERT_TRUE(mode == kModeSpan ? SpanReq(e, &r, &d, &map) : StripeReq(e, &r, &d, &map));
    expectMap(map, d, want, true);
    STREAM_MAP plain{};
    ASSERT_TRUE(mode == kModeSpan ? SpanReqNonData(e, &r, &d, &plain) : StripeReqNonData(e, &r, &d, &plain));
    expectMap(plain, d, want, false);
    // A fatal assertion in expectMap returns only from that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
  }
}

TEST(StripeLayouts, ASpanThatCannotHoldThePassIsRefused) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  ARY_DEF d = array(kModeSpan, 0, 0, {100, 0});
  editTables(e).blkDisk[0].usable = 100;
  editTables(e).blkDisk[1].usable = 0;  // a member that lost its disk
  Buffer b({50 * 512});
  // Sectors 80 to 99 fit in member 0, but the other 30 have nowhere to go. Both variants must
  // report this by returning false.
  REQ r = request(80, 50, &b);
  STREAM_MAP map{};
  EXPECT_FALSE(SpanReq(e, &r, &d, &map));
  EXPECT_FALSE(SpanReqNonData(e, &r, &d, &map));
}

// The reverse mapping undoes the forward one on every member, data and
// mirror copies alike; a parity sector goes to its row's column start.
TEST(StripeLayouts, TheReverseMappingIsTheInverseOfTheForwardOne) {
  struct Case {
    const char* name;
    UCHAR mode;
    unsigned width, block;
    std::vector<ULONG> spanSizes;
  };
  const Case cases[] = {
      {"stripe of 3, block 8", kModeStripe, 3, 8, {}},
      {"stripe of 1", kModeStripe, 1, 16, {}},
      {"mirror of 2x2, block 4", kModeMirror, 2, 4, {}},
      {"span of 3", kModeSpan, 3, 0, {100, 250, 75}},
      {"parity on the last of 4, block 4", kModeParity, 4, 4, {}},
      {"rotating parity over 5, block 8", kModeRotatingParity, 5, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    bool mirror = c.mode == kModeMirror;
    LayoutShape shape{c.mode, c.width, c.block, c.spanSizes};
    ARY_DEF d = definitionOf(shape);
    for (unsigned m = 0; m < c.spanSizes.size(); ++m) editTables(e).blkDisk[m].usable = c.spanSizes[m];
    ULONG capacity = 0;
    for (ULONG s : c.spanSizes) capacity += s;
    // Without span sizes the sum is zero, and 40 * width * block sectors are walked instead. That
    // is 40 rows of a stripe or mirror, and more for the parity modes, whose rows hold one data
    // block fewer.
    if (!capacity) capacity = 40 * c.width * c.block;
    for (ULONG x = 0; x < capacity; ++x) {
      MemberSector at = locate(shape, x);
      for (unsigned copy = 0; copy < (mirror ? 2u : 1u); ++copy) {
        // The second copy of a member sits `width` disks further on, so in the 2x2 mirror disks 0
        // and 2 must both map back to the same array sector.
        UCHAR disk = UCHAR(at.member + copy * c.width);
        editTables(e).blkDisk[disk].position = disk;
        ASSERT_EQ(wReverseStripe(e, &d, disk, at.sector), x) << "sector " << x << " copy " << copy;
      }
    }
    if (c.mode != kModeParity && c.mode != kModeRotatingParity) continue;
    // Each row's parity block: its sectors map to the start of the row's
    // column on that member.
    for (ULONG row = 0; row < 20; ++row) {
      // A row holds width - 1 data blocks, so this is the array LBA of its first data sector,
      // which is enough to ask the oracle for the row's parity member.
      ULONG firstOfRow = row * (c.width - 1) * c.block;
      unsigned p = parityMember(shape, firstOfRow);
      editTables(e).blkDisk[p].position = UCHAR(p);
      // The offset within the block is dropped, so every sector of a parity block gives one
      // result. With width 4, block 4, row 2 and parity on member 3, member sectors 8 to 11 all
      // give 3 * 4 + 2 * 4 * 3 = 36.
      for (ULONG o = 0; o < c.block; ++o)
        EXPECT_EQ(wReverseStripe(e, &d, UCHAR(p), row * c.block + o), p * c.block + row * c.block * (c.width - 1))
            << "row " << row << " offset " << o;
    }
  }
}

// The cut keeps every member's PRD list within what one task carries, and
// takes all that fits.
TEST(StripeLayouts, ThePassCutKeepsEveryMemberListWithinOneTask) {
  struct Case {
    const char* name;
    UCHAR mode;
    unsigned width, block;
    ULONG lba, count;
    ULONG firstPiece, piece;  // the buffer: a first piece, then pieces of this length
    ULONG expected;
  };
  // The expected cuts all come to 32 entries on the fullest member. Two entries a row allow 16
  // rows of 8 sectors, 128 in all; one a row allows 256. In the last case member 0 needs one entry
  // per row of 16 sectors, so the pass from LBA 3 must end before LBA 512, which leaves 509.
  const Case cases[] = {
      // Pages whose boundary falls inside every member-0 chunk: two entries a row.
      {"width 2, block 4, pages cut inside member 0", kModeStripe, 2, 4, 0, 512, 1024, 4096, 128},
      {"width 2, block 4, pages on the row boundaries", kModeStripe, 2, 4, 0, 512, 4096, 4096, 256},
      {"width 1: one entry per piece", kModeStripe, 1, 128, 0, 512, 4096, 4096, 256},
      {"width 1, small pieces", kModeStripe, 1, 128, 0, 64, 512, 512, 32},
      {"one contiguous piece", kModeStripe, 4, 4, 3, 1024, 1024 * 512, 0, 509},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h;
    h.start();
    Engine& e = h.engine();
    ARY_DEF d = array(c.mode, c.width, c.block);
    std::vector<ULONG> lengths{c.firstPiece};
    // Pieces are added until the pass is covered, and the last may reach beyond it. A piece length
    // of 0 works only because that case's first piece already covers the whole pass; otherwise the
    // loop would not end.
    for (ULONG at = c.firstPiece; at < c.count * 512; at += c.piece) lengths.push_back(c.piece);
    Buffer b(lengths);
    REQ r = request(c.lba, c.count, &b);
    ULONG cut = SectorsInMemberLists(e, &r, &d, c.lba, c.count, kTaskPrdEntries);
    EXPECT_EQ(cut, c.expected);
    // The cut maps with lists of at most a task's entries; one sector more
    // would not.
    for (ULONG n : {cut, cut + 1}) {
      // If nothing was cut off, there is no longer pass to try.
      if (n > c.count) continue;
      REQ p = request(c.lba, n, &b);
      STREAM_MAP map{};
      // The pass one sector over the cut must still map, because a descriptor's own list has room
      // for more entries than one task carries.
      ASSERT_TRUE(StripeReq(e, &p, &d, &map));
      std::size_t longest = 0;
      for (unsigned k = 0; k < map.count; ++k) {
        std::size_t entries = 0;
        while (entries < kDescriptorPrdEntries && !(map.desc[k]->prd[entries * kPrdEntryBytes + 7] & kPrdLast)) ++entries;
        // `entries` stops at the index of the entry flagged last, tested in byte 7 of the encoded
        // entry, so the list's length is one more.
        longest = std::max(longest, entries + 1);
      }
      if (n == cut) EXPECT_LE(longest, kTaskPrdEntries);
      else EXPECT_GT(longest, kTaskPrdEntries);
    }
  }
}

}  // namespace
