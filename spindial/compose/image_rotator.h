// Rotating pixel buffers: quarter turns, and a turn of up to 45 degrees by
// three shears with a linear blend of each pixel with its neighbour.
//
// A buffer holds width × height pixels; pixel (x, y) is element y × width + x
// and y counts from the bottom row (the buffers are DIB rows). Every pixel
// passes through the virtual GetRGB and SetRGB, so a rotator over another
// pixel layout only replaces those.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace spindial {

using Pixels = std::vector<std::uint32_t>;
using PixelBuffer = std::unique_ptr<Pixels>;

struct SIZE {
  int cx = 0;
  int cy = 0;
  bool operator==(const SIZE&) const = default;
};

class CImageRotator {
 public:
  virtual ~CImageRotator() = default;
  virtual std::uint32_t GetRGB(const Pixels& buf, int width, int height, int x, int y) const = 0;
  virtual void SetRGB(Pixels& buf, int width, int height, int x, int y, std::uint32_t pixel) const = 0;
  // A new buffer of width × height pixels, or null.
  virtual PixelBuffer AllocBitmap(int width, int height) = 0;
  virtual PixelBuffer CopyBitmap(const Pixels& buf, int width, int height) = 0;
  virtual void DestroyBitmap(PixelBuffer& buf, int width, int height) = 0;

  // Each returns a new buffer (null when an allocation fails) and its size.
  // Rotate90 writes source (x, y) to (y, width - 1 - x): a quarter turn
  // clockwise on the screen. Rotate270 writes it to (height - 1 - y, x).
  PixelBuffer Rotate90(const Pixels& src, int width, int height, SIZE* out);
  PixelBuffer Rotate180(const Pixels& src, int width, int height, SIZE* out);
  PixelBuffer Rotate270(const Pixels& src, int width, int height, SIZE* out);
  // Turns clockwise (on the screen) by `degrees`, filling what the turn does
  // not cover with `key`. 0 exactly gives a copy.
  PixelBuffer RotateByShears(const Pixels& src, int width, int height, double degrees, std::uint32_t key,
                             SIZE* out);

  // One line of a shear: n source pixels, read through get(i), blended with
  // `weight` into a destination line of `lineLength` written through
  // put(position, pixel), starting at `shift`. Every other position of the
  // line takes the key; positions outside the line are never written.
  template <typename Get, typename Put>
  static void shearLine(Get get, int n, Put put, int lineLength, int shift, double weight, std::uint32_t key);
};

// The part of red, green and blue that a weight takes, each truncated.
std::uint32_t blendLeftPart(std::uint32_t pixel, double weight);
// pixel - left + carry, channel by channel, each wrapping modulo 256.
std::uint32_t blendChannels(std::uint32_t pixel, std::uint32_t left, std::uint32_t carry);

template <typename Get, typename Put>
void CImageRotator::shearLine(Get get, int n, Put put, int lineLength, int shift, double weight,
                              std::uint32_t key) {
  for (int p = 0; p < shift && p < lineLength; ++p) put(p, key);
  std::uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t p = get(i);
    std::uint32_t left = blendLeftPart(p, weight);
    std::uint32_t out = blendChannels(p, left, i == 0 ? left : carry);
    int pos = i + shift;
    if (pos >= 0 && pos < lineLength) put(pos, out);
    carry = left;
  }
  for (int p = shift + n < 0 ? 0 : shift + n; p < lineLength; ++p) put(p, key);
}

// Over plain arrays of 32-bit pixels. Reads and writes outside the buffer are
// refused: a read gives 0, a write is skipped.
class CRotator32 : public CImageRotator {
 public:
  std::uint32_t GetRGB(const Pixels& buf, int width, int height, int x, int y) const override;
  void SetRGB(Pixels& buf, int width, int height, int x, int y, std::uint32_t pixel) const override;
  PixelBuffer AllocBitmap(int width, int height) override;
  PixelBuffer CopyBitmap(const Pixels& buf, int width, int height) override;
  void DestroyBitmap(PixelBuffer& buf, int width, int height) override;
};

}  // namespace spindial
