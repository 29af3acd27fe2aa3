// The board's identity: DMI and version-record walks over firmware the
// simulator builds (sound, broken and truncated), and the four exports.
#include "oclib/dmi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "oclib/tests/board_machine.h"
#include "sim/board/firmware.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;
using sim::board::FirmwareSpec;

namespace {

std::optional<std::string> productOf(const FirmwareSpec& desc) {
  auto fw = sim::board::buildFirmware(desc);
  auto table = FindDmiTable({fw.segment.data(), kDmiMapLength});
  // An empty result means that no usable table was found, and "(none)" that the table was walked
  // without finding a product. The cases below keep the two apart.
  if (!table) return std::nullopt;
  return FindBoardProduct(*table).value_or("(none)");
}

std::string versionOf(const FirmwareSpec& desc) {
  auto fw = sim::board::buildFirmware(desc);
  auto v = FindVersionRecord({fw.segment.data(), kVersionMapLength}, true);
  // The ROM window is searched only when the segment holds no record. The last argument tells the
  // search which of the two places it is in, as each accepts its own record type.
  if (!v) v = FindVersionRecord({fw.flash.data(), kRomWindowLength}, false);
  return v.value_or("(none)");
}

TEST(DmiWalk, TheProductOverBuiltFirmware) {
  // Anchors are looked for on 16-byte boundaries, so 0x0A14 is missed although 0x0A10 is found. A
  // table at 0xFFF80 has only 0x80 bytes left below 1 MB, too few for the one built here.
  struct Case {
    const char* what;
    void (*change)(FirmwareSpec&);
    std::optional<std::string> want;  // nullopt: no usable table
  } cases[] = {
      {"the anchor at 0x0A10", [](FirmwareSpec&) {}, "QX710-E"},
      {"an anchor at 0x0F30", [](FirmwareSpec& s) { s.anchorOffset = 0x0F30; }, "QX710-E"},
      {"a legacy anchor alone", [](FirmwareSpec& s) { s.smbiosEntry = false; }, "QX710-E"},
      {"a misaligned anchor", [](FirmwareSpec& s) { s.anchorOffset = 0x0A14; }, std::nullopt},
      {"no table", [](FirmwareSpec& s) { s.dmi = false; }, std::nullopt},
      {"a table below the segment", [](FirmwareSpec& s) { s.tableAddress = 0xE0000; }, std::nullopt},
      {"a table running past the mapping", [](FirmwareSpec& s) { s.tableAddress = 0xFFF80; }, std::nullopt},
      {"two boards: the first counts", [](FirmwareSpec& s) { s.boardStructures = 2; }, "QX710-E"},
      {"no board structure", [](FirmwareSpec& s) { s.boardStructures = 0; }, "(none)"},
      {"string number 0", [](FirmwareSpec& s) { s.productStringZero = true; }, "(none)"},
      {"a table cut short of its board structure", [](FirmwareSpec& s) { s.tableLengthCut = 0x60; }, "(none)"},
  };
  for (const Case& c : cases) {
    FirmwareSpec desc;
    c.change(desc);
    EXPECT_EQ(productOf(desc), c.want) << c.what;
  }
}

// Hand-made tables that break the structure rules: the walk stays inside.
TEST(DmiWalk, MalformedStructuresEndTheWalkWithoutReadingPastTheTable) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> table;
    std::optional<std::string> want;
  } cases[] = {
      {"a board structure too short for its product field", {2, 4, 0, 0, 'A', 0, 0}, std::nullopt},
      {"a zero formatted length", {0, 0, 0, 0, 2, 8, 0, 0, 1, 1, 1, 1, 'X', 0, 0}, std::nullopt},
      {"a formatted area past the end", {2, 0x40, 0, 0, 1, 2}, std::nullopt},
      {"a product string without its NUL", {2, 8, 0, 0, 1, 2, 0, 0, 'M', 0, 'Q', 'X', '7'}, std::nullopt},
      {"a product number past the strings", {2, 8, 0, 0, 1, 5, 0, 0, 'M', 0, 'P', 0, 0}, std::nullopt},
      {"a header cut short", {1, 4, 0, 0, 0, 0, 2, 8}, std::nullopt},
      {"the second string", {2, 8, 0, 0, 1, 2, 0, 0, 'M', 0, 'P', 'X', 0, 0}, "PX"},
  };
  for (const Case& c : cases) {
    // Copied to the heap at its exact size, so a read past it is caught.
    std::vector<std::uint8_t> exact(c.table);
    EXPECT_EQ(FindBoardProduct(exact), c.want) << c.what;
  }
}

