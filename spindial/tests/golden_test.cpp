/*
 * Checks dial turning pixel by pixel against two outside sources: stored pictures for a spread of
 * angles, and ImageMagick's own rotation for the quarter turns. Both tests start from the 21-pixel
 * fixture and turn it through compose. The second exchanges pictures as files in a temporary
 * folder, because the outside tools work on paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gdi/qt/qt_gdi.h"
#include "platform/win/tests/test_dir.h"
#include "spindial/compose/compose_dial.h"
#include "spindial/tests/fixtures.h"
#include "spindial/tests/outside_tools.h"

using namespace spindial;
using namespace spindial::testing;
using namespace platform::gdi;
namespace fs = std::filesystem;

namespace {

// Both ends of the range, and values on and next to 45, 90 and 135, where a wrong boundary
// comparison would show.
const int kAngles[] = {0, 1, 45, 46, 89, 90, 91, 134, 135, 136, 179, 180};

Bitmap compose(const Bitmap& dial, int angle) {
  auto out = ComposeDial({&dial, nullptr, nullptr, dial.width(), dial.height()}, angle, 0);
  EXPECT_TRUE(out) << angle;
  return *out;
}

// A failed ASSERT_TRUE leaves only this function, so the caller carries on with the failure
// recorded.
void save(const Bitmap& bm, const fs::path& file) {
  ASSERT_TRUE(qt::toQImage(bm).save(QString::fromStdString(file.string()), "BMP")) << file;
}

fs::path goldenFile(int angle) {
  return fs::path(SD_GOLDEN_DIR) / ("dial21_" + std::to_string(angle) + ".bmp");
}

// The turned 21-pixel dial fixture against pictures made once and reviewed.
// SD_UPDATE_GOLDEN=1 writes them anew (review them before committing).
TEST(Golden, TheTurnedDialMatchesItsReviewedPictures) {
  Bitmap dial = dialFixture(21);
  const bool update = std::getenv("SD_UPDATE_GOLDEN") != nullptr;
  for (int angle : kAngles) {
    Bitmap ours = compose(dial, angle);
    if (update) save(ours, goldenFile(angle));
    auto golden = qt::loadBitmapFile(goldenFile(angle), ScreenFormat{});
    ASSERT_TRUE(golden) << goldenFile(angle);
    ASSERT_EQ(golden->width(), 21);
    ASSERT_EQ(golden->height(), 21);
    int differing = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 21; ++x) differing += *golden->word(x, y) != *ours.word(x, y);
    EXPECT_EQ(differing, 0) << "angle " << angle;
  }
}

TEST(Golden, QuarterTurnsAgreeWithImageMagick) {
  TestDir dir;
  Bitmap dial = dialFixture(21);
  save(dial, dir.path() / "dial.bmp");
  // The pointer stands upright at 90 and turns clockwise as the angle grows, so the matching
  // rotation is angle minus 90: 0 gives -90, pointer to the left.
  struct Case {
    int angle;
    const char* rotate;  // ImageMagick turns clockwise for positive degrees
  } cases[] = {{0, "-90"}, {90, "0"}, {180, "90"}};
  for (const Case& c : cases) {
    fs::path ours = dir.path() / ("ours" + std::to_string(c.angle) + ".bmp");
    fs::path theirs = dir.path() / ("theirs" + std::to_string(c.angle) + ".png");
    save(compose(dial, c.angle), ours);
    auto run = runTool("convert", {(dir.path() / "dial.bmp").string(), "-rotate", c.rotate, theirs.string()},
                       dir.path());
    ASSERT_EQ(run.code, 0) << run.output;
    std::string out;
    EXPECT_EQ(differingPixels(ours, theirs, dir.path(), &out), 0) << c.angle << ": " << out;
  }
  // And the check can fail: 45 degrees is no quarter turn.
  fs::path ours45 = dir.path() / "ours45.bmp";
  save(compose(dial, 45), ours45);
  // differingPixels gives -1 when compare fails, so asking for more than 0 keeps a failed run from
  // counting as a difference.
  EXPECT_GT(differingPixels(ours45, dir.path() / "theirs0.png", dir.path()), 0);
}

}  // namespace
