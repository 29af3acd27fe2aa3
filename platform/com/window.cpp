/*
 * Keeps a tree of windows that paint into bitmaps and pass clicks to handlers. A parent owns its
 * children, while handlers are borrowed and must outlive their windows. Rendering goes from parent
 * to child with a shrinking clip, and later children cover earlier ones; clicks search in the
 * opposite order, so they reach what is on top. An optional view is told of changes to geometry,
 * region, visibility and content.
 */
#include "platform/com/window.h"

#include <algorithm>

namespace platform::com {

using platform::gdi::Bitmap;
using platform::gdi::PixelFormat;

// The surface gets at least one pixel, but width_ and height_ stay 0 for an empty window, so
// fillRect clips everything away.
DeviceContext::DeviceContext(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      surface_(*Bitmap::create(std::max(width, 1), std::max(height, 1), PixelFormat::Rgb32)) {}

void DeviceContext::fillRect(const Rect& rect, const platform::gdi::PatternBrush& brush) {
  Rect clipped{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0), std::min<LONG>(rect.right, width_),
               std::min<LONG>(rect.bottom, height_)};
  if (clipped.empty()) return;
  platform::gdi::fillRect(surface_, clipped, brush, 0, 0);
  // Just the filled area is recorded, so renderInto can leave the rest showing the parent.
  drawn_ = drawn_.united(Region(clipped));
}

Window::Window(Window* parent, const Rect& rect, DWORD style, int id, WindowHandler* handler,
               std::string className, std::string text)
    : parent_(parent),
      rect_(rect),
      style_(style),
      id_(id),
      handler_(handler),
      className_(std::move(className)),
      text_(std::move(text)) {}

std::unique_ptr<Window> Window::createRoot(int width, int height, std::unique_ptr<WindowView> view) {
  std::unique_ptr<Window> w(new Window(nullptr, {0, 0, width, height}, WS_VISIBLE, 0, nullptr, {}, {}));
  w->view_ = std::move(view);
  return w;
}

Window::~Window() { destroyTree(); }

void Window::destroyTree() {
  if (destroyed_) return;
  // Set before the callbacks, so a second call from a handler or from the destructor does nothing.
  destroyed_ = true;
  // The handler hears of it while its child windows still exist.
  if (handler_) handler_->onDestroy(*this);
  for (auto& c : children_) c->destroyTree();
  children_.clear();
  view_.reset();
}

Window* Window::createChild(const Rect& rect, DWORD style, int id, WindowHandler* handler,
                            std::string className, std::string text) {
  std::unique_ptr<Window> child(new Window(this, rect, style, id, handler, std::move(className), std::move(text)));
  Window* raw = child.get();
  children_.push_back(std::move(child));
  // The window is in children_ and has its view before onCreate runs, so the handler can add
  // children to it and destroyChild can find it on refusal.
  if (view_) raw->view_ = view_->createChildView(*raw);
  if (handler && !handler->onCreate(*raw)) {
    destroyChild(raw);
    return nullptr;
  }
  return raw;
}

void Window::destroyChild(Window* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  // Kept alive past its removal from the list, so onDestroy gets a valid window that its parent no
  // longer lists.
  std::unique_ptr<Window> owned = std::move(*it);
  children_.erase(it);
  owned->destroyTree();
}

void Window::move(int x, int y, int w, int h, bool repaint) {
  // A negative size becomes zero: x = 5 with w = -3 gives left and right both 5.
  rect_ = {x, y, x + std::max(w, 0), y + std::max(h, 0)};
  if (view_) view_->geometryChanged();
  if (repaint) invalidate(true);
}

void Window::setRegion(std::optional<Region> region, bool redraw) {
  region_ = std::move(region);
  if (view_) view_->regionChanged();
  if (redraw) invalidate(true);
}

void Window::invalidate(bool) {
  ++invalidations_;
  if (view_) view_->invalidated();
}

void Window::show(bool visible) {
  style_ = visible ? (style_ | WS_VISIBLE) : (style_ & ~WS_VISIBLE);
  if (view_) view_->visibilityChanged();
}

void Window::paint(DeviceContext& dc) {
  if (!handler_) return;
  handler_->onEraseBackground(*this, dc);
  handler_->onPaint(*this, dc);
}

Region Window::visibleRegion() const {
  Region whole(Rect{0, 0, width(), height()});
  return region_ ? region_->intersected(whole) : whole;
}

void Window::renderInto(Bitmap& out, int ox, int oy, const Region& clip) {
  // Children are clipped to this too, so a subtree with nothing left can be skipped whole.
  Region mine = visibleRegion().offset(ox, oy).intersected(clip);
  if (mine.isEmpty()) return;
  if (width() > 0 && height() > 0) {
    DeviceContext dc(width(), height());
    paint(dc);
    Region drawn = dc.drawn().offset(ox, oy).intersected(mine);
    for (const Rect& r : drawn.rects())
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) {
          // Bitmap rows run bottom-up: the top row of a window 6 high is row 5.
          auto w = dc.surface().word(x - ox, dc.surface().height() - 1 - (y - oy));
          if (w) out.setWord(x, out.height() - 1 - y, *w);
        }
  }
  for (auto& c : children_)
    if (c->visible()) c->renderInto(out, ox + c->rect().left, oy + c->rect().top, mine);
}

Bitmap Window::render(std::uint32_t background) {
  auto out = *Bitmap::create(std::max(width(), 1), std::max(height(), 1), PixelFormat::Rgb32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) out.setWord(x, y, background);
  renderInto(out, 0, 0, Region(Rect{0, 0, width(), height()}));
  return out;
}

void Window::doubleClick(int x, int y) {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Window& c = **it;
    if (!c.visible()) continue;
    int cx = x - c.rect().left, cy = y - c.rect().top;
    if (c.visibleRegion().contains(cx, cy)) {
      // The child takes the click even when it has no handler; it is not passed back up.
      c.doubleClick(cx, cy);
      return;
    }
  }
  if (handler_) handler_->onDoubleClick(*this, x, y);
}

}  // namespace platform::com