TEST(DmiWalk, TheVersionRecord) {
  struct Case {
    const char* what;
    void (*change)(FirmwareSpec&);
    std::string want;
  } cases[] = {
      {"the segment's record beats the window's",
       [](FirmwareSpec& s) { s.romVersionText = "2000.000"; }, "1010.001"},
      {"the window's record of type 3",
       [](FirmwareSpec& s) {
         s.segmentRecord = false;
         s.versionText = "1012.001";
       },
       "1012.001"},
      {"type 2 in the segment and type 1 in the window are passed over",
       [](FirmwareSpec& s) {
         // The segment's search takes type 1 and the window's takes type 3. With 2 and 1 neither
         // place has a match, even though both records are present.
         s.segmentRecordType = 2;
         s.romRecordType = 1;
       },
       "(none)"},
      {"a window record cut by the mapping's end",
       [](FirmwareSpec& s) {
         s.segmentRecord = false;
         // Only 20 bytes are left for the record before the mapping ends, so its version cannot be
         // read in full.
         s.romRecordOffset = kRomWindowLength - 20;
       },
       "(none)"},
      {"no record", [](FirmwareSpec& s) { s.segmentRecord = s.romRecord = false; }, "(none)"},
      {"a long version is cut to 100", [](FirmwareSpec& s) { s.versionText = std::string(150, '9'); },
       std::string(100, '9')},
  };
  for (const Case& c : cases) {
    FirmwareSpec desc;
    c.change(desc);
    EXPECT_EQ(versionOf(desc), c.want) << c.what;
  }
}

TEST(DmiWalk, ASegmentRecordWhoseFieldsLieOutsideIsPassedOver) {
  std::vector<std::uint8_t> seg(kVersionMapLength, 0);
  auto place = [&](std::size_t at, std::uint16_t versionOffset) {
    // Nine characters without the terminator, because the type byte follows directly at offset 9.
    // Four 16-bit offsets, low byte first, start at offset 10, and the second of them locates the
    // version.
    std::memcpy(seg.data() + at, "$VANOAMI$", 9);
    seg[at + 9] = 1;
    std::uint16_t offs[4] = {0x100, versionOffset, 0x100, 0x100};
    for (int i = 0; i < 4; ++i) {
      seg[at + 10 + 2 * i] = static_cast<std::uint8_t>(offs[i]);
      seg[at + 11 + 2 * i] = static_cast<std::uint8_t>(offs[i] >> 8);
    }
  };
  place(0x200, 0xFFFA);  // its version field would run past the mapping
  place(0x300, 0x400);
  // Sevens where the bad offset points, so that a search that accepted the first record would
  // return them instead of 1001.005.
  std::memset(seg.data() + 0xFFFA, '7', 4);
  std::memcpy(seg.data() + 0x400, "1001.005", 9);
  EXPECT_EQ(FindVersionRecord(seg, true), "1001.005");
  // A record takes 9 + 1 + 8 = 18 bytes, so the one at 0x200 ends at 0x212. Cutting at 0x211 takes
  // away the last byte of its offsets, and the one at 0x300 is gone altogether.
  std::vector<std::uint8_t> cut(seg.begin(), seg.begin() + 0x211);  // a record without its offsets
  EXPECT_EQ(FindVersionRecord(cut, true), std::nullopt);
}

TEST(DmiExports, ProductVersionAndLayoutFromTheBoard) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  EXPECT_EQ(l.DMI_Initial(), 1);
  char product[256];
  // Filled with a character other than NUL, so the comparison holds only if the call terminates
  // the string itself.
  std::memset(product, 'x', sizeof product);
  l.DMI_GetMBProduct(product);
  EXPECT_STREQ(product, "QX710-E");
  EXPECT_EQ(l.cmosLayout().KyMode.index, 0x33u) << "QX710-E has the second layout";
  char version[256];
  l.DMI_GetBiosVersion(version);
  EXPECT_STREQ(version, "1010.001");
  EXPECT_EQ(board->memory().liveMappings(), 1u) << "the segment stays mapped until DMI_Close";
  // Initial may be called again without a Close in between. The count of live mappings must stay
  // at 1, or one would leak with each repeated call.
  EXPECT_EQ(l.DMI_Initial(), 1);
  EXPECT_EQ(board->memory().liveMappings(), 1u) << "a second Initial let go of the first mapping";
  l.DMI_Close();
  EXPECT_EQ(board->memory().liveMappings(), 0u);
  // After Close the call leaves the caller's buffer alone instead of emptying it, so an old name
  // can still be in it.
  std::strcpy(product, "kept");
  l.DMI_GetMBProduct(product);
  EXPECT_STREQ(product, "kept") << "no product after DMI_Close";
  EXPECT_TRUE(board->trace().problems().empty());
}

