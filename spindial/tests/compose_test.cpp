/*
 * Checks how a dial picture is turned and dressed, from the arithmetic up to the finished bitmap.
 * planTurn splits an angle into a quarter turn and a small residual, CRotator32 carries out both
 * on 32-bit words, and ComposeDial joins them, crops to the dial's size, lays the overlays on and
 * converts to the screen format. Pixel arrays here run in rows from the bottom, so index 0 is the
 * bottom-left pixel. Expected values come from index formulas, a table or a small model written in
 * the test, and the later tests lean on facts the earlier ones establish, such as a turn by zero
 * being a plain copy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gdi/raster.h"
#include "spindial/compose/cdib32.h"
#include "spindial/compose/compose_dial.h"
#include "spindial/compose/image_rotator.h"
#include "spindial/tests/fixtures.h"

using namespace spindial;
using namespace platform::gdi;
using spindial::testing::dialFixture;
using spindial::testing::gradientWords;

namespace {

// The three channels differ, so a key written with red and blue swapped would not pass for this
// one.
constexpr std::uint32_t kKey = 0x00123456;

// An angle of 90 is the picture as drawn, and the residual is what remains after the nearest
// quarter. 45 and 135 still belong to the lower quarter. For 46 the remainder is 46 - 90 = -44,
// given as 316, while for 136 it is 136 - 180 = -44 and stays negative.
TEST(PlanTurn, QuarterTurnAndResidualFollowTheThresholds) {
  struct Case {
    int angle;
    QuarterTurn quarter;
    double residual;
  } cases[] = {
      {0, QuarterTurn::Rotate270, 0},   {1, QuarterTurn::Rotate270, 1},   {45, QuarterTurn::Rotate270, 45},
      {46, QuarterTurn::None, 316},     {89, QuarterTurn::None, 359},     {90, QuarterTurn::None, 0},
      {91, QuarterTurn::None, 1},       {135, QuarterTurn::None, 45},     {136, QuarterTurn::Rotate90, -44},
      {179, QuarterTurn::Rotate90, -1}, {180, QuarterTurn::Rotate90, 0},
  };
  for (const Case& c : cases) {
    TurnPlan p = planTurn(c.angle);
    EXPECT_EQ(p.quarter, c.quarter) << c.angle;
    // Whole numbers of this size are exact in a double, so plain equality is enough.
    EXPECT_EQ(p.residual, c.residual) << c.angle;
  }
}

TEST(Rotator, QuarterTurnsMoveEachPixelWhereTheFormulasSay) {
  CRotator32 rot;
  // Unequal sides make a mix-up of width and height show in both the sizes and the indexes.
  const int w = 4, h = 3;
  Pixels src = gradientWords(w, h);
  SIZE s90, s180, s270;
  auto r90 = rot.Rotate90(src, w, h, &s90);
  auto r180 = rot.Rotate180(src, w, h, &s180);
  auto r270 = rot.Rotate270(src, w, h, &s270);
  ASSERT_TRUE(r90 && r180 && r270);
  EXPECT_EQ(s90, (SIZE{h, w}));
  EXPECT_EQ(s180, (SIZE{w, h}));
  EXPECT_EQ(s270, (SIZE{h, w}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = src[y * w + x];
      // The quarter turns swap the sides, so a result row is h pixels long. The bottom-left pixel
      // goes to (4 - 1 - 0) * 3 + 0 = 9, the left end of the top row, which is a clockwise turn on
      // the screen.
      EXPECT_EQ((*r90)[(w - 1 - x) * h + y], p);
      EXPECT_EQ((*r180)[(h - 1 - y) * w + (w - 1 - x)], p);
      // Here the bottom-left pixel goes to index 2, the right end of the bottom row: an
      // anticlockwise turn.
      EXPECT_EQ((*r270)[x * h + (h - 1 - y)], p);
    }
}

TEST(Rotator, ZeroDegreesIsACopy) {
  CRotator32 rot;
  Pixels src = gradientWords(5, 3);
  SIZE out;
  auto r = rot.RotateByShears(src, 5, 3, 0.0, kKey, &out);
  ASSERT_TRUE(r);
  // Zero degrees keeps the exact size. The bounding box formula used for other angles would give
  // int(5) + 1 = 6 for the width.
  EXPECT_EQ(out, (SIZE{5, 3}));
  EXPECT_EQ(*r, src);
}

TEST(Rotator, TurnedSquareHasTheSizeOfItsBoundingBox) {
  CRotator32 rot;
  for (int side : {1, 2, 5, 21, 57})
    for (double deg : {1.0, 10.0, 30.0, 44.0, 45.0, -1.0, -30.0, -44.0, 316.0, 359.0}) {
      Pixels src(static_cast<std::size_t>(side) * side, 0x00FFFFFF);
      SIZE out;
      auto r = rot.RotateByShears(src, side, side, deg, kKey, &out);
      ASSERT_TRUE(r);
      double rad = deg * 0.017453292519943295;
      // The sum is cut to a whole number and then one is added: side 5 at 30 degrees gives 4.33 +
      // 2.5 = 6.83, hence 7. The cosine needs no fabs because it is positive for each angle in the
      // list.
      int expect = static_cast<int>(side * std::cos(rad) + side * std::fabs(std::sin(rad))) + 1;
      EXPECT_EQ(out, (SIZE{expect, expect})) << side << " at " << deg;
      EXPECT_EQ(r->size(), static_cast<std::size_t>(expect) * expect);
    }
}

// 5 × 5 gradient turned by ±30 degrees, computed once from the formulas by a
// separate implementation; rows from the bottom.
TEST(Rotator, SmallGoldenAtThirtyDegrees) {
  // Indexed as [y][x]. Cells equal to kKey are those no source pixel reached; the last row and
  // column are wholly key because the turned square measures 6.83 and the box is rounded up to 7.
  const std::uint32_t plus30[7][7] = {
      {0x123456, 0x3A182E, 0x780011, 0xAA0118, 0x641C3B, 0x123456, 0x123456},
      {0x0C0002, 0x390109, 0x690710, 0x95211C, 0x883232, 0x123456, 0x123456},
      {0x000101, 0x251A0B, 0x503216, 0x7B4B22, 0xA7642D, 0x123456, 0x123456},
      {0x00320B, 0x114411, 0x385E1C, 0x617629, 0x8E8F33, 0x758548, 0x123456},
      {0x006416, 0x067018, 0x1E8822, 0x4AA22E, 0x3C7643, 0x123456, 0x123456},
      {0x019621, 0x019B22, 0x049730, 0x123456, 0x123456, 0x123456, 0x123456},
      {0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456},
  };
  const std::uint32_t minus30[7][7] = {
      {0x123456, 0x093331, 0x000303, 0x260006, 0x56000D, 0x173150, 0x123456},
      {0x004B10, 0x01460F, 0x0D2E0C, 0x36150C, 0x64000E, 0x960015, 0x123456},
      {0x007D1C, 0x08711B, 0x255818, 0x504018, 0x7B271A, 0xA60E1A, 0x123456},
      {0x00AF26, 0x169C26, 0x3F8425, 0x686B27, 0x955127, 0x383B49, 0x123456},
      {0x123456, 0x2CC832, 0x56AF33, 0x829633, 0xAE7D34, 0x123456, 0x123456},
      {0x123456, 0x123456, 0x123456, 0x405550, 0x8D8E46, 0x123456, 0x123456},
      {0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456},
  };
  CRotator32 rot;
  Pixels src = gradientWords(5, 5);
  // Each pair holds a pointer to a whole table, so nothing is copied and both indexes still work
  // through (*want)[y][x].
  for (auto [deg, want] : {std::pair{30.0, &plus30}, std::pair{-30.0, &minus30}}) {
    SIZE out;
    auto r = rot.RotateByShears(src, 5, 5, deg, kKey, &out);
    ASSERT_TRUE(r);
    // Must stop the test on failure, since the loops below index the result as 7 by 7.
    ASSERT_EQ(out, (SIZE{7, 7}));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ((*r)[y * 7 + x], (*want)[y][x]) << deg << " at " << x << "," << y;
  }
}

TEST(ShearLine, FirstPixelUnchangedTheRestBlendedAndTheTailKeyed) {
  const std::vector<std::uint32_t> line = {0x00FF8040, 0x00102030, 0x00FFFFFF};
  // The source's first pixel lands at position shift. A shift of -1 pushes it off the start, 3 in
  // a line of 4 leaves room for that pixel alone, and 6 in a line of 4 leaves nothing but key.
  struct Case {
    int shift;
    double weight;
    int length;
  } cases[] = {{0, 0.5, 5}, {1, 0.25, 6}, {-1, 0.75, 4}, {3, 0.5, 4}, {6, 0.5, 4}};
  for (const Case& c : cases) {
    // The filling differs from the key and from the source pixels, so a position that was skipped
    // would show.
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(c.length), 0xDEADBEEF);
    std::vector<int> writes;
    CImageRotator::shearLine([&](int i) { return line[static_cast<std::size_t>(i)]; }, 3,
                             [&](int p, std::uint32_t v) {
                               writes.push_back(p);
                               dst[static_cast<std::size_t>(p)] = v;
                             },
                             c.length, c.shift, c.weight, kKey);
    for (int p : writes) {
      EXPECT_GE(p, 0);
      EXPECT_LT(p, c.length);
    }
    // Every position of the line is written exactly once.
    EXPECT_EQ(writes.size(), static_cast<std::size_t>(c.length)) << c.shift;
    for (int p = 0; p < c.length; ++p) {
      // Going back from position to source index: with shift 1, position 0 gives -1 and is key,
      // and position 1 gives source pixel 0.
      int i = p - c.shift;
      if (i < 0 || i >= 3) {
        EXPECT_EQ(dst[p], kKey) << "shift " << c.shift << " pos " << p;
      } else if (i == 0) {
        // The first source pixel has no left neighbour to blend with, so it keeps its full value.
        EXPECT_EQ(dst[p], line[0]);
      } else {
        // A pixel gives up its own left part and takes that of its left neighbour. With shift -1
        // position 0 shows source pixel 1, which still blends with pixel 0 although that one fell
        // off the line.
        std::uint32_t want = blendChannels(line[i], blendLeftPart(line[i], c.weight), blendLeftPart(line[i - 1], c.weight));
        EXPECT_EQ(dst[p], want);
      }
    }
  }
  // The blend: 0xFF at weight 0.5 leaves 0x80 and takes 0x7F of the neighbour.
  EXPECT_EQ(blendLeftPart(0x00FF8040, 0.5), 0x007F4020u);
  // Each channel is own - own part + neighbour's part. For red that is 0x10 - 0x08 + 0x7F = 0x87.
  EXPECT_EQ(blendChannels(0x00102030, blendLeftPart(0x00102030, 0.5), 0x007F4020), 0x00875038u);
}

// A rotator whose n-th allocation fails, as memory running out would.
class FailingRotator : public CRotator32 {
 public:
  explicit FailingRotator(int failAt) : failAt_(failAt) {}
  PixelBuffer AllocBitmap(int w, int h) override {
    // The count goes up before the comparison, so failAt is counted from 1.
    if (++count_ == failAt_) return nullptr;
    return CRotator32::AllocBitmap(w, h);
  }
  int count() const { return count_; }

 private:
  int failAt_;
  int count_ = 0;
};

TEST(Rotator, AnAllocationFailureAtAnyStageGivesNullAndFreesTheRest) {
  Pixels src = gradientWords(6, 6);
  for (int failAt = 1; failAt <= 3; ++failAt) {
    FailingRotator rot(failAt);
    SIZE out{-1, -1};
    EXPECT_EQ(rot.RotateByShears(src, 6, 6, 20.0, kKey, &out), nullptr) << failAt;
    // The count stops at the failing allocation, which shows that no later buffer is asked for
    // once one is refused.
    EXPECT_EQ(rot.count(), failAt);
  }
  FailingRotator rot(1);
  SIZE out;
  EXPECT_EQ(rot.Rotate90(src, 6, 6, &out), nullptr);
}

TEST(CDib32, CreateLoadAndTheirResults) {
  CDib32 dib;
  // The two calls report in opposite ways: Create gives 1 for success and 0 for failure, while
  // LoadFromBitmap gives 0 after a load and 1 when handed null.
  EXPECT_EQ(dib.Create(3, 2), 1);
  EXPECT_EQ(dib.width(), 3);
  // 3 * 2 pixels at 4 bytes each.
  EXPECT_EQ(dib.header().biSizeImage, 24u);
  EXPECT_EQ(dib.header().biHeight, 2);  // positive: bottom-up
  // A refused size also drops the picture made before it, so width and bits are gone afterwards.
  EXPECT_EQ(dib.Create(0, 2), 0);
  EXPECT_EQ(dib.width(), 0);
  EXPECT_EQ(dib.bits(), nullptr);
  EXPECT_EQ(dib.LoadFromBitmap(nullptr), 1);  // nothing changes
  EXPECT_EQ(dib.width(), 0);
  // The source has 24 bits a pixel, so the load has to widen it to 32-bit words in the same row
  // order.
  auto bm = *Bitmap::fromWords(gradientWords(3, 2), 3, 2, PixelFormat::Rgb24);
  EXPECT_EQ(dib.LoadFromBitmap(&bm), 0);
  ASSERT_NE(dib.bits(), nullptr);
  EXPECT_EQ(std::vector<std::uint32_t>(dib.bits(), dib.bits() + 6), gradientWords(3, 2));
}

// The composed dial as 0x00RRGGBB words, bottom-up.
std::vector<std::uint32_t> compose(const Bitmap& dial, int angle, const Bitmap* orOverlay = nullptr,
                                   const Bitmap* andOverlay = nullptr) {
  DialPictures p{&dial, orOverlay, andOverlay, dial.width(), dial.height()};
  auto out = ComposeDial(p, angle, rgb(0, 0, 0));
  EXPECT_TRUE(out);
  return out ? out->toWords() : std::vector<std::uint32_t>{};
}

// planTurn leaves a residual of 0 for these three angles, so no blending takes part and pixels can
// be matched one for one.
TEST(ComposeDial, QuarterTurnsAreExactWithNoKeyBorder) {
  const int n = 9;
  Bitmap dial = dialFixture(n);
  auto src = dial.toWords();
  auto at0 = compose(dial, 0), at90 = compose(dial, 90), at180 = compose(dial, 180);
  EXPECT_EQ(at90, src);  // as drawn
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::uint32_t p = src[y * n + x];
      // 0 turns anticlockwise on the screen (Rotate270), 180 clockwise (Rotate90).
      EXPECT_EQ(at0[x * n + (n - 1 - y)], p);
      EXPECT_EQ(at180[(n - 1 - x) * n + y], p);
    }
}

TEST(ComposeDial, NoDialOrAnEmptyDialGivesNull) {
  DialPictures none;
  EXPECT_FALSE(ComposeDial(none, 90, 0));
  Bitmap dial = dialFixture(5);
  // A real dial with a width of 0: the size fields count, not just the bitmap's presence.
  DialPictures badSize{&dial, nullptr, nullptr, 0, 5};
  EXPECT_FALSE(ComposeDial(badSize, 90, 0));
}

TEST(ComposeDial, TheKeyColourrefBecomesTheKeyPixel) {
  EXPECT_EQ(pixelFromColorref(rgb(0x11, 0x22, 0x33)), 0x00112233u);
  // A COLORREF keeps red in its low byte, so red and blue change places, and the top byte is
  // dropped.
  EXPECT_EQ(pixelFromColorref(0xFF332211), 0x00112233u);
}

TEST(ComposeDial, OverlaysAreOredThenAndedUnturnedAtOneToOne) {
  const int n = 5;
  auto dial = *Bitmap::fromWords(gradientWords(n, n), n, n, PixelFormat::Rgb32);
  // OR with 0 and AND with white leave a pixel as it is, so just the marked corners can change.
  std::vector<std::uint32_t> orWords(n * n, 0), andWords(n * n, 0x00FFFFFF);
  orWords[0] = 0x000000F0;   // bottom-left: OR puts 0xF0 into blue
  andWords[0] = 0x0000000F;  // and AND then keeps only its low nibble: 0x0F, not 0xF0|...
  orWords[n * n - 1] = 0x00FF0000;
  auto orBm = *Bitmap::fromWords(orWords, n, n, PixelFormat::Rgb32);
  auto andBm = *Bitmap::fromWords(andWords, n, n, PixelFormat::Rgb32);
  auto turned = compose(dial, 0);
  auto out = compose(dial, 0, &orBm, &andBm);
  // In the other order the result would be (turned | 0xF0) in the high nibble; here nothing above
  // 0x0F survives. At angle 0 the dial is turned, so finding the mark still at the bottom left
  // also shows that the overlay is not.
  EXPECT_EQ(out[0], ((turned[0] | 0xF0) & 0x0F));
  EXPECT_EQ(out[n * n - 1], turned[n * n - 1] | 0x00FF0000);
  for (int i = 1; i < n * n - 1; ++i) EXPECT_EQ(out[i], turned[i]) << i;
  // A smaller overlay covers only its own pixels.
  auto small = *Bitmap::fromWords(std::vector<std::uint32_t>(4, 0x00010101), 2, 2, PixelFormat::Rgb32);
  auto partial = compose(dial, 90, &small);
  auto plain = compose(dial, 90);
  int changed = 0;
  for (int i = 0; i < n * n; ++i) changed += partial[i] != plain[i];
  // At most four, not exactly four: OR changes nothing where the bit is already set.
  EXPECT_LE(changed, 4);
}

TEST(ComposeDial, ANonSquareDialReadsNoFurtherThanItsTurnedPicture) {
  // Turned by a quarter, a 7 × 3 dial becomes 3 × 7: the crop window reaches
  // past it on both sides, and those pixels take the key.
  auto dial = *Bitmap::fromWords(std::vector<std::uint32_t>(21, 0x00FFFFFF), 7, 3, PixelFormat::Rgb32);
  for (int angle : {0, 1, 30, 45, 46, 90, 135, 136, 180}) {
    DialPictures p{&dial, nullptr, nullptr, 7, 3};
    auto out = ComposeDial(p, angle, rgb(0x10, 0x20, 0x30));
    ASSERT_TRUE(out) << angle;
    EXPECT_EQ(out->width(), 7);
    EXPECT_EQ(out->height(), 3);
  }
  DialPictures p{&dial, nullptr, nullptr, 7, 3};
  auto at0 = ComposeDial(p, 0, rgb(0x10, 0x20, 0x30));
  // The 3-pixel-wide turned picture sits centred in 7 columns, starting at (7 - 3) / 2 = 2.
  // Columns 2 to 4 show the dial, and columns 0 and 6 lie outside it.
  EXPECT_EQ(*at0->word(0, 1), 0x00102030u);  // left of the turned picture: key
  EXPECT_EQ(*at0->word(3, 1), 0x00FFFFFFu);  // its centre column: the dial
  EXPECT_EQ(*at0->word(6, 1), 0x00102030u);
}

TEST(ComposeDial, TheComposedDialTakesTheScreenFormat) {
  Bitmap dial = dialFixture(9);
  DialPictures p{&dial, nullptr, nullptr, 9, 9};
  for (PixelFormat f : {PixelFormat::Rgb32, PixelFormat::Rgb24, PixelFormat::Rgb555, PixelFormat::Rgb565,
                        PixelFormat::Pal8}) {
    ScreenFormat screen{f, standardPalette()};
    auto out = ComposeDial(p, 90, 0, screen);
    ASSERT_TRUE(out) << formatName(f);
    EXPECT_EQ(out->format(), f);
    EXPECT_EQ(*out->word(0, 0), 0u);  // the black ground stays black in every format
    // The expected pixel goes through the same format conversion by itself, so the loss of colour
    // depth is equal on both sides. At 90 degrees the dial is not turned, so the coordinates
    // match.
    EXPECT_EQ(*out->word(4, 8), *Bitmap::fromWords(std::vector<std::uint32_t>{*dial.word(4, 8)}, 1, 1, f)->word(0, 0));
  }
}

}  // namespace
