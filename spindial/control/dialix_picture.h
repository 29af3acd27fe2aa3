// CDialixPicture: the child window that shows the composed dial. It paints
// through its erase: a pattern brush of the composed picture fills its client
// area from the window's corner, and the window has the picture's size.
#pragma once

#include <optional>

#include "platform/com/window.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/color.h"

namespace spindial {

class CDialixPicture : public platform::com::WindowHandler {
 public:
  // Creates the window as a child of `parent`; false when it cannot be made.
  bool Create(platform::com::Window& parent, const platform::gdi::Rect& rect, platform::com::DWORD style, int id);
  // Builds the window region of `bitmap` and stores it through `region` (the
  // region it replaces belongs to the window and is left alone), then takes
  // a pattern brush of the picture: the brush keeps its own copy.
  platform::com::BOOL SetBitmap(const platform::gdi::Bitmap& bitmap, platform::gdi::COLORREF key,
                 std::optional<platform::gdi::Region>* region);

  platform::com::Window* window() const { return m_hWnd; }

  bool onEraseBackground(platform::com::Window& window, platform::com::DeviceContext& dc) override;
  void onDestroy(platform::com::Window& window) override;

 private:
  platform::com::Window* m_hWnd = nullptr;
  std::optional<platform::gdi::PatternBrush> m_brush;
};

}  // namespace spindial
