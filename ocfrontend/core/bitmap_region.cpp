/*
 * Walks the picture row by row, skips pixels in the key's colour range and turns each run of the
 * others into a rectangle. Rectangles and their common bounds build up together and are handed
 * over and reset together, so a batch's bounds cover just that batch.
 */
#include "ocfrontend/core/bitmap_region.h"

#include <algorithm>
#include <vector>

namespace ferrox {

namespace {

constexpr std::int32_t kMaxLong = 0x7FFFFFFF;

struct ChannelBounds {
  std::uint32_t low, high;
};

// The tolerance reaches upwards only: a key channel of 189 with tolerance 16 matches 189 to 205,
// and 255 stays 255 because the sum is capped.
ChannelBounds bounds(COLORREF key, COLORREF tolerance, int shift) {
  std::uint32_t low = (key >> shift) & 0xFF;
  std::uint32_t high = std::min<std::uint32_t>(low + ((tolerance >> shift) & 0xFF), 255);
  return {low, high};
}

// Turned inside out, so that the first rectangle's min and max replace every side.
RegionRect emptyBounds() { return {kMaxLong, kMaxLong, 0, 0}; }

}  // namespace

bool BitmapToRegion(const PixelRows& picture, COLORREF key, COLORREF tolerance, const RegionBatchFn& unite) {
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0 ||
      picture.stride < static_cast<std::size_t>(picture.width)) {
    return false;
  }
  // COLORREF holds red low; the pixels hold red in bits 16-23.
  const ChannelBounds red = bounds(key, tolerance, 0);
  const ChannelBounds green = bounds(key, tolerance, 8);
  const ChannelBounds blue = bounds(key, tolerance, 16);
  auto transparent = [&](std::uint32_t p) {
    std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return r >= red.low && r <= red.high && g >= green.low && g <= green.high && b >= blue.low && b <= blue.high;
  };

  std::vector<RegionRect> rects;
  rects.reserve(kRegionRectGrowth);
  RegionRect box = emptyBounds();
  // The span points into `rects`, which is cleared right after the call, so the receiver must not
  // keep it.
  auto flush = [&] {
    unite(std::span<const RegionRect>(rects.data(), rects.size()), box);
    rects.clear();
    box = emptyBounds();
  };

  for (int y = 0; y < picture.height; ++y) {
    const std::uint32_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
    int x = 0;
    while (x < picture.width) {
      while (x < picture.width && transparent(row[x])) ++x;
      if (x == picture.width) break;
      int x0 = x;
      while (x < picture.width && !transparent(row[x])) ++x;
      if (rects.size() == rects.capacity()) rects.reserve(rects.capacity() + kRegionRectGrowth);
      // Right and bottom are exclusive: kept pixels 2 to 4 of row 7 give {2, 7, 5, 8}.
      rects.push_back({x0, y, x, y + 1});
      box.left = std::min(box.left, x0);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y + 1);
      if (rects.size() == kRegionBatchRects) flush();
    }
  }
  // Runs even with nothing left: exactly 2000 rectangles give a full batch and then an empty one.
  flush();
  return true;
}

}  // namespace ferrox