// QX710SE2 shows that a known name at the start is not enough, and qx710se that case counts. A new
// machine for each row keeps the layout of one from carrying over to the next.
TEST(DmiExports, TheLayoutFollowsTheNameExactly) {
  struct Case {
    std::string product;
    std::uint32_t kyModeIndex;
  } cases[] = {{"QX710SE", 0x33}, {"QX710-E", 0x33}, {"qx710se", 0x32}, {"QX710", 0x32},
               {"QX720-E", 0x32}, {"QX710SE2", 0x32}};
  for (const Case& c : cases) {
    BoardMachine m;
    Library& l = m.attach();
    FirmwareSpec desc;
    desc.boardProduct = c.product;
    m.board()->installFirmware(desc);
    ASSERT_EQ(l.DMI_Initial(), 1);
    char product[256] = {};
    l.DMI_GetMBProduct(product);
    EXPECT_EQ(product, c.product);
    EXPECT_EQ(l.cmosLayout().KyMode.index, c.kyModeIndex) << c.product;
    l.DMI_Close();
  }
}

TEST(DmiExports, WithoutAProductTheBufferStaysAndStillChoosesTheLayout) {
  BoardMachine m;
  Library& l = m.attach();
  FirmwareSpec desc;
  desc.productStringZero = true;
  m.board()->installFirmware(desc);
  EXPECT_EQ(l.DMI_Initial(), 1);
  char buffer[256];
  // The layout is still chosen from this buffer, so the comparison must stop without meeting a
  // NUL. Sixteen rows of x match no known name and give the default layout.
  std::memset(buffer, 'x', sizeof buffer);  // no terminator anywhere
  l.DMI_GetMBProduct(buffer);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(buffer[255], 'x');
  EXPECT_EQ(l.cmosLayout().KyMode.index, 0x32u);
  // The board still has no product. The layout changes because the name is taken from the caller's
  // buffer, which is why a buffer should be cleared before the call.
  std::strcpy(buffer, "QX710SE");
  l.DMI_GetMBProduct(buffer);
  EXPECT_EQ(l.cmosLayout().KyMode.index, 0x33u) << "chosen from what the buffer holds";
}

TEST(DmiExports, ALongProductIsCutTo255Characters) {
  BoardMachine m;
  Library& l = m.attach();
  FirmwareSpec desc;
  desc.boardProduct = std::string(300, 'Q');
  m.board()->installFirmware(desc);
  ASSERT_EQ(l.DMI_Initial(), 1);
  // Larger than the 256 bytes the result needs, so that a copy of all 300 characters would show in
  // the filler instead of overrunning the array.
  char buffer[400];
  std::memset(buffer, '-', sizeof buffer);
  l.DMI_GetMBProduct(buffer);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(buffer[257], '-');
}

TEST(DmiExports, ASystemOutsideTheNtFamilyReadsTheSegmentDirectly) {
  BoardMachine m;
  LibraryOptions options;
  options.ntFamily = false;
  std::shared_ptr<sim::board::Board> board;
  // The lambda holds board by reference, and board is still empty while attach runs. Until the
  // assignment after attach it answers nullptr, and from then on the board's segment.
  options.directSegment = [&] { return board ? board->segment() : nullptr; };
  Library& l = m.attach(options);
  board = m.board();
  board->trace().setEnabled(true);
  EXPECT_EQ(l.DMI_Initial(), 1);
  char product[256] = {};
  l.DMI_GetMBProduct(product);
  EXPECT_STREQ(product, "QX710-E");
  // Checked before the version is asked for, because that search does map memory and would add Map
  // records to the trace.
  for (const auto& a : board->trace().records())
    EXPECT_NE(a.kind, sim::board::Access::Kind::Map) << "nothing mapped for the table";
  char version[256];
  l.DMI_GetBiosVersion(version);
  EXPECT_STREQ(version, "1010.001") << "the version search maps through the driver";
  l.DMI_Close();
}

}  // namespace
