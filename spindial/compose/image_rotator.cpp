/*
 * Turns pixel buffers by moving or blending pixels. Quarter turns send each source pixel to one
 * destination pixel. Other angles take three passes that slide rows, then columns, then rows by
 * fractional distances; each pass reads the buffer of the one before, which is then released, so
 * at most two working buffers exist at a time. The caller owns the returned buffer.
 */
#include "spindial/compose/image_rotator.h"

#include <cmath>
#include <new>

#include "platform/gdi/bitmap.h"

namespace spindial {

std::uint32_t blendLeftPart(std::uint32_t p, double weight) {
  auto part = [&](int shiftBits) {
    return static_cast<std::uint32_t>(static_cast<double>((p >> shiftBits) & 0xFF) * weight) << shiftBits;
  };
  return part(16) | part(8) | part(0);
}

std::uint32_t blendChannels(std::uint32_t p, std::uint32_t left, std::uint32_t carry) {
  std::uint32_t out = 0;
  for (int s : {16, 8, 0}) {
    // A channel of 200 with left 50 and carry 30 gives 180. The mask keeps a borrow or overflow
    // out of the neighbouring channels.
    std::uint32_t v = (((p >> s) & 0xFF) - ((left >> s) & 0xFF) + ((carry >> s) & 0xFF)) & 0xFF;
    out |= v << s;
  }
  return out;
}

PixelBuffer CImageRotator::Rotate90(const Pixels& src, int w, int h, SIZE* out) {
  PixelBuffer dst = AllocBitmap(h, w);
  if (!dst) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetRGB(*dst, h, w, y, w - 1 - x, GetRGB(src, w, h, x, y));
  *out = {h, w};
  return dst;
}

PixelBuffer CImageRotator::Rotate180(const Pixels& src, int w, int h, SIZE* out) {
  PixelBuffer dst = AllocBitmap(w, h);
  if (!dst) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetRGB(*dst, w, h, w - 1 - x, h - 1 - y, GetRGB(src, w, h, x, y));
  *out = {w, h};
  return dst;
}

PixelBuffer CImageRotator::Rotate270(const Pixels& src, int w, int h, SIZE* out) {
  PixelBuffer dst = AllocBitmap(h, w);
  if (!dst) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetRGB(*dst, h, w, h - 1 - y, x, GetRGB(src, w, h, x, y));
  *out = {h, w};
  return dst;
}

PixelBuffer CImageRotator::RotateByShears(const Pixels& src, int w, int h, double degrees, std::uint32_t key,
                                          SIZE* out) {
  if (degrees == 0.0) {
    *out = {w, h};
    return CopyBitmap(src, w, h);
  }
  const double r = degrees * 0.017453292519943295;
  const double t = std::tan(r / 2), s = std::sin(r), c = std::cos(r);

  // First shear, horizontal.
  const int w1 = w + static_cast<int>(std::fabs(t) * h);
  // At 30 degrees t is about 0.268, so a 100 × 100 picture gains 26 columns and w1 is 126.
  PixelBuffer b1 = AllocBitmap(w1, h);
  if (!b1) return nullptr;
  for (int y = 0; y < h; ++y) {
    // Rows are measured at their centres, from the bottom for a positive t and from the top for a
    // negative one, so the offset is never negative. Row 99 of a 100 × 100 picture at 30 degrees
    // has offset 26.66: shift 26, weight 0.66.
    double offset = t >= 0 ? t * (y + 0.5) : t * (y - h + 0.5);
    int shift = static_cast<int>(std::floor(offset));
    shearLine([&](int i) { return GetRGB(src, w, h, i, y); }, w,
              [&](int p, std::uint32_t v) { SetRGB(*b1, w1, h, p, y, v); }, w1, shift, offset - shift, key);
  }

  // Second shear, vertical.
  const int h2 = static_cast<int>(w * std::fabs(s) + h * c) + 1;
  PixelBuffer b2 = AllocBitmap(w1, h2);
  if (!b2) {
    DestroyBitmap(b1, w1, h);
    return nullptr;
  }
  // The offset changes by -s per column. For positive s it falls to 0 at column w - 1; for
  // negative s it starts at or below 0 and reaches 0 at column w1 - w.
  double offset = s > 0 ? (w - 1) * s : -(s * (w - w1));
  for (int x = 0; x < w1; ++x) {
    // Unlike a cast, floor rounds a negative offset down, which keeps the weight from 0 up to but
    // not including 1: -0.3 gives shift -1 and weight 0.7.
    int shift = static_cast<int>(std::floor(offset));
    shearLine([&](int i) { return GetRGB(*b1, w1, h, x, i); }, h,
              [&](int p, std::uint32_t v) { SetRGB(*b2, w1, h2, x, p, v); }, h2, shift, offset - shift, key);
    offset -= s;
  }
  DestroyBitmap(b1, w1, h);

  // Third shear, horizontal.
  const int w3 = static_cast<int>(w * c + h * std::fabs(s)) + 1;
  PixelBuffer b3 = AllocBitmap(w3, h2);
  if (!b3) {
    DestroyBitmap(b2, w1, h2);
    return nullptr;
  }
  *out = {w3, h2};
  // Both cases place the offset -((w - 1) * t * s) at one end of the picture: at row 0 when s is
  // positive, at row h2 - 1 when it is negative.
  offset = s >= 0 ? -((w - 1) * t * s) : t * ((1 - h2) - (w - 1) * s);
  for (int y = 0; y < h2; ++y) {
    int shift = static_cast<int>(std::floor(offset));
    shearLine([&](int i) { return GetRGB(*b2, w1, h2, i, y); }, w1,
              [&](int p, std::uint32_t v) { SetRGB(*b3, w3, h2, p, y, v); }, w3, shift, offset - shift, key);
    offset += t;
  }
  DestroyBitmap(b2, w1, h2);
  return b3;
}

std::uint32_t CRotator32::GetRGB(const Pixels& buf, int width, int height, int x, int y) const {
  // Checked apart from the index, since x equal to width would otherwise name the first pixel of
  // the next row.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  std::size_t i = static_cast<std::size_t>(y) * width + x;
  return i < buf.size() ? buf[i] : 0;
}

void CRotator32::SetRGB(Pixels& buf, int width, int height, int x, int y, std::uint32_t pixel) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::size_t i = static_cast<std::size_t>(y) * width + x;
  if (i < buf.size()) buf[i] = pixel;
}

PixelBuffer CRotator32::AllocBitmap(int width, int height) {
  if (width < 1 || height < 1 || width > platform::gdi::kMaxSide || height > platform::gdi::kMaxSide ||
      std::int64_t{width} * height > platform::gdi::kMaxPixels)
    return nullptr;
  try {
    return std::make_unique<Pixels>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PixelBuffer CRotator32::CopyBitmap(const Pixels& buf, int width, int height) {
  PixelBuffer copy = AllocBitmap(width, height);
  // A source whose length does not match the size gives null, not a partial copy.
  if (copy && copy->size() == buf.size()) *copy = buf;
  else copy.reset();
  return copy;
}

void CRotator32::DestroyBitmap(PixelBuffer& buf, int, int) { buf.reset(); }

}  // namespace spindial
