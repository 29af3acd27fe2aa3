// The pixel formats a bitmap can have. A device bitmap takes the screen's
// format; the screen may be 32, 24, 16 (5-5-5 or 5-6-5) or 8 bits (a palette)
// deep. Linux desktops are 24 or 32 bits deep, so the other formats are a
// parameter (see display.h) that tests set to reach every branch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::gdi {

enum class PixelFormat {
  Rgb32,   // B, G, R, unused
  Rgb24,   // B, G, R
  Rgb555,  // 16 bits: blue 0-4, green 5-9, red 10-14
  Rgb565,  // 16 bits: blue 0-4, green 5-10, red 11-15
  Pal8,    // an index into 256 palette entries (0x00RRGGBB)
};

using Palette = std::array<std::uint32_t, 256>;

int bitsPerPixel(PixelFormat f);
std::string formatName(PixelFormat f);

// A DIB row: width × bytes per pixel, rounded up to a multiple of 4 bytes.
std::size_t dibStride(int width, int bitsPerPixel);

// The 16-bit pixel of a colour word (each channel truncated to its bits) and
// back (each channel widened by repeating its top bits into the low ones).
std::uint16_t to16(std::uint32_t word, PixelFormat f);
std::uint32_t from16(std::uint16_t pixel, PixelFormat f);

// The screen's standard 8-bit palette: the 6×6×6 colour cube at 0, 51, ...,
// 255, then 40 greys; black is entry 0 and white entry 215.
const Palette& standardPalette();
// The entry of `palette` nearest to `word`: an exact match first, else the
// least squared distance, the lowest index on a tie.
std::uint8_t nearestIndex(const Palette& palette, std::uint32_t word);

}  // namespace platform::gdi
