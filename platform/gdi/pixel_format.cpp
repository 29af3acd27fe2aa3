/*
 * Holds the arithmetic behind the pixel formats: row sizes, 16-bit packing, the default palette
 * and the search for the nearest palette colour. Colours go in and out as 0x00RRGGBB words, so a
 * caller can convert through a word without knowing the other format.
 */
#include "platform/gdi/pixel_format.h"

#include "platform/gdi/color.h"

namespace platform::gdi {

int bitsPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::Rgb32: return 32;
    case PixelFormat::Rgb24: return 24;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565: return 16;
    case PixelFormat::Pal8: return 8;
  }
  return 0;
}

std::string formatName(PixelFormat f) {
  switch (f) {
    case PixelFormat::Rgb32: return "32-bit";
    case PixelFormat::Rgb24: return "24-bit";
    case PixelFormat::Rgb555: return "16-bit 5-5-5";
    case PixelFormat::Rgb565: return "16-bit 5-6-5";
    case PixelFormat::Pal8: return "8-bit palette";
  }
  return "?";
}

std::size_t dibStride(int width, int bpp) {
  std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
  // Rounds up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, so 3 units or 12 bytes.
  return ((bits + 31) / 32) * 4;
}

std::uint16_t to16(std::uint32_t word, PixelFormat f) {
  // The low bits are cut off, not rounded. Only green differs in width, and it moves red up by one
  // bit in 5-6-5.
  unsigned r = redOf(word) >> 3, b = blueOf(word) >> 3;
  if (f == PixelFormat::Rgb565) return static_cast<std::uint16_t>((r << 11) | ((greenOf(word) >> 2) << 5) | b);
  return static_cast<std::uint16_t>((r << 10) | ((greenOf(word) >> 3) << 5) | b);
}

std::uint32_t from16(std::uint16_t p, PixelFormat f) {
  // The top bits are repeated at the bottom so that the full range is reached: 31 becomes 255,
  // where a plain shift would stop at 248, and 16 becomes 132.
  auto widen5 = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
  auto widen6 = [](unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); };
  if (f == PixelFormat::Rgb565) return pixelWord(widen5((p >> 11) & 31), widen6((p >> 5) & 63), widen5(p & 31));
  return pixelWord(widen5((p >> 10) & 31), widen5((p >> 5) & 31), widen5(p & 31));
}

const Palette& standardPalette() {
  static const Palette palette = [] {
    Palette p{};
    int i = 0;
    // The colour cube fills entries 0 to 215, at index 36r + 6g + b, in steps of 51 from 0 to 255.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          p[i++] = pixelWord(static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                             static_cast<std::uint8_t>(b * 51));
    // The 40 entries left are greys from 6 to 240. `i` carries on from the cube.
    for (int k = 0; i < 256; ++i, ++k) {
      auto v = static_cast<std::uint8_t>(6 + k * 6);
      p[i] = pixelWord(v, v, v);
    }
    return p;
  }();
  return palette;
}

std::uint8_t nearestIndex(const Palette& palette, std::uint32_t word) {
  word &= 0x00FFFFFF;
  // -1 means no candidate yet. An exact match returns at once; otherwise the smallest squared
  // distance wins, and a tie keeps the lower index because the comparison is strict.
  long best = -1;
  int bestIndex = 0;
  for (int i = 0; i < 256; ++i) {
    std::uint32_t e = palette[i] & 0x00FFFFFF;
    if (e == word) return static_cast<std::uint8_t>(i);
    long dr = long{redOf(e)} - redOf(word), dg = long{greenOf(e)} - greenOf(word), db = long{blueOf(e)} - blueOf(word);
    long d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return static_cast<std::uint8_t>(bestIndex);
}

}  // namespace platform::gdi
