#include <gtest/gtest.h>

#include "spindial/tests/qt_environment.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPixmap>

#include "platform/gdi/qt/qt_gdi.h"
#include "spindial/compose/compose_dial.h"
#include "spindial/compose/region_from_bitmap.h"
#include "spindial/tests/fixtures.h"

using namespace spindial;
using namespace platform::gdi;

namespace platform::gdi {
void PrintTo(const Region& r, std::ostream* os) { *os << r.describe(); }
}  // namespace platform::gdi

namespace {

// QBitmap needs a GUI application (the offscreen platform in tests).
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new spindial::testing::QtEnvironment<QGuiApplication>);

// A bitmap from rows of characters, top row first: '.' is the key (black),
// anything else a solid colour.
Bitmap fromRows(const std::vector<std::string>& rows, PixelFormat f = PixelFormat::Rgb32) {
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
  auto bm = *Bitmap::create(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bm.setWord(x, h - 1 - y, rows[y][x] == '.' ? 0 : pixelWord(200, 100, 50));
  return bm;
}

Region regionOf(const Bitmap& bm, COLORREF key = 0, RegionBlockStats* stats = nullptr) {
  auto r = BuildRegionFromBitmap(bm, key, nullptr, stats);
  EXPECT_TRUE(r);
  return r ? *r : Region();
}

TEST(BuildRegion, OneRowRunsScannedFromTheTop) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::vector<Rect> want;
  } cases[] = {
      {"no key in a row", {"####"}, {{0, 0, 4, 1}}},
      {"all key", {"....", "...."}, {}},
      {"top row first over bottom-up storage", {"#...", "...#"}, {{0, 0, 1, 1}, {3, 1, 4, 2}}},
      {"a run open at the row's end stops at the width", {"..##"}, {{2, 0, 4, 1}}},
      {"runs end at the key", {"#.##.#"}, {{0, 0, 1, 1}, {2, 0, 4, 1}, {5, 0, 6, 1}}},
      {"no run crosses rows", {"...#", "#..."}, {{3, 0, 4, 1}, {0, 1, 1, 2}}},
  };
  for (const Case& c : cases) {
    Region want = Region::fromRects(c.want);
    EXPECT_EQ(regionOf(fromRows(c.rows)), want) << c.what << ": " << regionOf(fromRows(c.rows)).describe();
  }
}

