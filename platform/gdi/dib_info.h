// What GetDIBits reports of a bitmap's own format: the bitmap info header,
// the three colour masks of a 16-bit format, and the colour table of an
// 8-bit one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gdi/bitmap.h"

namespace platform::gdi {

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t kBitmapInfoHeaderBytes = 40;

struct BitmapInfoHeader {
  std::uint32_t biSize = kBitmapInfoHeaderBytes;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // positive: rows stored bottom-up
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
};

struct DibFormat {
  BitmapInfoHeader header;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue; for BI_BITFIELDS
  std::vector<std::uint32_t> colors;     // 256 entries (0x00RRGGBB) for 8 bits
};

// GetDIBits with no bits: the bitmap's own bit count, image size (the DIB
// stride times the height), its 16-bit masks and its colour table.
DibFormat dibFormatOf(const Bitmap& bitmap);

}  // namespace platform::gdi
