// The raster operations the tools draw with, between bitmaps: a copy, an OR
// and an AND of source and destination. Both are clipped to both bitmaps; a
// source in another format is converted into the destination's first, and in
// one format the operation works on the raw pixel bits (palette indexes for an
// 8-bit bitmap), as a display driver does.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gdi/bitmap.h"

namespace platform::gdi {

using DWORD = std::uint32_t;

inline constexpr DWORD SRCCOPY = 0x00CC0020;   // destination = source
inline constexpr DWORD SRCPAINT = 0x00EE0086;  // destination = destination OR source
inline constexpr DWORD SRCAND = 0x008800C6;    // destination = destination AND source

// BitBlt (and StretchBlt at 1:1): w × h pixels from (sx, sy) of `src` onto
// (dx, dy) of `dst`. Coordinates count rows from the top of the picture, as a
// device context does. Returns false for an operation it does not know.
bool bitBlt(Bitmap& dst, int dx, int dy, int w, int h, const Bitmap& src, int sx, int sy, DWORD rop);

// SetDIBitsToDevice: a 32-bit bottom-up DIB of 0x00RRGGBB words, width ×
// height, drawn whole at (x, y) of `dst` (from the top), converted into its format.
bool drawDib32(Bitmap& dst, int x, int y, std::span<const std::uint32_t> words, int width, int height);

}  // namespace platform::gdi
