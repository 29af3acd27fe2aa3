/*
 * Holds a picture as one block of 32-bit words together with the header and size that describe it.
 * Loading a bitmap makes a section of its size, then replaces the zeroed words with the bitmap's
 * pixels.
 */
#include "spindial/compose/cdib32.h"

#include <new>

#include "platform/gdi/raster.h"

namespace spindial {

using namespace platform::gdi;

int CDib32::Create(int width, int height) {
  // Released first, so a refused size leaves an empty section, not the old picture.
  Destroy();
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      std::int64_t{width} * height > kMaxPixels)
    return 0;
  try {
    m_pBits.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_bmi = {};
  m_bmi.biWidth = width;
  m_bmi.biHeight = height;
  m_bmi.biBitCount = 32;
  m_bmi.biCompression = BI_RGB;
  m_bmi.biSizeImage = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4;
  m_nWidth = width;
  m_nHeight = height;
  return 1;
}

void CDib32::Destroy() {
  m_pBits.clear();
  m_pBits.shrink_to_fit();
  m_bmi = {};
  m_nWidth = 0;
  m_nHeight = 0;
}

int CDib32::LoadFromBitmap(const Bitmap* bitmap) {
  if (!bitmap) return 1;
  // A failed Create still returns 0, so callers also check bits() for null.
  if (Create(bitmap->width(), bitmap->height())) m_pBits = bitmap->toWords();
  return 0;
}

void CDib32::Draw(Bitmap& dc, int x, int y) const { drawDib32(dc, x, y, m_pBits, m_nWidth, m_nHeight); }

}  // namespace spindial
