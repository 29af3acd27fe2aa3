/*
 * Shows the composed picture by filling the window with a pattern brush. SetBitmap replaces the
 * region and the brush together, and erasing paints from that brush.
 */
#include "spindial/control/dialix_picture.h"

#include "spindial/compose/region_from_bitmap.h"

namespace spindial {

using namespace platform::com;

bool CDialixPicture::Create(Window& parent, const Rect& rect, DWORD style, int id) {
  m_hWnd = parent.createChild(rect, style, id, this, "DialixPicture");
  return m_hWnd != nullptr;
}

BOOL CDialixPicture::SetBitmap(const platform::gdi::Bitmap& bitmap, platform::gdi::COLORREF key,
                               std::optional<platform::gdi::Region>* region) {
  BuildRegionFromBitmap(bitmap, key, region);
  m_brush.reset();
  m_brush.emplace(bitmap);
  return TRUE;
}

bool CDialixPicture::onEraseBackground(Window& window, DeviceContext& dc) {
  // Before the first SetBitmap there is nothing to paint, so the erase is reported as not done.
  if (!m_brush) return false;
  dc.fillRect({0, 0, window.width(), window.height()}, *m_brush);
  return true;
}

void CDialixPicture::onDestroy(Window& window) {
  if (&window != m_hWnd) return;
  m_brush.reset();
  m_hWnd = nullptr;
}

}  // namespace spindial
