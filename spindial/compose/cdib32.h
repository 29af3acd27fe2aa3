// CDib32: a 32-bit device-independent bitmap section, stored bottom-up.
// Pixel (x, y) counts y from the bottom row and is the word at y × width + x,
// holding 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dib_info.h"

namespace spindial {

class CDib32 {
 public:
  CDib32() = default;
  ~CDib32() { Destroy(); }
  CDib32(const CDib32&) = delete;
  CDib32& operator=(const CDib32&) = delete;

  // Releases any previous section and makes one of width × height: 1 and the
  // size kept, or 0 with width and height 0.
  int Create(int width, int height);
  void Destroy();
  // A null bitmap returns 1 and changes nothing. Otherwise makes a section of
  // the bitmap's size, reads all its rows as 32-bit pixels and returns 0.
  int LoadFromBitmap(const platform::gdi::Bitmap* bitmap);
  // Copies the whole image to (x, y) of `dc` as device-independent bits.
  void Draw(platform::gdi::Bitmap& dc, int x, int y) const;

  std::uint32_t* bits() { return m_pBits.empty() ? nullptr : m_pBits.data(); }
  const std::uint32_t* bits() const { return m_pBits.empty() ? nullptr : m_pBits.data(); }
  int width() const { return m_nWidth; }
  int height() const { return m_nHeight; }
  const platform::gdi::BitmapInfoHeader& header() const { return m_bmi; }

 private:
  std::vector<std::uint32_t> m_pBits;
  platform::gdi::BitmapInfoHeader m_bmi;
  int m_nWidth = 0;
  int m_nHeight = 0;
};

}  // namespace spindial
