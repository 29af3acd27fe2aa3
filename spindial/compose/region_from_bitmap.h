// BuildRegionFromBitmap: the window region of a picture, every pixel that
// differs from the key colour, as one-row runs scanned from the top. It reads
// the bitmap in its own format (32, 24, 16 or 8 bits); any other depth finds
// no runs and gives an empty region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"
#include "platform/gdi/dib_info.h"
#include "platform/gdi/region.h"

namespace spindial {

// How the region data block grew: room starts at the bitmap's row count and
// grows by 40 rectangles whenever the count reaches it.
struct RegionBlockStats {
  std::uint32_t count = 0;
  std::uint32_t room = 0;
  std::uint32_t growths = 0;
};

inline constexpr std::uint32_t kRegionGrowth = 40;

// Null when the region cannot be made; the region is also stored through `out`.
std::optional<platform::gdi::Region> BuildRegionFromBitmap(const platform::gdi::Bitmap& bitmap,
                                                           platform::gdi::COLORREF key,
                                                           std::optional<platform::gdi::Region>* out,
                                                           RegionBlockStats* stats = nullptr);

// The same over a DIB's own bits as GetDIBits gives them: `format` describes
// the rows in `bits` (bottom-up, DIB stride).
std::optional<platform::gdi::Region> regionFromDib(const platform::gdi::DibFormat& format,
                                                   std::span<const std::uint8_t> bits, platform::gdi::COLORREF key,
                                                   RegionBlockStats* stats = nullptr);

}  // namespace spindial
