/*
 * Turns a picture into a window region built from one-pixel-high rectangles. BuildRegionFromBitmap
 * hands the bitmap's format and bits to regionFromDib, which checks the sizes, copies the bits,
 * converts the key colour to the pixel format and scans row by row for runs that differ from it.
 * The runs collect in a RegionBlock, one byte buffer of header and rectangles, and a single call
 * at the end makes the region from it.
 */
#include "spindial/compose/region_from_bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace spindial {

using namespace platform::gdi;

namespace {

// The region data block: a 32-byte header followed by 16-byte rectangles,
// with room for a number of rectangles that grows in steps of 40.
class RegionBlock {
 public:
  explicit RegionBlock(std::uint32_t room) : room_(room), bytes_(kRgnHeaderBytes + kRgnRectBytes * room, 0) {}

  void add(const Rect& r) {
    if (count_ == room_) {
      // Reallocate with room for 40 more; header and rectangles move along.
      std::vector<std::uint8_t> grown(kRgnHeaderBytes + kRgnRectBytes * (room_ + kRegionGrowth), 0);
      // Growth happens only when count_ equals room_, so this copies the whole old buffer. The
      // header part is still zero then, because create() fills it last.
      std::memcpy(grown.data(), bytes_.data(), kRgnHeaderBytes + kRgnRectBytes * count_);
      bytes_.swap(grown);
      room_ += kRegionGrowth;
      ++growths_;
    }
    // Rectangle n starts at byte 32 + 16 * n, so the third one (count_ is 2) goes to byte 64.
    encodeRect(r, std::span<std::uint8_t>(bytes_).subspan(kRgnHeaderBytes + kRgnRectBytes * count_, kRgnRectBytes));
    ++count_;
  }

  std::optional<Region> create() {
    RgnDataHeader h;
    h.nCount = count_;
    // The header carries the final count, so it can be written only after the last add().
    encodeRgnHeader(h, std::span<std::uint8_t>(bytes_).first(kRgnHeaderBytes));
    // Passes the used length, not the buffer size, so that unused room is not taken for
    // rectangles.
    return extCreateRegion(bytes_, kRgnHeaderBytes + kRgnRectBytes * count_);
  }

  RegionBlockStats stats() const { return {count_, room_, growths_}; }

 private:
  std::uint32_t room_;
  std::uint32_t count_ = 0;
  std::uint32_t growths_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::optional<Region> regionFromDib(const DibFormat& format, std::span<const std::uint8_t> bitsIn, COLORREF keyColor,
                                    RegionBlockStats* stats) {
  const BitmapInfoHeader& h = format.header;
  const int width = h.biWidth, height = h.biHeight;
  // A negative height marks a top-down DIB; it is refused here because the scan below relies on
  // bottom-up rows.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  const int bpp = h.biBitCount;
  const std::size_t stride = dibStride(width, bpp);
  if (h.biSizeImage < stride * static_cast<std::size_t>(height) || bitsIn.size() < h.biSizeImage)
    return std::nullopt;

  // The pixels as GetDIBits leaves them: image size + 4 bytes.
  std::vector<std::uint8_t> bits(std::size_t{h.biSizeImage} + 4, 0);
  std::memcpy(bits.data(), bitsIn.data(), h.biSizeImage);

  const std::uint32_t key32 = pixelFromColorref(keyColor);
  std::uint32_t key16 = 0;
  // A green mask of 0x07E0 has six bits, which means 5-6-5; any other mask is treated as 5-5-5.
  if (bpp == 16) key16 = to16(key32, format.masks[1] == 0x07E0 ? PixelFormat::Rgb565 : PixelFormat::Rgb555);
  const bool usable = bpp == 32 || bpp == 24 || bpp == 16 || (bpp == 8 && format.colors.size() >= 256);

  auto differs = [&](const std::uint8_t* row, int x) {
    switch (bpp) {
      case 32: {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                          (std::uint32_t{p[3]} << 24);
        // All four bytes take part, so a pixel whose top byte differs from the key's counts as
        // solid.
        return v != key32;
      }
      case 24: {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
        return (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16)) != key32;
      }
      case 16: {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 2;
        return (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8)) != key16;
      }
      // The stored byte is a palette index; the 256 entries demanded by usable keep every index in
      // range.
      case 8: return (format.colors[row[x]] & 0x00FFFFFF) != key32;
      default: return false;
    }
  };

  RegionBlock block(static_cast<std::uint32_t>(height));
  if (usable) {
    for (int y = 0; y < height; ++y) {
      // Top of the picture first: the rows are stored bottom-up.
      const std::uint8_t* row = bits.data() + stride * static_cast<std::size_t>(height - 1 - y);
      // -1 means no run is open. With solid pixels 2 to 4, the run opens at x = 2 and closes at x
      // = 5 as {2, y, 5, y + 1}, right and bottom exclusive.
      int start = -1;
      for (int x = 0; x < width; ++x) {
        const bool solid = differs(row, x);
        if (solid && start < 0) start = x;
        if (!solid && start >= 0) {
          block.add({start, y, x, y + 1});
          start = -1;
        }
      }
      // A run that touches the right edge meets no key pixel to close it, so it is closed here.
      if (start >= 0) block.add({start, y, width, y + 1});
    }
  }
  if (stats) *stats = block.stats();
  return block.create();
}

std::optional<Region> BuildRegionFromBitmap(const Bitmap& bitmap, COLORREF key, std::optional<Region>* out,
                                            RegionBlockStats* stats) {
  DibFormat format = dibFormatOf(bitmap);
  std::optional<Region> region = regionFromDib(format, bitmap.bits(), key, stats);
  if (out) *out = region;
  return region;
}

}  // namespace spindial
