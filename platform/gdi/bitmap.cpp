/*
 * Stores pixels in one byte buffer and converts between colour words and the format's raw values.
 * Word access goes through the raw accessors, which do the bounds check and the byte layout, while
 * rawFromWord and wordFromRaw do the colour conversion. A bitmap is built only through the checked
 * factories, so the size limits hold before the buffer is allocated.
 */
#include "platform/gdi/bitmap.h"

#include "platform/gdi/color.h"

namespace platform::gdi {

// The sizes must already be checked. `stride_` is declared before `bits_`, so it is set when the
// buffer size is computed. The zero fill means black, or index 0 in a palette bitmap.
Bitmap::Bitmap(int width, int height, PixelFormat format, const Palette& palette)
    : width_(width),
      height_(height),
      format_(format),
      stride_(dibStride(width, gdi::bitsPerPixel(format))),
      palette_(palette),
      bits_(stride_ * static_cast<std::size_t>(height), 0) {}

std::optional<Bitmap> Bitmap::create(int width, int height, PixelFormat format, const Palette* palette) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  // The product is taken in 64 bits. 16384 × 4096 is exactly the limit of 67108864 and passes;
  // 16384 × 16384 passes the side check but fails here.
  if (std::int64_t{width} * height > kMaxPixels) return std::nullopt;
  return Bitmap(width, height, format, palette ? *palette : standardPalette());
}

std::optional<Bitmap> Bitmap::fromWords(std::span<const std::uint32_t> words, int width, int height,
                                        PixelFormat format, const Palette* palette) {
  auto bm = create(width, height, format, palette);
  // `create` has run first, so a negative size is refused before the casts could turn it into a
  // huge count.
  if (!bm || words.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return std::nullopt;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bm->setWord(x, y, words[static_cast<std::size_t>(y) * width + x]);
  return bm;
}

std::span<std::uint8_t> Bitmap::row(int y) {
  // A row outside the bitmap gives an empty span, so callers must check the size before indexing.
  if (y < 0 || y >= height_) return {};
  return std::span<std::uint8_t>(bits_).subspan(static_cast<std::size_t>(y) * stride_, stride_);
}

std::span<const std::uint8_t> Bitmap::row(int y) const {
  if (y < 0 || y >= height_) return {};
  return std::span<const std::uint8_t>(bits_).subspan(static_cast<std::size_t>(y) * stride_, stride_);
}

std::optional<std::uint32_t> Bitmap::raw(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return std::nullopt;
  const std::uint8_t* p = bits_.data() + static_cast<std::size_t>(y) * stride_;
  switch (format_) {
    case PixelFormat::Rgb32: {
      p += static_cast<std::size_t>(x) * 4;
      // Bytes are joined low byte first whatever the machine's byte order. The fourth byte is kept
      // here; wordFromRaw is what drops it.
      return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
             (std::uint32_t{p[3]} << 24);
    }
    case PixelFormat::Rgb24:
      p += static_cast<std::size_t>(x) * 3;
      return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      p += static_cast<std::size_t>(x) * 2;
      return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
    case PixelFormat::Pal8: return p[x];
  }
  return std::nullopt;
}

// Bits of `v` above the pixel's width are dropped: 0x1FF written to an 8-bit bitmap stores 0xFF.
void Bitmap::setRaw(int x, int y, std::uint32_t v) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  std::uint8_t* p = bits_.data() + static_cast<std::size_t>(y) * stride_;
  switch (format_) {
    case PixelFormat::Rgb32:
      p += static_cast<std::size_t>(x) * 4;
      p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = (v >> 16) & 0xFF, p[3] = (v >> 24) & 0xFF;
      break;
    case PixelFormat::Rgb24:
      p += static_cast<std::size_t>(x) * 3;
      p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = (v >> 16) & 0xFF;
      break;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      p += static_cast<std::size_t>(x) * 2;
      p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF;
      break;
    case PixelFormat::Pal8: p[x] = v & 0xFF; break;
  }
}

// Narrow formats lose low bits, so a round trip can change the colour: 0x00FF8040 becomes 0xFC08
// in 5-6-5 and reads back as 0x00FF8242.
std::uint32_t Bitmap::rawFromWord(std::uint32_t w) const {
  switch (format_) {
    case PixelFormat::Rgb32:
    case PixelFormat::Rgb24: return w & 0x00FFFFFF;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565: return to16(w, format_);
    case PixelFormat::Pal8: return nearestIndex(palette_, w);
  }
  return 0;
}

std::uint32_t Bitmap::wordFromRaw(std::uint32_t r) const {
  switch (format_) {
    case PixelFormat::Rgb32:
    case PixelFormat::Rgb24: return r & 0x00FFFFFF;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565: return from16(static_cast<std::uint16_t>(r), format_);
    // The mask keeps the index within the 256 entries, whatever raw value is passed in.
    case PixelFormat::Pal8: return palette_[r & 0xFF] & 0x00FFFFFF;
  }
  return 0;
}

std::optional<std::uint32_t> Bitmap::word(int x, int y) const {
  auto r = raw(x, y);
  if (!r) return std::nullopt;
  return wordFromRaw(*r);
}

// The bounds check is in setRaw, after the conversion. In a 32-bit bitmap this also clears the
// fourth byte.
void Bitmap::setWord(int x, int y, std::uint32_t w) { setRaw(x, y, rawFromWord(w)); }

std::vector<std::uint32_t> Bitmap::toWords() const {
  // The loops stay inside the bitmap, so `word` has a value at each step.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) out[static_cast<std::size_t>(y) * width_ + x] = *word(x, y);
  return out;
}

}  // namespace platform::gdi
