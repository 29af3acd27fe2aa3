// Small pictures for the dial tests: asymmetric, so a turn the wrong way or a
// row read from the wrong end shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"

namespace spindial::testing {

// Pixel (x, y) of the gradient fixture (y from the bottom): red grows with x,
// green with y, blue mixes both, so every pixel differs from every other.
inline std::uint32_t gradientPixel(int x, int y) {
  return platform::gdi::pixelWord(static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 50),
                                  static_cast<std::uint8_t>((x * 7 + y * 11) & 0xFF));
}

inline std::vector<std::uint32_t> gradientWords(int w, int h) {
  std::vector<std::uint32_t> v(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[static_cast<std::size_t>(y) * w + x] = gradientPixel(x, y);
  return v;
}

// A dial: a disc on a black (key) ground with a red pointer from the centre
// up to the top edge and a blue mark in the top-right quarter, so quarter
// turns and mirrors are told apart. Rows from the top here; stored bottom-up.
inline platform::gdi::Bitmap dialFixture(int side, platform::gdi::PixelFormat format = platform::gdi::PixelFormat::Rgb32) {
  auto bm = *platform::gdi::Bitmap::create(side, side, format);
  const double c = (side - 1) / 2.0, r = side / 2.0 - 0.5;
  for (int yt = 0; yt < side; ++yt)
    for (int x = 0; x < side; ++x) {
      double dx = x - c, dy = yt - c;
      std::uint32_t v = 0;
      if (dx * dx + dy * dy <= r * r) v = platform::gdi::pixelWord(200, 200, 190);
      if (x == side / 2 && yt <= side / 2) v = platform::gdi::pixelWord(230, 20, 20);
      if (x > side / 2 + 1 && x < side / 2 + 4 && yt > 2 && yt < 5) v = platform::gdi::pixelWord(20, 40, 230);
      bm.setWord(x, side - 1 - yt, v);
    }
  return bm;
}

}  // namespace spindial::testing
