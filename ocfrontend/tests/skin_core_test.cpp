// The skin mechanisms without a window: the outline taken from a picture,
// the fade's steps and the LED glyphs.
#include <gtest/gtest.h>

#include <vector>

#include "ocfrontend/core/bitmap_region.h"
#include "ocfrontend/core/fade.h"
#include "ocfrontend/core/led.h"
#include "ocfrontend/core/picture_button.h"

using namespace ferrox;

namespace {

// Feeds small made-up pictures, alpha values, texts and pointer events to the skin code and
// compares the results with values worked out by hand. A Picture goes to BitmapToRegion as
// PixelRows, and Collected keeps what the callback receives. The fade and button tests drive state
// objects in which the answer to a call depends on the calls before it, so the order of their
// steps matters. The LED test compares plain lists of glyph numbers.
constexpr std::uint32_t kKeyPixel = 0xFFBDFF;  // red 255, green 189, blue 255 as a pixel
constexpr std::uint32_t kInk = 0x203040;

// The pixels lie row by row without padding, so pixel (x, y) is at y * width + x and rows() passes
// the width as the stride. rows() hands out a pointer into the vector, so the Picture must outlive
// any use of the result.
struct Picture {
  int width, height;
  std::vector<std::uint32_t> pixels;
  Picture(int w, int h, std::uint32_t fill) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
  PixelRows rows() const { return {width, height, pixels.data(), static_cast<std::size_t>(width)}; }
};

// batchSizes and bounds get one entry per callback, while rects joins the rectangles of all
// callbacks. A callback without rectangles therefore still shows, as a 0 in batchSizes.
struct Collected {
  std::vector<std::size_t> batchSizes;
  std::vector<RegionRect> bounds;
  std::vector<RegionRect> rects;
};

// Use this only where a region is expected, since a false result fails the test. The callback
// copies each batch before it returns, so nothing here depends on how long the span stays valid.
Collected collect(const Picture& p, COLORREF key, COLORREF tolerance) {
  Collected c;
  EXPECT_TRUE(BitmapToRegion(p.rows(), key, tolerance, [&](std::span<const RegionRect> rects, const RegionRect& b) {
    c.batchSizes.push_back(rects.size());
    c.bounds.push_back(b);
    c.rects.insert(c.rects.end(), rects.begin(), rects.end());
  }));
  return c;
}

TEST(BitmapToRegion, APictureWithoutTheKeyGivesOneFullRowEach) {
  Picture p(7, 3, kInk);
  Collected c = collect(p, kDialogKeyColour, 0);
  // A rectangle is left, top, right, bottom, with right and bottom one past the last pixel. Equal
  // rows are not merged: three full rows of 7 pixels give three rectangles.
  EXPECT_EQ(c.rects, (std::vector<RegionRect>{{0, 0, 7, 1}, {0, 1, 7, 2}, {0, 2, 7, 3}}));
  EXPECT_EQ(c.bounds, (std::vector<RegionRect>{{0, 0, 7, 3}}));
}

TEST(BitmapToRegion, AllKeyGivesAnEmptyRegionAndRunsEndAtTheKey) {
  Picture all(5, 4, kKeyPixel);
  Collected empty = collect(all, kDialogKeyColour, 0);
  EXPECT_TRUE(empty.rects.empty());
  EXPECT_EQ(empty.batchSizes, (std::vector<std::size_t>{0}));
  // Without a run the callback still comes once, and its bounds are inverted: left and top at the
  // largest int, right and bottom at 0. A user of the bounds must look at the number of rectangles
  // first.
  EXPECT_EQ(empty.bounds[0], (RegionRect{0x7FFFFFFF, 0x7FFFFFFF, 0, 0}));

  Picture p(8, 2, kKeyPixel);
  p.at(0, 0) = kInk;
  p.at(3, 0) = kInk;
  p.at(4, 0) = kInk;
  p.at(7, 1) = kInk;
  Collected c = collect(p, kDialogKeyColour, 0);
  // Pixels 3 and 4 touch and make one run, {3, 0, 5, 1}. The run at x 7 has no key pixel after it,
  // so the end of the row must close it, at 8.
  EXPECT_EQ(c.rects, (std::vector<RegionRect>{{0, 0, 1, 1}, {3, 0, 5, 1}, {7, 1, 8, 2}}));
  EXPECT_EQ(c.bounds[0], (RegionRect{0, 0, 8, 2}));

  EXPECT_FALSE(BitmapToRegion(PixelRows{}, 0, 0, [](auto, auto) { FAIL(); })) << "no picture, no region";
}

TEST(BitmapToRegion, ToleranceWidensEachChannelUpToItsCap) {
  // key red 250, green 100, blue 10; tolerance red 10 (capped at 255), green 5, blue 0
  const COLORREF key = rgbColor(250, 100, 10);
  // Red is cut from 250 to 255, green from 100 to 105 and blue at 10 only. The three channels
  // differ on purpose of the check: the dialogs' key has equal red and blue, so it could not show
  // the two being swapped.
  const COLORREF tol = rgbColor(10, 5, 0);
  struct Case {
    std::uint32_t pixel;
    bool cut;
  };
  const Case cases[] = {
      {0xFA640A, true},   // the key itself
      {0xFF690A, true},   // red 255 and green 105: at the top of both bounds
      {0xF9640A, false},  // red 249: below the key
      {0xFA6A0A, false},  // green 106: above the bound
      {0xFA640B, false},  // blue 11: blue has no tolerance
      {0xFA6409, false},
  };
  for (const Case& c : cases) {
    Picture p(1, 1, c.pixel);
    Collected got = collect(p, key, tol);
    EXPECT_EQ(got.rects.empty(), c.cut) << std::hex << c.pixel;
  }
  // 200 + 255 is 455. Wrapped to a byte that would be 199, below the key itself, and white would
  // stay in the region.
  Picture top(1, 1, 0xFFFFFF);
  EXPECT_TRUE(collect(top, rgbColor(200, 200, 200), rgbColor(255, 255, 255)).rects.empty())
      << "bounds are capped at 255, never wrapped";
  EXPECT_TRUE(collect(Picture(1, 1, 0xFF000000u | kKeyPixel), kDialogKeyColour, 0).rects.empty())
      << "the top byte of a pixel is not part of its colour";
}

TEST(BitmapToRegion, ManyRunsComeInBatchesOf2000AndMakeTheSameOutline) {
  // Every other pixel opaque: 50 runs per row, 90 rows = 4500 runs.
  Picture p(100, 90, kKeyPixel);
  std::vector<RegionRect> expected;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 100; x += 2) {
      p.at(x, y) = kInk;
      expected.push_back({x, y, x + 1, y + 1});
    }
  }
  Collected c = collect(p, kDialogKeyColour, 0);
  // 40 rows of 50 runs fill a batch of 2000, so the batches end after rows 39 and 79, and the last
  // 10 rows leave 500 runs.
  EXPECT_EQ(c.batchSizes, (std::vector<std::size_t>{2000, 2000, 500}));
  EXPECT_EQ(c.rects, expected);
  // Each batch has bounds of its own, reset between batches.
  EXPECT_EQ(c.bounds[0], (RegionRect{0, 0, 99, 40}));
  EXPECT_EQ(c.bounds[1], (RegionRect{0, 40, 99, 80}));
  EXPECT_EQ(c.bounds[2], (RegionRect{0, 80, 99, 90}));

  // The ink stands on the 2000 even positions, exactly one batch. The code that takes the batches
  // must cope with an empty last one.
  Picture exact(4000, 1, kInk);
  for (int x = 1; x < 4000; x += 2) exact.at(x, 0) = kKeyPixel;
  Collected full = collect(exact, kDialogKeyColour, 0);
  EXPECT_EQ(full.batchSizes, (std::vector<std::size_t>{2000, 0})) << "a full batch goes at once; the rest is empty";
}

