// Windows as a control sees them: the stand-in for a window handle. A window
// is a rectangle in its parent's client coordinates with an optional window
// region (the part of it that shows), children, and a handler that answers
// its messages (create, erase the background, paint, destroy, double-click).
//
// The model is plain C++, so tests drive and inspect it directly, and
// render() draws a window with its children the way the screen shows them.
// A view (the Qt one lives in qt/window_widget.h) mirrors a window on screen;
// a window whose parent has a view gets one too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/com/com_types.h"
#include "platform/gdi/region.h"

namespace platform::com {

using platform::gdi::Rect;
using platform::gdi::Region;

inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;

class Window;

// What a window draws into while it paints: a 32-bit surface of its client
// area, and the part of it that was drawn (the rest shows what lies below).
class DeviceContext {
 public:
  DeviceContext(int width, int height);
  platform::gdi::Bitmap& surface() { return surface_; }
  const platform::gdi::Bitmap& surface() const { return surface_; }
  const Region& drawn() const { return drawn_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // FillRect with a pattern brush, its origin at the window's corner.
  void fillRect(const Rect& rect, const platform::gdi::PatternBrush& brush);

 private:
  int width_, height_;
  platform::gdi::Bitmap surface_;
  Region drawn_;
};

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // WM_CREATE: false fails the creation.
  virtual bool onCreate(Window&) { return true; }
  // WM_ERASEBKGND: true when the background was erased.
  virtual bool onEraseBackground(Window&, DeviceContext&) { return false; }
  virtual void onPaint(Window&, DeviceContext&) {}
  virtual void onDestroy(Window&) {}
  virtual void onDoubleClick(Window&, int /*x*/, int /*y*/) {}
};

// A window on screen. The model tells it what changed.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void geometryChanged() = 0;
  virtual void regionChanged() = 0;
  virtual void invalidated() = 0;
  virtual void visibilityChanged() = 0;
  // The view of a new child window, or null to leave it off screen.
  virtual std::unique_ptr<WindowView> createChildView(Window& child) = 0;
};

class Window {
 public:
  // A top-level window (a host's container), with an optional view.
  static std::unique_ptr<Window> createRoot(int width, int height, std::unique_ptr<WindowView> view = nullptr);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // CreateWindow of a child: the handler's onCreate runs before it returns;
  // if it fails the window is destroyed again and null is returned. The
  // parent owns the child until destroyChild().
  Window* createChild(const Rect& rect, DWORD style, int id, WindowHandler* handler,
                      std::string className = {}, std::string text = {});
  // DestroyWindow: the handler's onDestroy runs, then the children go.
  void destroyChild(Window* child);

  Window* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Window>>& children() const { return children_; }
  const Rect& rect() const { return rect_; }  // in the parent's client coordinates
  int width() const { return rect_.width(); }
  int height() const { return rect_.height(); }
  bool visible() const { return (style_ & WS_VISIBLE) != 0; }
  DWORD style() const { return style_; }
  int id() const { return id_; }
  const std::string& className() const { return className_; }
  const std::string& text() const { return text_; }
  const std::optional<Region>& region() const { return region_; }
  WindowView* view() const { return view_.get(); }
  WindowHandler* handler() const { return handler_; }

  // MoveWindow.
  void move(int x, int y, int w, int h, bool repaint);
  // SetWindowRgn: the window owns the region from now on; nullopt shows the
  // whole rectangle. The previous region is released.
  void setRegion(std::optional<Region> region, bool redraw);
  // InvalidateRect of the whole client area.
  void invalidate(bool erase);
  void show(bool visible);
  int invalidations() const { return invalidations_; }

  // Runs the erase and paint messages into a surface of the client area.
  void paint(DeviceContext& dc);
  // The window and its visible children as the screen shows them, each cut
  // to its region and its parent; pixels nothing drew keep `background`.
  platform::gdi::Bitmap render(std::uint32_t background = 0x00FFFFFF);
  // A double-click at (x, y) of the client area goes to the deepest visible
  // window there whose region holds the point.
  void doubleClick(int x, int y);
  // The part of the client area this window shows on screen (its region, or
  // its rectangle), in its own client coordinates.
  Region visibleRegion() const;

 private:
  Window(Window* parent, const Rect& rect, DWORD style, int id, WindowHandler* handler,
         std::string className, std::string text);
  void renderInto(platform::gdi::Bitmap& out, int ox, int oy, const Region& clip);
  void destroyTree();

  Window* parent_;
  Rect rect_;
  DWORD style_;
  int id_;
  WindowHandler* handler_;
  std::string className_;
  std::string text_;
  std::optional<Region> region_;
  std::vector<std::unique_ptr<Window>> children_;
  std::unique_ptr<WindowView> view_;
  int invalidations_ = 0;
  bool destroyed_ = false;
};

}  // namespace platform::com
