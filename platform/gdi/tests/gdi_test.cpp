/*
 * Tests regions, bitmaps, blits, brushes and BMP loading on small pictures whose results can be
 * worked out by hand. Bitmap::word counts rows from the bottom while blits and fills count from
 * the top, so row y of a picture of height h is checked at h - 1 - y. The file test writes its own
 * good and bad files and also loads one picture from the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/gdi/brush.h"
#include "platform/gdi/color.h"
#include "platform/gdi/qt/qt_gdi.h"
#include "platform/gdi/raster.h"
#include "platform/gdi/region.h"
#include "platform/win/tests/test_dir.h"

using namespace platform::gdi;
namespace fs = std::filesystem;

namespace platform::gdi {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in Region's own namespace;
// failed comparisons then print the rectangles.
void PrintTo(const Region& r, std::ostream* os) { *os << r.describe(); }
}  // namespace platform::gdi

namespace {

TEST(Region, EqualPixelsMakeEqualRegionsWhateverTheRectangles) {
  // The first two overlap to span 0-6 over rows 0 and 1, and the third continues that span through
  // row 2, so one rectangle must remain.
  Region a = Region::fromRects(std::vector<Rect>{{0, 0, 4, 2}, {2, 0, 6, 2}, {0, 2, 6, 3}});
  Region b = Region(Rect{0, 0, 6, 3});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.rects().size(), 1u);
  Region c = Region(Rect{0, 0, 2, 2}).united(Region(Rect{1, 1, 3, 3}));
  // Row 0 has only the first square, row 1 both (0-2 and 1-3 join to 0-3), row 2 only the second.
  EXPECT_EQ(c.rects(), (std::vector<Rect>{{0, 0, 2, 1}, {0, 1, 3, 2}, {1, 2, 3, 3}}));
  EXPECT_TRUE(c.contains(2, 1));
  EXPECT_FALSE(c.contains(2, 0));
  EXPECT_FALSE(c.contains(3, 1));  // right and bottom edges are exclusive
  EXPECT_EQ(c.offset(10, -1).bounds(), (Rect{10, -1, 13, 2}));
  EXPECT_EQ(c.intersected(Region(Rect{1, 0, 2, 3})), Region(Rect{1, 0, 2, 3}));
  EXPECT_TRUE(Region(Rect{0, 0, 0, 5}).isEmpty());
  EXPECT_TRUE(Region(Rect{0, 0, 2, 2}).intersected(Region(Rect{2, 2, 4, 4})).isEmpty());
}

TEST(Region, RegionDataIsReadOnlyWhenItsHeaderHoldsUp) {
  std::vector<std::uint8_t> block(kRgnHeaderBytes + 2 * kRgnRectBytes);
  RgnDataHeader h;
  h.nCount = 2;
  encodeRgnHeader(h, block);
  encodeRect({0, 0, 2, 1}, std::span(block).subspan(32, 16));
  encodeRect({-3, 5, 1, 7}, std::span(block).subspan(48, 16));
  EXPECT_EQ(decodeRect(std::span<const std::uint8_t>(block).subspan(48, 16)), (Rect{-3, 5, 1, 7}));
  auto r = extCreateRegion(block, block.size());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->contains(-3, 6));
  struct Bad {
    const char* what;
    std::uint32_t size, type, count;
    std::size_t given;
  } bad[] = {
      {"header size", 40, 1, 2, block.size()},
      {"type", 32, 2, 2, block.size()},
      {"more rectangles than bytes", 32, 1, 3, block.size()},
      {"size below the header", 32, 1, 0, 16},
      {"size beyond the data", 32, 1, 2, block.size() + 16},
  };
  for (const Bad& b : bad) {
    // Starting from the valid block and rewriting just the header keeps the rectangles sound, so a
    // refusal can come only from the header or the size given.
    std::vector<std::uint8_t> copy = block;
    RgnDataHeader bh;
    bh.dwSize = b.size, bh.iType = b.type, bh.nCount = b.count;
    encodeRgnHeader(bh, copy);
    EXPECT_FALSE(extCreateRegion(copy, b.given)) << b.what;
  }
}

TEST(Bitmap, SizesOutsideTheLimitsAreRefusedAndReadsStayInside) {
  EXPECT_FALSE(Bitmap::create(0, 5, PixelFormat::Rgb32));
  EXPECT_FALSE(Bitmap::create(5, -1, PixelFormat::Rgb32));
  EXPECT_FALSE(Bitmap::create(kMaxSide + 1, 1, PixelFormat::Rgb32));
  EXPECT_FALSE(Bitmap::create(kMaxSide, kMaxSide, PixelFormat::Rgb32));  // more pixels than allowed
  auto bm = *Bitmap::create(5, 3, PixelFormat::Rgb24);
  // 5 pixels of 3 bytes make 15, padded to 16. The strides below go from 10 to 12 and from 3 to 4
  // in the same way.
  EXPECT_EQ(bm.stride(), 16u);
  EXPECT_FALSE(bm.word(5, 0));
  EXPECT_FALSE(bm.word(0, -1));
  bm.setWord(-1, 0, 0x00FFFFFF);  // ignored
  EXPECT_EQ(bm.row(3).size(), 0u);
  EXPECT_EQ(dibStride(5, 16), 12u);
  EXPECT_EQ(dibStride(3, 8), 4u);
}

TEST(Bitmap, EachFormatKeepsWhatItCanOfAColour) {
  // With 5 bits, 0x4C >> 3 is 9, widened to 9 << 3 | 9 >> 2 = 74 = 0x4A. Green in 5-6-5 keeps 6
  // bits: 0x93 >> 2 is 36, giving 36 << 2 | 36 >> 4 = 146 = 0x92. In the palette, 76, 147 and 45
  // go to the nearest cube steps 51, 153 and 51.
  const std::uint32_t c = pixelWord(0x4C, 0x93, 0x2D);
  struct Case {
    PixelFormat f;
    std::uint32_t want;
  } cases[] = {
      {PixelFormat::Rgb32, c},
      {PixelFormat::Rgb24, c},
      {PixelFormat::Rgb555, pixelWord(0x4A, 0x94, 0x29)},
      {PixelFormat::Rgb565, pixelWord(0x4A, 0x92, 0x29)},
      {PixelFormat::Pal8, pixelWord(51, 153, 51)},
  };
  for (const Case& k : cases) {
    auto bm = *Bitmap::create(1, 1, k.f);
    bm.setWord(0, 0, c);
    EXPECT_EQ(*bm.word(0, 0), k.want) << formatName(k.f);
  }
  EXPECT_EQ(nearestIndex(standardPalette(), 0), 0);
  EXPECT_EQ(nearestIndex(standardPalette(), 0x00FFFFFF), 215);
}

TEST(Raster, CopyOrAndAreClippedToBothBitmaps) {
  auto dst = *Bitmap::fromWords(std::vector<std::uint32_t>(16, 0x000F0F0F), 4, 4, PixelFormat::Rgb32);
  auto src = *Bitmap::fromWords(std::vector<std::uint32_t>(4, 0x00F0F0F0), 2, 2, PixelFormat::Rgb32);
  // Top-left corner of the destination: row 0 from the top is the last stored row.
  EXPECT_TRUE(bitBlt(dst, -1, -1, 2, 2, src, 0, 0, SRCPAINT));
  // Clipping leaves one pixel, source (1, 1) onto the top-left corner: 0x0F | 0xF0 = 0xFF per
  // channel. The next two checks show its neighbours untouched.
  EXPECT_EQ(*dst.word(0, 3), 0x00FFFFFFu);
  EXPECT_EQ(*dst.word(1, 3), 0x000F0F0Fu);
  EXPECT_EQ(*dst.word(0, 2), 0x000F0F0Fu);
  EXPECT_TRUE(bitBlt(dst, 3, 3, 5, 5, src, 0, 0, SRCAND));  // runs off the bottom right
  EXPECT_EQ(*dst.word(3, 0), 0x00000000u);
  EXPECT_TRUE(bitBlt(dst, 1, 1, 2, 2, src, 0, 0, SRCCOPY));
  EXPECT_EQ(*dst.word(1, 2), 0x00F0F0F0u);
  EXPECT_FALSE(bitBlt(dst, 0, 0, 1, 1, src, 0, 0, 0x00330008));  // an operation it does not know
  // Palette bitmaps combine their indexes, as a palette display does.
  auto p = *Bitmap::create(1, 1, PixelFormat::Pal8), q = *Bitmap::create(1, 1, PixelFormat::Pal8);
  // 0x12 | 0x21 is 0x33, which comes out only if the indexes are combined without a colour
  // conversion in between.
  p.setRaw(0, 0, 0x12);
  q.setRaw(0, 0, 0x21);
  bitBlt(p, 0, 0, 1, 1, q, 0, 0, SRCPAINT);
  EXPECT_EQ(*p.raw(0, 0), 0x33u);
}

TEST(Brush, APatternBrushKeepsItsOwnCopyAndRepeatsFromItsOrigin) {
  auto pattern = *Bitmap::fromWords(std::vector<std::uint32_t>{1, 2, 3, 4}, 2, 2, PixelFormat::Rgb32);
  PatternBrush brush(pattern);
  pattern.setWord(0, 0, 99);  // the brush does not see this
  auto target = *Bitmap::create(3, 3, PixelFormat::Rgb32);
  // With the origin at column 1, target column 0 falls on pattern column -1, which wraps to 1, so
  // the top row reads 4, 3, 4.
  fillRect(target, {0, 0, 3, 3}, brush, 1, 0);
  // Pattern rows from the top: {3, 4}, {1, 2}; the origin shifts it one column.
  EXPECT_EQ(*target.word(0, 2), 4u);
  EXPECT_EQ(*target.word(1, 2), 3u);
  EXPECT_EQ(*target.word(2, 2), 4u);
  EXPECT_EQ(*target.word(1, 1), 1u);
}

TEST(BmpFiles, AreReadWhenSoundAndRefusedOtherwise) {
  TestDir dir;
  QImage odd(3, 5, QImage::Format_RGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) odd.setPixel(x, y, qRgb(x * 80, y * 50, 7));
  ASSERT_TRUE(odd.save(QString::fromStdString((dir.path() / "odd.bmp").string()), "BMP"));
  auto bm = qt::loadBitmapFile(dir.path() / "odd.bmp", ScreenFormat{});
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->width(), 3);
  EXPECT_EQ(*bm->word(2, 0), pixelWord(160, 200, 7));  // bottom row, stored first
  auto four = qt::loadBitmapFile(fs::path(SD_SOURCE_DIR) / "spindial/art/toolbox.bmp", ScreenFormat{});
  ASSERT_TRUE(four);  // a 16-colour bitmap
  EXPECT_EQ(four->width(), 16);
  EXPECT_EQ(four->height(), 15);

  std::string good;
  {
    std::ifstream in(dir.path() / "odd.bmp", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // One missing byte is enough to fall short of the size the header implies. The temporary stream
  // closes at the end of the statement, so the bytes are written out before the file is loaded.
  std::ofstream(dir.path() / "cut.bmp", std::ios::binary) << good.substr(0, good.size() - 1);
  std::ofstream(dir.path() / "junk.bmp") << "BM but nothing else";
  odd.save(QString::fromStdString((dir.path() / "png.bmp").string()), "PNG");
  // The cut file fails the header check. The missing one, the 19 bytes of junk (that check needs
  // 30) and the PNG, which lacks the BM mark, pass through it and are left for the reader to
  // refuse.
  for (const char* name : {"missing.bmp", "cut.bmp", "junk.bmp", "png.bmp"}) {
    std::string why;
    EXPECT_FALSE(qt::loadBitmapFile(dir.path() / name, ScreenFormat{}, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

}  // namespace