// Ticks until the fade stops, and how it stopped.
std::pair<int, FadeStepper::Step> runFade(FadeStepper& f) {
  // The limit makes a fade that never ends fail its comparison instead of hanging the test.
  for (int ticks = 1; ticks < 100; ++ticks) {
    auto step = f.tick();
    if (step != FadeStepper::Step::Continue) return {ticks, step};
  }
  return {100, FadeStepper::Step::Continue};
}

// A tick moves alpha by 20: 35 + 11 * 20 = 255, 255 - 12 * 20 = 15 and 15 + 12 * 20 = 255. The
// direction turns by itself at each end, so the same object can run again without a reset.
TEST(Fade, StepsLandOnOpaqueAndOnClosedAndPersistBetweenShowings) {
  FadeStepper f(kFadeInitialAlpha);
  EXPECT_EQ(runFade(f), std::make_pair(11, FadeStepper::Step::FadedIn)) << "the first fade in, from 35";
  EXPECT_EQ(f.alpha(), 255);
  EXPECT_FALSE(f.fadingIn());
  EXPECT_EQ(runFade(f), std::make_pair(12, FadeStepper::Step::FadedOut));
  EXPECT_EQ(f.alpha(), 15) << "the dialog closes at exactly 15";
  EXPECT_TRUE(f.fadingIn());
  EXPECT_EQ(runFade(f), std::make_pair(12, FadeStepper::Step::FadedIn)) << "a later fade in starts from 15";

  FadeStepper confirm(kConfirmInitialAlpha);
  EXPECT_EQ(confirm.alpha(), 15);
  EXPECT_EQ(runFade(confirm).first, 12);
}

TEST(Fade, ACloseDuringAFadeInTurnsBackAndAShowAlwaysFadesIn) {
  FadeStepper f(kFadeInitialAlpha);
  for (int i = 0; i < 3; ++i) f.tick();
  EXPECT_EQ(f.alpha(), 95);
  f.forceOut();
  // From 95 the way down to 15 is 80, which is 4 ticks.
  EXPECT_EQ(runFade(f), std::make_pair(4, FadeStepper::Step::FadedOut));
  EXPECT_EQ(f.alpha(), 15);

  FadeStepper stuck(kFadeInitialAlpha);
  runFade(stuck);
  // The finished fade in has left the stepper pointing outwards. Without forceIn() the next run
  // would take 12 ticks down to 15.
  stuck.forceIn();
  EXPECT_EQ(runFade(stuck), std::make_pair(1, FadeStepper::Step::FadedIn)) << "already opaque: it stops at once";
  // 250 is off the usual grid of 15, 35, 55 and so on; a full step would give 270.
  FadeStepper odd(250);
  EXPECT_EQ(runFade(odd), std::make_pair(1, FadeStepper::Step::FadedIn));
  EXPECT_EQ(odd.alpha(), 255) << "never past opaque";
}