TEST(BuildRegion, TheBlockGrowsByFortyRectanglesPastTheRowCount) {
  // A checkerboard of 8 rows and 24 columns: 12 runs a row, 96 in all, in a
  // block that starts with room for 8 and grows to 8 + 40 + 40 + 40 = 128.
  std::vector<std::string> rows;
  for (int y = 0; y < 8; ++y) {
    std::string row;
    for (int x = 0; x < 24; ++x) row += (x + y) % 2 ? '#' : '.';
    rows.push_back(row);
  }
  RegionBlockStats stats;
  Region r = regionOf(fromRows(rows), 0, &stats);
  EXPECT_EQ(stats.count, 96u);
  EXPECT_EQ(stats.room, 128u);
  EXPECT_EQ(stats.growths, 3u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(r.contains(x, y), (x + y) % 2 == 1);
  RegionBlockStats few;
  regionOf(fromRows({"#.#", "..."}), 0, &few);
  EXPECT_EQ(few.room, 2u);
  EXPECT_EQ(few.growths, 0u);
}

TEST(BuildRegion, EachFormatComparesInItsOwnPixels) {
  const std::vector<std::string> rows = {"#..#.", ".##..", "....#"};
  const Region want = regionOf(fromRows(rows));
  for (PixelFormat f : {PixelFormat::Rgb24, PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Pal8}) {
    Bitmap bm = fromRows(rows, f);
    // Width 5: the 24-bit rows carry one padding byte; make it look like a key-free pixel.
    if (f == PixelFormat::Rgb24)
      for (int y = 0; y < bm.height(); ++y) bm.row(y)[15] = 0xFF;
    EXPECT_EQ(regionOf(bm), want) << formatName(f);
  }
}

TEST(BuildRegion, SixteenBitKeysFollowTheirFormat) {
  // A key of (0x48, 0x90, 0x28): 5-5-5 and 5-6-5 keep different bits of it.
  const COLORREF key = rgb(0x48, 0x90, 0x28);
  for (PixelFormat f : {PixelFormat::Rgb555, PixelFormat::Rgb565}) {
    auto bm = *Bitmap::create(3, 1, f);
    bm.setWord(0, 0, pixelWord(0x48, 0x90, 0x28));
    bm.setWord(1, 0, pixelWord(0x4F, 0x93, 0x2F));  // the same in both formats after truncation
    bm.setWord(2, 0, pixelWord(0x40, 0x90, 0x28));  // red differs
    EXPECT_EQ(regionOf(bm, key), Region(Rect{2, 0, 3, 1})) << formatName(f);
    auto black = *Bitmap::create(2, 1, f);
    black.setWord(1, 0, pixelWord(8, 8, 8));
    EXPECT_EQ(regionOf(black, rgb(0, 0, 0)), Region(Rect{1, 0, 2, 1})) << formatName(f);
  }
  EXPECT_EQ(to16(pixelFromColorref(0), PixelFormat::Rgb565), 0);
  EXPECT_EQ(to16(pixelWord(0x48, 0x90, 0x28), PixelFormat::Rgb555), (9 << 10) | (18 << 5) | 5);
  EXPECT_EQ(to16(pixelWord(0x48, 0x90, 0x28), PixelFormat::Rgb565), (9 << 11) | (36 << 5) | 5);
}

TEST(BuildRegion, EightBitPixelsMatchThroughTheColourTable) {
  Palette palette = standardPalette();
  palette[7] = pixelWord(10, 20, 30);
  palette[9] = pixelWord(10, 20, 30);  // two entries of the key colour
  auto bm = *Bitmap::create(4, 1, PixelFormat::Pal8, &palette);
  bm.setRaw(0, 0, 7);
  bm.setRaw(1, 0, 9);
  bm.setRaw(2, 0, 8);
  bm.setRaw(3, 0, 7);
  EXPECT_EQ(regionOf(bm, rgb(10, 20, 30)), Region(Rect{2, 0, 3, 1}));
}

TEST(BuildRegion, OtherDepthsFindNoRuns) {
  for (std::uint16_t bpp : {1, 4, 15, 48}) {
    DibFormat f;
    f.header.biWidth = 8;
    f.header.biHeight = 2;
    f.header.biBitCount = bpp;
    f.header.biSizeImage = static_cast<std::uint32_t>(dibStride(8, bpp) * 2);
    std::vector<std::uint8_t> bits(f.header.biSizeImage, 0xAB);
    auto r = regionFromDib(f, bits, 0);
    ASSERT_TRUE(r) << bpp;
    EXPECT_TRUE(r->isEmpty()) << bpp;
  }
  // Bits shorter than the header says are refused, not read past.
  DibFormat f = dibFormatOf(fromRows({"##", "##"}));
  std::vector<std::uint8_t> shortBits(4, 0);
  EXPECT_FALSE(regionFromDib(f, shortBits, 0));
}

TEST(BuildRegion, AgreesWithQtsOwnMaskToRegion) {
  // The turned dial fixture at several angles: Qt's QRegion of a colour mask
  // of the same picture must cover the same pixels as our rectangles.
  Bitmap dial = spindial::testing::dialFixture(31);
  for (int angle : {0, 20, 45, 90, 133, 180}) {
    auto composed = ComposeDial({&dial, nullptr, nullptr, 31, 31}, angle, 0);
    ASSERT_TRUE(composed);
    QImage image = qt::toQImage(*composed);
    QBitmap mask = QBitmap::fromImage(image.createMaskFromColor(0xFF000000, Qt::MaskInColor));
    QRegion theirs(mask);
    QRegion ours = qt::toQRegion(regionOf(*composed));
    EXPECT_EQ(ours, theirs) << angle;
    EXPECT_FALSE(ours.isEmpty());
  }
}

}  // namespace
