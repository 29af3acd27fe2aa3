// A GDI bitmap: width × height pixels in one pixel format, stored as a DIB
// stores them, bottom-up (row 0 is the bottom row of the picture), each row
// padded to a multiple of 4 bytes. An 8-bit bitmap carries its palette.
//
// Pixel (x, y) counts y from the bottom row. Reads and writes outside the
// bitmap are refused (read gives nullopt, write does nothing), so no caller
// can reach past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/pixel_format.h"

namespace platform::gdi {

// The largest bitmap the layer makes: a side of 16384 pixels and 64 Mi
// pixels in all. Anything larger fails to be made, as a GDI allocation would.
inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = std::int64_t{64} << 20;

class Bitmap {
 public:
  // Fails (nullopt) for a width or height below 1 or above the limits.
  static std::optional<Bitmap> create(int width, int height, PixelFormat format,
                                      const Palette* palette = nullptr);
  // A bitmap of `format` holding 0x00RRGGBB words (bottom-up, width × height),
  // each converted into the format (an 8-bit one maps to the nearest entry).
  static std::optional<Bitmap> fromWords(std::span<const std::uint32_t> words, int width, int height,
                                         PixelFormat format, const Palette* palette = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  int bitsPerPixel() const { return gdi::bitsPerPixel(format_); }
  std::size_t stride() const { return stride_; }
  const Palette& palette() const { return palette_; }

  std::span<std::uint8_t> bits() { return bits_; }
  std::span<const std::uint8_t> bits() const { return bits_; }
  std::span<std::uint8_t> row(int y);
  std::span<const std::uint8_t> row(int y) const;

  // The raw pixel value in the bitmap's own format (a palette index for 8 bits).
  std::optional<std::uint32_t> raw(int x, int y) const;
  void setRaw(int x, int y, std::uint32_t value);
  // The colour as a 0x00RRGGBB word, and writing one (converted into the format).
  std::optional<std::uint32_t> word(int x, int y) const;
  void setWord(int x, int y, std::uint32_t word);
  // The raw value that stands for `word` in this bitmap's format.
  std::uint32_t rawFromWord(std::uint32_t word) const;
  std::uint32_t wordFromRaw(std::uint32_t raw) const;

  // All pixels as 0x00RRGGBB words, bottom-up (what GetDIBits gives for 32 bits).
  std::vector<std::uint32_t> toWords() const;

  bool operator==(const Bitmap& other) const = default;

 private:
  Bitmap(int width, int height, PixelFormat format, const Palette& palette);

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Rgb32;
  std::size_t stride_ = 0;
  Palette palette_{};
  std::vector<std::uint8_t> bits_;
};

}  // namespace platform::gdi