// An empty optional means that the text is refused, which is not the same as a list of blanks.
struct LedCase {
  const char* text;
  int width;
  LedGlyphSet set;
  std::optional<std::vector<int>> glyphs;
};

TEST(Led, TextsMapToGlyphsPaddedWithBlanks) {
  using V = std::vector<int>;
  // Digits map to their own value, the point to 10, a blank to 11 and the letters A, U, T, O to 12
  // to 15 in either case. Short texts are padded on the left, and characters without a glyph, such
  // as the minus sign, take a blank position. Empty and overlong texts give no list at all.
  const LedCase cases[] = {
      {"12.5", 5, LedGlyphSet::Digits, V{11, 1, 2, 10, 5}},
      {"0000.00", 7, LedGlyphSet::Digits, V{0, 0, 0, 0, 10, 0, 0}},
      {"123456", 5, LedGlyphSet::Digits, std::nullopt},
      {"", 5, LedGlyphSet::Digits, std::nullopt},
      {"7", 3, LedGlyphSet::Digits, V{11, 11, 7}},
      {"AUTO*", 6, LedGlyphSet::DigitsAndAuto, V{11, 12, 13, 14, 15, 11}},
      {"auto", 4, LedGlyphSet::DigitsAndAuto, V{12, 13, 14, 15}},
      {"AUTO", 4, LedGlyphSet::Digits, V{11, 11, 11, 11}},
      {"-1", 3, LedGlyphSet::Digits, V{11, 11, 1}},
      {"INF", 5, LedGlyphSet::Digits, V{11, 11, 11, 11, 11}},
      {"nan", 3, LedGlyphSet::DigitsAndAuto, V{11, 12, 11}},
  };
  for (const auto& c : cases) EXPECT_EQ(ledGlyphs(c.text, c.width, c.set), c.glyphs) << c.text;
}

}  // namespace

namespace {

using ferrox::ButtonFace;
using ferrox::PictureButtonState;

// An empty face means that the step asks for no change of picture. The tables below fill the
// fields by position, so their order must not change.
struct ButtonStep {
  char event;   // 'd' down, 'm' move inside, 'o' move outside, 'u' up inside, 'x' up outside
  std::optional<ButtonFace> face;
  bool capture, release, act;
  bool pressed, captured;  // afterwards
};

TEST(PictureButton, HoverPressAndReleaseShowTheirPicturesAndOnlyAReleaseInsideActs) {
  using F = ButtonFace;
  // The capture is asked for once, by the first move that finds it not yet held, inside or
  // outside. A press alone does not take it.
  const std::vector<std::vector<ButtonStep>> sequences = {
      // hover, press, release inside: the button acts
      {{'m', F::Ov, true, false, false, false, true},
       {'m', F::Ov, false, false, false, false, true},
       {'d', F::Dn, false, false, false, true, true},
       {'m', F::Dn, false, false, false, true, true},
       {'u', std::nullopt, false, true, true, false, false}},
      // hover and leave: the capture goes with the pointer
      {{'m', F::Ov, true, false, false, false, true}, {'o', F::Up, false, true, false, false, false}},
      // press, leave, release outside: no action
      {{'d', F::Dn, false, false, false, true, false},
       {'o', F::Up, true, false, false, true, true},
       {'x', std::nullopt, false, true, false, false, false}},
      // press, leave and come back while pressed
      {{'d', F::Dn, false, false, false, true, false},
       {'o', F::Up, true, false, false, true, true},
       {'m', F::Dn, false, false, false, true, true},
       {'u', std::nullopt, false, true, true, false, false}},
  };
  for (const auto& sequence : sequences) {
    // Each sequence starts from a fresh state, while the steps within it build on one another.
    PictureButtonState b;
    for (const ButtonStep& s : sequence) {
      PictureButtonState::Effect e = s.event == 'd'   ? b.MouseDown()
                                     : s.event == 'm' ? b.MouseMove(true)
                                     : s.event == 'o' ? b.MouseMove(false)
                                                      : b.MouseUp(s.event == 'u');
      EXPECT_EQ(e.face, s.face) << s.event;
      EXPECT_EQ(e.capture, s.capture) << s.event;
      EXPECT_EQ(e.release, s.release) << s.event;
      EXPECT_EQ(e.act, s.act) << s.event;
      EXPECT_EQ(b.Pressed(), s.pressed) << s.event;
      EXPECT_EQ(b.Captured(), s.captured) << s.event;
    }
  }
  EXPECT_STREQ(ferrox::faceSuffix(F::Dis), "Dis");
}

}  // namespace
