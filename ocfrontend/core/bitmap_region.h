// The outline of a skinned window, taken from its background picture: every
// pixel whose colour lies within the key colour's tolerance is cut away, and
// the rest becomes a region made of one-pixel-high rectangles, one for each
// run of kept pixels in a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace ferrox {

// A colour as the window system passes it: red in the low byte, then green,
// then blue (0x00BBGGRR).
using COLORREF = std::uint32_t;
constexpr COLORREF rgbColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<COLORREF>(r) | static_cast<COLORREF>(g) << 8 | static_cast<COLORREF>(b) << 16;
}
// The key of the countdown window and of every dialog: red 255, green 189, blue 255.
inline constexpr COLORREF kDialogKeyColour = 0xFFBDFF;

struct RegionRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RegionRect&) const = default;
};

// The picture: rows top first, `stride` pixels apart; each pixel 0x??RRGGBB
// (the top byte is not looked at).
struct PixelRows {
  int width = 0;
  int height = 0;
  const std::uint32_t* pixels = nullptr;
  std::size_t stride = 0;
};

// How many rectangles go into one region at most before it is united into
// the result, and the steps in which the rectangle store grows.
inline constexpr std::size_t kRegionBatchRects = 2000;
inline constexpr std::size_t kRegionRectGrowth = 100;

// Receives one batch of rectangles and its bounding rectangle. The first
// batch becomes the region; each later one is united with it. The bounding
// rectangle of an empty batch is (0x7FFFFFFF, 0x7FFFFFFF, 0, 0).
using RegionBatchFn = std::function<void(std::span<const RegionRect> rects, const RegionRect& bounds)>;

// Scans the rows top down and hands the runs to `unite` in batches of at
// most kRegionBatchRects; the remainder, possibly empty, comes last. Returns
// false, and calls nothing, when there is no picture to read.
bool BitmapToRegion(const PixelRows& picture, COLORREF key, COLORREF tolerance, const RegionBatchFn& unite);

}  // namespace ferrox
